/*
 * Drives the window's interop client against the real core, with test worker hosts in place of
 * devices. A call goes from InteropQoInterop through the bridge adapter, InteropRpcBridge and
 * StopCountingService to InteropQo, and from there to the use cases and the worker-host manager.
 * The tests check what the client answers, what the core's objects hold afterwards and which
 * requests the test hosts recorded. Stream deliveries are awaited by pumping messages, while the
 * effect of a cancel is checked at once through the count of stops. The fixture has to see both
 * hosts available before a test body runs, and takes its objects down from the client inwards.
 */
#include "core/interop/InteropQo.h"
#include "core/interop/InteropRpcBridge.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/UseCases.h"
#include "core/link/WorkerHostManager.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/IDs.h"
#include "core/storage/UserPreferenceRepository.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"
#include "tests/ui/InteropBridgeDoubles.h"
#include "ui/basics/reactive/AnyPublisher.h"
#include "ui/window/interop/InteropQoInterop.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvora::ui
{
namespace
{

using namespace std::chrono_literals;
using test::pumpUntil;
namespace qo = kelvora::tamo::qo;

// Counts every stop that reaches the core, passing everything on to the real service.
class StopCountingService : public IInteropRpcService
{
public:
    // The parameter hides the member of the same name, so the move takes from the parameter.
    explicit StopCountingService(std::shared_ptr<interop::InteropQo> service) : service(std::move(service)) {}

    std::string call(std::string method, const void* data, size_t size) override
    {
        return service->call(std::move(method), data, size);
    }
    std::shared_ptr<void> call(std::string method, const void* data, size_t size,
                               std::shared_ptr<std::function<void(std::string)>> callback) override
    {
        return service->call(std::move(method), data, size, std::move(callback));
    }
    void stopCallback(std::string method, std::shared_ptr<void> token) override
    {
        // Counted before the call is passed on, so a caller that returns from a cancel finds its
        // stop already in the count.
        ++stops;
        service->stopCallback(std::move(method), std::move(token));
    }

    // Atomic because one test cancels from four threads at the same time.
    std::atomic<int> stops{0};

private:
    std::shared_ptr<interop::InteropQo> service;
};

// The window's interop client over the real bridge, interop service and worker-host manager, with two test
// worker hosts on the fake USB side.
class InteropClientEndToEndTest : public testing::Test
{
protected:
    // The preferences child is added before bind, so the repository finds it in the storage. The
    // bridge is built over the counting service and not over InteropQo directly; otherwise the
    // stops would go past the counter.
    void SetUp() override
    {
        storage.appendChild(juce::ValueTree(IDs::userPreferences), nullptr);
        preferences->bind(storage);
        devices.attach(1, hostA.port());
        devices.attach(2, hostB.port());
        manager = std::make_shared<WorkerHostManager>(state, errors, *discovery);
        auto useCases = std::make_shared<UseCases>(manager, state, errors, preferences);
        service = std::make_shared<StopCountingService>(std::make_shared<interop::InteropQo>(useCases));
        client = std::make_shared<InteropQoInterop>(
            std::make_shared<test::CoreBridgeAdapter>(std::make_shared<InteropRpcBridge>(service)));
        // Discovery runs in the background, so the hosts turn up some time later. A fatal failure
        // here makes GoogleTest skip the test body, which would otherwise fail in less telling
        // ways.
        ASSERT_TRUE(pumpUntil([&] { return connectedCount() == 2; }, 20s));
    }

    // Users go before what they use. The client reaches the service, the service reaches the
    // manager through the use cases, the manager was built on a reference to the discovery, and
    // the discovery on one to the USB helper. Resetting a later one first could leave a dangling
    // reference behind.
    void TearDown() override
    {
        client.reset();
        service.reset();
        manager.reset();
        discovery.reset();
        usb.reset();
    }

    // Asks through the client and not the manager, so that the wait in SetUp also shows the whole
    // path from window to core working. Hosts that are listed but not yet AVAILABLE add nothing.
    int connectedCount()
    {
        int connected = 0;
        // Held: a range-for over a member of a temporary outlives the temporary.
        const auto result = client->ListWorkerHostState(interop::Empty());
        for (const auto& row : result.list())
            connected += row.state() == interop::AVAILABLE ? 1 : 0;
        return connected;
    }

    // Throws InteropError when the id belongs to no available host. Tests that use it to cause a
    // host-state change must switch to the other host each time.
    void activate(const std::string& id)
    {
        interop::SetActiveWorkerHostRequest request;
        request.set_id(id);
        client->SetActiveWorkerHost(request);
    }

    // Delivers every message posted before it.
    static void settle()
    {
        // Tests call this before checking that something did not arrive: an unchanged count then
        // means that nothing was queued, not that it was still waiting.
        bool done = false;
        juce::MessageManager::callAsync([&done] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }, 10s));
    }

    // The ids and labels given here are what the tests compare against. The hosts are declared
    // ahead of the devices that route to their ports, so they are destroyed after them.
    test::TestWorkerHost hostA{test::workerHostOptions("device-A", "iPad A")};
    test::TestWorkerHost hostB{test::workerHostOptions("device-B", "iPad B")};
    test::RoutedUsbDevices devices;
    // Members are initialised in the order of declaration: the helper needs devices, and the
    // discovery below needs the helper.
    std::unique_ptr<UsbMuxHelper> usb = std::make_unique<UsbMuxHelper>(devices.backend());
    std::unique_ptr<TamoChannelGrpcUsb::Discovery> discovery =
        std::make_unique<TamoChannelGrpcUsb::Discovery>(*usb, TamoChannelGrpcUsb::Timing{100ms, 1000ms});
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    juce::ValueTree storage{IDs::sharedStorage};
    std::shared_ptr<UserPreferenceRepository> preferences = std::make_shared<UserPreferenceRepository>();
    std::shared_ptr<WorkerHostManager> manager;
    std::shared_ptr<StopCountingService> service;
    std::shared_ptr<InteropQoInterop> client;
};

// The steps form one story and depend on their order. Activating device-A makes the plugin calls
// possible, the listed plugins feed the inserts, the two inserted ones are then moved, bypassed
// and deleted, and the appearance, error and preference steps read or clear what earlier lines
// have set.
TEST_F(InteropClientEndToEndTest, EveryUnaryMethodReachesTheCoreAndAnswersItsResponse)
{
    // Added directly in the core, so that ListErrors has exactly one entry to find and ClearError
    // has an id to remove.
    errors->addError(Error{"Worker host lost", 1, juce::Uuid()});
    const auto errorId = errors->getErrors().at(0).id.toString().toStdString();
    // Filled by the ListPlugin step and read by the InsertPlugin step through the reference
    // capture.
    interop::PluginList plugins;

    struct Step
    {
        const char* method;
        std::function<void()> run; // calls the method and checks what the core did or answered
    };
    const std::vector<Step> steps{
        {"SetActiveWorkerHost",
         [&]
         {
             activate("device-A");
             EXPECT_EQ(manager->getActiveWorkerHost(), "device-A");
         }},
        {"ListWorkerHostState",
         [&]
         {
             const auto hosts = client->ListWorkerHostState(interop::Empty());
             ASSERT_EQ(hosts.list_size(), 2);
             for (const auto& row : hosts.list())
             {
                 EXPECT_EQ(row.isactive(), row.id() == "device-A");
                 EXPECT_EQ(row.label(), row.id() == "device-A" ? "iPad A" : "iPad B");
             }
         }},
        {"ListPlugin",
         [&]
         {
             plugins = client->ListPlugin(interop::Empty());
             // The number is compared with the test host's own default list, and the steps after
             // this need at least two entries.
             ASSERT_EQ(plugins.items_size(), test::TestWorkerHost::defaultPluginList().pluginlist_size());
             ASSERT_GT(plugins.items_size(), 1);
             EXPECT_EQ(plugins.items(1).id().serverid(), "device-A");
         }},
        {"InsertPlugin",
         [&]
         {
             // Two inserts give the later steps a rack to work on. The host reports only its last
             // request of a kind, so the check below compares with the second plugin.
             client->InsertPlugin(plugins.items(0).id());
             client->InsertPlugin(plugins.items(1).id());
             const auto inserted = hostA.lastRequest<qo::InsertPluginRequest>("InsertPlugin");
             ASSERT_TRUE(inserted);
             EXPECT_EQ(inserted->id().type(), plugins.items(1).id().type());
         }},
        {"GetWorkerPluginHostingState",
         [&]
         {
             // The hosting state is what the polling thread last read.
             EXPECT_TRUE(pumpUntil(
                 [&] { return client->GetWorkerPluginHostingState(interop::Empty()).states_size() == 2; }, 20s));
         }},
        {"MovePlugin",
         [&]
         {
             interop::MovePluginRequest move; // the first of two to the end
             // With two plugins the valid indexes are 0 and 1, so 2 stands for the position past
             // the last one. The host must receive that 2 unchanged.
             move.set_from(0);
             move.set_to(2);
             client->MovePlugin(move);
             const auto moved = hostA.lastRequest<qo::MovePluginRequest>("MovePlugin");
             ASSERT_TRUE(moved);
             EXPECT_EQ(moved->to(), 2u);
         }},
        {"SetWorkerPluginBypass",
         [&]
         {
             interop::SetWorkerPluginBypassRequest bypass;
             // The id is taken from the current hosting state, since the instance ids are not
             // known beforehand. The check compares with the id that was sent, so it does not
             // matter which plugin comes first after the move.
             bypass.set_id(client->GetWorkerPluginHostingState(interop::Empty()).states(0).id());
             bypass.set_bypass(true);
             client->SetWorkerPluginBypass(bypass);
             const auto sent = hostA.lastRequest<qo::SetWorkerPluginBypassRequest>("SetWorkerPluginBypass");
             ASSERT_TRUE(sent);
             EXPECT_EQ(sent->id(), bypass.id());
             EXPECT_TRUE(sent->bypass());
         }},
        {"DeletePlugin",
         [&]
         {
             interop::DeletePluginRequest remove;
             remove.set_index(1);
             client->DeletePlugin(remove);
             const auto sent = hostA.lastRequest<qo::DeletePluginRequest>("DeletePlugin");
             ASSERT_TRUE(sent);
             EXPECT_EQ(sent->index(), 1u);
         }},
        {"ShowMyRack",
         [&]
         {
             interop::ShowMyRackRequest show;
             // Setting the field explicitly marks it as present. The check below is about that
             // presence, which has to survive the way from the client to the host.
             show.set_plugin_instance_id_to_show("");
             client->ShowMyRack(show);
             const auto shown = hostA.lastRequest<qo::ShowMyRackRequest>("ShowMyRack");
             ASSERT_TRUE(shown);
             EXPECT_TRUE(shown->has_plugin_instance_id_to_show());
         }},
        {"SetRackAppearance",
         [&]
         {
             interop::RackAppearance rack;
             rack.set_rackname("Drums");
             rack.set_rackcolor(0xff336699u);
             client->SetRackAppearance(rack);
             // Looks into the core's state, so the next step can read the same values back through
             // the client and test the other direction on its own.
             EXPECT_EQ(state->getRackAppearance().name, "Drums");
         }},
        {"GetRackAppearance",
         [&]
         {
             const auto rack = client->GetRackAppearance(interop::Empty());
             EXPECT_EQ(rack.rackname(), "Drums");
             EXPECT_EQ(rack.rackcolor(), 0xff336699u);
         }},
        {"GetTrackAppearance",
         [&]
         {
             // Set directly in the core's state, since this step tests only the reading side.
             state->setTrackAppearance({"Bass", 0xff112233u});
             const auto track = client->GetTrackAppearance(interop::Empty());
             EXPECT_EQ(track.trackname(), "Bass");
             EXPECT_EQ(track.trackcolor(), 0xff112233u);
         }},
        {"ListErrors",
         [&]
         {
             const auto list = client->ListErrors(interop::Empty());
             ASSERT_EQ(list.errors_size(), 1);
             EXPECT_EQ(list.errors(0).id(), errorId);
             EXPECT_EQ(list.errors(0).description(), "Worker host lost");
         }},
        {"ClearError",
         [&]
         {
             interop::ClearErrorRequest clear;
             clear.set_error_id(errorId);
             client->ClearError(clear);
             EXPECT_TRUE(errors->getErrors().empty());
         }},
        {"ListUserPreferenceMetadata",
         [&]
         {
             const auto metadata = client->ListUserPreferenceMetadata(interop::Empty());
             ASSERT_EQ(metadata.preference_metadata_size(), 1);
             EXPECT_EQ(metadata.preference_metadata(0).id(), "bufferSizeMultiplier");
             EXPECT_EQ(metadata.preference_metadata(0).default_value().int_value(), 4);
         }},
        {"UpdateUserPreference",
         [&]
         {
             interop::UserPreference preference;
             preference.set_id("bufferSizeMultiplier");
             // Differs from the default of 4 checked in the step before, so the 8 read back in the
             // next step can only come from this update.
             preference.mutable_value()->set_int_value(8);
             client->UpdateUserPreference(preference);
         }},
        {"GetUserPreference",
         [&]
         {
             interop::GetUserPreferenceRequest request;
             request.set_id("bufferSizeMultiplier");
             const auto preference = client->GetUserPreference(request);
             EXPECT_EQ(preference.value().value_case(), interop::PreferenceValue::kIntValue);
             EXPECT_EQ(preference.value().int_value(), 8);
         }},
    };
    // Guards against a step being dropped unnoticed; the number has to change along with the
    // table.
    ASSERT_EQ(steps.size(), 17u);
    for (const auto& step : steps)
    {
        // A failed ASSERT inside a step returns from that step's lambda only, and a thrown
        // InteropError is reported below, so the loop goes on to the next step either way. One
        // failure early in the story can therefore bring others after it.
        SCOPED_TRACE(step.method);
        try
        {
            step.run();
        }
        catch (const InteropError& e)
        {
            ADD_FAILURE() << e.what();
        }
    }
}

// The failures start in different places: the manager's lack of an active host, an id it cannot
// use, the preference lookup and a remote call. The client must report them in one form, with the
// bridge's domain, code -1 and the core's own text.
TEST_F(InteropClientEndToEndTest, CoreFailuresArriveAsTheBridgesErrorWithTheCoresText)
{
    struct Case
    {
        const char* name;
        std::function<void()> call;
        std::string text; // empty: the text the manager's own call throws
    };
    // The order matters: the first case needs that no host is active yet, and the last one
    // activates device-A.
    const std::vector<Case> cases{
        {"no active worker host", [&] { client->ListPlugin(interop::Empty()); }, "NoActiveWorkerHostError"},
        {"an id of no available worker host",
         [&]
         {
             interop::SetActiveWorkerHostRequest request;
             request.set_id("device-Z");
             client->SetActiveWorkerHost(request);
         },
         "利用可能なサーバー情報ではありません"},
        {"an unknown preference",
         [&]
         {
             interop::GetUserPreferenceRequest request;
             request.set_id("latency");
             client->GetUserPreference(request);
         },
         "Unknown preference ID."},
        {"a remote call that fails",
         [&]
         {
             activate("device-A");
             // The status stays in force after the client's call, so the direct call to the
             // manager below fails in the same way and gives the text to compare with.
             hostA.setStatus("GetPluginList", grpc::StatusCode::INTERNAL, "worker host is busy");
             client->ListPlugin(interop::Empty());
         },
         ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            c.call();
            ADD_FAILURE() << "no error";
        }
        catch (const InteropError& e)
        {
            EXPECT_EQ(e.error().domain, InteropRpcBridge::errorDomain);
            EXPECT_EQ(e.error().code, -1);
            // Cases with a fixed text end here. The remaining one has its text built from the RPC
            // error, so it is fetched from the core instead of being written out.
            if (!c.text.empty())
            {
                EXPECT_EQ(e.error().description, c.text);
                continue;
            }
            std::string direct;
            try
            {
                manager->getActiveDevicePluginList();
            }
            catch (const IWorkerHost::RPCError& core)
            {
                direct = core.what();
            }
            // Shows that the direct call did throw and carried the host's message. Without it, a
            // call that succeeded would leave direct empty, and the comparison below would say
            // little.
            EXPECT_NE(direct.find("worker host is busy"), std::string::npos) << direct;
            EXPECT_EQ(e.error().description, direct);
        }
    }
}

// Both subscribers share one publisher, yet each subscription starts a stream in the core that can
// be stopped without touching the other.
TEST_F(InteropClientEndToEndTest, EachSubscriberGetsAStreamOfItsOwnUntilItsCancellableGoes)
{
    const auto publisher = client->SubscribeWorkerHostState(interop::Empty());
    int first = 0, second = 0;
    auto a = sink(*publisher, [&] { ++first; });
    auto b = sink(*publisher, [&] { ++second; });
    settle();
    // Drops whatever arrived on subscribing, so the counts from here on come from the activations
    // alone.
    first = second = 0;

    activate("device-B");
    ASSERT_TRUE(pumpUntil([&] { return first == 1 && second == 1; }, 10s));

    // Releasing one cancellable stops that stream in the core; the other keeps running.
    a = AnyCancellable();
    // Checked without pumping, as releasing the cancellable has to stop the stream before it
    // returns.
    EXPECT_EQ(service->stops.load(), 1);
    activate("device-A");
    ASSERT_TRUE(pumpUntil([&] { return second == 2; }, 10s));
    // The second subscriber has its value by now; pumping once more gives a wrong delivery to the
    // first one time to show up.
    settle();
    EXPECT_EQ(first, 1);

    b = AnyCancellable();
    // The counter runs over the whole test: one stop for the first stream and one for the second.
    EXPECT_EQ(service->stops.load(), 2);
    activate("device-B");
    settle();
    EXPECT_EQ(second, 2);
}

// A leaked stream would keep its subscriber alive, so the test watches the subscriber through a
// weak pointer. It must live while the stream runs and be gone as soon as the cancellable is
// released.
TEST_F(InteropClientEndToEndTest, ReleasingTheLastCancellableLeavesNoStreamInTheCore)
{
    // Hands its subscription to a cancellable outside, so that only the running stream holds the subscriber.
    struct Handing : Subscriber<interop::Empty>
    {
        explicit Handing(AnyCancellable& into) : into(into) {}
        void receive(std::shared_ptr<Subscription> s) override
        {
            // The subscriber keeps no share of the subscription. Holding one could tie the two
            // together in a loop and hide whether the core had let go.
            into = AnyCancellable(std::shared_ptr<Cancellable>(std::move(s)));
        }
        Demand receive(const interop::Empty&) override
        {
            ++values;
            // No demand is requested here or when the subscription arrives, and the test still
            // expects the error to be delivered.
            return Demand::none();
        }
        void receiveCompletion() override {}
        AnyCancellable& into;
        std::atomic<int> values{0};
    };

    const std::vector<std::function<QoInterop::Publisher()>> streams{
        [&] { return client->SubscribeErrors(interop::Empty()); },
        [&] { return client->SubscribeWorkerHostState(interop::Empty()); },
        [&] { return client->SubscribeWorkerPluginHostingState(interop::Empty()); },
    };
    for (size_t i = 0; i < streams.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Taken anew for each stream, because the counter keeps the stops of the rounds before.
        const int stopsBefore = service->stops.load();
        AnyCancellable cancellable;
        std::weak_ptr<Handing> subscriber;
        {
            auto handing = std::make_shared<Handing>(cancellable);
            subscriber = handing;
            // The publisher is a temporary that dies with this statement, and handing dies with
            // the block. From then on the subscriber lives only through the running stream.
            streams[i]()->subscribe(handing);
        }
        ASSERT_TRUE(cancellable.isActive());
        EXPECT_FALSE(subscriber.expired()); // the running stream holds it
        if (i == 0)
        {
            errors->addError(Error{"one", 1, juce::Uuid()});
            // Locking gives a valid pointer here because the stream still holds the subscriber.
            ASSERT_TRUE(pumpUntil([&] { return subscriber.lock()->values.load() == 1; }, 10s));
        }

        cancellable = AnyCancellable();
        EXPECT_EQ(service->stops.load(), stopsBefore + 1);
        // Holds right after the release, with no pumping between, so the subscriber is not kept by
        // a message still in the queue.
        EXPECT_TRUE(subscriber.expired()); // nothing in the core holds it any more
    }
    // Changes made with no stream left: anything still registered in the core would now try to
    // deliver to a subscriber that is gone.
    errors->addError(Error{"two", 1, juce::Uuid()});
    activate("device-B");
    settle();
}

TEST_F(InteropClientEndToEndTest, ASubscriberMayReleaseItsCancellableFromInsideADelivery)
{
    // The release stops the core's stream and frees its token while the core is still calling into the window.
    struct Case
    {
        const char* method;
        std::function<QoInterop::Publisher()> subscribe;
        // The number picks the change, so that two calls in a row differ: for the host state 0
        // activates device-B and 1 goes back to device-A.
        std::function<void(int)> change;
    };
    const std::vector<Case> cases{
        {"SubscribeErrors", [&] { return client->SubscribeErrors(interop::Empty()); },
         [&](int i) {
             errors->addError(Error{"change " + std::to_string(i), 1, juce::Uuid()});
         }},
        {"SubscribeWorkerHostState", [&] { return client->SubscribeWorkerHostState(interop::Empty()); },
         [&](int i) { activate(i % 2 == 0 ? "device-B" : "device-A"); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        // Lets deliveries left over from the case before run out first.
        settle();
        const int stopsBefore = service->stops.load();
        const auto publisher = c.subscribe();
        std::atomic<int> values{0};
        // Declared ahead of the sink so that the callback can refer to the very cancellable that
        // keeps its own subscription.
        AnyCancellable cancellable;
        cancellable = sink(*publisher,
                           [&]
                           {
                               ++values;
                               // Replaces the cancellable while its own callback is still running,
                               // so the stream has to survive being stopped under its own
                               // delivery.
                               cancellable = AnyCancellable();
                           });
        c.change(0);
        ASSERT_TRUE(pumpUntil([&] { return values.load() >= 1; }, 10s));
        EXPECT_EQ(service->stops.load(), stopsBefore + 1);

        // A second, different change must find no stream, so the count stays at 1.
        c.change(1);
        settle();
        EXPECT_EQ(values.load(), 1);
    }
}

// Four threads cancel the same subscription at once. The core must see a single stop, since the
// stream's token can be handed back only once.
TEST_F(InteropClientEndToEndTest, ConcurrentCancelsOfOneSubscriptionStopItsStreamOnce)
{
    struct Counter : Subscriber<interop::Empty>
    {
        void receive(std::shared_ptr<Subscription> s) override { subscription = std::move(s); }
        Demand receive(const interop::Empty&) override
        {
            ++values;
            return Demand::none();
        }
        void receiveCompletion() override { ++completions; }
        // Kept by the subscriber so that the threads can reach it; they only read the pointer,
        // which does not change until they have been joined.
        std::shared_ptr<Subscription> subscription;
        std::atomic<int> values{0};
        std::atomic<int> completions{0};
    };

    for (const auto* method : {"SubscribeErrors", "SubscribeWorkerPluginHostingState"})
    {
        SCOPED_TRACE(method);
        const int stopsBefore = service->stops.load();
        auto counter = std::make_shared<Counter>();
        auto publisher = std::string(method) == "SubscribeErrors"
                             ? client->SubscribeErrors(interop::Empty())
                             : client->SubscribeWorkerPluginHostingState(interop::Empty());
        publisher->subscribe(counter);
        // The subscription is handed over during subscribe itself, so no pumping is needed before
        // the threads use it.
        ASSERT_NE(counter->subscription, nullptr);

        std::atomic<bool> go{false};
        std::vector<std::thread> cancellers;
        for (int i = 0; i < 4; ++i)
            cancellers.emplace_back(
                [&]
                {
                    // The threads spin until the flag is set, which makes their cancels overlap
                    // instead of running one after the other as each thread starts.
                    while (!go.load())
                        std::this_thread::yield();
                    counter->subscription->cancel();
                });
        go = true;
        for (auto& t : cancellers)
            t.join();
        EXPECT_EQ(service->stops.load(), stopsBefore + 1);

        errors->addError(Error{"after the stop", 1, juce::Uuid()});
        settle();
        EXPECT_EQ(counter->values.load(), 0);
        // A cancel is not an end of the stream: the subscriber must not be told of a completion.
        EXPECT_EQ(counter->completions.load(), 0);
        // Gives up the counter's share, so that no loop between subscriber and subscription can
        // outlive the round.
        counter->subscription.reset();
    }
}

} // namespace
} // namespace kelvora::ui
