/*
 * Checks how often stream messages arrive, on which thread, and that none arrive after a stop.
 * Changes to errors and worker hosts wait until settle() lets the message thread run, and several
 * waiting changes become one message. Hosting-state changes are sent at once on the thread that
 * reports them. The first tests subscribe through the bridge and end a stream by cancelling or
 * releasing its token; the later ones use the service and its dispatcher directly.
 */
#include "tests/interop/InteropTestKit.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

using namespace test;
using namespace std::chrono_literals;

// Records the stream messages of one subscription with the thread each came on.
struct Received
{
    // The callback keeps a pointer to this object, so the object must outlive the subscription.
    // Tests declare it before the token, which is then destroyed first.
    IRpcBridge::StreamCallback callback()
    {
        return [this](std::string bytes)
        {
            // Needed because hosting-state messages arrive on a polling thread while the test
            // thread owns the object.
            std::lock_guard lock(mutex);
            messages.push_back(bytes);
            threads.push_back(std::this_thread::get_id());
        };
    }
    size_t count() const
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    // Also returns true when nothing was received, so it proves something only together with a
    // count.
    bool allEmptyOn(std::thread::id thread) const
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < messages.size(); ++i)
            if (!messages[i].empty() || threads[i] != thread)
                return false;
        return true;
    }

    mutable std::mutex mutex; // guards messages and threads
    std::vector<std::string> messages;
    std::vector<std::thread::id> threads;
};

class InteropStreamsTest : public InteropFixture
{
protected:
    // The caller must keep the returned token, because releasing it ends the stream.
    std::unique_ptr<IRpcBridgeCancellable> subscribe(const std::string& method, Received& into)
    {
        auto result = bridge->call(method, "", into.callback());
        if (!result.ok())
        {
            // ASSERT macros cannot be used in a function that returns a value, so a failed
            // subscription is recorded here and null is returned.
            ADD_FAILURE() << method << ": " << result.error().description;
            return nullptr;
        }
        return std::move(result.value());
    }

    // Runs the hosting-state notification on a thread of its own, as a worker host's polling thread does.
    std::thread::id notifyFromAnotherThread()
    {
        std::thread::id id;
        std::thread poller(
            [&]
            {
                id = std::this_thread::get_id();
                service->onWorkerPluginHostingStateChanged();
            });
        // After the join the id can be read without a race, and the callbacks have finished
        // because they run inside the notifying call.
        poller.join();
        return id;
    }

    // Taken when the fixture is built, on the same thread that later runs the test body and
    // settle().
    const std::thread::id messageThread = std::this_thread::get_id();
};

TEST_F(InteropStreamsTest, ErrorStreamSendsOneEmptyMessagePerDeliveredChangeToEverySubscriber)
{
    Received first, second;
    auto a = subscribe("SubscribeErrors", first);
    auto b = subscribe("SubscribeErrors", second);

    // Three changes before the message thread runs are one delivery.
    for (int i = 0; i < 3; ++i)
        errors->addError({"Failed to save the plugin data.", 1, {}});
    EXPECT_EQ(first.count(), 0u) << "never inside the broadcasting call";
    settle();
    // Three errors were added but each subscriber gets one message: the stream says that something
    // changed, not how many times.
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 1u);

    // ClearError fires even when nothing matched.
    interop::ClearErrorRequest clear;
    // Matches no stored error, so the message that follows comes from the call itself and not from
    // a removal.
    clear.set_error_id("no-such-id");
    ASSERT_TRUE(call("ClearError", clear).ok());
    settle();
    EXPECT_EQ(first.count(), 2u);
    EXPECT_EQ(second.count(), 2u);

    a->cancel();
    // A second cancel of the same token must be harmless.
    a->cancel();
    errors->addError({"again", 1, {}});
    settle();
    // The cancelled stream stays at 2 while the other goes on to 3, so a stop affects only its own
    // subscriber.
    EXPECT_EQ(first.count(), 2u);
    EXPECT_EQ(second.count(), 3u);
    EXPECT_TRUE(first.allEmptyOn(messageThread));
    EXPECT_TRUE(second.allEmptyOn(messageThread));

    b.reset(); // releasing the token stops the stream too
    errors->addError({"once more", 1, {}});
    settle();
    EXPECT_EQ(second.count(), 3u);
}

TEST_F(InteropStreamsTest, WorkerHostStateStreamFollowsTheManagersChangeBroadcasts)
{
    Received first, second;
    auto a = subscribe("SubscribeWorkerHostState", first);
    auto b = subscribe("SubscribeWorkerHostState", second);

    // Two broadcasts before settle() are merged, so the count below is 1 and not 2.
    manager->sendChangeMessage();
    manager->sendChangeMessage();
    settle();
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 1u);

    // Errors are another source.
    errors->addError({"unrelated", 1, {}});
    settle();
    EXPECT_EQ(first.count(), 1u);

    // Releases only the first token. The next broadcast leaves its count at 1 and raises the
    // second to 2.
    a.reset();
    manager->sendChangeMessage();
    settle();
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 2u);
    EXPECT_TRUE(first.allEmptyOn(messageThread));
    EXPECT_TRUE(second.allEmptyOn(messageThread));
}

TEST_F(InteropStreamsTest, HostingStateStreamRunsOnTheNotifyingThreadInOrderOfSubscription)
{
    // A notification without subscribers must return normally. Comparing the ids also confirms
    // that the helper really runs off the message thread.
    EXPECT_NE(notifyFromAnotherThread(), messageThread) << "nothing subscribed: nothing to send";

    // The recording callbacks run on the polling thread, so order needs a lock there.
    std::mutex orderMutex;
    std::vector<int> order;
    auto record = [&](int who)
    {
        // who is captured by value because it is a parameter of record and is gone once record
        // returns. The mutex and the vector belong to the test and outlive the callbacks.
        return [&, who](std::string)
        {
            std::lock_guard l(orderMutex);
            order.push_back(who);
        };
    };
    Received first;
    auto a = subscribe("SubscribeWorkerPluginHostingState", first);
    auto b = bridge->call("SubscribeWorkerPluginHostingState", "", record(2));
    auto c = bridge->call("SubscribeWorkerPluginHostingState", "", record(3));
    ASSERT_TRUE(b.ok() && c.ok());

    const auto poller = notifyFromAnotherThread();
    EXPECT_EQ(first.count(), 1u);
    // Checked before the next notification, which runs on a new thread and would add a second id.
    EXPECT_TRUE(first.allEmptyOn(poller));
    EXPECT_EQ(order, (std::vector<int>{2, 3}));

    b.value()->cancel();
    // With subscriber 2 cancelled, only 3 is appended, turning {2, 3} into {2, 3, 3}.
    notifyFromAnotherThread();
    EXPECT_EQ(first.count(), 2u);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 3}));

    // Nothing is posted to the message thread for this stream.
    settle();
    EXPECT_EQ(first.count(), 2u);
}

TEST_F(InteropStreamsTest, AStreamCancelledFromInsideItsOwnCallbackStopsWithoutDeadlock)
{
    for (const std::string method : {"SubscribeErrors", "SubscribeWorkerPluginHostingState"})
    {
        SCOPED_TRACE(method);
        // Declared before the call because the callback uses it. It is filled before the first
        // change is made, so the callback never finds it null.
        std::unique_ptr<IRpcBridgeCancellable> token;
        int calls = 0;
        auto result = bridge->call(method, "",
                                   [&](std::string)
                                   {
                                       ++calls;
                                       // The callback being stopped is still running here, so
                                       // cancel must not wait for it to finish.
                                       token->cancel();
                                   });
        ASSERT_TRUE(result.ok());
        token = std::move(result.value());

        // Each round triggers both sources, so the same loop serves either method. The first round
        // calls back once and cancels; the second must add nothing, leaving calls at 1.
        for (int round = 0; round < 2; ++round)
        {
            errors->addError({"x", 1, {}});
            settle();
            service->onWorkerPluginHostingStateChanged();
        }
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(InteropStreamsTest, AStreamCancelledOffTheMessageThreadIsNeverCalledAgain)
{
    Received received;
    auto token = subscribe("SubscribeErrors", received);
    errors->addError({"first", 1, {}});
    settle();
    ASSERT_EQ(received.count(), 1u);

    errors->addError({"pending when cancelled", 1, {}});
    // The message thread is blocked in join and dispatches nothing, so the change is still waiting
    // when the cancel returns.
    std::thread([&] { token->cancel(); }).join();
    token.reset();
    settle();
    errors->addError({"after", 1, {}});
    settle();
    // Neither the waiting change nor the later one may be delivered, so the count stays at 1.
    EXPECT_EQ(received.count(), 1u);
}

TEST_F(InteropStreamsTest, StopKeysAStreamByItsSourceAndCallback)
{
    interop::IInteropQoInterop::StreamCallback callback;
    int hostMessages = 0;
    int errorMessages = 0;
    // Named variables are needed because the service recognises a stream by the address of its
    // callback. They must stay alive until the stream is stopped.
    interop::IInteropQoInterop::StreamCallback onHost = [&](const interop::Empty&) { ++hostMessages; };
    interop::IInteropQoInterop::StreamCallback onError = [&](const interop::Empty&) { ++errorMessages; };

    service->SubscribeWorkerHostState(interop::Empty(), &onHost);
    service->SubscribeErrors(interop::Empty(), &onError);
    // The wrong stream's stop, the null pointer and a pointer never subscribed change nothing.
    service->stopSubscribeErrorsCallback(&onHost);
    service->stopSubscribeWorkerHostStateCallback(&onError);
    service->stopSubscribeWorkerHostStateCallback(nullptr);
    service->stopSubscribeWorkerPluginHostingStateCallback(&callback);
    // One change from each source shows that both streams survived the mismatched stops above.
    manager->sendChangeMessage();
    errors->addError({"x", 1, {}});
    settle();
    EXPECT_EQ(hostMessages, 1);
    EXPECT_EQ(errorMessages, 1);

    // Source and callback now match, so the second pair of changes must leave both counts at 1.
    service->stopSubscribeWorkerHostStateCallback(&onHost);
    service->stopSubscribeErrorsCallback(&onError);
    manager->sendChangeMessage();
    errors->addError({"y", 1, {}});
    settle();
    EXPECT_EQ(hostMessages, 1);
    EXPECT_EQ(errorMessages, 1);
}

TEST_F(InteropStreamsTest, ServiceDestroyedWithStreamsStillRegisteredLeavesNoListenerBehind)
{
    int messages = 0;
    // The same callback is registered with all three sources, so a message from whichever one was
    // left behind would be counted.
    interop::IInteropQoInterop::StreamCallback onChange = [&](const interop::Empty&) { ++messages; };
    service->SubscribeWorkerHostState(interop::Empty(), &onChange);
    service->SubscribeErrors(interop::Empty(), &onChange);
    service->SubscribeWorkerPluginHostingState(interop::Empty(), &onChange);

    // The bridge shares the service, so both references must go before the service is destroyed.
    bridge.reset();
    service.reset();
    // A listener left on a broadcaster would be called after it was freed.
    manager->sendChangeMessage();
    errors->addError({"x", 1, {}});
    settle();
    EXPECT_EQ(messages, 0);
}

TEST_F(InteropStreamsTest, DispatcherTokenOwnsTheCallbacksBeyondTheStop)
{
    IInteropRpcService& rpc = *service;
    int messages = 0;
    // Held by shared_ptr so that its lifetime can be watched through the weak pointer once
    // ownership has moved into the call.
    auto bytes = std::make_shared<std::function<void(std::string)>>([&](std::string) { ++messages; });
    std::weak_ptr<std::function<void(std::string)>> weakBytes = bytes;
    // A null pointer with length 0 stands for an empty request. The returned token is what
    // stopCallback later needs, together with the method name.
    auto token = rpc.call("SubscribeWorkerPluginHostingState", nullptr, 0, std::move(bytes));
    ASSERT_TRUE(token);
    service->onWorkerPluginHostingStateChanged();
    EXPECT_EQ(messages, 1);

    rpc.stopCallback("SubscribeErrors", token); // another stream's name
    service->onWorkerPluginHostingStateChanged();
    EXPECT_EQ(messages, 2);

    // A null token and the name of a unary method must be accepted quietly. The stop that follows
    // has the matching name and token.
    rpc.stopCallback("SubscribeWorkerPluginHostingState", nullptr);
    rpc.stopCallback("ListPlugin", token);
    rpc.stopCallback("SubscribeWorkerPluginHostingState", token);
    service->onWorkerPluginHostingStateChanged();
    EXPECT_EQ(messages, 2);
    EXPECT_FALSE(weakBytes.expired()) << "the token keeps the callbacks";
    // Stopping only ends delivery; the callbacks are freed when the last token reference goes.
    token.reset();
    EXPECT_TRUE(weakBytes.expired());
}

} // namespace
} // namespace kelvora
