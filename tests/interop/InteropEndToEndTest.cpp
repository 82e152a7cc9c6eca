/*
 * Drives the interop bridge as the window does, with protobuf requests by method name, and checks
 * what arrives at two test worker hosts and what comes back. A call runs from the bridge through
 * the use cases to the real worker-host manager, which reaches the hosts over a fake USB side.
 * Setup returns only once both hosts are listed as available, so each test starts connected but
 * with no active host. Changes to the rack show up later through polling, so the tests wait for a
 * wanted state instead of reading it once.
 */
#include "core/interop/InteropQo.h"
#include "core/interop/InteropRpcBridge.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/WorkerHostManager.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/UserPreferenceRepository.h"
#include "tests/interop/InteropTestKit.h"
#include "tests/support/TestWorkerHost.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
using namespace test;
namespace qo = kelvora::tamo::qo;

// The window's calls through the bridge to the real use cases and worker-host manager, over a fake USB side to
// test worker hosts.
class InteropEndToEndTest : public testing::Test
{
protected:
    void SetUp() override
    {
        storage.appendChild(juce::ValueTree(IDs::userPreferences), nullptr);
        preferences->bind(storage);
        devices.attach(1, hostA.port());
        devices.attach(2, hostB.port());
        manager = std::make_shared<WorkerHostManager>(state, errors, *discovery);
        auto useCases = std::make_shared<UseCases>(manager, state, errors, preferences);
        bridge = std::make_unique<InteropRpcBridge>(std::make_shared<interop::InteropQo>(useCases));
        // The wait itself calls through the bridge, so the bridge has to be built before it.
        ASSERT_TRUE(pumpUntil([&] { return connectedCount() == 2; }, 20s));
    }

    // Takes things down from the user to the used: the bridge was built over use cases that were
    // given the manager, the manager was given a reference to discovery, and discovery one to the
    // USB helper. Another order could leave a live object with a dangling reference.
    void TearDown() override
    {
        bridge.reset();
        manager.reset();
        discovery.reset();
        usb.reset();
    }

    int connectedCount()
    {
        const auto list = callOk<interop::ListWorkerHostStateResult>("ListWorkerHostState", interop::Empty());
        int connected = 0;
        for (const auto& row : list.list())
            connected += row.state() == interop::AVAILABLE ? 1 : 0;
        return connected;
    }

    // A failed call is recorded but does not stop the test: the caller goes on with an empty
    // Response. Check list sizes before indexing into the result.
    template <class Response> Response callOk(const std::string& method, const google::protobuf::Message& request)
    {
        const auto result = bridge->call(method, request.SerializeAsString());
        Response response;
        if (!result.ok())
            ADD_FAILURE() << method << ": " << result.error().description;
        else
            EXPECT_TRUE(response.ParseFromString(result.value()));
        return response;
    }

    // If the call succeeds, the empty text returned makes the caller's comparison fail as well.
    std::string callFails(const std::string& method, const google::protobuf::Message& request)
    {
        const auto result = bridge->call(method, request.SerializeAsString());
        if (result.ok())
        {
            ADD_FAILURE() << method << " succeeded";
            return {};
        }
        EXPECT_EQ(result.error().code, -1);
        return result.error().description;
    }

    // The hosting state is the one the polling thread last read: wait for the wanted one.
    interop::WorkerPluginHostingStateList
    rackWhen(const std::function<bool(const interop::WorkerPluginHostingStateList&)>& wanted)
    {
        // Kept outside the lambda so that the last state read is returned even when the wait times
        // out. The failure is not fatal, which is why callers assert the size again before they
        // index.
        interop::WorkerPluginHostingStateList rack;
        EXPECT_TRUE(pumpUntil(
            [&]
            {
                rack = callOk<interop::WorkerPluginHostingStateList>("GetWorkerPluginHostingState", interop::Empty());
                return wanted(rack);
            },
            20s));
        return rack;
    }

    TestWorkerHost hostA{workerHostOptions("device-A", "iPad A")};
    TestWorkerHost hostB{workerHostOptions("device-B", "iPad B")};
    RoutedUsbDevices devices;
    // Members are built in the order declared: the helper needs devices, and discovery below needs
    // the helper. Keep this order.
    std::unique_ptr<UsbMuxHelper> usb = std::make_unique<UsbMuxHelper>(devices.backend());
    std::unique_ptr<TamoChannelGrpcUsb::Discovery> discovery =
        std::make_unique<TamoChannelGrpcUsb::Discovery>(*usb, TamoChannelGrpcUsb::Timing{100ms, 1000ms});
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    juce::ValueTree storage{IDs::sharedStorage};
    std::shared_ptr<UserPreferenceRepository> preferences = std::make_shared<UserPreferenceRepository>();
    std::shared_ptr<WorkerHostManager> manager;
    std::unique_ptr<InteropRpcBridge> bridge;
};

TEST_F(InteropEndToEndTest, TheWindowBuildsARackOnTheActiveWorkerHost)
{
    // Nothing active yet.
    for (const char* method : {"ListPlugin", "GetWorkerPluginHostingState", "MovePlugin", "DeletePlugin",
                               "SetWorkerPluginBypass", "ShowMyRack"})
        EXPECT_EQ(callFails(method, interop::Empty()), "NoActiveWorkerHostError") << method;

    interop::SetActiveWorkerHostRequest activate;
    activate.set_id("device-Z");
    EXPECT_EQ(callFails("SetActiveWorkerHost", activate), "利用可能なサーバー情報ではありません");
    activate.set_id("device-A");
    callOk<interop::Empty>("SetActiveWorkerHost", activate);

    const auto hosts = callOk<interop::ListWorkerHostStateResult>("ListWorkerHostState", interop::Empty());
    ASSERT_EQ(hosts.list_size(), 2);
    for (const auto& row : hosts.list())
    {
        EXPECT_EQ(row.isactive(), row.id() == "device-A");
        EXPECT_EQ(row.label(), row.id() == "device-A" ? "iPad A" : "iPad B");
        EXPECT_TRUE(row.isconnectedonce());
    }

    const auto plugins = callOk<interop::PluginList>("ListPlugin", interop::Empty());
    const auto expected = TestWorkerHost::defaultPluginList();
    ASSERT_EQ(plugins.items_size(), expected.pluginlist_size());
    // Items 0 and 1 are both inserted below, so the list needs at least two.
    ASSERT_GT(plugins.items_size(), 1);
    EXPECT_EQ(plugins.items(0).name(), expected.pluginlist(0).name());

    // The active worker host's polling thread tells of the rack's changes.
    std::mutex threadsMutex;
    // Filled on the polling thread and read on the test's, hence the mutex. The names are
    // collected here and compared after the stream is cancelled. A thread that JUCE did not start
    // gives a null pointer and is stored as an empty name, which fails that comparison.
    std::vector<std::string> threads;
    auto hostingStream = bridge->call("SubscribeWorkerPluginHostingState", "",
                                      [&](std::string)
                                      {
                                          auto* thread = juce::Thread::getCurrentThread();
                                          std::lock_guard lock(threadsMutex);
                                          threads.push_back(thread ? thread->getThreadName().toStdString() : "");
                                      });
    ASSERT_TRUE(hostingStream.ok());

    // A plug-in of another worker host is refused, then two are inserted from the list.
    auto foreign = plugins.items(0).id();
    // This is a copy of the id, so the list keeps the right server for the inserts that follow.
    foreign.set_serverid("device-B");
    EXPECT_EQ(callFails("InsertPlugin", foreign), "アクティブサーバーのプラグイン情報ではありません");
    callOk<interop::Empty>("InsertPlugin", plugins.items(0).id());
    callOk<interop::Empty>("InsertPlugin", plugins.items(1).id());
    const auto inserted = hostA.lastRequest<qo::InsertPluginRequest>("InsertPlugin");
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->id().type(), plugins.items(1).id().type());

    auto rack = rackWhen([](const auto& r) { return r.states_size() == 2; });
    ASSERT_EQ(rack.states_size(), 2);
    const auto firstId = rack.states(0).id();
    // Seeing two plug-ins in the rack does not prove that the subscriber has been called yet, so
    // that is waited for separately.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            std::lock_guard lock(threadsMutex);
            return !threads.empty();
        },
        20s));
    hostingStream.value()->cancel();
    {
        std::lock_guard lock(threadsMutex);
        for (const auto& name : threads)
            EXPECT_EQ(name, "rackPluginStateCheckThread");
    }

    interop::SetWorkerPluginBypassRequest bypass;
    bypass.set_id(firstId);
    bypass.set_bypass(true);
    callOk<interop::Empty>("SetWorkerPluginBypass", bypass);
    interop::MovePluginRequest move; // the first of two to the end: the gap after both
    move.set_from(0);
    move.set_to(2);
    callOk<interop::Empty>("MovePlugin", move);
    // Moving from 0 to 2 turns [first, second] into [second, first]. The size is 2 before the move
    // as well, so the wait has to look at the id in position 1.
    rack = rackWhen([&](const auto& r) { return r.states_size() == 2 && r.states(1).id() == firstId; });
    ASSERT_EQ(rack.states_size(), 2);
    EXPECT_EQ(rack.states(1).id(), firstId);
    // The bypass was set before the move and is not part of the wait; it has to travel with the
    // plug-in to its new position.
    EXPECT_TRUE(rack.states(1).bypass());

    interop::DeletePluginRequest remove;
    remove.set_index(1);
    callOk<interop::Empty>("DeletePlugin", remove);
    rack = rackWhen([](const auto& r) { return r.states_size() == 1; });
    ASSERT_EQ(rack.states_size(), 1);
    EXPECT_NE(rack.states(0).id(), firstId);

    interop::ShowMyRackRequest show;
    show.set_plugin_instance_id_to_show("");
    callOk<interop::Empty>("ShowMyRack", show);
    const auto shown = hostA.lastRequest<qo::ShowMyRackRequest>("ShowMyRack");
    ASSERT_TRUE(shown);
    // Tests that the field is present, not what it holds: a field set explicitly must still count
    // as set when it reaches the host.
    EXPECT_TRUE(shown->has_plugin_instance_id_to_show());
}

TEST_F(InteropEndToEndTest, RemoteCallFailuresReachTheWindowWithTheirTextUnchanged)
{
    interop::SetActiveWorkerHostRequest activate;
    activate.set_id("device-A");
    callOk<interop::Empty>("SetActiveWorkerHost", activate);

    hostA.setStatus("GetPluginList", grpc::StatusCode::INTERNAL, "worker host is busy");
    // The expected text is taken from the manager's own exception, so the test does not depend on
    // what surrounds the host's message. If nothing is thrown, this stays empty and the search
    // below fails before the bridge is compared.
    std::string direct;
    try
    {
        manager->getActiveDevicePluginList();
    }
    catch (const IWorkerHost::RPCError& e)
    {
        direct = e.what();
    }
    ASSERT_NE(direct.find("worker host is busy"), std::string::npos) << direct;
    EXPECT_EQ(callFails("ListPlugin", interop::Empty()), direct);
}

TEST_F(InteropEndToEndTest, WorkerHostStateStreamFiresWhenTheActiveWorkerHostChanges)
{
    int messages = 0;
    auto stream = bridge->call("SubscribeWorkerHostState", "", [&](std::string) { ++messages; });
    ASSERT_TRUE(stream.ok());
    settle();
    // Messages that came with subscribing are left out: only one more than this count proves that
    // the change of host was reported.
    const int before = messages;

    interop::SetActiveWorkerHostRequest activate;
    activate.set_id("device-B");
    callOk<interop::Empty>("SetActiveWorkerHost", activate);
    EXPECT_TRUE(pumpUntil([&] { return messages > before; }, 10s));

    // Dropping the handle ends the subscription. The switch back to device-A is a real change that
    // would raise the count if the callback were still attached.
    stream.value().reset();
    const int afterStop = messages;
    activate.set_id("device-A");
    callOk<interop::Empty>("SetActiveWorkerHost", activate);
    settle();
    EXPECT_EQ(messages, afterStop);
}

} // namespace
} // namespace kelvora
