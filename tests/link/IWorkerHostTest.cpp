/*
 * Checks the state-keeping and listener code that a worker-host interface shares among its
 * implementations, through a subclass whose operations do nothing. A hosting-state list is stored
 * on each set but announced only when it differs, while a connection state is announced on each
 * set, even if equal. Listeners are called in the order they were added and write to logs shared
 * between them, so the tests can check order across listeners as well as content. Message
 * ownership on move and concurrent use of the listener lists are covered too.
 */
#include "core/link/IWorkerHost.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace kelvora
{
namespace
{

using State = IWorkerHost::WorkerPluginHostingState;
using States = std::vector<State>;
using ::testing::ElementsAre;

// Only the shared machinery of the interface is under test; the operations are never called.
class BareWorkerHost : public IWorkerHost
{
public:
    using IWorkerHost::setConnectionState;

    void createRack() override {}
    void deleteRack() override {}
    void setAudioSetting(AudioSetting) override {}
    std::vector<WorkerPluginDescriptor> getPluginList() override { return {}; }
    void insertPlugin(WorkerPluginDescriptor) override {}
    void movePlugin(int, int) override {}
    void deletePlugin(int) override {}
    void processAudio(float* const*, int, int, std::vector<MidiMessage>&, PlayHead&, const ModulationData&) override {}
    RackState getRackState() override { return {}; }
    void setRackState(RackState) override {}
    std::string getServerId() override { return {}; }
    SessionNumber getSession() override { return noSession; }
    bool isSessionOpen(SessionNumber) override { return false; }
    std::string getServerName() override { return {}; }
    bool isConnectedOnce() override { return false; }
    void setWorkerPluginBypass(std::string, bool) override {}
    void showMyRack(std::optional<std::string>) override {}
    void setRackAppearance(RackAppearance) override {}
    void setTrackAppearance(TrackAppearance) override {}
    void setMainPluginInfo(MainPluginInfo) override {}
    void endSession() override {}
};

// One entry per listener call. The tag says which listener was called, so a single log shared by
// several listeners keeps their relative order.
struct Call
{
    int listener;
    IWorkerHost* host;
    States states;
};

class RecordingHostingListener : public IWorkerHost::WorkerPluginHostingStateListener
{
public:
    RecordingHostingListener(int tagToUse, std::vector<Call>& log, bool throws = false)
        : tag(tagToUse), calls(log), shouldThrow(throws)
    {
    }
    void onWorkerPluginHostingStateChanged(IWorkerHost& host, States states) override
    {
        // Recorded before the throw, so a failing listener still leaves its entry in the log.
        calls.push_back({tag, &host, std::move(states)});
        if (shouldThrow)
            throw std::runtime_error("listener failed");
    }

private:
    int tag;
    std::vector<Call>& calls;
    bool shouldThrow;
};

TEST(IWorkerHostTest, FreshHostIsDisconnectedWithNoHostingState)
{
    BareWorkerHost host;
    EXPECT_EQ(host.getConnectionState(), IWorkerHost::ConnectionState::Disconnected);
    // Pins the number as well as the name, so reordering the enumerators would fail here.
    EXPECT_EQ(static_cast<int32_t>(host.getConnectionState()), 1);
    EXPECT_TRUE(host.getWorkerPluginHostingState().empty());
}

// The stored list is set first, then next is set with listeners attached; notifies says whether
// that second set must be announced.
struct ChangeCase
{
    const char* name;
    States stored;
    States next;
    bool notifies;
};

// The starting flags matter to the cases below: AvailableAlone clears the flag on this entry and
// BypassAlone sets it on the other, so each has to begin with the opposite value to be a change.
const State a{"id-a", "Alpha", true, false};
const State b{"id-b", "Beta", false, false};

class HostingStateChange : public ::testing::TestWithParam<ChangeCase>
{
};

TEST_P(HostingStateChange, StoresAlwaysAndNotifiesEveryListenerInOrderOnlyOnChange)
{
    const auto& c = GetParam();
    BareWorkerHost host;
    // Set before any listener is added, so it must go unheard. Unlike a connection state, it is
    // not told to the first listener added later: the notifying cases below allow exactly two
    // calls, both from the second set.
    host.setWorkerPluginHostingState(c.stored);

    std::vector<Call> calls;
    RecordingHostingListener first(1, calls), second(2, calls);
    host.addWorkerPluginHostingStateListener(&first);
    host.addWorkerPluginHostingStateListener(&second);

    host.setWorkerPluginHostingState(c.next);

    // Checked before the branch because the new list must be stored whether or not anyone is told.
    EXPECT_EQ(host.getWorkerPluginHostingState(), c.next);
    if (!c.notifies)
    {
        EXPECT_TRUE(calls.empty());
        return;
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].listener, 1);
    EXPECT_EQ(calls[1].listener, 2);
    for (const auto& call : calls)
    {
        EXPECT_EQ(call.host, &host);
        EXPECT_EQ(call.states, c.next);
    }
}

// Takes the entry by value and returns the changed copy, so the shared constants stay as they are.
// The lambdas passed in capture nothing, which lets them convert to a plain function pointer.
State with(State s, void (*change)(State&))
{
    change(s);
    return s;
}

// Each single-field case changes just one member, so a comparison that left out that member would
// fail under its own name. The id case turns "id-a" into "id-ax", which a comparison by prefix
// would take as equal. Swapped entries count as a change, so order is part of the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostingStateChange,
    ::testing::Values(ChangeCase{"EmptyOverEmpty", {}, {}, false}, ChangeCase{"OneOverEmpty", {}, {a}, true},
                      ChangeCase{"EqualEntryForEntry", {a, b}, {a, b}, false},
                      ChangeCase{"BypassAlone", {a, b}, {a, with(b, [](State& s) { s.bypass = true; })}, true},
                      ChangeCase{"AvailableAlone", {a, b}, {with(a, [](State& s) { s.available = false; }), b}, true},
                      ChangeCase{"NameAlone", {a}, {with(a, [](State& s) { s.name = "Alpha2"; })}, true},
                      ChangeCase{"IdLongerWithSamePrefix", {a}, {with(a, [](State& s) { s.id += "x"; })}, true},
                      ChangeCase{"SwappedOrder", {a, b}, {b, a}, true}, ChangeCase{"EntryAdded", {a}, {a, b}, true},
                      ChangeCase{"EmptyOverNonEmpty", {a, b}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IWorkerHostTest, ThrowingListenerPropagatesAfterTheListIsStoredAndStopsLaterListeners)
{
    BareWorkerHost host;
    std::vector<Call> calls;
    RecordingHostingListener thrower(1, calls, true), later(2, calls);
    host.addWorkerPluginHostingStateListener(&thrower);
    host.addWorkerPluginHostingStateListener(&later);

    // The exception comes out of the setter, but the checks after it show that the list was
    // already stored and that the second listener was not reached: one entry in the log, with tag
    // 1. A caller that catches it must not assume the old state is still in place.
    EXPECT_THROW(host.setWorkerPluginHostingState({a}), std::runtime_error);
    EXPECT_EQ(host.getWorkerPluginHostingState(), States{a});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].listener, 1);
}

TEST(IWorkerHostTest, ConnectionStateListenersHearEveryChangeInOrderEvenWhenUnchanged)
{
    struct Listener : IWorkerHost::ConnectionStateListener
    {
        int tag;
        std::vector<std::pair<int, IWorkerHost::ConnectionState>>* log;
        void onConnectionStateChanged(IWorkerHost&, IWorkerHost::ConnectionState state) override
        {
            log->emplace_back(tag, state);
        }
    };
    using CS = IWorkerHost::ConnectionState;
    std::vector<std::pair<int, CS>> log;
    Listener first, second;
    first.tag = 1;
    first.log = &log;
    second.tag = 2;
    second.log = &log;

    BareWorkerHost host;
    host.addConnectionStateListener(&first);
    host.addConnectionStateListener(&second);
    // A fresh host is already Disconnected, so this set changes nothing and is still announced.
    // Three sets to two listeners give the six entries expected below, and adding the listeners
    // contributes none.
    host.setConnectionState(CS::Disconnected);
    host.setConnectionState(CS::Connected);
    host.setConnectionState(CS::Error);

    EXPECT_EQ(host.getConnectionState(), CS::Error);
    EXPECT_THAT(log,
                ElementsAre(std::pair(1, CS::Disconnected), std::pair(2, CS::Disconnected), std::pair(1, CS::Connected),
                            std::pair(2, CS::Connected), std::pair(1, CS::Error), std::pair(2, CS::Error)));
}

// A channel may connect before its worker host has been given listeners: the first one added still
// hears the last change, once.
TEST(IWorkerHostTest, AChangeNobodyHeardIsToldToTheFirstListenerAdded)
{
    struct Listener : IWorkerHost::ConnectionStateListener
    {
        void onConnectionStateChanged(IWorkerHost&, IWorkerHost::ConnectionState state) override
        {
            heard.push_back(state);
        }
        std::vector<IWorkerHost::ConnectionState> heard;
    };
    using CS = IWorkerHost::ConnectionState;
    BareWorkerHost host;
    // Two changes go by unheard, but only the latest is kept for later: the first listener gets
    // Connected and never learns of Disconnected.
    host.setConnectionState(CS::Disconnected);
    host.setConnectionState(CS::Connected);

    Listener first, second;
    host.addConnectionStateListener(&first);
    host.addConnectionStateListener(&second);
    EXPECT_THAT(first.heard, ElementsAre(CS::Connected));
    // The pending change was used up by the first listener, so adding a second one brings no call.
    EXPECT_TRUE(second.heard.empty());

    host.setConnectionState(CS::Error);
    EXPECT_THAT(first.heard, ElementsAre(CS::Connected, CS::Error));
    EXPECT_THAT(second.heard, ElementsAre(CS::Error));
}

TEST(IWorkerHostTest, MidiMessageOwnsItsBytesAndMovesThemOnce)
{
    const uint8_t noteOn[] = {0x90, 0x3C, 0x7F};
    std::vector<IWorkerHost::MidiMessage> events;
    {
        IWorkerHost::MidiMessage message(noteOn, 3, 17);
        events.push_back(std::move(message));
        // The moved-from message must give up both pointer and length. It is destroyed at the end
        // of this block, and the three bytes now belong to the entry in the vector.
        EXPECT_EQ(message.data, nullptr);
        EXPECT_EQ(message.length, 0);
    }
    events.emplace_back(noteOn, 2, 5);
    // Growing the vector moves the first entry again; ASan reports any double release.
    events.reserve(events.capacity() * 2 + 1);

    ASSERT_EQ(events[0].length, 3);
    EXPECT_EQ(events[0].timestamp, 17);
    EXPECT_EQ(std::vector<uint8_t>(events[0].data.get(), events[0].data.get() + 3),
              std::vector<uint8_t>(noteOn, noteOn + 3));

    IWorkerHost::MidiMessage target(noteOn, 1, 0);
    // Move assignment replaces a buffer the target already owns: its single byte gives way to the
    // two bytes of the second entry.
    target = std::move(events[1]);
    EXPECT_EQ(target.length, 2);
    EXPECT_EQ(events[1].data, nullptr);
    // Destroys one entry that owns bytes and one that was emptied by the move, so both kinds must
    // be destructible.
    events.clear();
}

// Listeners are appended by the manager while the channel and the polling thread may already be calling
// back; run under ThreadSanitizer this shows the exclusion.
TEST(IWorkerHostTest, AppendingListenersWhileStatesAreStoredAndReadIsSafe)
{
    BareWorkerHost host;
    std::vector<Call> calls; // written only by the storing thread
    std::vector<std::unique_ptr<RecordingHostingListener>> listeners;
    // Held by pointer so that each listener keeps its address while the vector grows; the host is
    // given these raw addresses.
    for (int i = 0; i < 50; ++i)
        listeners.push_back(std::make_unique<RecordingHostingListener>(i, calls));

    std::atomic<bool> done{false};
    std::thread storer(
        [&]
        {
            // Even rounds store an empty list and odd rounds one entry. Round 0 stores empty over
            // empty and is silent, and each of the other 199 is a change that walks the listener
            // list while the other thread is appending to it.
            for (int i = 0; i < 200; ++i)
            {
                host.setWorkerPluginHostingState(i % 2 ? States{a} : States{});
                host.setConnectionState(IWorkerHost::ConnectionState::Connected);
            }
            done = true;
        });
    // Races the storing thread on two things at once: appending touches the listener list, and the
    // read that follows touches the stored states.
    for (auto& listener : listeners)
    {
        host.addWorkerPluginHostingStateListener(listener.get());
        (void)host.getWorkerPluginHostingState();
    }
    // The join has to come before the scope ends, since the thread uses the host, the listeners
    // and the call log by reference.
    storer.join();
    EXPECT_TRUE(done);
}

} // namespace
} // namespace kelvora
