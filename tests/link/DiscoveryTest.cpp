/*
 * Exercises USB device discovery from a fake USB backend, through the helper that lists devices,
 * to the listeners that hear of arrivals and losses. Attaching or detaching on the fake changes
 * the helper's list, and the discovery turns that into results handed to its listeners. Since this
 * happens asynchronously, tests wait on the helper's list or on a recorder's event count before
 * they check anything. Listeners are local objects declared after the discovery, so they are
 * destroyed first and each test removes them beforehand.
 */
#include "core/link/TamoChannelGrpcUsb.h"
#include "tests/link/TamoChannelTestKit.h"
#include "tests/support/FakeUsbBackend.h"
#include "tests/support/TestWorkerHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
using test::FakeUsbBackend;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using DiscoveryResult = ITamoServerDiscovery<TamoChannelGrpcUsb>::Result;

constexpr TamoChannelGrpcUsb::Timing fast{20ms, 1000ms};

// Holds each result by shared pointer, so a test can compare object identities after the event,
// even for a device that is gone.
class DiscoveryRecorder : public ITamoServerDiscovery<TamoChannelGrpcUsb>::Listener
{
public:
    struct Event
    {
        std::string kind;
        std::shared_ptr<DiscoveryResult> result;
    };

    void onServerDiscovered(std::shared_ptr<DiscoveryResult> result) override { record("discovered", result); }
    void onServerLost(std::shared_ptr<DiscoveryResult> result) override { record("lost", result); }

    // Returns a copy, so callers can walk the events without the lock while more arrive.
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex);
        return recorded;
    }

    // "discovered 3", "lost 4", ...
    std::vector<std::string> summary() const
    {
        std::vector<std::string> lines;
        for (const auto& event : events())
            lines.push_back(event.kind + " " + event.result->id);
        return lines;
    }

    // True as soon as at least count events are recorded, at once if they already are; false after
    // 20 seconds. Events are counted from the recorder's creation, not from this call.
    bool waitForEvents(std::size_t count) const
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return recorded.size() >= count; });
    }

    // Read without the lock, so it has to be set before the recorder is added as a listener.
    std::function<void(const Event&)> hook; // runs inside each call

private:
    void record(const std::string& kind, const std::shared_ptr<DiscoveryResult>& result)
    {
        Event event{kind, result};
        // The hook runs before the event is stored and outside the mutex. A waiter that sees n
        // events therefore knows that n hooks have finished, and a hook may call events() without
        // deadlock.
        if (hook)
            hook(event);
        {
            std::lock_guard lock(mutex);
            recorded.push_back(event);
        }
        changed.notify_all();
    }

    mutable std::mutex mutex; // guards recorded
    mutable std::condition_variable changed;
    std::vector<Event> recorded;
};

// Members are built in this order because each needs the one before: the fake takes the host's
// port, and the helper takes the fake's backend. Destruction runs the other way, so the helper
// goes first.
class DiscoveryTest : public ::testing::Test
{
protected:
    // Attaches and waits until the helper lists the devices.
    void attach(std::initializer_list<int> ids)
    {
        // Counting from the present size lets a test attach more devices later. Ids may repeat:
        // {9, 9} on an empty list waits for a size of 2.
        const auto before = usb.servers().size();
        for (const int id : ids)
            usbFake.attach(id);
        ASSERT_TRUE(test::eventually([&] { return usb.servers().size() == before + ids.size(); }));
    }

    test::TestWorkerHost host;
    FakeUsbBackend usbFake{host.port()};
    UsbMuxHelper usb{usbFake.backend()};
};

TEST_F(DiscoveryTest, ANewListenerIsToldOfEveryAttachedDeviceBeforeAddReturns)
{
    struct Case
    {
        std::vector<int> attached;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases{
        {{}, {}},
        {{3, 5}, {"discovered 3", "discovered 5"}},
    };
    for (const auto& c : cases)
    {
        // Each case gets its own fake and helper, so devices from an earlier case cannot add to
        // the count.
        FakeUsbBackend fake(host.port());
        for (const int id : c.attached)
            fake.attach(id);
        UsbMuxHelper helper(fake.backend());
        // The helper must list the devices before the discovery exists; otherwise the listener
        // might hear of them as live arrivals, and the test would not show what addListener itself
        // reports.
        ASSERT_TRUE(test::eventually([&] { return helper.servers().size() == c.attached.size(); }));

        TamoChannelGrpcUsb::Discovery discovery(helper, fast);
        DiscoveryRecorder listener;
        discovery.addListener(&listener);

        // Checked without a wait on purpose: the calls must already have been made when
        // addListener returns.
        EXPECT_EQ(listener.summary(), c.told);
        for (const auto& event : listener.events())
            EXPECT_EQ(event.result->type, "usb");
        EXPECT_EQ(discovery.list().size(), c.attached.size());
        discovery.removeListener(&listener);
    }
}

TEST_F(DiscoveryTest, LiveAttachAndDetachReachEveryListenerInOrderOfAddition)
{
    TamoChannelGrpcUsb::Discovery discovery(usb, fast);
    // Both hooks append to this one list, which shows how the calls to the two listeners
    // interleave. Separate recorders could not show that.
    std::vector<std::string> order;
    std::mutex orderMutex;
    DiscoveryRecorder first, second;
    first.hook = [&](const auto&)
    {
        std::lock_guard l(orderMutex);
        order.push_back("first");
    };
    second.hook = [&](const auto&)
    {
        std::lock_guard l(orderMutex);
        order.push_back("second");
    };
    discovery.addListener(&first);
    discovery.addListener(&second);

    usbFake.attach(4);
    usbFake.detach(4);
    // Waiting for the second listener is enough, since it is expected to be called after the first
    // for each event. Two events to two listeners give the four entries checked below.
    ASSERT_TRUE(second.waitForEvents(2));

    EXPECT_THAT(first.summary(), ElementsAre("discovered 4", "lost 4"));
    EXPECT_THAT(second.summary(), ElementsAre("discovered 4", "lost 4"));
    {
        std::lock_guard l(orderMutex);
        EXPECT_THAT(order, ElementsAre("first", "second", "first", "second"));
    }
    // Both listeners share one result per event; the lost one is a new object with the same id.
    const auto a = first.events(), b = second.events();
    EXPECT_EQ(a[0].result, b[0].result);
    EXPECT_NE(a[0].result, a[1].result);
    EXPECT_EQ(a[1].result->id, "4");
    EXPECT_EQ(a[1].result->type, "usb");
    EXPECT_THAT(discovery.list(), IsEmpty());

    discovery.removeListener(&second);
    discovery.removeListener(&first);
}

TEST_F(DiscoveryTest, ADeviceAttachedTwiceGivesTwoResults)
{
    TamoChannelGrpcUsb::Discovery discovery(usb, fast);
    DiscoveryRecorder listener;
    discovery.addListener(&listener);

    attach({9, 9});
    ASSERT_TRUE(listener.waitForEvents(2));
    EXPECT_THAT(listener.summary(), ElementsAre("discovered 9", "discovered 9"));
    // Entries are told apart by object, not by id: both have id 9 but are distinct results.
    const auto listed = discovery.list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->id, "9");
    EXPECT_EQ(listed[1]->id, "9");
    EXPECT_NE(listed[0], listed[1]);

    // One detach takes one entry away.
    usbFake.detach(9);
    ASSERT_TRUE(listener.waitForEvents(3));
    EXPECT_EQ(discovery.list().size(), 1u);
    discovery.removeListener(&listener);
}

TEST_F(DiscoveryTest, ARemovedListenerHearsNothingMore)
{
    TamoChannelGrpcUsb::Discovery discovery(usb, fast);
    DiscoveryRecorder removed, kept;
    discovery.addListener(&removed);
    discovery.addListener(&kept);
    discovery.removeListener(&removed);
    // The second removal pins down that removing an unknown listener is allowed.
    discovery.removeListener(&removed); // not listed any more: nothing happens

    usbFake.attach(2);
    // The kept listener serves as the marker. It was added after the removed one, so once it has
    // heard the arrival, the other would have been called already if it were still listed.
    ASSERT_TRUE(kept.waitForEvents(1));
    EXPECT_THAT(removed.events(), IsEmpty());
    discovery.removeListener(&kept);
}

TEST_F(DiscoveryTest, AListenerMayRemoveItselfFromInsideACall)
{
    TamoChannelGrpcUsb::Discovery discovery(usb, fast);
    DiscoveryRecorder leaving, staying;
    // Removal happens in the middle of the listener's own call, before the recorder stores the
    // event. That is why the first arrival still shows up in its summary while the second does
    // not, and the next listener must not be skipped by the change to the list.
    leaving.hook = [&](const auto&) { discovery.removeListener(&leaving); };
    discovery.addListener(&leaving);
    discovery.addListener(&staying);

    usbFake.attach(1);
    usbFake.attach(2);
    ASSERT_TRUE(staying.waitForEvents(2));
    EXPECT_THAT(leaving.summary(), ElementsAre("discovered 1"));
    EXPECT_THAT(staying.summary(), ElementsAre("discovered 1", "discovered 2"));
    discovery.removeListener(&staying);
}

TEST_F(DiscoveryTest, AResultCreatesAConnectingChannelToItsDevice)
{
    TamoChannelGrpcUsb::Discovery discovery(usb, fast);
    // Waits for the helper to list device 12, so the discovery created above has a result to
    // offer.
    attach({12});
    const auto results = discovery.list();
    ASSERT_EQ(results.size(), 1u);

    test::ListenerRecorder events;
    auto channel = results[0]->createChannel();
    channel->setListener(&events);
    ASSERT_TRUE(events.waitForEvents(1));
    EXPECT_THAT(events.events(), ElementsAre("connected"));
    EXPECT_EQ(channel->getServerId(), host.options().serverId);
    // Exactly one connection was requested, to port 50051 on device 12, so the id in the result
    // reached the USB layer as a number.
    EXPECT_THAT(usbFake.connectRequests(), ElementsAre(std::pair(12, 50051)));
    // Its health-check thread runs.
    EXPECT_TRUE(host.waitForCalls("HealthCheck", 2));
}

TEST_F(DiscoveryTest, ADestroyedDiscoveryIsNoLongerCalledByTheHelper)
{
    {
        TamoChannelGrpcUsb::Discovery discovery(usb, fast);
        DiscoveryRecorder listener;
        discovery.addListener(&listener);
        discovery.removeListener(&listener);
    }
    // Attaching after the discovery is gone makes the helper report a change. A callback still
    // registered by the discovery would now run on a destroyed object; the helper itself must go
    // on listing devices.
    attach({6});
    EXPECT_EQ(usb.servers().size(), 1u);
}

} // namespace
} // namespace kelvora
