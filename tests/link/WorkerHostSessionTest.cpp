// Every new session with the active worker host, however it came about, is set up as a first one: the
// whole activation, then the rack. Real managers, clients and channels against test worker hosts that
// keep a rack only for a session that asked for one.
#include "core/link/CacheWorkerPluginsEffect.h"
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
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// A session as the device sees it is its connection (the client's address), which tells sessions apart
// also when the device hands out the same session id to each.

// The session that the device opened last.
std::string lastConnection(const test::TestWorkerHost& host)
{
    const auto hello = host.lastCall("Hello");
    return hello ? hello->peer : std::string();
}

// The device's own id of a session, as its rack is kept under it; empty for a session it never opened.
std::string sessionIdOf(const test::TestWorkerHost& host, const std::string& connection)
{
    for (const auto& call : host.calls("HelloAck"))
        if (call.peer == connection)
            return call.sessionId;
    return {};
}

// The rack the device keeps for that session.
qo::RackState rackOf(const test::TestWorkerHost& host, const std::string& connection)
{
    const auto sessionId = sessionIdOf(host, connection);
    return sessionId.empty() ? qo::RackState() : host.rack(sessionId);
}

// The calls that set a session up, in order, without polls, audio and reads.
std::vector<std::string> setUpCalls(const test::TestWorkerHost& host, const std::string& session)
{
    static const std::vector<std::string> setUp{"CreateRack",        "DeleteRack",         "SetAudioSetting",
                                                "SetRackAppearance", "SetTrackAppearance", "SetMainPluginInfo",
                                                "SetWorkerPlugins"};
    std::vector<std::string> names;
    for (const auto& call : host.calls())
        if (call.peer == session && std::find(setUp.begin(), setUp.end(), call.method) != setUp.end())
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
    return read ? std::optional(read->peer) : std::nullopt;
}

// Waits until one worker host is listed, connected and active, it serves a session other than
// `before`, and that session has had as many set-up calls as `expected` holds, and then for the
// reactions queued by then; that session, or nothing.
std::optional<std::string> waitForNewServingSession(WorkerHostManager& manager, const test::TestWorkerHost& host,
                                                    const std::string& before, const std::vector<std::string>& expected)
{
    std::optional<std::string> session;
    test::pumpUntil(
        [&]
        {
            const auto rows = manager.listConnectivity();
            if (rows.size() != 1 || rows[0].state != State::Connected || !rows[0].isActive)
                return false;
            session = servingSession(manager, host);
            return session && *session != before && setUpCalls(host, *session).size() >= expected.size();
        },
        30s);
    EXPECT_TRUE(manager.reactionQueue().waitUntilIdle(30s));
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

    // True once the one device's worker host is listed and connected.
    bool waitUntilConnected()
    {
        return test::pumpUntil(
            [&]
            {
                const auto rows = manager->listConnectivity();
                return rows.size() == 1 && rows[0].state == State::Connected;
            },
            20s);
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
        ASSERT_TRUE(rig.waitUntilConnected());
        rig.state->setAudioSetting({48000, 128, 2});
        rig.state->setRackAppearance({"Lead", 0xff112233});
        rig.manager->setActiveWorkerHost("device-A");
        const auto first = lastConnection(host);
        // Settings made before activation already went to the connected host; only what follows counts.
        const auto firstCalls = setUpCalls(host, first);
        ASSERT_GE(firstCalls.size(), activation.size());
        EXPECT_TRUE(std::equal(activation.begin(), activation.end(), firstCalls.end() - activation.size()));
        if (c.rackCached)
            rig.state->cacheRackState(cachedRack("device-A"));

        rig.devices.detach(1);
        rig.devices.attach(1, host.port());

        const auto session = waitForNewServingSession(*rig.manager, host, first, c.expected);
        ASSERT_TRUE(session) << "the new session was never set up";
        EXPECT_EQ(setUpCalls(host, *session), c.expected);
        EXPECT_EQ(host.lastRequest<qo::RackAppearance>("SetRackAppearance")->rackname(), "Lead");
        EXPECT_EQ(host.lastRequest<qo::AudioSetting>("SetAudioSetting")->blocksize(), 128u);
        const auto expectedIds =
            c.rackCached ? std::vector<std::string>{"cached-1", "cached-2"} : std::vector<std::string>{};
        EXPECT_EQ(instanceIds(rackOf(host, *session)), expectedIds);
        EXPECT_EQ(rig.manager->listConnectivity(),
                  (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}}));
        EXPECT_EQ(setUpCalls(host, first), firstCalls) << "the older session is left, not told to delete its rack";
        EXPECT_TRUE(host.waitForCalls("Bye", 1, 10s)) << "the older session is ended";
        EXPECT_TRUE(rig.errors->getErrors().empty());
    }
}

// The first session's reaction to its connection comes only after the user's pick set it up and after a
// replug's new entry connected and held the cached rack for its own session: the older session is owed
// nothing, and the newer one still gets the whole activation, then the rack.
TEST(WorkerHostSession, ALateReactionOfAnOlderSessionLeavesTheRackHeldForTheNewerOne)
{
    test::TestWorkerHost host(insistingWorker());
    test::RoutedUsbDevices devices;
    UsbMuxHelper usb(devices.backend());
    TamoChannelGrpcUsb::Discovery discovery(usb, TamoChannelGrpcUsb::Timing{100ms, 1000ms});
    const auto state = std::make_shared<StateManager>();
    const auto errors = std::make_shared<ErrorManager>();
    auto manager = std::make_shared<WorkerHostManager>(state, errors, discovery);
    manager->reactionQueue().pause();

    devices.attach(1, host.port());
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            const auto rows = manager->listConnectivity();
            return rows.size() == 1 && rows[0].state == State::Connected;
        },
        20s));
    ASSERT_TRUE(test::pumpUntil([&] { return manager->reactionQueue().queued() == 1; }, 20s));
    manager->setActiveWorkerHost("device-A");
    const auto first = lastConnection(host);
    const auto firstCalls = setUpCalls(host, first);
    ASSERT_EQ(firstCalls, activation);
    state->cacheRackState(cachedRack("device-A"));

    devices.detach(1);
    devices.attach(1, host.port());
    ASSERT_TRUE(test::pumpUntil([&] { return manager->reactionQueue().queued() == 2; }, 20s))
        << "the new entry never connected";
    ASSERT_TRUE(manager->reactionQueue().step(20s)); // the first session's reaction, late
    EXPECT_EQ(setUpCalls(host, first), firstCalls) << "the older session got the rack held for the newer one";
    manager->reactionQueue().resume();

    const auto session = waitForNewServingSession(*manager, host, first, activationThenRack);
    ASSERT_TRUE(session) << "the new session was never set up";
    EXPECT_EQ(setUpCalls(host, *session), activationThenRack);
    EXPECT_EQ(instanceIds(rackOf(host, *session)), (std::vector<std::string>{"cached-1", "cached-2"}));
    EXPECT_EQ(setUpCalls(host, first), firstCalls);
    EXPECT_TRUE(errors->getErrors().empty());
    manager.reset();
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
            const auto first = lastConnection(host);

            disturb(daemon, host.port());

            const auto session = waitForNewServingSession(*manager, host, first, activationThenRack);
            ASSERT_TRUE(session) << "the worker host was never set up again";
            EXPECT_EQ(setUpCalls(host, *session), activationThenRack);
            EXPECT_EQ(instanceIds(rackOf(host, *session)), (std::vector<std::string>{"cached-1", "cached-2"}));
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
    const auto first = lastConnection(host);
    // The device records the rack's call as it arrives, before it stores the rack: the reaction that made
    // the call has ended once the call was answered.
    const auto setUp = [&](const std::string& session)
    {
        return test::pumpUntil([&] { return setUpCalls(host, session) == activationThenRack; }, 20s) &&
               manager->reactionQueue().waitUntilIdle(20s);
    };
    ASSERT_TRUE(setUp(first));
    EXPECT_EQ(manager->listConnectivity(), (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}}));
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-A");
    EXPECT_EQ(setUpCalls(host, first), activationThenRack);
    EXPECT_EQ(instanceIds(rackOf(host, first)), (std::vector<std::string>{"cached-1", "cached-2"}));

    // Replugged, and the new channel again connects before anyone listens: it replaces the older host.
    ASSERT_TRUE(discovery.prepare(host.port())->connectBeforeListener());
    discovery.lose("1");
    discovery.announce("1");
    const auto second = lastConnection(host);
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
    const auto third = lastConnection(host);
    ASSERT_TRUE(setUp(third));
    ASSERT_TRUE(test::pumpUntil([&] { return manager->listConnectivity().size() == 1; }, 20s));
    EXPECT_EQ(manager->listConnectivity(), (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}}));
    EXPECT_EQ(setUpCalls(host, third), activationThenRack);

    manager.reset();
}

// The rack-bearing calls of a session in order: what must never come before its CreateRack.
std::vector<std::string> rackCalls(const test::TestWorkerHost& host, const std::string& session)
{
    static const std::vector<std::string> rack{
        "CreateRack",   "DeleteRack",   "GetWorkerPlugins", "SetWorkerPlugins", "InsertPlugin",         "MovePlugin",
        "DeletePlugin", "ProcessAudio", "ShowMyRack",       "GetPluginList",    "SetWorkerPluginBypass"};
    std::vector<std::string> names;
    for (const auto& call : host.calls())
        if (call.peer == session && std::find(rack.begin(), rack.end(), call.method) != rack.end())
            names.push_back(call.method);
    return names;
}

IWorkerHostManager::RackState projectRack(const std::string& serverId)
{
    IWorkerHostManager::RackState rack;
    rack.serverId = serverId;
    for (const char* id : {"project-1", "project-2", "project-3"})
        rack.workerPlugins.emplace_back(PluginInstanceId{id}, "state",
                                        IWorkerHost::WorkerPluginDescriptor(serverId, 1, 2, 3, "Fx", "Maker"),
                                        std::vector<IWorkerHost::UserSpecifiedValue>{});
    return rack;
}

const std::vector<std::string> projectIds{"project-1", "project-2", "project-3"};

// Runs the cache until it has made one copy of the rack, the one named by its log line.
void runTheCacheOnce(const std::shared_ptr<WorkerHostManager>& manager, const std::shared_ptr<StateManager>& state,
                     const std::string& line)
{
    test::LoggerCapture cacheLog("CacheWorkerPluginsEffect");
    CacheWorkerPluginsEffect cache(manager, state, 10ms);
    ASSERT_TRUE(test::pumpUntil([&] { return cacheLog.count(spdlog::level::info, line) >= 1; }, 10s)) << line;
}

// A manager whose one device has a channel the test drives by hand: it opens and drops each session
// itself, and orders the reactions by pausing them and letting them run one at a time.
struct HandDrivenRig
{
    // `told first`, when given, hears of every change of the state manager before the manager does.
    explicit HandDrivenRig(test::TestWorkerHost::Options options, WorkerHostManager::SetUpRetry retry = {},
                           StateManager::Listener* toldFirst = nullptr)
        : host(std::move(options)), toldFirst(toldFirst)
    {
        if (toldFirst != nullptr)
            state->addListener(toldFirst);
        manager = std::make_shared<WorkerHostManager>(state, errors, discovery, retry);
        channel = discovery.prepare(host.port());
        discovery.announce("1");
    }

    ~HandDrivenRig()
    {
        manager.reset();
        if (toldFirst != nullptr)
            state->removeListener(toldFirst);
    }

    // Announces a second device, reaching `other` (which must outlive the rig); its channel.
    test::DirectTamoChannel* addDevice(test::TestWorkerHost& other)
    {
        auto* second = discovery.prepare(other.port());
        discovery.announce("2");
        return second;
    }

    // Opens a new session and waits for the manager's reaction to it; the session.
    std::string connectAndSettle() { return connectAndSettle(*channel, host); }
    std::string connectAndSettle(test::DirectTamoChannel& through, const test::TestWorkerHost& device)
    {
        EXPECT_TRUE(through.connect());
        EXPECT_TRUE(manager->reactionQueue().waitUntilIdle(20s));
        return lastConnection(device);
    }

    // Drops the session and waits for the manager's reaction to it.
    void disconnectAndSettle(test::DirectTamoChannel& through)
    {
        through.disconnect();
        EXPECT_TRUE(manager->reactionQueue().waitUntilIdle(20s));
    }

    test::TestWorkerHost host;
    PreparedChannelDiscovery discovery;
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    std::shared_ptr<WorkerHostManager> manager;
    test::DirectTamoChannel* channel = nullptr;
    StateManager::Listener* toldFirst = nullptr;
};

// Holds every call of one method at the device until the test lets them go; they then answer OK with an
// empty reply, or as the device would have answered them. The device computes a held call's answer once
// it is let go. `firstOnly`: only the first call that arrives is held, and the ones after it go through
// as usual (the answer must then be the usual one).
class HeldCalls
{
public:
    enum class Answer
    {
        empty,
        asUsual,
    };

    HeldCalls(test::TestWorkerHost& host, const std::string& method, Answer answer = Answer::empty,
              bool firstOnly = false)
    {
        EXPECT_TRUE(!firstOnly || answer == Answer::asUsual);
        if (answer == Answer::asUsual)
        {
            host.setCallObserver(
                [gate = gate, method, firstOnly](const test::TestWorkerHost::Call& call)
                {
                    if (call.method != method)
                        return;
                    std::unique_lock lock(gate->mutex);
                    if (firstOnly && gate->arrived)
                        return;
                    gate->arrived = true;
                    gate->changed.notify_all();
                    gate->changed.wait(lock, [&] { return gate->open; });
                });
            return;
        }
        host.setHandler(method,
                        [gate = gate](const test::TestWorkerHost::Call&, const google::protobuf::Message&,
                                      google::protobuf::Message&)
                        {
                            std::unique_lock lock(gate->mutex);
                            gate->arrived = true;
                            gate->changed.notify_all();
                            gate->changed.wait(lock, [&] { return gate->open; });
                            return grpc::Status::OK;
                        });
    }

    bool waitUntilOneArrived()
    {
        std::unique_lock lock(gate->mutex);
        return gate->changed.wait_for(lock, 20s, [&] { return gate->arrived; });
    }

    void release()
    {
        {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->changed.notify_all();
    }

private:
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool arrived = false;
        bool open = false;
    };
    // Shared with the handler, which the device may still hold after the test has gone.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// Both ways a device may hand out session ids: a fresh one for each session, or the same one every time.
// Sessions are told apart alike either way.
struct SessionIds
{
    const char* label;
    std::optional<std::string> fixed;
};
const SessionIds sessionIdCases[] = {{"fresh session ids", std::nullopt}, {"one session id", "the-session"}};

test::TestWorkerHost::Options insistingWorker(const SessionIds& ids, bool requireCreateRack = true)
{
    auto options = insistingWorker();
    options.fixedSessionId = ids.fixed;
    options.requireCreateRack = requireCreateRack;
    return options;
}

// A session is lost and its channel reconnects while the reactions wait (another operation holds the
// manager). Meanwhile an audio block is due, the rack-state cache reads the rack and the project is
// restored. Nothing reaches the new session before its CreateRack, the cache keeps the project's rack,
// and the session is set up once, with the rack.
TEST(WorkerHostSession, ACacheReadAndARestoreBeforeANewSessionIsSetUpLeaveTheProjectsRack)
{
    for (const auto& ids : sessionIdCases)
    {
        SCOPED_TRACE(ids.label);
        // A device that answers a session without a rack with an empty one.
        HandDrivenRig rig(insistingWorker(ids, false));
        rig.state->cacheRackState(projectRack("device-A"));
        const auto first = rig.connectAndSettle();
        ASSERT_EQ(instanceIds(rackOf(rig.host, first)), projectIds);

        rig.manager->reactionQueue().pause();
        rig.channel->disconnect();
        ASSERT_TRUE(rig.channel->connect());
        const auto second = lastConnection(rig.host);
        ASSERT_NE(second, first);
        ASSERT_EQ(rig.manager->reactionQueue().queued(), 2u);

        std::vector<float> left(8, 1.0f), right(8, -1.0f);
        float* channels[] = {left.data(), right.data()};
        std::vector<IWorkerHost::MidiMessage> midi;
        IWorkerHost::PlayHead playHead;
        EXPECT_THROW(rig.manager->processAudio(channels, 8, 2, midi, playHead, {std::vector<float>(32, 0.0f)}),
                     WorkerHostManager::NoActiveWorkerHostError);
        EXPECT_EQ(left[0], 1.0f) << "the block stays dry";
        {
            test::LoggerCapture cacheLog("CacheWorkerPluginsEffect");
            CacheWorkerPluginsEffect cache(rig.manager, rig.state, 10ms);
            ASSERT_TRUE(test::pumpUntil([&] { return cacheLog.lines().size() >= 3; }, 10s));
        }
        EXPECT_EQ(rig.state->getRackState(), projectRack("device-A")) << "the cache kept the project's rack";
        EXPECT_TRUE(rackCalls(rig.host, second).empty()) << "nothing of the rack reached the new session";

        // The project is restored in the same window: the restore sets the new session up and gives it the rack.
        rig.state->setRackState(projectRack("device-A"));
        rig.manager->reactionQueue().resume();
        ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));

        const auto calls = rackCalls(rig.host, second);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "CreateRack");
        EXPECT_EQ(setUpCalls(rig.host, second), activationThenRack) << "set up once";
        EXPECT_EQ(instanceIds(rackOf(rig.host, second)), projectIds);
        EXPECT_EQ(rig.manager->getRackState().workerPlugins.size(), 3u);
        ASSERT_NO_FATAL_FAILURE(runTheCacheOnce(rig.manager, rig.state, "3 workerPlugins cached"));
        EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
        EXPECT_TRUE(rig.errors->getErrors().empty());
    }
}

// A connection, its loss and the next connection are all reported before the first reaction runs. Each
// reaction acts on the session it reports: the lost one is neither set up nor taken for the live one,
// its loss does not deactivate the live one, and the live one is set up exactly once.
TEST(WorkerHostSession, ReactionsThatComeLateActOnTheSessionTheyReport)
{
    for (const auto& ids : sessionIdCases)
    {
        SCOPED_TRACE(ids.label);
        HandDrivenRig rig(insistingWorker(ids));
        rig.state->cacheRackState(projectRack("device-A"));
        rig.manager->reactionQueue().pause();
        ASSERT_TRUE(rig.channel->connect());
        const auto first = lastConnection(rig.host);
        rig.channel->disconnect();
        ASSERT_TRUE(rig.channel->connect());
        const auto second = lastConnection(rig.host);
        ASSERT_EQ(rig.manager->reactionQueue().queued(), 3u);

        ASSERT_TRUE(rig.manager->reactionQueue().step(10s)); // the first connection, whose session is gone
        EXPECT_TRUE(setUpCalls(rig.host, second).empty()) << "the live session is not set up for the lost one";
        ASSERT_TRUE(rig.manager->reactionQueue().step(10s)); // its loss
        EXPECT_TRUE(setUpCalls(rig.host, second).empty());
        ASSERT_TRUE(rig.manager->reactionQueue().step(10s)); // the live session's connection
        rig.manager->reactionQueue().resume();

        EXPECT_TRUE(setUpCalls(rig.host, first).empty());
        EXPECT_EQ(setUpCalls(rig.host, second), activationThenRack);
        EXPECT_EQ(instanceIds(rackOf(rig.host, second)), projectIds);
        EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
        EXPECT_EQ(rig.manager->listConnectivity(),
                  (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}}));

        // The live session's own loss, reported late behind a newer connection, still ends its activation
        // only; the newer session is then set up as the active worker host's next one.
        rig.manager->reactionQueue().pause();
        rig.channel->disconnect();
        ASSERT_TRUE(rig.channel->connect());
        const auto third = lastConnection(rig.host);
        rig.manager->reactionQueue().resume();
        ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));
        EXPECT_EQ(setUpCalls(rig.host, third), activationThenRack);
        EXPECT_EQ(setUpCalls(rig.host, second), activationThenRack) << "nothing more went to the lost session";
        EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
        EXPECT_TRUE(rig.errors->getErrors().empty());
    }
}

// One set-up call of a connection fails, or overruns its deadline: the set-up is tried again on the
// same session, from the call that failed, until the rack arrives. Each failure is logged; the user is
// told once. The project's rack stays the project's meanwhile.
TEST(WorkerHostSession, AFailedSetUpIsRetriedOnItsSessionUntilTheRackArrives)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> failing; // each fails once, in this order
        std::string overrunning;          // then overruns its deadline once
    };
    const Case cases[] = {
        {"CreateRack fails", {"CreateRack"}, {}},
        {"SetAudioSetting fails", {"SetAudioSetting"}, {}},
        {"SetRackAppearance fails", {"SetRackAppearance"}, {}},
        {"SetTrackAppearance fails", {"SetTrackAppearance"}, {}},
        {"SetMainPluginInfo fails", {"SetMainPluginInfo"}, {}},
        {"SetWorkerPlugins fails", {"SetWorkerPlugins"}, {}},
        {"one fails, then one overruns", {"SetAudioSetting"}, "SetRackAppearance"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        HandDrivenRig rig(insistingWorker(), {50ms, 400ms});
        test::LoggerCapture log("WorkerHostManager");
        for (const auto& method : c.failing)
            rig.host.failNext(method, grpc::StatusCode::UNAVAILABLE, "busy loading");
        if (!c.overrunning.empty())
        {
            // The first call is answered only once its retry has arrived, which comes only after the client
            // gave up on it: however late the client's deadline fires, the call overran it.
            auto overrun = std::make_shared<std::atomic<bool>>(true);
            const auto* device = &rig.host;
            const auto method = c.overrunning;
            rig.host.setHandler(c.overrunning,
                                [overrun, device, method](const test::TestWorkerHost::Call&,
                                                          const google::protobuf::Message&, google::protobuf::Message&)
                                {
                                    if (overrun->exchange(false))
                                        device->waitForCalls(method, 2, 20s);
                                    return grpc::Status::OK;
                                });
        }
        // The project's rack, from an earlier good session.
        rig.state->cacheRackState(projectRack("device-A"));

        ASSERT_TRUE(rig.channel->connect());
        const auto session = lastConnection(rig.host);
        ASSERT_TRUE(rig.host.waitForCalls("SetWorkerPlugins", c.failing.back() == "SetWorkerPlugins" ? 2 : 1, 20s));
        ASSERT_TRUE(test::pumpUntil([&] { return !rig.state->isRestoredRackPending(); }, 20s));

        // Each call that failed was made again at its place, and nothing before it was.
        auto expected = activationThenRack;
        for (const auto& method : c.failing)
            expected.insert(std::find(expected.begin(), expected.end(), method), method);
        if (!c.overrunning.empty())
            expected.insert(std::find(expected.begin(), expected.end(), c.overrunning), c.overrunning);
        EXPECT_EQ(setUpCalls(rig.host, session), expected);
        EXPECT_EQ(instanceIds(rackOf(rig.host, session)), projectIds);
        EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
        EXPECT_EQ(rig.errors->getErrors().size(), 1u) << "one error for the outage, not one per retry";
        const auto failures = c.failing.size() + (c.overrunning.empty() ? 0 : 1);
        size_t warned = 0;
        for (const auto& line : log.lines())
            warned +=
                line.level == spdlog::level::warn && line.text.rfind("Setting up the session of iPad A failed", 0) == 0;
        EXPECT_EQ(warned, failures);
        EXPECT_EQ(rig.state->getRackState(), projectRack("device-A"));
    }
}

// The set-up of a connection failed and waits for its retry; the user picks the device by hand
// meanwhile. The pick completes the set-up, the project's rack included, and no rack read back from the
// device before that replaces the project's.
TEST(WorkerHostSession, PickingTheDeviceWhileItsSetUpWaitsForARetryGivesItTheProjectsRack)
{
    HandDrivenRig rig(insistingWorker(), {600s, 600s});
    rig.state->cacheRackState(projectRack("device-A"));
    rig.host.failNext("SetAudioSetting", grpc::StatusCode::UNAVAILABLE, "busy loading");
    const auto session = rig.connectAndSettle();
    ASSERT_EQ(setUpCalls(rig.host, session), (std::vector<std::string>{"CreateRack", "SetAudioSetting"}));
    ASSERT_EQ(rig.errors->getErrors().size(), 1u);
    {
        test::LoggerCapture cacheLog("CacheWorkerPluginsEffect");
        CacheWorkerPluginsEffect cache(rig.manager, rig.state, 10ms);
        ASSERT_TRUE(test::pumpUntil([&] { return cacheLog.lines().size() >= 3; }, 10s));
    }
    EXPECT_EQ(rig.state->getRackState(), projectRack("device-A"));

    rig.manager->setActiveWorkerHost("device-A");

    EXPECT_EQ(setUpCalls(rig.host, session),
              (std::vector<std::string>{"CreateRack", "SetAudioSetting", "SetAudioSetting", "SetRackAppearance",
                                        "SetTrackAppearance", "SetMainPluginInfo", "SetWorkerPlugins"}));
    EXPECT_EQ(instanceIds(rackOf(rig.host, session)), projectIds);
    EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
    ASSERT_NO_FATAL_FAILURE(runTheCacheOnce(rig.manager, rig.state, "3 workerPlugins cached"));
    EXPECT_EQ(rig.errors->getErrors().size(), 1u);
}

// The user's pick of a device fails midway: the failure goes to the window that asked, the set-up is
// completed by its retry, and the error list stays empty, since the user was told already.
TEST(WorkerHostSession, AFailedPickIsToldToItsCallerOnceAndCompletedByItsRetry)
{
    HandDrivenRig rig(insistingWorker(), {50ms, 400ms});
    const auto session = rig.connectAndSettle();
    // The pick's call and its first retry fail.
    rig.host.failNext("SetTrackAppearance", grpc::StatusCode::UNAVAILABLE, "busy loading", 2);

    EXPECT_THROW(rig.manager->setActiveWorkerHost("device-A"), IWorkerHost::RPCError);
    ASSERT_TRUE(test::pumpUntil([&] { return rig.manager->getActiveWorkerHost() == "device-A"; }, 20s));

    EXPECT_EQ(setUpCalls(rig.host, session),
              (std::vector<std::string>{"CreateRack", "SetAudioSetting", "SetRackAppearance", "SetTrackAppearance",
                                        "SetTrackAppearance", "SetTrackAppearance", "SetMainPluginInfo"}));
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// A project is restored while a connection's set-up is under way, and the restore's new rack appearance
// arrives amid the set-up's calls. The device sees the set-up's calls in their order, ends with the
// newest appearance and the restored rack, sent once, and the restore reports no failure.
TEST(WorkerHostSession, ARestoreThatMeetsAConnectionsSetUpTakesItsRackThroughIt)
{
    HandDrivenRig rig(insistingWorker());
    rig.state->cacheRackState(cachedRack("device-A"));

    // The device holds the set-up's SetAudioSetting until the test lets it go.
    HeldCalls held(rig.host, "SetAudioSetting");
    ASSERT_TRUE(rig.channel->connect());
    const auto session = lastConnection(rig.host);
    ASSERT_TRUE(held.waitUntilOneArrived());

    // The restore: the rack (which waits for the set-up under way), then the rack's appearance.
    auto restore = std::async(std::launch::async, [&] { rig.state->setRackState(projectRack("device-A")); });
    ASSERT_TRUE(test::pumpUntil([&] { return rig.state->getRackState() == projectRack("device-A"); }, 10s));
    rig.state->setRackAppearance({"Restored", 0xff445566});
    EXPECT_EQ(setUpCalls(rig.host, session), (std::vector<std::string>{"CreateRack", "SetAudioSetting"}))
        << "nothing lands amid the set-up's calls";

    held.release();
    ASSERT_EQ(restore.wait_for(20s), std::future_status::ready);
    EXPECT_NO_THROW(restore.get());
    ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));

    const auto calls = setUpCalls(rig.host, session);
    ASSERT_GE(calls.size(), activation.size());
    EXPECT_TRUE(std::equal(activation.begin(), activation.end(), calls.begin())) << "the set-up in its order";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetWorkerPlugins"), 1);
    EXPECT_EQ(calls.back(), "SetWorkerPlugins");
    EXPECT_EQ(rig.host.lastRequest<qo::RackAppearance>("SetRackAppearance")->rackname(), "Restored");
    EXPECT_EQ(instanceIds(rackOf(rig.host, session)), projectIds);
    EXPECT_FALSE(rig.state->isRestoredRackPending());
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// The channel replaces the session after the set-up's last call and before its rack is sent: the rack
// goes to no session but the one that was set up, and the new session is set up from its CreateRack on.
TEST(WorkerHostSession, ASessionReplacedBeforeItsRackIsSentGetsNothingBeforeItsOwnSetUp)
{
    for (const auto& ids : sessionIdCases)
    {
        SCOPED_TRACE(ids.label);
        HandDrivenRig rig(insistingWorker(ids));
        rig.state->cacheRackState(projectRack("device-A"));
        HeldCalls held(rig.host, "SetMainPluginInfo");
        ASSERT_TRUE(rig.channel->connect());
        const auto first = lastConnection(rig.host);
        ASSERT_TRUE(held.waitUntilOneArrived());

        rig.channel->disconnect();
        ASSERT_TRUE(rig.channel->connect());
        const auto second = lastConnection(rig.host);
        held.release();
        ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));

        EXPECT_EQ(setUpCalls(rig.host, first), activation) << "the rack never reached the lost session";
        const auto calls = rackCalls(rig.host, second);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "CreateRack");
        EXPECT_EQ(setUpCalls(rig.host, second), activationThenRack);
        EXPECT_EQ(instanceIds(rackOf(rig.host, second)), projectIds);
        EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
        EXPECT_TRUE(rig.errors->getErrors().empty());
    }
}

// B is active; the user's pick of A fails midway and waits for its retry; the user picks B again. B is
// what the manager works toward from then on: the retry on A is dropped and A never becomes active. B is
// set up again when A's set-up had already deleted its rack, and left as it is otherwise.
TEST(WorkerHostSession, PickingTheActiveDeviceAgainDropsAFailedPickOfAnother)
{
    struct Case
    {
        const char* label;
        const char* failingOnB; // fails once, on the worker host named
        const char* failingOnA;
        std::vector<std::string> bAfterwards; // B's calls from the pick of A on
    };
    const Case cases[] = {
        {"A's CreateRack fails after B's rack was deleted",
         nullptr,
         "CreateRack",
         {"DeleteRack", "CreateRack", "SetAudioSetting", "SetRackAppearance", "SetTrackAppearance",
          "SetMainPluginInfo"}},
        {"B's DeleteRack fails", "DeleteRack", nullptr, {"DeleteRack"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        test::TestWorkerHost hostB(test::workerHostOptions("device-B", "iPad B"));
        HandDrivenRig rig(insistingWorker(), {50ms, 400ms});
        auto* channelB = rig.addDevice(hostB);
        rig.connectAndSettle();
        const auto sessionB = rig.connectAndSettle(*channelB, hostB);
        rig.manager->setActiveWorkerHost("device-B");
        hostB.clearCalls();

        rig.manager->reactionQueue().pause();
        if (c.failingOnA != nullptr)
            rig.host.failNext(c.failingOnA, grpc::StatusCode::UNAVAILABLE, "busy loading");
        if (c.failingOnB != nullptr)
            hostB.failNext(c.failingOnB, grpc::StatusCode::UNAVAILABLE, "busy loading");
        EXPECT_THROW(rig.manager->setActiveWorkerHost("device-A"), IWorkerHost::RPCError);
        ASSERT_TRUE(test::pumpUntil([&] { return rig.manager->reactionQueue().queued() == 1; }, 20s))
            << "A's retry is due";

        rig.manager->setActiveWorkerHost("device-B");
        rig.manager->reactionQueue().resume();
        ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));

        EXPECT_EQ(setUpCalls(hostB, sessionB), c.bAfterwards);
        EXPECT_EQ(rig.host.callCount("CreateRack"), c.failingOnA != nullptr ? 1u : 0u) << "A's retry was dropped";
        EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-B");
        EXPECT_EQ(rig.manager->getRackState().serverId, "device-B");
        EXPECT_TRUE(rig.errors->getErrors().empty()) << "the failed pick was told to its caller only";
    }
}

// The user picked the device, and its session is lost and comes back before the rack-state cache has
// stored its rack: it is set up again and processes audio. Nothing is active while it is away.
TEST(WorkerHostSession, APickedDeviceThatReconnectsBeforeTheCacheNamesItIsSetUpAgain)
{
    HandDrivenRig rig(insistingWorker());
    rig.connectAndSettle();
    rig.manager->setActiveWorkerHost("device-A");

    rig.disconnectAndSettle(*rig.channel);
    EXPECT_EQ(rig.manager->getActiveWorkerHost(), "");
    const auto second = rig.connectAndSettle();

    EXPECT_EQ(setUpCalls(rig.host, second), activation);
    EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
    std::vector<float> left(8, 1.0f), right(8, -1.0f);
    float* channels[] = {left.data(), right.data()};
    std::vector<IWorkerHost::MidiMessage> midi;
    IWorkerHost::PlayHead playHead;
    rig.manager->processAudio(channels, 8, 2, midi, playHead, {std::vector<float>(32, 0.0f)});
    EXPECT_EQ(left[0], test::TestWorkerHost::kProcessGain);
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// A restore gave A its rack; the user then switched to B and edited B's rack. A's session is lost and
// comes back: B stays active with its rack, and the cache stores B's rack as the project's.
TEST(WorkerHostSession, ADeviceTheUserSwitchedAwayFromDoesNotTakeOverWhenItReconnects)
{
    test::TestWorkerHost hostB(test::workerHostOptions("device-B", "iPad B"));
    HandDrivenRig rig(insistingWorker());
    auto* channelB = rig.addDevice(hostB);
    rig.connectAndSettle();
    const auto sessionB = rig.connectAndSettle(*channelB, hostB);
    rig.state->setRackState(projectRack("device-A"));
    ASSERT_EQ(rig.manager->getActiveWorkerHost(), "device-A");

    rig.manager->setActiveWorkerHost("device-B");
    rig.manager->insertPlugin({"device-B", 1, 2, 3, "Fx", "Maker"});
    hostB.clearCalls();
    ASSERT_EQ(rig.state->getRackState().serverId, "device-B") << "the switch made B's fresh rack the project's";

    rig.disconnectAndSettle(*rig.channel);
    const auto secondA = rig.connectAndSettle();

    EXPECT_TRUE(setUpCalls(rig.host, secondA).empty()) << "A is not set up";
    EXPECT_TRUE(setUpCalls(hostB, sessionB).empty()) << "B keeps its rack";
    EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-B");
    EXPECT_EQ(rig.manager->getRackState().workerPlugins.size(), 1u);
    EXPECT_FALSE(rig.state->isRestoredRackPending());
    ASSERT_NO_FATAL_FAILURE(runTheCacheOnce(rig.manager, rig.state, "1 workerPlugins cached"));
    EXPECT_EQ(rig.state->getRackState().serverId, "device-B");
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// A project is restored while its device is in its handshake: the device is known by its server id but
// not connected yet. The restore reports nothing, and the connection gives the device the rack.
TEST(WorkerHostSession, ARestoreDuringTheHandshakeReportsNothingAndTheRackArrives)
{
    HandDrivenRig rig(insistingWorker());
    std::optional<std::string> restoreFailure;
    ASSERT_TRUE(rig.channel->connect(
        [&]
        {
            ASSERT_EQ(rig.manager->listConnectivity(),
                      (std::vector<Row>{{"device-A", "iPad A", State::Disconnected, false, true}}));
            try
            {
                rig.state->setRackState(projectRack("device-A"));
            }
            catch (const std::exception& e)
            {
                restoreFailure = e.what();
            }
        }));
    const auto session = lastConnection(rig.host);
    ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));

    EXPECT_EQ(restoreFailure, std::nullopt);
    EXPECT_EQ(setUpCalls(rig.host, session), activationThenRack);
    EXPECT_EQ(instanceIds(rackOf(rig.host, session)), projectIds);
    EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
    EXPECT_FALSE(rig.state->isRestoredRackPending());
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// Closing the plug-in while a restore's rack send is held by the device: the close ends the session
// first, so the send is cancelled before the Bye instead of being waited for, and the restore, cut short
// by the close, reports nothing.
TEST(WorkerHostSession, ClosingWhileARestoresRackIsHeldCancelsItFirst)
{
    test::TestWorkerHost host(insistingWorker());
    FakeUsbRig rig(host);
    ASSERT_TRUE(rig.waitUntilConnected());
    rig.manager->setActiveWorkerHost("device-A");
    const auto bye = host.watchByes({"SetWorkerPlugins"});
    host.setDelay("SetWorkerPlugins", 20s);
    auto restore = std::async(std::launch::async, [&] { rig.state->setRackState(projectRack("device-A")); });
    ASSERT_TRUE(host.waitForCalls("SetWorkerPlugins", 1, 20s));

    const auto closing = std::chrono::steady_clock::now();
    rig.manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s) << "not the rack's own 15 s";

    ASSERT_EQ(restore.wait_for(20s), std::future_status::ready);
    EXPECT_NO_THROW(restore.get());
    EXPECT_EQ(bye->byes.load(), 1);
    EXPECT_TRUE(bye->heldCallsEndedFirst);
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// A restore names device Z, which is not connected, while the user works on A: Z is the choice only
// until the user edits A's rack. A's session is then lost and comes back: A is set up again with the
// project's rack, which the cache took from A meanwhile, and the project keeps that rack.
TEST(WorkerHostSession, ADeviceTheUserEditsAfterARestoreNamedAnAbsentOneStaysTheirs)
{
    HandDrivenRig rig(insistingWorker());
    rig.connectAndSettle();
    rig.manager->setActiveWorkerHost("device-A");
    rig.state->setRackState(projectRack("device-Z"));
    ASSERT_EQ(rig.manager->getActiveWorkerHost(), "device-A");

    rig.manager->insertPlugin({"device-A", 1, 2, 3, "Fx", "Maker"});
    ASSERT_NO_FATAL_FAILURE(runTheCacheOnce(rig.manager, rig.state, "1 workerPlugins cached"));
    const auto project = rig.state->getRackState();
    ASSERT_EQ(project.serverId, "device-A");
    ASSERT_EQ(project.workerPlugins.size(), 1u);

    rig.disconnectAndSettle(*rig.channel);
    const auto second = rig.connectAndSettle();

    EXPECT_EQ(setUpCalls(rig.host, second), activationThenRack);
    EXPECT_EQ(instanceIds(rackOf(rig.host, second)),
              (std::vector<std::string>{project.workerPlugins[0].instanceId.value}));
    EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
    ASSERT_NO_FATAL_FAILURE(runTheCacheOnce(rig.manager, rig.state, "1 workerPlugins cached"));
    EXPECT_EQ(rig.state->getRackState().serverId, "device-A");
    EXPECT_EQ(rig.state->getRackState().workerPlugins.size(), 1u);
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// B holds the project's rack; the user's pick of A deletes it and then fails on A's CreateRack; the user
// picks B again. B gets the project's rack back and the cache keeps it, also when a rack read of the
// cache that was under way as B's rack was deleted is answered afterwards, with the empty rack.
TEST(WorkerHostSession, ReturningToADeviceAfterAFailedSwitchGivesItTheProjectsRackBack)
{
    for (const bool readUnderWay : {false, true})
    {
        SCOPED_TRACE(readUnderWay ? "a cache read under way" : "no read under way");
        test::TestWorkerHost hostB(test::workerHostOptions("device-B", "iPad B"));
        HandDrivenRig rig(insistingWorker(), {600s, 600s});
        auto* channelB = rig.addDevice(hostB);
        rig.connectAndSettle();
        rig.state->cacheRackState(projectRack("device-B"));
        const auto sessionB = rig.connectAndSettle(*channelB, hostB);
        ASSERT_EQ(rig.manager->getActiveWorkerHost(), "device-B");
        ASSERT_EQ(instanceIds(rackOf(hostB, sessionB)), projectIds);
        hostB.clearCalls();

        std::optional<HeldCalls> held;
        std::optional<test::LoggerCapture> cacheLog;
        std::optional<CacheWorkerPluginsEffect> cache;
        if (readUnderWay)
        {
            held.emplace(hostB, "GetWorkerPlugins");
            cacheLog.emplace("CacheWorkerPluginsEffect");
            cache.emplace(std::shared_ptr<IWorkerHostManager>(rig.manager), rig.state, 600s);
            ASSERT_TRUE(held->waitUntilOneArrived());
        }
        rig.host.failNext("CreateRack", grpc::StatusCode::UNAVAILABLE, "busy loading");
        EXPECT_THROW(rig.manager->setActiveWorkerHost("device-A"), IWorkerHost::RPCError);
        ASSERT_EQ(setUpCalls(hostB, sessionB), std::vector<std::string>{"DeleteRack"});
        if (readUnderWay)
        {
            held->release();
            ASSERT_TRUE(test::pumpUntil([&] { return !cacheLog->lines().empty(); }, 10s));
            cache.reset();
            hostB.clearScript("GetWorkerPlugins");
        }
        EXPECT_EQ(rig.state->getRackState(), projectRack("device-B"));

        rig.manager->setActiveWorkerHost("device-B");

        EXPECT_EQ(setUpCalls(hostB, sessionB),
                  (std::vector<std::string>{"DeleteRack", "CreateRack", "SetAudioSetting", "SetRackAppearance",
                                            "SetTrackAppearance", "SetMainPluginInfo", "SetWorkerPlugins"}));
        EXPECT_EQ(instanceIds(hostB.rack()), projectIds);
        ASSERT_NO_FATAL_FAILURE(runTheCacheOnce(rig.manager, rig.state, "3 workerPlugins cached"));
        EXPECT_EQ(rig.state->getRackState().serverId, "device-B");
        EXPECT_EQ(rig.state->getRackState().workerPlugins.size(), 3u);
        EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-B");
        EXPECT_TRUE(rig.errors->getErrors().empty()) << "the failed pick was told to its caller only";
    }
}

// A switch that succeeds makes the new device's fresh rack the project's at once: a return to the
// device switched away from, however soon, starts it empty, as the project's rack now says.
TEST(WorkerHostSession, ASwitchThatSucceedsMakesTheNewDevicesFreshRackTheProjects)
{
    test::TestWorkerHost hostB(test::workerHostOptions("device-B", "iPad B"));
    HandDrivenRig rig(insistingWorker());
    auto* channelB = rig.addDevice(hostB);
    rig.connectAndSettle();
    rig.state->cacheRackState(projectRack("device-B"));
    const auto sessionB = rig.connectAndSettle(*channelB, hostB);
    ASSERT_EQ(instanceIds(rackOf(hostB, sessionB)), projectIds);

    rig.manager->setActiveWorkerHost("device-A");
    EXPECT_EQ(rig.state->getRackState(), (IWorkerHostManager::RackState{"device-A", {}, {}}));

    hostB.clearCalls();
    rig.manager->setActiveWorkerHost("device-B");
    EXPECT_EQ(setUpCalls(hostB, sessionB), activation);
    EXPECT_TRUE(instanceIds(hostB.rack()).empty());
    EXPECT_EQ(rig.state->getRackState(), (IWorkerHostManager::RackState{"device-B", {}, {}}));
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// Runs a function when the state manager tells its listeners of a rack, ahead of the manager.
class OnRackStored : public StateManager::Listener
{
public:
    void onRackAppearanceChanged(IWorkerHost::RackAppearance) override {}
    void onTrackAppearanceChanged(IWorkerHost::TrackAppearance) override {}
    void onAudioSettingChanged(IWorkerHost::AudioSetting) override {}
    void onRackStateChanged(IWorkerHostManager::RackState) override
    {
        if (auto run = std::exchange(action, nullptr))
            run();
    }

    std::function<void()> action;
};

// The device refuses the restored rack. However the restore meets the connection's own set-up, the
// outage is reported once: to the restore's caller, or in the error list, never both.
TEST(WorkerHostSession, ARefusedRestoredRackIsReportedOnceHoweverTheRestoreMeetsTheConnection)
{
    enum class Order
    {
        reactionBetweenStoreAndRestore, // the device connects after the rack is stored, before the manager hears
        restoreThenReaction,            // the restore sets the connected device up before its reaction runs
        pickRestoreThenReaction,        // a pick sets it up, the restore sends to it, then the reaction runs
    };
    const std::pair<const char*, Order> cases[] = {
        {"the reaction between the store and the restore", Order::reactionBetweenStoreAndRestore},
        {"the restore, then the reaction", Order::restoreThenReaction},
        {"a pick and the restore, then the reaction", Order::pickRestoreThenReaction},
    };
    for (const auto& [label, order] : cases)
    {
        SCOPED_TRACE(label);
        OnRackStored ahead;
        HandDrivenRig rig(insistingWorker(), {600s, 600s}, &ahead);
        rig.host.setStatus("SetWorkerPlugins", grpc::StatusCode::INTERNAL, "no such plug-in");
        if (order == Order::reactionBetweenStoreAndRestore)
            ahead.action = [&] { rig.connectAndSettle(); };
        else
        {
            rig.manager->reactionQueue().pause();
            ASSERT_TRUE(rig.channel->connect());
            if (order == Order::pickRestoreThenReaction)
                rig.manager->setActiveWorkerHost("device-A");
        }

        int toldToCaller = 0;
        try
        {
            rig.state->setRackState(projectRack("device-A"));
        }
        catch (const std::exception&)
        {
            ++toldToCaller;
        }
        rig.manager->reactionQueue().resume();
        ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));

        EXPECT_EQ(toldToCaller + static_cast<int>(rig.errors->getErrors().size()), 1);
        EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
        EXPECT_TRUE(rig.state->isRestoredRackPending()) << "the rack waits for the device to take it";
    }
}

// The user edits the active device's rack from the window, and the device's session drops before the
// rack-state cache's next turn: the next session is set up with the rack as the edit left it, since the
// dropped session's rack went with it. An edit the device refused changes nothing.
TEST(WorkerHostSession, AnEditJustBeforeADropIsWhatTheNextSessionGets)
{
    struct Case
    {
        const char* label;
        std::function<void(WorkerHostManager&)> edit;
        const char* refusedBy; // the device refuses the edit's call
    };
    const Case cases[] = {
        {"insert",
         [](WorkerHostManager& m) {
             m.insertPlugin({"device-A", 1, 2, 3, "Fx", "Maker"});
         },
         nullptr},
        {"delete", [](WorkerHostManager& m) { m.deletePlugin(1); }, nullptr},
        {"move", [](WorkerHostManager& m) { m.movePlugin(0, 3); }, nullptr},
        {"a refused delete", [](WorkerHostManager& m) { m.deletePlugin(1); }, "DeletePlugin"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        HandDrivenRig rig(insistingWorker());
        rig.state->cacheRackState(projectRack("device-A"));
        const auto first = rig.connectAndSettle();
        ASSERT_EQ(instanceIds(rackOf(rig.host, first)), projectIds);

        if (c.refusedBy != nullptr)
        {
            rig.host.failNext(c.refusedBy, grpc::StatusCode::OUT_OF_RANGE, "no such position");
            EXPECT_THROW(c.edit(*rig.manager), IWorkerHost::RPCError);
        }
        else
            c.edit(*rig.manager);
        const auto edited = instanceIds(rackOf(rig.host, first));
        if (c.refusedBy != nullptr)
            ASSERT_EQ(edited, projectIds);
        else
            ASSERT_NE(edited, projectIds);
        std::vector<std::string> project;
        for (const auto& plugin : rig.state->getRackState().workerPlugins)
            project.push_back(plugin.instanceId.value);
        EXPECT_EQ(project, edited) << "the project's rack is the edited one at once";

        rig.disconnectAndSettle(*rig.channel);
        const auto second = rig.connectAndSettle();

        EXPECT_EQ(setUpCalls(rig.host, second), activationThenRack);
        EXPECT_EQ(instanceIds(rackOf(rig.host, second)), edited);
        EXPECT_EQ(rig.state->getRackState().serverId, "device-A");
        EXPECT_TRUE(rig.errors->getErrors().empty());
    }
}

// The user's edit goes through on the device, and the read of the rack that follows fails. A session that
// still answers is read again, and the edit is the project's. Otherwise the project keeps the rack of
// before, and the user is told in the error list by the time the edit returns, before a save could write
// that rack, and once for the session however many edits it lost. The session then drops, and the next
// one gets the project's rack. An edit the device refused changes nothing and tells nothing.
TEST(WorkerHostSession, AnEditWhoseRackCannotBeReadBackIsKeptOrToldOnce)
{
    enum class ReadBack
    {
        failsOnce,   // the session answers the check that follows, and the second read
        sessionEnds, // the device ends the session as the read arrives
        alwaysFails, // every read fails while the session answers; two edits are made
        editRefused, // the edit's own call fails; nothing is read back
    };
    struct Edit
    {
        const char* label;
        std::function<void(WorkerHostManager&)> run;
        const char* call;
    };
    const Edit edits[] = {
        {"insert",
         [](WorkerHostManager& m) {
             m.insertPlugin({"device-A", 1, 2, 3, "Fx", "Maker"});
         },
         "InsertPlugin"},
        {"delete", [](WorkerHostManager& m) { m.deletePlugin(1); }, "DeletePlugin"},
        {"move", [](WorkerHostManager& m) { m.movePlugin(0, 3); }, "MovePlugin"},
    };
    struct Case
    {
        const Edit& edit;
        const char* label;
        ReadBack readBack;
        bool kept; // the edit is the project's rack; otherwise the user is told, unless the edit was refused
    };
    std::vector<Case> cases;
    for (const auto& edit : edits)
    {
        cases.push_back({edit, "one read fails", ReadBack::failsOnce, true});
        cases.push_back({edit, "the session ends under the read", ReadBack::sessionEnds, false});
        cases.push_back({edit, "every read fails, two edits", ReadBack::alwaysFails, false});
    }
    cases.push_back({edits[1], "the edit is refused", ReadBack::editRefused, false});

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.edit.label) + ", " + c.label);
        HandDrivenRig rig(insistingWorker());
        rig.state->cacheRackState(projectRack("device-A"));
        const auto first = rig.connectAndSettle();
        ASSERT_EQ(instanceIds(rackOf(rig.host, first)), projectIds);

        switch (c.readBack)
        {
        case ReadBack::failsOnce:
            rig.host.failNext("GetWorkerPlugins", grpc::StatusCode::UNAVAILABLE, "busy loading");
            break;
        case ReadBack::sessionEnds:
            rig.host.setCallObserver(
                [&host = rig.host,
                 ended = std::make_shared<std::atomic<bool>>(false)](const test::TestWorkerHost::Call& call)
                {
                    if (call.method == "GetWorkerPlugins" && !ended->exchange(true))
                        host.dropSession(call.sessionId);
                });
            break;
        case ReadBack::alwaysFails:
            rig.host.setStatus("GetWorkerPlugins", grpc::StatusCode::UNAVAILABLE, "busy loading");
            break;
        case ReadBack::editRefused:
            rig.host.failNext(c.edit.call, grpc::StatusCode::OUT_OF_RANGE, "no such position");
            break;
        }
        if (c.readBack == ReadBack::editRefused)
            EXPECT_THROW(c.edit.run(*rig.manager), IWorkerHost::RPCError);
        else
            EXPECT_NO_THROW(c.edit.run(*rig.manager));
        if (c.readBack == ReadBack::alwaysFails)
            EXPECT_NO_THROW(c.edit.run(*rig.manager));

        const auto onDevice = instanceIds(rackOf(rig.host, first));
        if (c.readBack == ReadBack::editRefused)
            ASSERT_EQ(onDevice, projectIds);
        else
            ASSERT_NE(onDevice, projectIds) << "the edit went through on the device";
        const auto expected = c.kept ? onDevice : projectIds;
        const auto told = !c.kept && c.readBack != ReadBack::editRefused;
        const auto errors = rig.errors->getErrors();
        EXPECT_EQ(errors.size(), told ? 1u : 0u);
        if (told && !errors.empty())
        {
            EXPECT_EQ(errors[0].message,
                      "A change to the rack was made on the device, but the rack could not be read back from it, so "
                      "the change may not be saved with the project. Check the rack when the device is connected "
                      "again.");
            EXPECT_EQ(errors[0].code, 1);
            EXPECT_FALSE(errors[0].id.isNull());
        }
        std::vector<std::string> project;
        for (const auto& plugin : rig.state->getRackState().workerPlugins)
            project.push_back(plugin.instanceId.value);
        EXPECT_EQ(project, expected);

        // The check may have found the session ended already.
        rig.host.setCallObserver(nullptr);
        rig.host.clearScripts();
        if (rig.channel->isSessionOpen(rig.channel->getSession()))
            rig.disconnectAndSettle(*rig.channel);
        ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));
        const auto second = rig.connectAndSettle();

        EXPECT_EQ(setUpCalls(rig.host, second), activationThenRack);
        EXPECT_EQ(instanceIds(rackOf(rig.host, second)), expected);
        EXPECT_EQ(rig.state->getRackState().serverId, "device-A");
        EXPECT_EQ(rig.errors->getErrors().size(), told ? 1u : 0u) << "told once";
    }
}

// The active device is announced again while the user's edit is under way, and the new entry connects
// before the edit is recorded: the entry's set-up waits for the project's rack, and gets it as the edit
// left it.
TEST(WorkerHostSession, AnEditRecordedWhileANewEntryWaitsForTheRackReachesIt)
{
    HandDrivenRig rig(insistingWorker());
    rig.state->cacheRackState(projectRack("device-A"));
    const auto first = rig.connectAndSettle();

    HeldCalls readBack(rig.host, "GetWorkerPlugins", HeldCalls::Answer::asUsual);
    auto edit = std::async(std::launch::async, [&] { rig.manager->deletePlugin(1); });
    ASSERT_TRUE(readBack.waitUntilOneArrived());
    auto* again = rig.discovery.prepare(rig.host.port());
    rig.discovery.lose("1");
    rig.discovery.announce("1");
    rig.manager->reactionQueue().pause();
    ASSERT_TRUE(again->connect());
    const auto second = lastConnection(rig.host);
    readBack.release();
    ASSERT_EQ(edit.wait_for(20s), std::future_status::ready);
    EXPECT_NO_THROW(edit.get());
    rig.manager->reactionQueue().resume();
    ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));

    const std::vector<std::string> edited{"project-1", "project-3"};
    EXPECT_EQ(instanceIds(rackOf(rig.host, first)), edited);
    EXPECT_EQ(setUpCalls(rig.host, second), activationThenRack);
    EXPECT_EQ(instanceIds(rackOf(rig.host, second)), edited);
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// The active device is announced again while its session still answers (a replug faster than a health
// check), and that second entry connects and drops before its reaction runs. Its hold on the project's
// rack ends with it: nothing waits any more, and the cache's next turn stores the device's live rack.
TEST(WorkerHostSession, ASecondEntryThatDropsBeforeItsReactionLeavesNothingHeld)
{
    HandDrivenRig rig(insistingWorker());
    rig.state->cacheRackState(projectRack("device-A"));
    const auto first = rig.connectAndSettle();
    ASSERT_EQ(instanceIds(rackOf(rig.host, first)), projectIds);
    ASSERT_FALSE(rig.state->isRestoredRackPending());

    auto* again = rig.discovery.prepare(rig.host.port());
    rig.discovery.lose("1");
    rig.discovery.announce("1");
    rig.manager->reactionQueue().pause();
    ASSERT_TRUE(again->connect());
    EXPECT_TRUE(rig.state->isRestoredRackPending()) << "held for the second entry's set-up";
    again->disconnect();
    rig.manager->reactionQueue().resume();
    ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));

    EXPECT_FALSE(rig.state->isRestoredRackPending());
    EXPECT_EQ(servingSession(*rig.manager, rig.host), first) << "the first entry stays active";

    // The rack changes on the device itself; the cache follows it.
    auto live = rackOf(rig.host, first);
    live.mutable_workerplugins()->DeleteSubrange(1, 1);
    rig.host.setRack(sessionIdOf(rig.host, first), live);
    ASSERT_NO_FATAL_FAILURE(runTheCacheOnce(rig.manager, rig.state, "2 workerPlugins cached"));
    EXPECT_EQ(rig.state->getRackState().serverId, "device-A");
    EXPECT_EQ(rig.state->getRackState().workerPlugins.size(), 2u);
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// The first entry's set-up failed and waits for its retry when the device is announced again. The second
// entry replaces the first, its set-up fails as well, and its session then drops. Neither took the
// project's rack, and neither session lives: nothing is held any more, also not for the first entry,
// whose end nobody reports, since its host was replaced.
TEST(WorkerHostSession, ASetUpWaitingForItsRetryWhenItsEntryIsReplacedHoldsNothingOnceItsSessionIsGone)
{
    HandDrivenRig rig(insistingWorker(), {600s, 600s});
    rig.state->cacheRackState(projectRack("device-A"));
    rig.host.failNext("SetAudioSetting", grpc::StatusCode::UNAVAILABLE, "busy loading", 2);
    rig.connectAndSettle();
    ASSERT_EQ(rig.host.callCount("SetAudioSetting"), 1u);
    ASSERT_TRUE(rig.state->isRestoredRackPending()) << "held for the first entry's set-up";

    auto* again = rig.discovery.prepare(rig.host.port());
    rig.discovery.lose("1");
    rig.discovery.announce("1");
    rig.connectAndSettle(*again, rig.host);
    ASSERT_EQ(rig.host.callCount("SetAudioSetting"), 2u);
    ASSERT_EQ(rig.manager->listConnectivity().size(), 1u) << "the first entry was replaced";
    rig.disconnectAndSettle(*again);

    EXPECT_FALSE(rig.state->isRestoredRackPending());
    EXPECT_EQ(rig.manager->getActiveWorkerHost(), "");
    EXPECT_EQ(rig.state->getRackState(), projectRack("device-A"));
}

// A read of the active rack, as a save makes it, is under way at the entry in use when the device is
// announced again. The new entry is set up and active, but the device refuses the project's rack, which
// that entry still holds. The older entry's answer then comes: it is no rack of the active session, and
// the read fails, so that a save writes the project's rack instead.
TEST(WorkerHostSession, ARackReadOfTheEntryActiveBeforeIsNoRackOfTheOneSetUpMeanwhile)
{
    HandDrivenRig rig(insistingWorker(), {600s, 600s});
    rig.state->cacheRackState(projectRack("device-A"));
    const auto first = rig.connectAndSettle();
    // The rack changes on the device itself, so the older entry's answer is told from the project's rack.
    auto live = rackOf(rig.host, first);
    live.mutable_workerplugins()->DeleteSubrange(1, 1);
    rig.host.setRack(sessionIdOf(rig.host, first), live);

    HeldCalls read(rig.host, "GetWorkerPlugins", HeldCalls::Answer::asUsual);
    auto saved = std::async(std::launch::async, [&] { return rig.manager->getRackState(); });
    ASSERT_TRUE(read.waitUntilOneArrived());
    rig.host.failNext("SetWorkerPlugins", grpc::StatusCode::INTERNAL, "no such plug-in");
    auto* again = rig.discovery.prepare(rig.host.port());
    rig.discovery.lose("1");
    rig.discovery.announce("1");
    const auto second = rig.connectAndSettle(*again, rig.host);
    ASSERT_EQ(setUpCalls(rig.host, second), activationThenRack);
    ASSERT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
    ASSERT_TRUE(rig.state->isRestoredRackPending()) << "the new entry still holds the project's rack";

    read.release();
    ASSERT_EQ(saved.wait_for(20s), std::future_status::ready);
    EXPECT_THROW(saved.get(), IWorkerHostManager::RackChangedWhileReadError);
    EXPECT_EQ(rig.state->getRackState(), projectRack("device-A"));
}

// The user switches from B to A after the rack-state cache read B's rack and before it stored it: the
// read is the old device's and never becomes the project's; the project's rack stays A's fresh one.
TEST(WorkerHostSession, ASwitchBetweenTheCachesReadAndItsStoreKeepsTheNewDevicesRack)
{
    test::TestWorkerHost hostB(test::workerHostOptions("device-B", "iPad B"));
    HandDrivenRig rig(insistingWorker());
    auto* channelB = rig.addDevice(hostB);
    rig.connectAndSettle();
    rig.state->cacheRackState(projectRack("device-B"));
    const auto sessionB = rig.connectAndSettle(*channelB, hostB);
    ASSERT_EQ(instanceIds(rackOf(hostB, sessionB)), projectIds);

    // The cache reads through the manager; its first read returns only once the switch is done.
    auto reader = std::make_shared<testing::NiceMock<test::MockWorkerHostManager>>();
    auto switched = std::make_shared<std::atomic<bool>>(false);
    ON_CALL(*reader, getRackState)
        .WillByDefault(
            [manager = rig.manager, switched]
            {
                auto rack = manager->getRackState();
                if (!switched->exchange(true))
                    manager->setActiveWorkerHost("device-A");
                return rack;
            });
    {
        test::LoggerCapture cacheLog("CacheWorkerPluginsEffect");
        CacheWorkerPluginsEffect cache(reader, rig.state, 600s);
        ASSERT_TRUE(test::pumpUntil([&] { return !cacheLog.lines().empty(); }, 10s));
    }

    ASSERT_TRUE(switched->load());
    EXPECT_EQ(rig.manager->getActiveWorkerHost(), "device-A");
    EXPECT_EQ(rig.state->getRackState(), (IWorkerHostManager::RackState{"device-A", {}, {}}));
    EXPECT_TRUE(rig.errors->getErrors().empty());
}

// The rack-state cache's read is under way at the device when the user edits the rack, or switches to
// another device: the read is overtaken, which the cache logs as such rather than as a failure, and the
// project's rack is the one the edit or the switch stored.
TEST(WorkerHostSession, ACacheReadOvertakenByAnEditOrASwitchIsLoggedAsOvertaken)
{
    enum class Change
    {
        edit,
        switchToAnother,
    };
    const std::pair<const char*, Change> cases[] = {{"an edit", Change::edit},
                                                    {"a switch to another device", Change::switchToAnother}};
    for (const auto& [label, change] : cases)
    {
        SCOPED_TRACE(label);
        test::TestWorkerHost hostB(test::workerHostOptions("device-B", "iPad B"));
        HandDrivenRig rig(insistingWorker());
        auto* channelB = rig.addDevice(hostB);
        rig.connectAndSettle();
        rig.state->cacheRackState(projectRack("device-B"));
        const auto sessionB = rig.connectAndSettle(*channelB, hostB);
        ASSERT_EQ(instanceIds(rackOf(hostB, sessionB)), projectIds);

        // Only the cache's read is held: an edit's own read-back goes through.
        HeldCalls cacheRead(hostB, "GetWorkerPlugins", HeldCalls::Answer::asUsual, true);
        test::LoggerCapture cacheLog("CacheWorkerPluginsEffect");
        std::optional<CacheWorkerPluginsEffect> cache;
        cache.emplace(std::shared_ptr<IWorkerHostManager>(rig.manager), rig.state, 600s);
        ASSERT_TRUE(cacheRead.waitUntilOneArrived());

        IWorkerHostManager::RackState expected;
        if (change == Change::edit)
        {
            rig.manager->deletePlugin(1);
            expected = rig.state->getRackState();
            ASSERT_EQ(expected.workerPlugins.size(), 2u);
        }
        else
        {
            rig.manager->setActiveWorkerHost("device-A");
            expected = {"device-A", {}, {}};
        }
        cacheRead.release();
        ASSERT_TRUE(test::pumpUntil([&] { return !cacheLog.lines().empty(); }, 10s));
        cache.reset();

        EXPECT_EQ(cacheLog.count(spdlog::level::info, "The rack changed while it was read; the newer one is kept."),
                  1u);
        EXPECT_EQ(cacheLog.count(spdlog::level::warn, "workerPlugins cached failed."), 0u);
        EXPECT_EQ(rig.state->getRackState(), expected);
        EXPECT_TRUE(rig.errors->getErrors().empty());
    }
}

// A set-up call fails because the connection broke: before the channel has noticed (nothing has checked
// the session yet), or after it reported the disconnection. Either way that is the session's end, not a
// failed set-up: no error is listed, and the set-up is not retried on the ended session.
TEST(WorkerHostSession, ASetUpCutShortByTheConnectionsEndIsNoError)
{
    for (const bool channelFirst : {false, true})
    {
        SCOPED_TRACE(channelFirst ? "the channel reports the disconnection first" : "the call fails first");
        HandDrivenRig rig(insistingWorker(), {50ms, 400ms});
        test::LoggerCapture log("WorkerHostManager");
        rig.state->cacheRackState(projectRack("device-A"));
        rig.host.setDelay("SetAudioSetting", 20s);
        ASSERT_TRUE(rig.channel->connect());
        ASSERT_TRUE(rig.host.waitForCalls("SetAudioSetting", 1, 20s));

        if (channelFirst)
            rig.channel->disconnect();
        rig.host.stop(); // the held call fails with its connection
        ASSERT_TRUE(rig.manager->reactionQueue().waitUntilIdle(20s));

        EXPECT_FALSE(rig.channel->isSessionOpen(rig.channel->getSession()));
        EXPECT_EQ(rig.manager->getActiveWorkerHost(), "");
        EXPECT_TRUE(rig.errors->getErrors().empty());
        EXPECT_EQ(rig.manager->reactionQueue().queued(), 0u);
        for (const auto& line : log.lines())
            EXPECT_NE(line.text.rfind("Setting up the session of iPad A failed", 0), 0u) << "retried: " << line.text;
        EXPECT_EQ(rig.state->getRackState(), projectRack("device-A"));
    }
}

// A pick fails while the connection's failed set-up waits for its retry: its log line names the wait of
// that retry, the one that follows, not the longer one after it.
TEST(WorkerHostSession, AFailureLogsTheWaitOfTheRetryThatFollowsIt)
{
    HandDrivenRig rig(insistingWorker(), {300s, 1200s});
    test::LoggerCapture log("WorkerHostManager");
    rig.state->cacheRackState(projectRack("device-A"));
    rig.host.failNext("SetAudioSetting", grpc::StatusCode::UNAVAILABLE, "busy loading", 2);
    rig.connectAndSettle();
    EXPECT_THROW(rig.manager->setActiveWorkerHost("device-A"), IWorkerHost::RPCError);

    std::vector<std::string> waits;
    const std::string start = "Setting up the session of iPad A failed; it is tried again in ";
    for (const auto& line : log.lines())
        if (line.level == spdlog::level::warn && line.text.rfind(start, 0) == 0)
            waits.push_back(line.text.substr(start.size(), line.text.find(" ms", start.size()) - start.size()));
    EXPECT_EQ(waits, (std::vector<std::string>{"300000", "300000"}));
}

} // namespace
} // namespace kelvora
