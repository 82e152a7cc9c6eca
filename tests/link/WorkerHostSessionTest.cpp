// Every new session with the active worker host, however it came about, is set up as a first one: the
// whole activation, then the rack. Real managers, clients and channels against test worker hosts that
// keep a rack only for a session that asked for one.
#include "core/link/LibUsbMuxBackend.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/WorkerHostManager.h"
#include "core/storage/ErrorManager.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/support/DirectTamoChannel.h"
#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
using State = IWorkerHost::ConnectionState;
using Row = IWorkerHostManager::WorkerHostState;
namespace qo = kelvora::tamo::qo;

const std::vector<std::string> activation{"CreateRack", "SetAudioSetting", "SetRackAppearance", "SetTrackAppearance",
                                          "SetMainPluginInfo"};
const std::vector<std::string> activationThenRack{"CreateRack",         "SetAudioSetting",   "SetRackAppearance",
                                                  "SetTrackAppearance", "SetMainPluginInfo", "SetWorkerPlugins"};

// The calls that set a session up, in order, without polls, audio and reads.
std::vector<std::string> setUpCalls(const test::TestWorkerHost& host, const std::string& session)
{
    static const std::vector<std::string> setUp{"CreateRack",        "DeleteRack",         "SetAudioSetting",
                                                "SetRackAppearance", "SetTrackAppearance", "SetMainPluginInfo",
                                                "SetWorkerPlugins"};
    std::vector<std::string> names;
    for (const auto& call : host.calls())
        if (call.sessionId == session && std::find(setUp.begin(), setUp.end(), call.method) != setUp.end())
            names.push_back(call.method);
    return names;
}

std::vector<std::string> instanceIds(const qo::RackState& rack)
{
    std::vector<std::string> ids;
    for (const auto& plugin : rack.workerplugins())
        ids.push_back(plugin.instanceid());
    return ids;
}

IWorkerHostManager::RackState cachedRack(const std::string& serverId)
{
    IWorkerHostManager::RackState rack;
    rack.serverId = serverId;
    for (const char* id : {"cached-1", "cached-2"})
        rack.workerPlugins.emplace_back(PluginInstanceId{id}, "state",
                                        IWorkerHost::WorkerPluginDescriptor(serverId, 1, 2, 3, "Fx", "Maker"),
                                        std::vector<IWorkerHost::UserSpecifiedValue>{});
    return rack;
}

test::TestWorkerHost::Options insistingWorker()
{
    test::TestWorkerHost::Options options;
    options.serverId = "device-A";
    options.serverName = "iPad A";
    options.requireCreateRack = true;
    return options;
}

// The session of the worker host that the manager now calls: the one a rack read reaches.
std::optional<std::string> servingSession(WorkerHostManager& manager, const test::TestWorkerHost& host)
{
    try
    {
        manager.getRackState();
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
    const auto read = host.lastCall("GetWorkerPlugins");
    return read ? std::optional(read->sessionId) : std::nullopt;
}

// Waits until one worker host is listed, connected and active, and it serves a session other than
// `before`; that session, or nothing.
std::optional<std::string> waitForNewServingSession(WorkerHostManager& manager, const test::TestWorkerHost& host,
                                                    const std::string& before)
{
    std::optional<std::string> session;
    test::pumpUntil(
        [&]
        {
            const auto rows = manager.listConnectivity();
            if (rows.size() != 1 || rows[0].state != State::Connected || !rows[0].isActive)
                return false;
            session = servingSession(manager, host);
            return session && *session != before && setUpCalls(host, *session).size() >= activation.size();
        },
        30s);
    return session && *session != before ? session : std::nullopt;
}

// One manager over a fake USB side whose device reaches the worker host; the device stays attached.
struct FakeUsbRig
{
    explicit FakeUsbRig(test::TestWorkerHost& worker) : host(worker)
    {
        devices.attach(1, host.port());
        EXPECT_TRUE(test::pumpUntil([&] { return usb->servers() == std::vector<int>{1}; }, 20s));
        manager = std::make_shared<WorkerHostManager>(state, errors, *discovery);
    }

    ~FakeUsbRig()
    {
        manager.reset();
        discovery.reset();
        usb.reset();
    }

    test::TestWorkerHost& host;
    test::RoutedUsbDevices devices;
    std::unique_ptr<UsbMuxHelper> usb = std::make_unique<UsbMuxHelper>(devices.backend());
    std::unique_ptr<TamoChannelGrpcUsb::Discovery> discovery =
        std::make_unique<TamoChannelGrpcUsb::Discovery>(*usb, TamoChannelGrpcUsb::Timing{100ms, 1000ms});
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    std::shared_ptr<WorkerHostManager> manager;
};

// The device is announced again while the older session still answers (a replug faster than a health
// check, a daemon that re-announces): the new host replaces the older one and its session is set up in
// full, whether or not the cached rack names the worker host; the rack follows when it does.
TEST(WorkerHostSession, ANewSessionOfTheActiveWorkerHostGetsTheWholeActivationThenTheRack)
{
    struct Case
    {
        const char* label;
        bool rackCached;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the cached rack names it", true, activationThenRack},
        {"no rack cached yet", false, activation},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        test::TestWorkerHost host(insistingWorker());
        FakeUsbRig rig(host);
        ASSERT_TRUE(test::pumpUntil(
            [&]
            {
                const auto rows = rig.manager->listConnectivity();
                return rows.size() == 1 && rows[0].state == State::Connected;
            },
            20s));
        rig.state->setAudioSetting({48000, 128, 2});
        rig.state->setRackAppearance({"Lead", 0xff112233});
        rig.manager->setActiveWorkerHost("device-A");
        const auto first = host.lastSessionId();
        // Settings made before activation already went to the connected host; only what follows counts.
        const auto firstCalls = setUpCalls(host, first);
        ASSERT_GE(firstCalls.size(), activation.size());
        EXPECT_TRUE(std::equal(activation.begin(), activation.end(), firstCalls.end() - activation.size()));
        if (c.rackCached)
            rig.state->cacheRackState(cachedRack("device-A"));

        rig.devices.detach(1);
        rig.devices.attach(1, host.port());

        const auto session = waitForNewServingSession(*rig.manager, host, first);
        ASSERT_TRUE(session) << "the new session was never set up";
        EXPECT_EQ(setUpCalls(host, *session), c.expected);
        EXPECT_EQ(host.lastRequest<qo::RackAppearance>("SetRackAppearance")->rackname(), "Lead");
        EXPECT_EQ(host.lastRequest<qo::AudioSetting>("SetAudioSetting")->blocksize(), 128u);
        const auto expectedIds =
            c.rackCached ? std::vector<std::string>{"cached-1", "cached-2"} : std::vector<std::string>{};
        EXPECT_EQ(instanceIds(host.rack(*session)), expectedIds);
        EXPECT_EQ(rig.manager->listConnectivity(),
                  (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}}));
        EXPECT_EQ(setUpCalls(host, first), firstCalls) << "the older session is left, not told to delete its rack";
        EXPECT_TRUE(host.waitForCalls("Bye", 1, 10s)) << "the older session is ended";
        EXPECT_TRUE(rig.errors->getErrors().empty());
    }
}

// The same through libusbmuxd and a stand-in daemon on a UNIX socket: the daemon drops its listeners
// (every device is lost and announced again while the tunnels stay), or it is restarted on the same
// socket (the tunnels go too, and the older host may reconnect before or after the new one).
TEST(WorkerHostSession, ADaemonThatDropsItsListenersOrRestartsLeavesTheActiveWorkerHostSetUp)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libusbmuxd's thread cancellation cannot run under ThreadSanitizer";
#endif
    const std::function<void(std::optional<test::FakeUsbmuxd>&, int)> dropListeners =
        [](std::optional<test::FakeUsbmuxd>& daemon, int) { daemon->dropListeners(); };
    const std::function<void(std::optional<test::FakeUsbmuxd>&, int)> restart =
        [](std::optional<test::FakeUsbmuxd>& daemon, int port)
    {
        const auto path = daemon->socketPath();
        daemon.reset();
        daemon.emplace(path);
        daemon->attach(1, port);
    };
    const std::pair<const char*, std::function<void(std::optional<test::FakeUsbmuxd>&, int)>> cases[] = {
        {"listeners dropped", dropListeners},
        {"daemon restarted", restart},
    };

    // libusbmuxd reads the daemon's address from the environment; the test's own is put back after it.
    struct AddressGuard
    {
        AddressGuard()
        {
            if (const char* previous = std::getenv("USBMUXD_SOCKET_ADDRESS"))
                saved = previous;
        }
        ~AddressGuard()
        {
            if (saved)
                ::setenv("USBMUXD_SOCKET_ADDRESS", saved->c_str(), 1);
            else
                ::unsetenv("USBMUXD_SOCKET_ADDRESS");
        }
        std::optional<std::string> saved;
    } addressGuard;
    for (const auto& [label, disturb] : cases)
    {
        SCOPED_TRACE(label);
        test::TestWorkerHost host(insistingWorker());
        std::optional<test::FakeUsbmuxd> daemon;
        daemon.emplace();
        ::setenv("USBMUXD_SOCKET_ADDRESS", daemon->socketAddress().c_str(), 1);
        daemon->attach(1, host.port());
        {
            auto usb = std::make_unique<UsbMuxHelper>(std::make_unique<LibUsbMuxBackend>());
            ASSERT_TRUE(test::pumpUntil([&] { return usb->servers() == std::vector<int>{1}; }, 20s));
            auto discovery =
                std::make_unique<TamoChannelGrpcUsb::Discovery>(*usb, TamoChannelGrpcUsb::Timing{100ms, 1000ms});
            auto state = std::make_shared<StateManager>();
            auto errors = std::make_shared<ErrorManager>();
            auto manager = std::make_shared<WorkerHostManager>(state, errors, *discovery);
            ASSERT_TRUE(test::pumpUntil(
                [&]
                {
                    const auto rows = manager->listConnectivity();
                    return rows.size() == 1 && rows[0].state == State::Connected;
                },
                20s));
            // As after a restore: the state names the worker host, which then becomes active.
            state->setRackState(cachedRack("device-A"));
            ASSERT_EQ(manager->getActiveWorkerHost(), "device-A");
            const auto first = host.lastSessionId();

            disturb(daemon, host.port());

            const auto session = waitForNewServingSession(*manager, host, first);
            ASSERT_TRUE(session) << "the worker host was never set up again";
            EXPECT_EQ(setUpCalls(host, *session), activationThenRack);
            EXPECT_EQ(instanceIds(host.rack(*session)), (std::vector<std::string>{"cached-1", "cached-2"}));
            EXPECT_TRUE(errors->getErrors().empty());
        }
    }
}

// A discovery whose devices get channels the test prepared: one it connects by hand later, or one that
// finished its handshake before its worker host was built, let alone listened to.
class PreparedChannelDiscovery : public ITamoServerDiscovery<TamoChannelGrpcUsb>
{
public:
    class Result : public ITamoServerDiscovery<TamoChannelGrpcUsb>::Result
    {
    public:
        Result(std::string id, PreparedChannelDiscovery& owner)
            : ITamoServerDiscovery<TamoChannelGrpcUsb>::Result(std::move(id), "usb"), owner(owner)
        {
        }
        std::unique_ptr<ITamoChannel<grpc::Channel>> createChannel() override
        {
            std::lock_guard lock(owner.mutex);
            auto channel = std::move(owner.prepared.front());
            owner.prepared.pop_front();
            return channel;
        }

    private:
        PreparedChannelDiscovery& owner;
    };

    std::vector<std::shared_ptr<ITamoServerDiscovery::Result>> list() const override { return {}; }

    test::DirectTamoChannel* prepare(int port)
    {
        auto channel = std::make_unique<test::DirectTamoChannel>(port);
        auto* raw = channel.get();
        std::lock_guard lock(mutex);
        prepared.push_back(std::move(channel));
        return raw;
    }

    void announce(const std::string& id)
    {
        forEachListener([&](Listener& l) { l.onServerDiscovered(std::make_shared<Result>(id, *this)); });
    }
    void lose(const std::string& id)
    {
        forEachListener([&](Listener& l) { l.onServerLost(std::make_shared<Result>(id, *this)); });
    }

private:
    std::mutex mutex; // guards prepared
    std::deque<std::unique_ptr<test::DirectTamoChannel>> prepared;
};

// A host whose channel connected before the manager listened to it is still acted on: listed as
// connected, made active and given its rack, and an older host of the same worker host is removed.
// The manager reacts to a connection on its own thread, so each step waits for its reaction to end.
TEST(WorkerHostSession, AHostConnectedBeforeTheManagerListensIsActivatedAndReplacesTheOlderOne)
{
    test::TestWorkerHost host(insistingWorker());
    PreparedChannelDiscovery discovery;
    auto state = std::make_shared<StateManager>();
    auto errors = std::make_shared<ErrorManager>();
    auto manager = std::make_shared<WorkerHostManager>(state, errors, discovery);
    state->cacheRackState(cachedRack("device-A"));

    // The first connection: completed before the listener was added.
    ASSERT_TRUE(discovery.prepare(host.port())->connectBeforeListener());
    discovery.announce("1");
    const auto first = host.lastSessionId();
    const auto setUp = [&](const std::string& session)
    { return test::pumpUntil([&] { return setUpCalls(host, session) == activationThenRack; }, 20s); };
    ASSERT_TRUE(setUp(first));
    EXPECT_EQ(manager->listConnectivity(), (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}}));
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-A");
    EXPECT_EQ(setUpCalls(host, first), activationThenRack);
    EXPECT_EQ(instanceIds(host.rack(first)), (std::vector<std::string>{"cached-1", "cached-2"}));

    // Replugged, and the new channel again connects before anyone listens: it replaces the older host.
    ASSERT_TRUE(discovery.prepare(host.port())->connectBeforeListener());
    discovery.lose("1");
    discovery.announce("1");
    const auto second = host.lastSessionId();
    ASSERT_NE(second, first);
    ASSERT_TRUE(setUp(second));
    ASSERT_TRUE(test::pumpUntil([&] { return manager->listConnectivity().size() == 1; }, 20s));
    EXPECT_EQ(manager->listConnectivity(), (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}}));
    EXPECT_EQ(setUpCalls(host, second), activationThenRack);
    EXPECT_EQ(servingSession(*manager, host), second);
    EXPECT_EQ(setUpCalls(host, first), activationThenRack) << "nothing more went to the older session";
    EXPECT_TRUE(errors->getErrors().empty());

    // A channel that connects later, after the listener was added, still reaches the manager as before.
    auto* later = discovery.prepare(host.port());
    discovery.lose("1");
    discovery.announce("1");
    EXPECT_EQ(manager->listConnectivity().size(), 2u) << "listed before it connects";
    ASSERT_TRUE(later->connect());
    const auto third = host.lastSessionId();
    ASSERT_TRUE(setUp(third));
    ASSERT_TRUE(test::pumpUntil([&] { return manager->listConnectivity().size() == 1; }, 20s));
    EXPECT_EQ(manager->listConnectivity(), (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}}));
    EXPECT_EQ(setUpCalls(host, third), activationThenRack);

    manager.reset();
}

} // namespace
} // namespace kelvora
