#include "core/link/WorkerHostManager.h"

#include "core/link/CacheWorkerPluginsEffect.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/storage/ErrorManager.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/support/DirectTamoChannel.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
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
using test::RoutedUsbDevices;

// Counts change messages and checks they arrive on the message thread.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        ++count;
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread = true;
    }
    int count = 0;
    bool offMessageThread = false;
};

struct HostingStateCounter : IWorkerHostManager::WorkerPluginHostingStateListener
{
    void onWorkerPluginHostingStateChanged() override { ++count; }
    std::atomic<int> count{0};
};

// Delivers every message posted before it, so a change message that was (not) sent has (not) arrived.
void settle()
{
    bool done = false;
    juce::MessageManager::callAsync([&done] { done = true; });
    ASSERT_TRUE(test::pumpUntil([&] { return done; }, 10s));
}

// The calls of the worker-host service that the manager made, without the background polls.
std::vector<std::string> operations(const test::TestWorkerHost& host)
{
    std::vector<std::string> names;
    for (const auto& call : host.calls())
        if (call.path.rfind("/kelvora.tamo.qo.Qo/", 0) == 0 && call.method != "GetWorkerPluginHostingState")
            names.push_back(call.method);
    return names;
}

const std::vector<std::string> activation{"CreateRack", "SetAudioSetting", "SetRackAppearance", "SetTrackAppearance",
                                          "SetMainPluginInfo"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

IWorkerHostManager::RackState rackFor(const std::string& serverId, int plugins)
{
    IWorkerHostManager::RackState rack;
    rack.serverId = serverId;
    for (int i = 0; i < plugins; ++i)
        rack.workerPlugins.emplace_back(PluginInstanceId{"cached-" + std::to_string(i)}, "state-" + std::to_string(i),
                                        IWorkerHost::WorkerPluginDescriptor(serverId, 1, 2, 3, "Fx", "Maker"),
                                        std::vector<IWorkerHost::UserSpecifiedValue>{{"gain", 0.5f}});
    rack.modulationAssignments.emplace_back("m1", 1, PluginInstanceId{"cached-0"}, "gain", 0.75f);
    return rack;
}

std::vector<std::string> instanceIds(const qo::RackState& rack)
{
    std::vector<std::string> ids;
    for (const auto& plugin : rack.workerplugins())
        ids.push_back(plugin.instanceid());
    return ids;
}

template <typename F> void expectNoActive(F&& operation)
{
    try
    {
        operation();
        ADD_FAILURE() << "no exception";
    }
    catch (const WorkerHostManager::NoActiveWorkerHostError& e)
    {
        EXPECT_STREQ(e.what(), "NoActiveWorkerHostError");
    }
}

template <typename E, typename F> void expectThrowWithText(F&& operation, const std::string& text)
{
    try
    {
        operation();
        ADD_FAILURE() << "no exception";
    }
    catch (const E& e)
    {
        EXPECT_EQ(e.what(), text);
    }
}

// Real WorkerHostGrpc clients and channels over a fake USB side, against test worker hosts.
class WorkerHostManagerTest : public testing::Test
{
protected:
    test::TestWorkerHost hostA{test::workerHostOptions("device-A", "iPad A")};
    test::TestWorkerHost hostB{test::workerHostOptions("device-B", "iPad B")};
    RoutedUsbDevices devices;
    std::unique_ptr<UsbMuxHelper> usb = std::make_unique<UsbMuxHelper>(devices.backend());
    std::unique_ptr<TamoChannelGrpcUsb::Discovery> discovery =
        std::make_unique<TamoChannelGrpcUsb::Discovery>(*usb, TamoChannelGrpcUsb::Timing{100ms, 1000ms});
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    test::LoggerCapture log{"WorkerHostManager"};
    std::shared_ptr<WorkerHostManager> manager;

    void TearDown() override
    {
        manager.reset();
        discovery.reset();
        usb.reset();
    }

    // Devices attached before the manager must have reached the USB helper first: one still queued there
    // would reach the new manager twice (through its discovery listener and through the list it reads).
    void makeManager()
    {
        ASSERT_TRUE(test::pumpUntil(
            [&]
            {
                const auto known = usb->servers();
                for (const auto id : devices.attachedIds())
                    if (std::find(known.begin(), known.end(), id) == known.end())
                        return false;
                return true;
            },
            20s));
        manager = std::make_shared<WorkerHostManager>(state, errors, *discovery);
    }

    std::optional<Row> row(const std::string& id)
    {
        for (auto& r : manager->listConnectivity())
            if (r.id == id)
                return r;
        return std::nullopt;
    }

    bool waitForState(const std::string& id, State s)
    {
        return test::pumpUntil(
            [&]
            {
                const auto r = row(id);
                return r && r->state == s;
            },
            20s);
    }

    // True once the manager's reaction to the worker host's change to this state has run, and the reactions
    // queued by then. The row shows the state before the reaction is queued, and a reaction ends with a change
    // message of its own, so a test that counts them waits for the reaction, not for the row.
    bool waitForReaction(const std::string& name, State s)
    {
        const auto line = "onConnectionStateChanged server:" + name + " state:" + std::to_string(static_cast<int>(s));
        return test::pumpUntil([&] { return logged(spdlog::level::info, line) >= 1; }, 20s) &&
               manager->reactionQueue().waitUntilIdle(20s);
    }

    bool waitForActive(const std::string& id)
    {
        return test::pumpUntil([&] { return manager->getActiveWorkerHost() == id; }, 20s);
    }

    // Both connected, and the manager's reactions to the connections have run: a late one would act on
    // what the test has set up since (a rack to give back, a change message to count).
    void connectBoth()
    {
        devices.attach(1, hostA.port());
        devices.attach(2, hostB.port());
        makeManager();
        ASSERT_TRUE(waitForReaction("iPad A", State::Connected));
        ASSERT_TRUE(waitForReaction("iPad B", State::Connected));
    }

    size_t logged(spdlog::level::level_enum level, const std::string& text) { return log.count(level, text); }
};

TEST_F(WorkerHostManagerTest, ActivationSendsTheInstanceStateAndSwitchingDeletesThePreviousRackFirst)
{
    state->setAudioSetting({48000, 256, 2});
    state->setRackAppearance({"Bass Rack", 0xff102030});
    state->setTrackAppearance({"Bass", 0xff405060});
    connectBoth();
    hostA.clearCalls();
    hostB.clearCalls();

    manager->setActiveWorkerHost("device-A");

    EXPECT_EQ(operations(hostA), activation) << "first activation deletes no rack";
    EXPECT_TRUE(operations(hostB).empty());
    const auto audio = hostA.lastRequest<qo::AudioSetting>("SetAudioSetting");
    EXPECT_EQ(audio->samplerate(), 48000.0f);
    EXPECT_EQ(audio->blocksize(), 256u);
    EXPECT_EQ(audio->numchannels(), 2u);
    EXPECT_EQ(hostA.lastRequest<qo::RackAppearance>("SetRackAppearance")->rackname(), "Bass Rack");
    EXPECT_EQ(hostA.lastRequest<qo::RackAppearance>("SetRackAppearance")->rackcolor(), 0xff102030u);
    EXPECT_EQ(hostA.lastRequest<qo::TrackAppearance>("SetTrackAppearance")->trackname(), "Bass");
    EXPECT_EQ(hostA.lastRequest<qo::MainPluginInfo>("SetMainPluginInfo")->mainplugintype(),
              qo::MainPluginInfo::AUDIO_EFFECT);
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-A");

    hostA.clearCalls();
    manager->setActiveWorkerHost("device-B");

    EXPECT_EQ(operations(hostA), std::vector<std::string>{"DeleteRack"});
    EXPECT_EQ(operations(hostB), activation);
    EXPECT_LE(hostA.lastCall("DeleteRack")->arrivedAt, hostB.lastCall("CreateRack")->arrivedAt);
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-B");
}

TEST_F(WorkerHostManagerTest, SameIdIsANoOpAndAnIdWithoutAConnectedHostIsRefused)
{
    connectBoth();
    ChangeCounter changes;
    manager->addChangeListener(&changes);
    manager->setActiveWorkerHost("device-A");
    settle();
    EXPECT_GE(changes.count, 1);

    // The same id: nothing sent, no change message.
    const int before = changes.count;
    hostA.clearCalls();
    manager->setActiveWorkerHost("device-A");
    settle();
    EXPECT_TRUE(operations(hostA).empty());
    EXPECT_EQ(changes.count, before);

    // Both devices unplugged: the sessions die and the channels end in Error at once (final), so once
    // the manager has reacted to both no other change can arrive. The lost active worker host is no
    // longer active, and its id is refused like any other id without a connected host.
    devices.detach(1);
    devices.detach(2);
    hostA.dropAllSessions();
    hostB.dropAllSessions();
    ASSERT_TRUE(waitForReaction("iPad A", State::Error));
    ASSERT_TRUE(waitForReaction("iPad B", State::Error));
    EXPECT_EQ(manager->getActiveWorkerHost(), "");
    settle();
    for (const std::string id : {"device-Z", "device-A", "device-B", "unknown"})
    {
        SCOPED_TRACE(id);
        const int before = changes.count;
        expectThrowWithText<std::invalid_argument>([&] { manager->setActiveWorkerHost(id); },
                                                   "利用可能なサーバー情報ではありません");
        settle();
        EXPECT_EQ(manager->getActiveWorkerHost(), "");
        EXPECT_EQ(changes.count, before);
    }
    manager->removeChangeListener(&changes);
    EXPECT_FALSE(changes.offMessageThread);
}

TEST_F(WorkerHostManagerTest, InsertPluginOnlyForTheActiveWorkerHost)
{
    connectBoth();
    manager->setActiveWorkerHost("device-A");
    hostA.clearCalls();
    hostB.clearCalls();

    expectThrowWithText<std::invalid_argument>(
        [&] {
            manager->insertPlugin({"device-B", 1, 2, 3, "Verb", "Maker"});
        },
        "アクティブサーバーのプラグイン情報ではありません");
    EXPECT_TRUE(operations(hostA).empty());
    EXPECT_TRUE(operations(hostB).empty());

    manager->insertPlugin({"device-A", 7, 8, 9, "Verb", "Maker"});
    const auto request = hostA.lastRequest<qo::InsertPluginRequest>("InsertPlugin");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id().type(), 7u);
    EXPECT_EQ(request->id().subtype(), 8u);
    EXPECT_EQ(request->id().manufacturer(), 9u);
    EXPECT_GT(hostA.lastCall("InsertPlugin")->deadlineRemaining, 5s);
}

TEST_F(WorkerHostManagerTest, ForwardingOperationsThrowWhileNoWorkerHostIsActive)
{
    devices.attach(1, hostA.port());
    makeManager();
    ASSERT_TRUE(waitForState("device-A", State::Connected));

    std::vector<float> left(8, 1.0f), right(8, -1.0f);
    float* channels[] = {left.data(), right.data()};
    std::vector<IWorkerHost::MidiMessage> midi;
    IWorkerHost::PlayHead playHead;
    const IWorkerHost::ModulationData modulation{std::vector<float>(32, 0.0f)};

    const std::vector<std::pair<const char*, std::function<void()>>> forwarding{
        {"processAudio", [&] { manager->processAudio(channels, 8, 2, midi, playHead, modulation); }},
        {"getRackState", [&] { manager->getRackState(); }},
        {"getActiveDevicePluginList", [&] { manager->getActiveDevicePluginList(); }},
        {"movePlugin", [&] { manager->movePlugin(0, 1); }},
        {"deletePlugin", [&] { manager->deletePlugin(0); }},
        {"getRackPluginState", [&] { manager->getRackPluginState(); }},
        {"setWorkerPluginBypass", [&] { manager->setWorkerPluginBypass("instance-1", true); }},
        {"showMyRack", [&] { manager->showMyRack(std::nullopt); }},
    };
    // With the reactions held: one that runs holds the manager, and a short block would then find it busy.
    auto expectAllRefused = [&](const char* when)
    {
        manager->reactionQueue().pause();
        ASSERT_TRUE(manager->reactionQueue().waitUntilNoneRuns(20s));
        for (const auto& [name, operation] : forwarding)
        {
            SCOPED_TRACE(std::string(when) + ": " + name);
            expectNoActive(operation);
        }
        manager->reactionQueue().resume();
    };

    expectAllRefused("before any activation");

    manager->setActiveWorkerHost("device-A");
    manager->processAudio(channels, 8, 2, midi, playHead, modulation);
    EXPECT_EQ(left[0], test::TestWorkerHost::kProcessGain);
    EXPECT_EQ(right[7], -test::TestWorkerHost::kProcessGain);

    // The active worker host reports state 1: it is no longer active.
    hostA.stop();
    ASSERT_TRUE(waitForActive(""));
    EXPECT_GE(logged(spdlog::level::info, "onConnectionStateChanged server:iPad A state:1"), 1u);
    left.assign(8, 1.0f);
    expectAllRefused("after the active worker host was lost");
    EXPECT_EQ(left[0], 1.0f) << "a refused block stays as it was";
}

// A block waits for another operation's remote call no longer than the block lasts, so that the buffer
// thread keeps pace with real time; the block then goes through as it came.
TEST_F(WorkerHostManagerTest, AnAudioBlockDoesNotWaitLongerThanItLastsForAnotherOperation)
{
    devices.attach(1, hostA.port());
    makeManager();
    ASSERT_TRUE(waitForState("device-A", State::Connected));
    manager->setActiveWorkerHost("device-A");
    state->setAudioSetting({48000, 480, 2}); // 480 samples last 10 ms

    std::vector<float> left(480, 1.0f), right(480, -1.0f);
    float* channels[] = {left.data(), right.data()};
    std::vector<IWorkerHost::MidiMessage> midi;
    IWorkerHost::PlayHead playHead;
    const IWorkerHost::ModulationData modulation{std::vector<float>(32, 0.0f)};

    hostA.setDelay("InsertPlugin", 3000ms);
    auto insert = std::async(std::launch::async,
                             [&] {
                                 manager->insertPlugin({"device-A", 7, 8, 9, "Verb", "Maker"});
                             });
    ASSERT_TRUE(hostA.waitForCalls("InsertPlugin", 1));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(manager->processAudio(channels, 480, 2, midi, playHead, modulation), WorkerHostManager::BusyError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms); // 10 ms, with room for a loaded machine
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[479], -1.0f);
    EXPECT_EQ(hostA.callCount("ProcessAudio"), 0u);

    insert.get();
    manager->processAudio(channels, 480, 2, midi, playHead, modulation);
    EXPECT_EQ(left[0], test::TestWorkerHost::kProcessGain);
}

TEST_F(WorkerHostManagerTest, ReconnectedWorkerHostIsActiveAgainAndGetsTheCachedRack)
{
    devices.attach(1, hostA.port());
    makeManager();
    ASSERT_TRUE(waitForState("device-A", State::Connected));
    manager->setActiveWorkerHost("device-A");
    for (int i = 0; i < 3; ++i)
        manager->insertPlugin({"device-A", 1, 2, 3, "Fx", "Maker"});
    const auto rackOnWorker = hostA.rack();
    ASSERT_EQ(rackOnWorker.workerplugins_size(), 3);
    {
        CacheWorkerPluginsEffect cache(manager, state, 20ms);
        ASSERT_TRUE(test::pumpUntil([&] { return state->getRackState().workerPlugins.size() == 3; }, 10s));
    }
    EXPECT_EQ(state->getRackState().serverId, "device-A");

    hostA.clearCalls();
    hostA.dropAllSessions(); // the next health check fails, the channel reconnects at once

    ASSERT_TRUE(hostA.waitForCalls("SetWorkerPlugins", 1, 20s));
    ASSERT_TRUE(waitForActive("device-A"));
    EXPECT_GE(logged(spdlog::level::info, "onConnectionStateChanged server:iPad A state:1"), 1u);
    EXPECT_EQ(operations(hostA), activation + std::vector<std::string>{"SetWorkerPlugins"});
    const auto restored = hostA.lastRequest<qo::RackState>("SetWorkerPlugins");
    EXPECT_EQ(instanceIds(*restored), instanceIds(rackOnWorker));
    EXPECT_GT(hostA.lastCall("SetWorkerPlugins")->deadlineRemaining, 10s);
    EXPECT_TRUE(errors->getErrors().empty());
}

TEST_F(WorkerHostManagerTest, ReplugReplacesTheOlderWorkerHostAndRestoresItsRack)
{
    devices.attach(1, hostA.port());
    makeManager();
    ASSERT_TRUE(waitForState("device-A", State::Connected));
    manager->setActiveWorkerHost("device-A");
    state->cacheRackState(rackFor("device-A", 2));

    // Unplugged: the session dies and the device is gone, so the channel ends in Error.
    devices.detach(1);
    hostA.dropAllSessions();
    ASSERT_TRUE(waitForState("device-A", State::Error));
    EXPECT_EQ(manager->getActiveWorkerHost(), "");
    ASSERT_EQ(manager->listConnectivity().size(), 1u) << "a detached device's host stays listed";

    hostA.clearCalls();
    devices.attach(1, hostA.port());

    ASSERT_TRUE(hostA.waitForCalls("SetWorkerPlugins", 1, 20s));
    ASSERT_TRUE(test::pumpUntil(
        [&] {
            return manager->listConnectivity() ==
                   std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}};
        },
        20s))
        << "the older host of the same worker host is removed";
    EXPECT_EQ(operations(hostA), activation + std::vector<std::string>{"SetWorkerPlugins"});
    EXPECT_EQ(instanceIds(*hostA.lastRequest<qo::RackState>("SetWorkerPlugins")),
              (std::vector<std::string>{"cached-0", "cached-1"}));
}

TEST_F(WorkerHostManagerTest, StateChangesReachOnlyConnectedHostsAndAFailingHostDoesNotStopTheOthers)
{
    test::TestWorkerHost silent(test::workerHostOptions("device-C", "iPad C"));
    silent.stop(); // its device stays "unknown" in state 1
    devices.attach(1, hostA.port());
    devices.attach(2, hostB.port());
    devices.attach(3, silent.port());
    makeManager();
    ASSERT_TRUE(waitForState("device-A", State::Connected));
    ASSERT_TRUE(waitForState("device-B", State::Connected));
    ASSERT_TRUE(waitForState("unknown", State::Disconnected));

    struct Case
    {
        const char* method;
        std::function<void()> write;
        std::string failure;
        int line;
    };
    const Case cases[] = {
        {"SetRackAppearance",
         [&] {
             state->setRackAppearance({"Lead", 0xff0000ff});
         },
         "rack appearance", 394},
        {"SetTrackAppearance",
         [&] {
             state->setTrackAppearance({"Track 2", 0xff00ff00});
         },
         "track appearance", 411},
        {"SetAudioSetting",
         [&] {
             state->setAudioSetting({96000, 64, 1});
         },
         "audio setting", 65},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        hostA.clearCalls();
        hostB.clearCalls();
        hostA.setStatus(c.method, grpc::StatusCode::UNAVAILABLE, "worker busy");

        EXPECT_NO_THROW(c.write());

        EXPECT_EQ(operations(hostA), std::vector<std::string>{c.method}) << "the failing host was tried";
        EXPECT_EQ(operations(hostB), std::vector<std::string>{c.method}) << "the next host was still told";
        ASSERT_TRUE(hostB.lastCall(c.method));
        EXPECT_EQ(hostB.lastCall(c.method)->request, hostA.lastCall(c.method)->request) << "both got the same value";
        EXPECT_EQ(logged(spdlog::level::err, "Unable to set " + c.failure + " on device-A due to \n WorkerHostGrpc:" +
                                                 std::to_string(c.line) + " worker busy"),
                  1u);
        hostA.clearScript(c.method);
    }
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("on unknown"), std::string::npos) << "a host that is not connected was called";

    // The host that was skipped gets the current values when it is next made active.
    silent.start();
    ASSERT_TRUE(waitForState("device-C", State::Connected));
    manager->setActiveWorkerHost("device-C");
    EXPECT_EQ(silent.lastRequest<qo::RackAppearance>("SetRackAppearance")->rackname(), "Lead");
    EXPECT_EQ(silent.lastRequest<qo::TrackAppearance>("SetTrackAppearance")->trackname(), "Track 2");
    EXPECT_EQ(silent.lastRequest<qo::AudioSetting>("SetAudioSetting")->samplerate(), 96000.0f);
}

TEST_F(WorkerHostManagerTest, RestoredRackGoesToTheWorkerHostItNames)
{
    connectBoth();
    manager->setActiveWorkerHost("device-A");

    // The active worker host: the rack only.
    hostA.clearCalls();
    state->setRackState(rackFor("device-A", 1));
    EXPECT_EQ(operations(hostA), std::vector<std::string>{"SetWorkerPlugins"});

    // Another connected worker host: switch to it, then send the rack.
    hostA.clearCalls();
    hostB.clearCalls();
    state->setRackState(rackFor("device-B", 2));
    EXPECT_EQ(operations(hostA), std::vector<std::string>{"DeleteRack"});
    EXPECT_EQ(operations(hostB), activation + std::vector<std::string>{"SetWorkerPlugins"});
    EXPECT_EQ(instanceIds(*hostB.lastRequest<qo::RackState>("SetWorkerPlugins")),
              (std::vector<std::string>{"cached-0", "cached-1"}));
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-B");

    // No worker host of that id (an empty id matches none here): a warning, nothing sent, the rack kept.
    for (const std::string id : {"", "device-Z"})
    {
        SCOPED_TRACE("'" + id + "'");
        hostA.clearCalls();
        hostB.clearCalls();
        const auto warnings =
            logged(spdlog::level::warn, "WorkerPlugins was set but the corresponding host was not connected.");
        EXPECT_NO_THROW(state->setRackState(rackFor(id, 1)));
        EXPECT_EQ(logged(spdlog::level::warn, "WorkerPlugins was set but the corresponding host was not connected."),
                  warnings + 1);
        EXPECT_TRUE(operations(hostA).empty());
        EXPECT_TRUE(operations(hostB).empty());
        EXPECT_EQ(state->getRackState().serverId, id);
    }

    // A listed worker host that is not connected (or still in its handshake): a warning, nothing sent, and
    // no failure, since the rack waits for it; when it connects it is set up and takes the rack.
    hostA.stop();
    ASSERT_TRUE(test::pumpUntil([&] { return row("device-A")->state != State::Connected; }, 20s));
    hostB.clearCalls();
    const auto warnings =
        logged(spdlog::level::warn, "WorkerPlugins was set but the corresponding host was not connected.");
    EXPECT_NO_THROW(state->setRackState(rackFor("device-A", 1)));
    EXPECT_EQ(logged(spdlog::level::warn, "WorkerPlugins was set but the corresponding host was not connected."),
              warnings + 1);
    EXPECT_TRUE(operations(hostB).empty());
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-B");
    EXPECT_TRUE(state->isRestoredRackPending()) << "the rack stays for when that worker host connects";

    hostA.clearCalls();
    hostA.start();
    ASSERT_TRUE(hostA.waitForCalls("SetWorkerPlugins", 1, 20s));
    ASSERT_TRUE(manager->reactionQueue().waitUntilIdle(20s));
    EXPECT_EQ(operations(hostB), std::vector<std::string>{"DeleteRack"});
    EXPECT_EQ(operations(hostA), activation + std::vector<std::string>{"SetWorkerPlugins"});
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-A");
    EXPECT_FALSE(state->isRestoredRackPending());
    EXPECT_TRUE(errors->getErrors().empty());
}

TEST_F(WorkerHostManagerTest, ARestoredRackTheWorkerHostRefusedIsKeptUntilItsNextConnectionTakesIt)
{
    devices.attach(1, hostA.port());
    makeManager();
    ASSERT_TRUE(waitForState("device-A", State::Connected));
    // The connection's reaction first: one that met the restored rack would report the refusal itself,
    // and the restore would then report nothing.
    ASSERT_TRUE(manager->reactionQueue().waitUntilIdle(20s));
    hostA.setStatus("SetWorkerPlugins", grpc::StatusCode::INTERNAL, "no");

    const auto restored = rackFor("device-A", 2);
    EXPECT_ANY_THROW(state->setRackState(restored));
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-A") << "made active before it refused the rack";
    EXPECT_TRUE(state->isRestoredRackPending());
    {
        // The worker host's own rack, empty now, must not replace the project's.
        CacheWorkerPluginsEffect cache(manager, state, 10ms);
        ASSERT_TRUE(hostA.waitForCalls("GetWorkerPlugins", 2, 10s));
    }
    EXPECT_EQ(state->getRackState(), restored);

    hostA.clearScript("SetWorkerPlugins");
    hostA.clearCalls();
    hostA.dropAllSessions(); // the channel reconnects at once
    ASSERT_TRUE(hostA.waitForCalls("SetWorkerPlugins", 1, 20s));
    EXPECT_EQ(instanceIds(*hostA.lastRequest<qo::RackState>("SetWorkerPlugins")),
              (std::vector<std::string>{"cached-0", "cached-1"}));
    ASSERT_TRUE(test::pumpUntil([&] { return !state->isRestoredRackPending(); }, 20s));

    // Taken: the cache follows the worker host again.
    hostA.setRack({});
    {
        CacheWorkerPluginsEffect cache(manager, state, 10ms);
        ASSERT_TRUE(test::pumpUntil([&] { return state->getRackState().workerPlugins.empty(); }, 10s));
    }
    EXPECT_EQ(state->getRackState().serverId, "device-A");
}

TEST_F(WorkerHostManagerTest, WorkingOnAWorkerHostsOwnRackEndsTheWaitOfARestoredRack)
{
    connectBoth();
    struct Case
    {
        const char* label;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"a plug-in inserted into the active rack",
         [&] {
             manager->insertPlugin({"device-A", 1, 2, 3, "Fx", "Maker"});
         }},
        {"a plug-in moved in the active rack", [&] { manager->movePlugin(0, 0); }},
        {"another worker host chosen", [&] { manager->setActiveWorkerHost("device-B"); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        manager->setActiveWorkerHost("device-A");
        hostA.setRack(qo::RackState());
        manager->insertPlugin({"device-A", 1, 2, 3, "Fx", "Maker"});
        hostA.setStatus("SetWorkerPlugins", grpc::StatusCode::INTERNAL, "no");
        EXPECT_ANY_THROW(state->setRackState(rackFor("device-A", 2)));
        hostA.clearScript("SetWorkerPlugins");
        ASSERT_TRUE(state->isRestoredRackPending());

        c.act();
        EXPECT_FALSE(state->isRestoredRackPending());
    }

    // Choosing the worker host that the restored rack waits for keeps the wait.
    manager->setActiveWorkerHost("device-B");
    hostA.setStatus("SetWorkerPlugins", grpc::StatusCode::INTERNAL, "no");
    EXPECT_ANY_THROW(state->setRackState(rackFor("device-A", 2)));
    hostA.clearScript("SetWorkerPlugins");
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-A");
    EXPECT_TRUE(state->isRestoredRackPending());
}

TEST_F(WorkerHostManagerTest, HostingStateChangesReachListenersOnlyFromTheActiveWorkerHost)
{
    connectBoth();
    manager->setActiveWorkerHost("device-A"); // its rack is empty now, as are its polls
    HostingStateCounter listener;
    manager->addWorkerPluginHostingStateListener(&listener);

    // A change on the other worker host: wait until its polls have seen it and moved on.
    qo::RackState rackB;
    rackB.add_workerplugins()->set_instanceid("b-1");
    rackB.add_workerplugins()->set_instanceid("b-2");
    hostB.setRack(rackB);
    const auto polls = hostB.callCount("GetWorkerPluginHostingState");
    ASSERT_TRUE(hostB.waitForCalls("GetWorkerPluginHostingState", polls + 3, 10s));
    EXPECT_EQ(listener.count.load(), 0);

    qo::RackState rackA;
    rackA.add_workerplugins()->set_instanceid("a-1");
    hostA.setRack(rackA);
    ASSERT_TRUE(test::pumpUntil([&] { return listener.count.load() >= 1; }, 10s));
    const auto states = manager->getRackPluginState();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].id, "a-1");

    manager->removeWorkerPluginHostingStateListener(&listener);
}

TEST_F(WorkerHostManagerTest, ConnectivityListsEveryHostAndChangesArriveOnTheMessageThread)
{
    test::TestWorkerHost silent(test::workerHostOptions("device-C", "iPad C"));
    silent.stop();
    devices.attach(1, hostA.port());
    devices.attach(3, silent.port());
    makeManager();
    ChangeCounter changes;
    manager->addChangeListener(&changes);
    ASSERT_TRUE(waitForState("device-A", State::Connected));
    settle();
    const int before = changes.count;

    manager->setActiveWorkerHost("device-A");
    settle();

    EXPECT_EQ(manager->listConnectivity(),
              (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true},
                                {"unknown", "unknown", State::Disconnected, false, false}}));
    EXPECT_GT(changes.count, before);

    // A lost connection is a change too.
    const int beforeLoss = changes.count;
    hostA.stop();
    ASSERT_TRUE(
        test::pumpUntil([&] { return changes.count > beforeLoss && manager->getActiveWorkerHost().empty(); }, 20s));
    EXPECT_EQ(row("device-A")->isActive, false);
    EXPECT_EQ(row("device-A")->isConnectedOnce, true);
    manager->removeChangeListener(&changes);
    EXPECT_FALSE(changes.offMessageThread);
}

TEST_F(WorkerHostManagerTest, DestroyedManagerSaysByeAndIsNeverCalledBack)
{
    connectBoth();
    manager->setActiveWorkerHost("device-A");
    HostingStateCounter listener;
    manager->addWorkerPluginHostingStateListener(&listener);
    manager->removeWorkerPluginHostingStateListener(&listener);

    manager.reset();

    EXPECT_TRUE(hostA.waitForCalls("Bye", 1, 10s));
    EXPECT_TRUE(hostB.waitForCalls("Bye", 1, 10s));
    // Devices, state changes and polls after the manager is gone reach nobody (ASan would see it).
    devices.attach(4, hostA.port());
    state->setRackAppearance({"After", 1});
    state->setRackState(rackFor("device-A", 1));
    test::pumpFor(200ms);
    EXPECT_EQ(listener.count.load(), 0);
}

// A device loading heavy plug-ins may take many seconds over a rack. The rack goes out from the manager's
// own thread, so the session meanwhile stays checked, other instances connect and work, and closing the
// plug-in cancels the send instead of waiting for its deadline.
class SlowRackTest : public WorkerHostManagerTest
{
protected:
    // The device takes the cached rack back on connection and holds its answer.
    void connectWithHeldRack(std::chrono::milliseconds hold)
    {
        state->cacheRackState(rackFor("device-A", 2));
        hostA.setDelay("SetWorkerPlugins", hold);
        devices.attach(1, hostA.port());
        makeManager();
        ASSERT_TRUE(hostA.waitForCalls("SetWorkerPlugins", 1, 20s));
    }

    // Calls of the held send's session that arrived while the send was held.
    size_t arrivedDuringTheSend(const std::string& method)
    {
        const auto send = *hostA.lastCall("SetWorkerPlugins");
        const auto calls = hostA.calls(method);
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                 [&](const auto& c) {
                                                     return c.sessionId == send.sessionId &&
                                                            c.arrivedAt > send.arrivedAt &&
                                                            c.arrivedAt < send.endedAt.value();
                                                 }));
    }
};

TEST_F(SlowRackTest, HealthChecksGoOnWhileTheRackIsHeld)
{
    connectWithHeldRack(5s);
    // The window's device list answers meanwhile, on this (the message) thread.
    EXPECT_EQ(manager->listConnectivity(), (std::vector<Row>{{"device-A", "iPad A", State::Connected, true, true}}));
    EXPECT_FALSE(hostA.lastCall("SetWorkerPlugins")->endedAt) << "answered while the rack was still held";
    ASSERT_TRUE(hostA.waitUntilEnded("SetWorkerPlugins", 20s));

    // A check every period (100 ms here) all through the 5-s send.
    EXPECT_GE(arrivedDuringTheSend("HealthCheck"), 4u);
    EXPECT_EQ(operations(hostA), activation + std::vector<std::string>{"SetWorkerPlugins"});
    EXPECT_EQ(instanceIds(hostA.rack()), (std::vector<std::string>{"cached-0", "cached-1"}));
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-A");
    EXPECT_TRUE(errors->getErrors().empty());
}

TEST_F(SlowRackTest, ClosingCancelsTheHeldRackBeforeTheBye)
{
    const auto bye = hostA.watchByes({"SetWorkerPlugins"});
    connectWithHeldRack(20s);

    const auto closing = std::chrono::steady_clock::now();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s) << "not the rack's own 15 s";

    EXPECT_EQ(bye->byes.load(), 1);
    EXPECT_TRUE(bye->heldCallsEndedFirst);
    EXPECT_TRUE(hostA.rack().workerplugins().empty()) << "the send was cancelled, not answered";
    EXPECT_TRUE(errors->getErrors().empty()) << "a send cancelled by the close is no failure to show";
}

// A connection waits for its reaction behind a slow rack; the user makes that worker host active
// meanwhile. Its reaction then finds the session activated already and does not set it up again.
TEST_F(SlowRackTest, AHostActivatedWhileItsConnectionWaitsIsSetUpOnce)
{
    connectWithHeldRack(2s);
    devices.attach(2, hostB.port());
    ASSERT_TRUE(waitForState("device-B", State::Connected));

    manager->setActiveWorkerHost("device-B"); // after the held send, which holds the operations

    ASSERT_TRUE(test::pumpUntil(
        [&] { return logged(spdlog::level::info, "onConnectionStateChanged server:iPad B state:0") >= 1; }, 20s));
    settle();
    EXPECT_EQ(operations(hostB), activation);
    EXPECT_EQ(manager->getActiveWorkerHost(), "device-B");
    EXPECT_TRUE(errors->getErrors().empty());
}

TEST_F(SlowRackTest, AnotherInstanceConnectsAndProcessesWhileTheFirstOnesRackIsHeld)
{
    connectWithHeldRack(600s);
    const auto heldSession = hostA.lastCall("SetWorkerPlugins")->sessionId;

    auto otherState = std::make_shared<StateManager>();
    auto other = std::make_shared<WorkerHostManager>(otherState, std::make_shared<ErrorManager>(), *discovery);
    // Well within the held send's 15-s deadline, after which the old way would let it through.
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            const auto rows = other->listConnectivity();
            return rows.size() == 1 && rows[0].state == State::Connected;
        },
        8s));
    // Both reactions to a connection have run: the other instance's lock is free for a short block.
    ASSERT_TRUE(test::pumpUntil(
        [&] { return logged(spdlog::level::info, "onConnectionStateChanged server:iPad A state:0") >= 2; }, 8s));
    other->setActiveWorkerHost("device-A");
    std::vector<float> left(8, 1.0f), right(8, -1.0f);
    float* channels[] = {left.data(), right.data()};
    std::vector<IWorkerHost::MidiMessage> midi;
    IWorkerHost::PlayHead playHead;
    other->processAudio(channels, 8, 2, midi, playHead, IWorkerHost::ModulationData{std::vector<float>(32, 0.0f)});

    EXPECT_EQ(left[0], test::TestWorkerHost::kProcessGain);
    EXPECT_EQ(right[7], -test::TestWorkerHost::kProcessGain);
    const auto otherSession = hostA.lastCall("ProcessAudio")->sessionId;
    EXPECT_NE(otherSession, heldSession);
    std::vector<std::string> otherOperations;
    for (const auto& call : hostA.calls())
        if (call.sessionId == otherSession && call.path.rfind("/kelvora.tamo.qo.Qo/", 0) == 0 &&
            call.method != "GetWorkerPluginHostingState")
            otherOperations.push_back(call.method);
    EXPECT_EQ(otherOperations, activation + std::vector<std::string>{"ProcessAudio"}) << "activated once";
    EXPECT_FALSE(hostA.lastCall("SetWorkerPlugins")->endedAt) << "the first instance's rack is still held";
    other.reset();
    manager.reset();
    EXPECT_TRUE(hostA.waitUntilEnded("SetWorkerPlugins", 10s));
}

} // namespace
} // namespace kelvora

namespace kelvora
{
namespace
{

// A discovery whose devices cannot be given a channel.
class BrokenDiscovery : public ITamoServerDiscovery<TamoChannelGrpcUsb>
{
public:
    class Result : public ITamoServerDiscovery<TamoChannelGrpcUsb>::Result
    {
    public:
        explicit Result(std::string id) : ITamoServerDiscovery<TamoChannelGrpcUsb>::Result(std::move(id), "usb") {}
        std::unique_ptr<ITamoChannel<grpc::Channel>> createChannel() override
        {
            throw std::runtime_error("no socket for this device");
        }
    };

    std::vector<std::shared_ptr<ITamoServerDiscovery::Result>> list() const override
    {
        return {std::make_shared<Result>("7")};
    }
};

// The discovery calls in on the USB queue thread, where an exception would end the host process.
TEST(WorkerHostManagerDiscovery, DeviceThatCannotBeReachedIsLoggedNotThrown)
{
    test::LoggerCapture log("WorkerHostManager");
    BrokenDiscovery discovery;
    auto manager = std::make_shared<WorkerHostManager>(std::make_shared<StateManager>(),
                                                       std::make_shared<ErrorManager>(), discovery);

    EXPECT_TRUE(manager->listConnectivity().empty());
    EXPECT_EQ(
        log.count(spdlog::level::err, "Unable to add the worker host of device 7 due to \n no socket for this device"),
        1u);
}

// A discovery the test drives: it lists the devices given to it and announces or loses one on command.
class ScriptedDiscovery : public ITamoServerDiscovery<TamoChannelGrpcUsb>
{
public:
    class Result : public ITamoServerDiscovery<TamoChannelGrpcUsb>::Result
    {
    public:
        explicit Result(std::string id) : ITamoServerDiscovery<TamoChannelGrpcUsb>::Result(std::move(id), "usb") {}
        // A channel that never connects: the test only counts hosts.
        std::unique_ptr<ITamoChannel<grpc::Channel>> createChannel() override
        {
            return std::make_unique<test::DirectTamoChannel>(1);
        }
    };

    explicit ScriptedDiscovery(std::vector<std::string> listed) : listed(std::move(listed)) {}

    std::vector<std::shared_ptr<ITamoServerDiscovery::Result>> list() const override
    {
        std::vector<std::shared_ptr<ITamoServerDiscovery::Result>> results;
        for (const auto& id : listed)
            results.push_back(std::make_shared<Result>(id));
        return results;
    }

    void announce(const std::string& id)
    {
        forEachListener([&](Listener& l) { l.onServerDiscovered(std::make_shared<Result>(id)); });
    }
    void lose(const std::string& id)
    {
        forEachListener([&](Listener& l) { l.onServerLost(std::make_shared<Result>(id)); });
    }

private:
    std::vector<std::string> listed;
};

// A device attached while the manager registers is listed and then announced as well (its event was
// still on its way); that is one device, while a device lost and announced again is a replug.
TEST(WorkerHostManagerDiscovery, ADeviceAnnouncedAgainWithoutBeingLostGetsNoSecondHost)
{
    ScriptedDiscovery discovery({"3"});
    auto manager = std::make_shared<WorkerHostManager>(std::make_shared<StateManager>(),
                                                       std::make_shared<ErrorManager>(), discovery);
    ASSERT_EQ(manager->listConnectivity().size(), 1u);

    discovery.announce("3");
    EXPECT_EQ(manager->listConnectivity().size(), 1u);

    discovery.announce("4");
    EXPECT_EQ(manager->listConnectivity().size(), 2u);

    // Replugged: a new host; the old one stays until the new one connects with the same server id.
    discovery.lose("3");
    discovery.announce("3");
    EXPECT_EQ(manager->listConnectivity().size(), 3u);
    discovery.announce("3");
    EXPECT_EQ(manager->listConnectivity().size(), 3u);

    manager.reset();
}

} // namespace
} // namespace kelvora
