#include "tests/interop/InteropTestKit.h"

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

using namespace test;
using namespace std::chrono_literals;

class InteropMessageThreadTest : public InteropFixture
{
protected:
    // The message thread is pumped while the calls are made, so a handed-over call is always taken; a
    // generous bound keeps a slow machine from sending it down the calling-thread fallback.
    InteropMessageThreadTest()
    {
        service = std::make_shared<interop::InteropQo>(useCases, std::chrono::minutes(10));
        bridge = std::make_unique<InteropRpcBridge>(service);
    }

    // Runs calls on another thread while this, the message thread, dispatches until they return.
    void callFromAnotherThread(const std::function<void()>& calls)
    {
        std::atomic<bool> done{false};
        std::thread caller(
            [&]
            {
                calls();
                done = true;
            });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 10min));
        caller.join();
    }

    const std::thread::id messageThread = std::this_thread::get_id();
};

// Records the thread of every change of the settings tree.
struct TreeChangeThreads : juce::ValueTree::Listener
{
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override
    {
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> threads; // read after the writing thread has been joined
};

TEST_F(InteropMessageThreadTest, PreferenceWritesFromAnotherThreadAreMadeOnTheMessageThread)
{
    struct Case
    {
        const char* label;
        int value;
        bool accepted;
    };
    const Case cases[] = {{"a valid value", 9, true}, {"a refused value keeps its error text", 0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        TreeChangeThreads recorder;
        storage.addListener(&recorder);
        interop::UserPreference request;
        request.set_id("bufferSizeMultiplier");
        request.mutable_value()->set_int_value(c.value);

        std::optional<RpcResult<std::string>> result;
        callFromAnotherThread([&] { result = call("UpdateUserPreference", request); });
        storage.removeListener(&recorder);

        ASSERT_TRUE(result);
        EXPECT_EQ(result->ok(), c.accepted);
        if (c.accepted)
            EXPECT_EQ(recorder.threads, std::vector<std::thread::id>{messageThread});
        else
            EXPECT_EQ(result->error().description, "Buffer Size Multiplier should be in the range of 1　-　100");
        EXPECT_EQ(static_cast<int>(preferences->getPreference(IDs::bufferSizeMultiplier)), 9);
    }
}

TEST_F(InteropMessageThreadTest, PreferenceReadsAndSubscriptionsFromAnotherThreadAreHandedToTheMessageThread)
{
    // A change posted to the message thread before the calls is seen by the read only if the read is
    // queued behind it there; a read made on the calling thread would race with it.
    LoggerCapture log("InteropQo");
    juce::MessageManager::callAsync([this] { preferences->setPreference(IDs::bufferSizeMultiplier, 7); });
    std::optional<RpcResult<std::string>> read;
    std::unique_ptr<IRpcBridgeCancellable> stream;
    std::atomic<int> streamed{0};
    callFromAnotherThread(
        [&]
        {
            interop::GetUserPreferenceRequest request;
            request.set_id("bufferSizeMultiplier");
            read = call("GetUserPreference", request);
            auto subscribed = bridge->call("SubscribeErrors", "", [&](std::string) { ++streamed; });
            if (subscribed.ok())
                stream = std::move(subscribed.value());
        });

    EXPECT_EQ(log.count(spdlog::level::warn,
                        "The message thread did not answer; the settings work runs on the calling thread."),
              0u);
    ASSERT_TRUE(read && read->ok());
    interop::UserPreference preference;
    ASSERT_TRUE(preference.ParseFromString(read->value()));
    EXPECT_EQ(preference.value().int_value(), 7);

    // The subscription made from the other thread delivers.
    ASSERT_NE(stream, nullptr);
    errors->addError({"Failed to save the plugin data.", 1, {}});
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(streamed.load(), 1);
    stream->cancel();
}

} // namespace
} // namespace kelvora
