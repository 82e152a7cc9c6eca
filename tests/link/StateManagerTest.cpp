/*
 * Pins down the contract of StateManager: each setter stores its value, then calls the registered
 * listeners in order on the calling thread before it returns. The first tests cover that path,
 * including duplicate registration, a throwing listener and removal during a call, with callbacks
 * turned into text lines in a log shared by the recorders. The later tests cover who may replace
 * the stored rack: a restore or a session's hold blocks cached copies until it ends, and a
 * revision number rejects a read that began before something changed. Two tests use real threads,
 * so the order of their promises and joins matters.
 */
#include "core/link/StateManager.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

// Builds a rack whose content varies only in the two arguments, so comparing two results with ==
// tells exactly whether the server id and the plugin instance match. The modulation assignment
// names "i1" whatever instance is passed.
IWorkerHostManager::RackState rackOf(std::string serverId, std::string instance)
{
    IWorkerHostManager::RackState rack;
    rack.serverId = std::move(serverId);
    rack.workerPlugins.emplace_back(PluginInstanceId{std::move(instance)}, "state",
                                    IWorkerHost::WorkerPluginDescriptor("s", 1, 2, 3, "Synth", "Maker"),
                                    std::vector<IWorkerHost::UserSpecifiedValue>{{"gain", 0.5f}});
    rack.modulationAssignments.emplace_back("m1", 3, PluginInstanceId{"i1"}, "cutoff", 0.25f);
    return rack;
}

// Records every callback as "<kind>:<value>" in call order, with a tag per listener.
class RecordingListener : public StateManager::Listener
{
public:
    // The log is held by reference so that several recorders can write to one vector and show how
    // their calls interleave. It must outlive the recorder, and it has no lock, so recorders
    // sharing it must be called from one thread at a time.
    RecordingListener(std::vector<std::string>& log, std::string tag) : log(log), tag(std::move(tag)) {}

    void onRackAppearanceChanged(IWorkerHost::RackAppearance a) override
    {
        log.push_back(tag + " rack:" + a.name + "/" + std::to_string(a.color));
    }
    void onTrackAppearanceChanged(IWorkerHost::TrackAppearance a) override
    {
        log.push_back(tag + " track:" + a.name + "/" + std::to_string(a.color));
    }
    void onAudioSettingChanged(IWorkerHost::AudioSetting s) override
    {
        log.push_back(tag + " audio:" + std::to_string(s.sampleRate) + "/" + std::to_string(s.blockSize) + "/" +
                      std::to_string(s.numChannels));
    }
    void onRackStateChanged(IWorkerHostManager::RackState r) override
    {
        // Only the server id and the number of plugins are written, so racks that differ in
        // instance id give the same line. Tests that care about the content compare getRackState()
        // as well.
        log.push_back(tag + " rackState:" + r.serverId + "/" + std::to_string(r.workerPlugins.size()));
    }

private:
    std::vector<std::string>& log;
    std::string tag;
};

TEST(StateManager, StartsWithTheDocumentedValues)
{
    StateManager state;
    // The concurrency test below relies on this placeholder name to recognise an appearance that
    // has not been written yet.
    EXPECT_EQ(state.getRackAppearance(), (IWorkerHost::RackAppearance{"Unavailable", 0xffaaaaaa}));
    EXPECT_EQ(state.getTrackAppearance(), (IWorkerHost::TrackAppearance{"Unavailable", 0xffaaaaaa}));
    EXPECT_EQ(state.getAudioSetting(), (IWorkerHost::AudioSetting{44100, 512, 2}));
    EXPECT_EQ(state.getRackState(), IWorkerHostManager::RackState{});
    EXPECT_EQ(state.getMainPluginInfo().mainPluginType, 0);
}

TEST(StateManager, EveryStoreIsKeptAndToldToEachListenerInOrderAlsoWhenUnchanged)
{
    StateManager state;
    std::vector<std::string> log;
    RecordingListener first(log, "a"), second(log, "b");
    state.addListener(&first);
    state.addListener(&second);

    state.setRackAppearance({"Rack", 0xff112233});
    // The same value again: the repeated pair of lines in the log shows that a setter does not
    // compare with the old value before telling listeners.
    state.setRackAppearance({"Rack", 0xff112233});
    state.setTrackAppearance({"Track", 7});
    state.setAudioSetting({48000, 256, 1});
    state.setRackState(rackOf("dev-1", "i1"));

    // The log is read without waiting, which works because the setters call the listeners before
    // returning. Colours are printed in decimal, so 0xff112233 appears as 4279312947.
    EXPECT_EQ(log, (std::vector<std::string>{"a rack:Rack/4279312947", "b rack:Rack/4279312947",
                                             "a rack:Rack/4279312947", "b rack:Rack/4279312947", "a track:Track/7",
                                             "b track:Track/7", "a audio:48000/256/1", "b audio:48000/256/1",
                                             "a rackState:dev-1/1", "b rackState:dev-1/1"}));
    EXPECT_EQ(state.getRackAppearance(), (IWorkerHost::RackAppearance{"Rack", 0xff112233}));
    EXPECT_EQ(state.getTrackAppearance(), (IWorkerHost::TrackAppearance{"Track", 7}));
    EXPECT_EQ(state.getAudioSetting(), (IWorkerHost::AudioSetting{48000, 256, 1}));
    EXPECT_EQ(state.getRackState(), rackOf("dev-1", "i1"));
    // Nothing writes the main-plugin type.
    EXPECT_EQ(state.getMainPluginInfo().mainPluginType, 0);
}

TEST(StateManager, CachedRackIsReadBackButToldToNobody)
{
    StateManager state;
    std::vector<std::string> log;
    RecordingListener listener(log, "a");
    state.addListener(&listener);

    // Nothing is pending on a fresh StateManager, so the cached rack is accepted. Unlike
    // setRackState it reaches no listener, which the empty log shows.
    state.cacheRackState(rackOf("dev-2", "i9"));

    EXPECT_TRUE(log.empty());
    EXPECT_EQ(state.getRackState(), rackOf("dev-2", "i9"));
}

TEST(StateManager, ListenerRegistrationKeepsDuplicatesAndRemovesOneOccurrence)
{
    StateManager state;
    std::vector<std::string> log;
    RecordingListener a(log, "a"), b(log, "b"), stranger(log, "x");
    state.addListener(&a);
    state.addListener(&b);
    // The list is now a, b, a, and a listener is called once for each of its entries.
    state.addListener(&a);

    state.removeListener(&stranger); // never added: nothing changes
    state.setTrackAppearance({"t", 1});
    EXPECT_EQ(log, (std::vector<std::string>{"a track:t/1", "b track:t/1", "a track:t/1"}));

    log.clear();
    state.removeListener(&a); // the first occurrence only
    state.setTrackAppearance({"t", 2});
    // The order tells which entry went: removing the first a leaves b, a, while removing the last
    // would have left a, b.
    EXPECT_EQ(log, (std::vector<std::string>{"b track:t/2", "a track:t/2"}));

    log.clear();
    state.removeListener(&a);
    state.removeListener(&b);
    state.setTrackAppearance({"t", 3}); // no listener: a store only stores
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(state.getTrackAppearance().color, 3u);
}

TEST(StateManager, ListenerExceptionPropagatesKeepsTheValueAndSkipsLaterListeners)
{
    struct Throwing : RecordingListener
    {
        using RecordingListener::RecordingListener;
        void onRackStateChanged(IWorkerHostManager::RackState) override
        {
            throw std::invalid_argument("not connected");
        }
    };
    StateManager state;
    std::vector<std::string> log;
    Throwing thrower(log, "t");
    RecordingListener later(log, "later");
    // The thrower has to be registered first, since the test is about the listeners that come
    // after it.
    state.addListener(&thrower);
    state.addListener(&later);

    EXPECT_THROW(state.setRackState(rackOf("dev-3", "i1")), std::invalid_argument);

    EXPECT_TRUE(log.empty());
    // The new id is readable although the setter threw, so the value is stored before the first
    // listener is called.
    EXPECT_EQ(state.getRackState().serverId, "dev-3");

    // The failed call does not leave the registry thinking a call is still running.
    state.removeListener(&later);
    state.removeListener(&thrower);
}

// The owner of a listener may destroy it as soon as removeListener returns, so a call already running
// on another thread must be waited for.
TEST(StateManager, RemoveListenerWaitsForACallRunningOnAnotherThread)
{
    struct Blocking : RecordingListener
    {
        using RecordingListener::RecordingListener;
        // A promise can be set only once, so this listener supports a single call; a second one
        // would throw from set_value.
        std::promise<void> entered;
        std::shared_future<void> release;
        std::atomic<bool> finished{false};
        void onRackAppearanceChanged(IWorkerHost::RackAppearance) override
        {
            entered.set_value();
            release.wait();
            // Set as the last step of the callback, so a remover that reads true knows the call
            // had got past its wait. It is atomic because the writer's thread sets it and the
            // remover's thread reads it.
            finished = true;
        }
    };
    StateManager state;
    std::vector<std::string> log;
    Blocking listener(log, "b");
    std::promise<void> releaseCall;
    // The future must be in place before the listener is registered and called, because waiting on
    // an empty shared_future is undefined.
    listener.release = releaseCall.get_future().share();
    state.addListener(&listener);

    auto writer = std::async(std::launch::async, [&] { state.setRackAppearance({"r", 1}); });
    // Ensures the callback is running before the removal starts. Otherwise the remover could win
    // the race and find no call to wait for.
    listener.entered.get_future().wait();

    auto remover = std::async(std::launch::async,
                              [&]
                              {
                                  state.removeListener(&listener);
                                  return listener.finished.load();
                              });
    // A remover that does not wait returns within this window while the call is still blocked.
    EXPECT_EQ(remover.wait_for(200ms), std::future_status::timeout);
    // Must come before remover.get(), which would otherwise wait for a call that is itself waiting
    // for this release. The check above is an EXPECT for the same reason: returning early would
    // leave the futures' destructors blocked.
    releaseCall.set_value();

    EXPECT_TRUE(remover.get()) << "removeListener returned while the listener was still being called";
    writer.get();
}

TEST(StateManager, ListenerMayRemoveItselfFromInsideItsCall)
{
    struct SelfRemoving : RecordingListener
    {
        SelfRemoving(std::vector<std::string>& log, StateManager& s) : RecordingListener(log, "s"), state(s) {}
        StateManager& state;
        void onAudioSettingChanged(IWorkerHost::AudioSetting s) override
        {
            RecordingListener::onAudioSettingChanged(s);
            // Runs on the thread that is making the call, so waiting here for the call to finish
            // would deadlock. Removal from inside the callback therefore has to return at once.
            state.removeListener(this);
        }
    };
    StateManager state;
    std::vector<std::string> log;
    SelfRemoving listener(log, state);
    state.addListener(&listener);

    state.setAudioSetting({1, 2, 3});
    state.setAudioSetting({4, 5, 6});

    EXPECT_EQ(log, (std::vector<std::string>{"s audio:1/2/3"}));
}

// Meaningful under ThreadSanitizer: the rack-state cache, the state save, prepareToPlay and the window
// write and read at once.
TEST(StateManager, ConcurrentWritersAndReadersSeeWholeValues)
{
    StateManager state;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    threads.emplace_back(
        [&]
        {
            // Both ids carry the same number, such as "dev-17" with "i17", so a rack mixed from
            // two writes can be detected.
            for (int i = 0; i < 500; ++i)
                state.cacheRackState(rackOf("dev-" + std::to_string(i), "i" + std::to_string(i)));
        });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < 500; ++i)
                state.setRackAppearance({"name-" + std::to_string(i), static_cast<uint32_t>(i)});
        });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < 500; ++i)
            {
                const auto rack = state.getRackState();
                // Dropping "dev-" and "i" leaves the number from each id, "17" and "17" for a
                // whole rack. The empty check comes first because before the first write substr(4)
                // would throw, and an exception leaving a thread ends the process.
                if (!rack.serverId.empty() &&
                    rack.serverId.substr(4) != rack.workerPlugins.at(0).instanceId.value.substr(1))
                    torn = true;
                const auto a = state.getRackAppearance();
                if (a.name != "Unavailable" && a.name != "name-" + std::to_string(a.color))
                    torn = true;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(torn);
}

TEST(StateManager, ARestoredRackWaitsForItsWorkerHostAndNoCacheReplacesItMeanwhile)
{
    StateManager state;
    // setRackState acts as a restore: besides storing the rack it marks it as pending until it is
    // taken, abandoned or replaced by one without a server id.
    state.setRackState(rackOf("dev-1", "i1"));
    EXPECT_TRUE(state.isRestoredRackPending());
    EXPECT_FALSE(state.cacheRackState(rackOf("dev-1", "from-the-worker-host")));
    EXPECT_EQ(state.getRackState(), rackOf("dev-1", "i1"));

    // Taking a rack that a later restore has replaced ends nothing.
    state.setRackState(rackOf("dev-1", "i2"));
    // The rack passed in is compared with the stored one: "i1" does not match the stored "i2", so
    // the newer restore stays pending.
    state.restoredRackTaken(rackOf("dev-1", "i1"));
    EXPECT_TRUE(state.isRestoredRackPending());
    state.restoredRackTaken(rackOf("dev-1", "i2"));
    EXPECT_FALSE(state.isRestoredRackPending());
    EXPECT_TRUE(state.cacheRackState(rackOf("dev-1", "i3")));
    EXPECT_EQ(state.getRackState(), rackOf("dev-1", "i3"));

    state.setRackState(rackOf("dev-2", "i4"));
    state.abandonRestoredRack();
    EXPECT_FALSE(state.isRestoredRackPending());

    // A rack that names no worker host has none to wait for.
    state.setRackState(rackOf("", "i5"));
    EXPECT_FALSE(state.isRestoredRackPending());
}

// Sessions about to get the rack hold it each on its own: the rack waits while one holds it, a hold ends
// with its session's release, and a restore or the rack's taking ends them all. An edit's record goes in
// over a hold but never over a restore.
TEST(StateManager, EachSessionsHoldEndsOnItsOwnAndAnEditIsRecordedOverAHold)
{
    StateManager state;
    EXPECT_FALSE(state.holdRackFor("dev-1", 7)) << "nothing stored names it";
    EXPECT_FALSE(state.isRestoredRackPending());
    ASSERT_TRUE(state.cacheRackState(rackOf("dev-1", "i1")));
    EXPECT_FALSE(state.holdRackFor("dev-2", 7)) << "the rack names another";
    EXPECT_FALSE(state.holdRackFor("", 7));

    ASSERT_TRUE(state.holdRackFor("dev-1", 7));
    ASSERT_TRUE(state.holdRackFor("dev-1", 8));
    // A hold blocks a cached copy just as a pending restore does, though no restore has happened
    // here.
    EXPECT_FALSE(state.cacheRackState(rackOf("dev-1", "read")));
    EXPECT_TRUE(state.isRackOwedTo(7));
    EXPECT_FALSE(state.isRackOwedTo(6)) << "another session's hold owes this one nothing";
    state.releaseRackHold(7);
    EXPECT_TRUE(state.isRestoredRackPending()) << "8 still holds it";
    EXPECT_FALSE(state.isRackOwedTo(7));
    EXPECT_TRUE(state.recordEditedRack(rackOf("dev-1", "edited")));
    EXPECT_TRUE(state.isRestoredRackPending()) << "8 is to get the edited rack";
    state.releaseRackHold(8);
    EXPECT_FALSE(state.isRestoredRackPending());
    EXPECT_EQ(state.getRackState(), rackOf("dev-1", "edited"));

    ASSERT_TRUE(state.holdRackFor("dev-1", 9));
    // Session 9 never releases its hold; the taking ends it. The argument has to equal the stored
    // rack, which is the edited one by now.
    state.restoredRackTaken(rackOf("dev-1", "edited"));
    EXPECT_FALSE(state.isRestoredRackPending());

    ASSERT_TRUE(state.holdRackFor("dev-1", 10));
    state.setRackState(rackOf("dev-1", "restored"));
    // The restore has already ended this hold, so the release changes nothing and must not clear
    // the restore's own wait.
    state.releaseRackHold(10);
    EXPECT_TRUE(state.isRestoredRackPending()) << "the restore waits on its own";
    EXPECT_TRUE(state.isRackOwedTo(11)) << "a waiting restore is owed to any session of its worker host";
    EXPECT_FALSE(state.recordEditedRack(rackOf("dev-1", "edited again")));
    EXPECT_EQ(state.getRackState(), rackOf("dev-1", "restored"));
}

// A rack read from a worker host is stored only if nothing changed the project's rack, or the worker host
// it was read from, since the read began.
TEST(StateManager, AReadIsCachedOnlyWhenNothingChangedSinceItBegan)
{
    const struct
    {
        const char* label;
        // Runs between noting the revision and storing the read, standing for whatever happens
        // while a read is under way.
        std::function<void(StateManager&)> meanwhile;
        bool readStored;
    } cases[] = {
        {"nothing", [](StateManager&) {}, true},
        {"another copy stored", [](StateManager& s) { s.cacheRackState(rackOf("dev-1", "other")); }, false},
        {"an edit recorded", [](StateManager& s) { s.recordEditedRack(rackOf("dev-1", "edited")); }, false},
        {"reads invalidated", [](StateManager& s) { s.invalidateRackReads(); }, false},
        {"a restore abandoned", [](StateManager& s) { s.abandonRestoredRack(); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        StateManager state;
        ASSERT_TRUE(state.cacheRackState(rackOf("dev-1", "before")));
        // Has to be taken before the read begins. Any later change moves the revision on, even one
        // that leaves the rack's content alone, as the invalidated and abandoned cases show.
        const auto revision = state.rackRevision();
        c.meanwhile(state);
        // Taken after the change, so that a refused read is checked against what the change left
        // behind, for example the rack with "other", and not against "before".
        const auto stored = state.getRackState();
        EXPECT_EQ(state.cacheRackStateReadAt(rackOf("dev-1", "read"), revision), c.readStored);
        EXPECT_EQ(state.getRackState(), c.readStored ? rackOf("dev-1", "read") : stored);
    }

    // A restore changes it, and its taking too: a read begun before the worker host took the rack may
    // hold the worker host's rack of before.
    StateManager state;
    state.setRackState(rackOf("dev-1", "restored"));
    // Noted while the restore is still pending. By the time the read is offered nothing is pending
    // any more, so it is the revision that refuses it.
    const auto revision = state.rackRevision();
    state.restoredRackTaken(rackOf("dev-1", "restored"));
    EXPECT_FALSE(state.cacheRackStateReadAt(rackOf("dev-1", "before"), revision));
    EXPECT_EQ(state.getRackState(), rackOf("dev-1", "restored"));
}

} // namespace
} // namespace kelvora
