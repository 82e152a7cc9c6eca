/*
 * Exercises RackPagePresenter, which fills the plugin list and the rack header from the core and
 * turns the user's list actions into calls to it. A reading asks for the hosts, the hosted
 * plugins, the rack, the track and then the hosts again; it runs on creation, after a ping of
 * either stream once the main queue is drained, and at once when the page appears. Actions arrive
 * over the event bus and are sent at once, with no reading afterwards, so the rows stay as they
 * are until the next one. A failed call shows its text as an alert.
 */
#include "ui/window/plugin_view/RackPagePresenter.h"

#include "tests/ui/window/WindowPresenterFixture.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

using test::hostList;
using test::HostRow;

// The tuples hold id, name, available and bypass in that order; the two flags are easily swapped.
interop::WorkerPluginHostingStateList
hostingStates(const std::vector<std::tuple<std::string, std::string, bool, bool>>& rows)
{
    interop::WorkerPluginHostingStateList list;
    for (const auto& [id, name, available, bypass] : rows)
    {
        auto* state = list.add_states();
        state->set_id(id);
        state->set_name(name);
        state->set_available(available);
        state->set_bypass(bypass);
    }
    return list;
}

interop::RackAppearance rackAppearance(const std::string& name, std::uint32_t color)
{
    interop::RackAppearance rack;
    rack.set_rackname(name);
    rack.set_rackcolor(color);
    return rack;
}

interop::TrackAppearance trackAppearance(const std::string& name, std::uint32_t color)
{
    interop::TrackAppearance track;
    track.set_trackname(name);
    track.set_trackcolor(color);
    return track;
}

class RackPagePresenterTest : public test::WindowPresenterTest
{
protected:
    // Scripts a healthy core before any presenter exists, because creation already reads. A test
    // then replaces just the answers it is about.
    RackPagePresenterTest()
    {
        bridge->answer("ListWorkerHostState", hostList({{"A", "iPad A", 0, true, true}}));
        bridge->answer("GetWorkerPluginHostingState",
                       hostingStates({{"p1", "EQ", true, false}, {"p2", "Reverb", false, true}}));
        // One colour has its top byte set and the other does not, so both forms are covered:
        // 0xFF336699 must come out as "336699".
        bridge->answer("GetRackAppearance", rackAppearance("Drums", 0xFF336699u));
        bridge->answer("GetTrackAppearance", trackAppearance("Bass", 0x0000FFu));
    }

    // The caller has to keep the result, since the streams and the event observations end with the
    // presenter.
    std::shared_ptr<RackPagePresenter> create()
    {
        return RackPagePresenter::create(client, eventBus, rackPage, alertHandler, queue);
    }

    // The calls of one full reading, in order. The hosts are asked for twice, first for the plugin
    // list and last for the device label, so one of the two can fail without the other.
    std::vector<std::string> readings() const
    {
        return {"ListWorkerHostState", "GetWorkerPluginHostingState", "GetRackAppearance", "GetTrackAppearance",
                "ListWorkerHostState"};
    }

    // Declared before rackPage because members are initialised in declaration order and rackPage
    // is built from list and header. Holding them here also lets the tests look at them directly.
    const std::shared_ptr<RackPluginList::ViewModel> list = std::make_shared<RackPluginList::ViewModel>();
    const std::shared_ptr<RackHeaderViewModel> header = std::make_shared<RackHeaderViewModel>();
    const std::shared_ptr<RackPage::ViewModel> rackPage = std::make_shared<RackPage::ViewModel>(
        list, header, std::make_shared<RackSettings::ViewModel>(), std::make_shared<SelectPluginViewModel>());
};

TEST_F(RackPagePresenterTest, ReadsThePluginsTheRackAndTheDeviceOnCreation)
{
    auto presenter = create();
    // Opening the two streams does not show up among these calls.
    EXPECT_EQ(bridge->methodsCalled(), readings());

    ASSERT_EQ(list->plugins->size(), 2u);
    const auto& second = list->plugins.get()[1];
    EXPECT_EQ(second.instanceId, PluginInstanceId{"p2"});
    EXPECT_EQ(second.name, "Reverb"); // not available, listed all the same
    EXPECT_TRUE(second.isBypassed);
    EXPECT_FALSE(second.isHighlighted);
    EXPECT_FALSE(list->plugins.get()[0].isBypassed);

    ASSERT_TRUE(header->activeRack->has_value());
    const auto& rack = *header->activeRack.get();
    EXPECT_EQ(rack.name, "Drums");
    EXPECT_EQ(rack.color.toHex(), "336699");
    EXPECT_EQ(rack.trackName, "Bass");
    // A dark colour keeps its value: six digits, not "ff".
    EXPECT_EQ(rack.trackColor.toHex(), "0000FF");

    ASSERT_TRUE(header->device->has_value());
    // The extra parentheses around the expected value keep the commas inside its braces from
    // splitting the macro's arguments.
    EXPECT_EQ(
        *header->device.get(),
        (RackHeaderViewModel::Device{"iPad A", RackHeaderViewModel::DeviceLabel::connectedTo, std::string("ipad")}));
    EXPECT_TRUE(alertMessages.empty());
}

TEST_F(RackPagePresenterTest, ReadingsFollowTheHostsAndShowEachFailure)
{
    struct Case
    {
        const char* name;
        // Runs after creation has read healthy answers, so it affects only the reading that the
        // ping starts.
        std::function<void()> script;
        std::vector<std::string> plugins; // names listed after the reading
        std::vector<std::string> alerts;
        std::string device;
        std::string rackName; // of the header after the reading
    };
    const std::vector<Case> cases{
        {"no active host: empty list, no label",
         [&] {
             // A row with just an id and a name is not active. The header's device is still set
             // then, with "no label" as its name.
             bridge->answer("ListWorkerHostState", hostList({{"A", "iPad A"}}));
         },
         {},
         {},
         "no label",
         "Drums"},
        {"two active hosts: the first one's label",
         [&]
         {
             // B comes first but is not active, so the label is that of A, the first active host,
             // and not that of C.
             bridge->answer("ListWorkerHostState",
                            hostList({{"B", "iPad B", 0, false}, {"A", "iPad A", 0, true}, {"C", "iPad C", 0, true}}));
         },
         {"EQ", "Reverb"},
         {},
         "iPad A",
         "Drums"},
        {"hosting state fails: one alert, empty list",
         [&] { bridge->failOnce("GetWorkerPluginHostingState", "rpc stub is not ready"); },
         {},
         {"rpc stub is not ready"},
         "iPad A",
         "Drums"},
        {"track appearance fails: the rack stays as it was",
         [&]
         {
             // The rack answer is already new, but the track query fails. The header must keep
             // "Drums" as a whole instead of pairing the new rack with the old track.
             bridge->answer("GetRackAppearance", rackAppearance("Keys", 1));
             bridge->failOnce("GetTrackAppearance", "no track");
         },
         {"EQ", "Reverb"},
         {"no track"},
         "iPad A",
         "Drums"},
        {"host list fails on the device reading: the device stays",
         [&]
         {
             // The two single-use results are taken in order: the first host query gets the list,
             // so the plugins are shown, and the second one fails, so only the device label misses
             // its update.
             bridge->answerOnce("ListWorkerHostState", hostList({{"A", "iPad A", 0, true}}));
             bridge->failOnce("ListWorkerHostState", "gone");
         },
         {"EQ", "Reverb"},
         {"gone"},
         "iPad A",
         "Drums"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        alertMessages.clear();
        // Answers set by an earlier case stay in the bridge, such as the three hosts or the rack
        // "Keys". They are put right before create(), whose reading also resets the shared list
        // and header.
        bridge->answer("ListWorkerHostState", hostList({{"A", "iPad A", 0, true, true}}));
        bridge->answer("GetRackAppearance", rackAppearance("Drums", 0xFF336699u));
        auto presenter = create();
        c.script();
        bridge->ping("SubscribePluginsNowhere"); // no such stream: nothing happens
        bridge->ping("SubscribeWorkerPluginHostingState");
        queue->drain();
        std::vector<std::string> names;
        for (const auto& row : list->plugins.get())
            names.push_back(row.name);
        EXPECT_EQ(names, c.plugins);
        EXPECT_EQ(alertMessages, c.alerts);
        ASSERT_TRUE(header->device->has_value());
        EXPECT_EQ(header->device.get()->name, c.device);
        EXPECT_EQ(header->activeRack.get()->name, c.rackName);
    }
}

TEST_F(RackPagePresenterTest, WithoutAListViewModelOnlyTheHostsAreRead)
{
    // Must happen before create(). The reading then skips the hosted plugins but goes on with the
    // rack, the track and the device.
    rackPage->pluginListViewModel = nullptr;
    auto presenter = create();
    EXPECT_EQ(bridge->methodsCalled(), (std::vector<std::string>{"ListWorkerHostState", "GetRackAppearance",
                                                                 "GetTrackAppearance", "ListWorkerHostState"}));
}

TEST_F(RackPagePresenterTest, BothStreamsAndThePagesAppearanceReadEverythingAgain)
{
    auto presenter = create();
    for (const auto* trigger : {"SubscribeWorkerPluginHostingState", "SubscribeWorkerHostState", "appeared"})
    {
        SCOPED_TRACE(trigger);
        const auto before = bridge->sentCalls().size();
        if (std::string(trigger) == "appeared")
            eventBus->dispatch(RackPage::RackPageAppeared{}); // synchronous, no hop
        else
        {
            EXPECT_EQ(bridge->ping(trigger), 1);
            // The ping itself sends nothing; the reading waits for the drain.
            EXPECT_EQ(bridge->sentCalls().size(), before);
            queue->drain();
        }
        const auto calls = bridge->methodsCalled();
        // The bridge's list of calls keeps growing, so the part after before is cut out and must
        // be exactly one reading, not two.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()), readings());
    }
}

TEST_F(RackPagePresenterTest, ListActionsMakeOneCallWithTheirRequestAndReadNothing)
{
    auto presenter = create();
    struct Case
    {
        const char* name;
        std::function<void()> dispatch;
        std::vector<std::string> calls;
        std::function<void()> check;
    };
    // A move sends `to` as the list gives it: the gap counted before the move, never the final position.
    const auto move = [&](const char* name, IndexSet from, std::int64_t to, std::uint32_t sentFrom,
                          std::uint32_t sentTo) -> Case
    {
        // The lambdas capture by value because they run in the loop below, after move has returned
        // and its parameters are gone.
        return {name,
                [this, from, to] { eventBus->dispatch(RackPluginList::RackPluginMoved(from, to)); },
                {"MovePlugin"},
                [this, sentFrom, sentTo]
                {
                    // The list also holds the moves of earlier cases, so the last entry is the one
                    // this case sent.
                    const auto moves = bridge->requestsOf<interop::MovePluginRequest>("MovePlugin");
                    ASSERT_FALSE(moves.empty());
                    EXPECT_EQ(moves.back().from(), sentFrom);
                    EXPECT_EQ(moves.back().to(), sentTo);
                }};
    };
    // With three rows, moving the first to the end sends to = 3, the gap after the last row,
    // although the row ends up at index 2; one place down sends 2 and ends at index 1. A move of
    // an empty set makes no call at all.
    const std::vector<Case> cases{
        {"move of nothing", [&] { eventBus->dispatch(RackPluginList::RackPluginMoved({}, 1)); }, {}, [] {}},
        move("first of three down to the end", {0}, 3, 0, 3),
        move("first of three one place down", {0}, 2, 0, 2),
        move("last of three up to the top", {2}, 0, 2, 0),
        {"move of {3, 5} to 0",
         [&] {
             // Of several rows only the lowest index is sent, whatever order they are given in:
             // {5, 3} makes one call with from = 3, and 5 is dropped.
             eventBus->dispatch(RackPluginList::RackPluginMoved({5, 3}, 0));
         },
         {"MovePlugin"},
         [&]
         {
             const auto moves = bridge->requestsOf<interop::MovePluginRequest>("MovePlugin");
             EXPECT_EQ(moves.back().from(), 3u);
             EXPECT_EQ(moves.back().to(), 0u);
         }},
        {"delete",
         [&] { eventBus->dispatch(RackPluginList::DeletePluginTapped(2)); },
         {"DeletePlugin"},
         [&] { EXPECT_EQ(bridge->requestsOf<interop::DeletePluginRequest>("DeletePlugin").back().index(), 2u); }},
        {"tap",
         [&] { eventBus->dispatch(RackPluginList::PluginTapped(PluginInstanceId{""})); },
         {"ShowMyRack"},
         [&]
         {
             const auto show = bridge->requestsOf<interop::ShowMyRackRequest>("ShowMyRack").back();
             EXPECT_TRUE(show.has_plugin_instance_id_to_show()); // present, even when empty
             EXPECT_EQ(show.plugin_instance_id_to_show(), "");
         }},
        {"bypass",
         [&] { eventBus->dispatch(RackPluginList::PluginBypass(PluginInstanceId{"p2"}, false)); },
         {"SetWorkerPluginBypass"},
         [&]
         {
             const auto bypass =
                 bridge->requestsOf<interop::SetWorkerPluginBypassRequest>("SetWorkerPluginBypass").back();
             EXPECT_EQ(bypass.id(), "p2");
             EXPECT_FALSE(bypass.bypass());
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto before = bridge->sentCalls().size();
        const auto rows = list->plugins.get().size();
        // The queue is not drained after this, so the call has to be made before dispatch returns.
        c.dispatch();
        const auto calls = bridge->methodsCalled();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()), c.calls);
        c.check();
        // Even after a delete the row count is the same, because the presenter does not change the
        // list on its own.
        EXPECT_EQ(list->plugins->size(), rows);
    }
    EXPECT_EQ(queue->pending(), 0u);

    // A failed action shows the core's text and changes nothing.
    bridge->fail("DeletePlugin", "index out of range");
    // Index 9 lies beyond the two rows listed, yet it is passed on: the range check is left to the
    // core, whose text becomes the alert.
    eventBus->dispatch(RackPluginList::DeletePluginTapped(9));
    EXPECT_EQ(alertMessages, std::vector<std::string>{"index out of range"});
    EXPECT_EQ(list->plugins->size(), 2u);
}

TEST_F(RackPagePresenterTest, AGonePresenterTakesNoEventsNoPingsAndLeavesNoStream)
{
    auto presenter = create();
    EXPECT_EQ(bridge->running("SubscribeWorkerPluginHostingState"), 1);
    EXPECT_EQ(bridge->running("SubscribeWorkerHostState"), 1);
    // Both pings are queued while the presenter is alive and not drained until it is gone.
    bridge->ping("SubscribeWorkerPluginHostingState");
    bridge->ping("SubscribeWorkerHostState");
    // Taken after the pings, so that whatever the late drain or the events send would show as a
    // difference.
    const auto before = bridge->sentCalls().size();

    presenter.reset();
    EXPECT_EQ(bridge->running("SubscribeWorkerPluginHostingState"), 0);
    EXPECT_EQ(bridge->running("SubscribeWorkerHostState"), 0);
    // The queued work must notice that its presenter no longer exists and read nothing.
    queue->drain();
    eventBus->dispatch(RackPage::RackPageAppeared{});
    eventBus->dispatch(RackPluginList::DeletePluginTapped(0));
    EXPECT_EQ(bridge->sentCalls().size(), before);
    // The presenter has also taken its observations off the bus, so none are left behind for later
    // events.
    EXPECT_EQ(eventBus->storedObservationCount(), 0u);
}

} // namespace
} // namespace kelvora::ui
