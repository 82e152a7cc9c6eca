/*
 * Drives three presenters against a scripted bridge that answers, fails or pings by method name. A
 * test sets the answers, creates a presenter or dispatches an event on the bus, then compares the
 * recorded calls and the view model with what it expects. The record of sent calls grows through a
 * whole test, so a step notes its size first and looks only at what was added. Where a test resets
 * its presenter and dispatches again, it shows that the subscriptions end with the presenter.
 */
#include "tests/ui/window/WindowPresenterFixture.h"
#include "ui/window/plugin_view/PresenterSupport.h"
#include "ui/window/plugin_view/RackSettingsPresenter.h"
#include "ui/window/plugin_view/SelectPluginPresenter.h"
#include "ui/window/plugin_view/UserPreferenceEditorPresenter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <utility>

namespace kelvora::ui
{
namespace
{

using test::hostList;
using test::HostRow;

// Each tuple reads: name, type, subtype, manufacturer number, manufacturer name, server id. The
// three numbers stand next to each other with the same type, so a swapped pair would still
// compile.
interop::PluginList offered(
    const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::string, std::string>>&
        items)
{
    interop::PluginList list;
    for (const auto& [name, type, subType, maker, makerName, server] : items)
    {
        auto* item = list.add_items();
        item->set_name(name);
        item->set_manufacturername(makerName);
        item->mutable_id()->set_type(type);
        item->mutable_id()->set_subtype(subType);
        item->mutable_id()->set_manufacturer(maker);
        item->mutable_id()->set_serverid(server);
    }
    return list;
}

// The colour is passed on as a raw number, so a test can use both 0xRRGGBB and 0xAARRGGBB.
interop::RackAppearance rackAppearance(const std::string& name, std::uint32_t color)
{
    interop::RackAppearance rack;
    rack.set_rackname(name);
    rack.set_rackcolor(color);
    return rack;
}

class SheetPresentersTest : public test::WindowPresenterTest
{
};

TEST_F(SheetPresentersTest, PluginsAreOfferedOnlyByAnActiveAvailableHostInTheCoresOrder)
{
    // The names are out of alphabetical order on purpose: a presenter that sorted its list would
    // put Alpha first and fail below.
    auto pluginsOffered = offered({{"Zeta", 1, 22, 333, "Maker Z", "srv-1"}, {"Alpha", 4, 5, 6, "Maker A", "srv-1"}});
    // Sets a name and leaves the id message unset. Protobuf getters then return defaults, which is
    // where the "0-0-0" below comes from.
    pluginsOffered.add_items()->set_name("No id");
    bridge->answer("ListPlugin", pluginsOffered);
    struct Case
    {
        const char* name;
        std::vector<HostRow> hosts;
        bool listed;
    };
    // A host row holds id, name, state and the active flag. The list is read only for state 0
    // together with the flag; the last case puts the active host second, so looking at the first
    // row alone would not find it.
    const std::vector<Case> cases{
        {"no host", {}, false},
        {"active host reconnecting", {{"A", "iPad A", 1, true}}, false},
        {"active host in error", {{"A", "iPad A", 2, true}}, false},
        {"available host, not active", {{"A", "iPad A", 0, false}}, false},
        {"two hosts, the active one available", {{"B", "iPad B", 1, false}, {"A", "iPad A", 0, true}}, true},
    };
    // One view model serves each case. Only the last case fills it, so the empty checks before it
    // do not depend on an earlier list being cleared.
    const auto viewModel = std::make_shared<SelectPluginViewModel>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        bridge->answer("ListWorkerHostState", hostList(c.hosts));
        const auto before = bridge->sentCalls().size();
        auto presenter = SelectPluginPresenter::create(client, eventBus, viewModel, alertHandler, queue);
        const auto calls = bridge->methodsCalled();
        // One call reads the host states. The plug-in list costs a second one, which is made only
        // when the active host is available.
        EXPECT_EQ(calls.size() - before, c.listed ? 2u : 1u);
        if (!c.listed)
        {
            EXPECT_TRUE(viewModel->plugins->empty());
            continue;
        }
        ASSERT_EQ(viewModel->plugins->size(), 3u);
        const auto& first = viewModel->plugins.get()[0];
        EXPECT_EQ(first.name, "Zeta");
        // Type, subtype and manufacturer joined as decimal numbers: 1, 22 and 333 give "1-22-333".
        EXPECT_EQ(first.pluginId, "1-22-333");
        EXPECT_EQ(first.id(), "1-22-333");
        EXPECT_EQ(first.manufacturerName, "Maker Z");
        EXPECT_EQ(first.serverId, "srv-1");
        EXPECT_EQ(viewModel->plugins.get()[1].name, "Alpha");
        const auto& noId = viewModel->plugins.get()[2];
        EXPECT_EQ(noId.pluginId, "0-0-0");
        EXPECT_EQ(noId.serverId, "");
    }
    // A host that is missing or not available counts as an ordinary state with an empty list, so
    // it raises no alert.
    EXPECT_TRUE(alertMessages.empty());
}

TEST_F(SheetPresentersTest, ThePickerReadsAgainAtPingsAndAppearancesAndInsertsThePick)
{
    const auto viewModel = std::make_shared<SelectPluginViewModel>();
    auto presenter = SelectPluginPresenter::create(client, eventBus, viewModel, alertHandler, queue);
    EXPECT_TRUE(viewModel->plugins->empty());

    // A host that became available while the sheet was closed shows its plug-ins when it appears.
    bridge->answer("ListWorkerHostState", hostList({{"A", "iPad A", 0, true}}));
    bridge->answer("ListPlugin", offered({{"EQ", 1, 2, 3, "M", "A"}}));
    // This event reads on the spot: the list is checked without draining the queue, unlike after
    // the ping below.
    eventBus->dispatch(SelectPluginView::ViewAppeared{});
    EXPECT_EQ(viewModel->plugins->size(), 1u);

    bridge->answer("ListWorkerHostState", hostList({{"A", "iPad A", 1, true}}));
    bridge->ping("SubscribeWorkerHostState");
    // The ping has only queued the reading. The old entry stays until the queue is drained, which
    // is why the size is checked on both sides of the drain.
    EXPECT_EQ(viewModel->plugins->size(), 1u);
    queue->drain();
    EXPECT_TRUE(viewModel->plugins->empty());

    // A failed reading: one alert and an empty list.
    bridge->answer("ListWorkerHostState", hostList({{"A", "iPad A", 0, true}}));
    // The host state is still answered, so the failure comes from the second call, the one for the
    // plug-ins.
    bridge->failOnce("ListPlugin", "NoActiveWorkerHostError");
    eventBus->dispatch(SelectPluginView::ViewAppeared{});
    EXPECT_TRUE(viewModel->plugins->empty());
    EXPECT_EQ(alertMessages, std::vector<std::string>{"NoActiveWorkerHostError"});

    const auto before = bridge->sentCalls().size();
    // 0xFFFFFFFF is the largest 32-bit unsigned number, so the identifier's full range has to
    // survive the way from the event into the request.
    eventBus->dispatch(SelectPluginView::PluginTapped(0xFFFFFFFFu, 22, 0x61626364u, "device-A"));
    const auto calls = bridge->methodsCalled();
    ASSERT_EQ(calls.size(), before + 1); // the list is not read again
    const auto inserted = bridge->requestsOf<interop::PluginIdentifier>("InsertPlugin");
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].type(), 0xFFFFFFFFu);
    EXPECT_EQ(inserted[0].subtype(), 22u);
    EXPECT_EQ(inserted[0].manufacturer(), 0x61626364u);
    EXPECT_EQ(inserted[0].serverid(), "device-A");

    bridge->fail("InsertPlugin", "insert timed out");
    eventBus->dispatch(SelectPluginView::PluginTapped(1, 2, 3, "device-A"));
    // The alert of the failed reading is still in the list, so only the last entry belongs to this
    // insertion.
    EXPECT_EQ(alertMessages.back(), "insert timed out");

    // Releasing the presenter has to end two things: its stream on the bridge, checked first, and
    // its observations on the bus, checked by events that must cause no call.
    presenter.reset();
    EXPECT_EQ(bridge->running("SubscribeWorkerHostState"), 0);
    const auto after = bridge->sentCalls().size();
    eventBus->dispatch(SelectPluginView::ViewAppeared{});
    eventBus->dispatch(SelectPluginView::PluginTapped(1, 2, 3, "device-A"));
    EXPECT_EQ(bridge->sentCalls().size(), after);
}

TEST_F(SheetPresentersTest, ColourNumbersKeepEveryColourTheyCarry)
{
    struct Case
    {
        std::uint32_t number;
        const char* hex;
    };
    // Picked colours (0xRRGGBB), the core's default and the host's track colours (0xAARRGGBB).
    for (const auto& c : {Case{0x123456u, "123456"}, Case{0x0000FFu, "0000FF"}, Case{0u, "000000"},
                          Case{0xFF336699u, "336699"}, Case{0x80336699u, "33669980"}})
    {
        SCOPED_TRACE(c.hex);
        // The hexadecimal form writes alpha last and leaves it out when opaque: 0x80336699 becomes
        // "33669980", while 0xFF336699 becomes "336699". A top byte of zero counts as opaque, so
        // 0x123456 is a solid colour and 0 is solid black.
        EXPECT_EQ(colorFromNumber(c.number).toHex(), std::string(c.hex));
    }
    EXPECT_EQ(numberFromColor(Color::rgba(0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0)), 0x123456u);
    // The digits of the hexadecimal form are read as one number. Red at half alpha is "FF000080",
    // since 0.5 of 255 rounds to 128, or 0x80, so alpha lands in the lowest byte.
    EXPECT_EQ(numberFromColor(Color::rgba(1, 0, 0, 0.5)), 0xFF000080u);
    EXPECT_EQ(numberFromColor(Color::grey(0.5)), 0u); // no hexadecimal form
}

class RackSettingsPresenterTest : public test::WindowPresenterTest
{
protected:
    // A standing answer: the presenter gets the same rack at each reading until a test replaces
    // it.
    RackSettingsPresenterTest() { bridge->answer("GetRackAppearance", rackAppearance("Drums", 0xFF336699u)); }

    // Creating the presenter already performs the first reading, so the view models are filled
    // when this returns. The test holds them itself and can still read them after the presenter is
    // gone.
    std::shared_ptr<RackSettingsPresenter> create()
    {
        return RackSettingsPresenter::create(client, eventBus, settings, header, alertHandler);
    }

    const std::shared_ptr<RackSettings::ViewModel> settings = std::make_shared<RackSettings::ViewModel>();
    const std::shared_ptr<RackHeaderViewModel> header = std::make_shared<RackHeaderViewModel>();
};

TEST_F(RackSettingsPresenterTest, RenamingAndRecolouringKeepTheOtherAttribute)
{
    auto presenter = create();
    ASSERT_TRUE(settings->rack->has_value());
    EXPECT_EQ(settings->rack.get()->name, "Drums");
    EXPECT_EQ(settings->rack.get()->color.toHex(), "336699");
    EXPECT_FALSE(header->activeRack->has_value()); // no active rack yet: the header stays without one

    struct Case
    {
        const char* name;
        // The events have different types, so each case carries its own dispatch instead of an
        // event value.
        std::function<void()> dispatch;
        std::string sentName;
        std::uint32_t sentColor;
    };
    const std::vector<Case> cases{
        {"colour 12 34 56",
         [&]
         { eventBus->dispatch(RackSettings::RackColorChanged(Color::rgba(0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0))); },
         "Drums", 0x123456u},
        {"rename", [&] { eventBus->dispatch(RackSettings::RackNameChanged("Keys")); }, "Keys", 0xFF336699u},
        {"empty name", [&] { eventBus->dispatch(RackSettings::RackNameChanged("")); }, "", 0xFF336699u},
        {"colour without a hexadecimal form",
         [&] { eventBus->dispatch(RackSettings::RackColorChanged(Color::grey(1))); }, "Drums", 0u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The bridge replays this answer and does not store what was sent. Each case therefore
        // starts from "Drums" again, whatever the case before it wrote.
        bridge->answer("GetRackAppearance", rackAppearance("Drums", 0xFF336699u));
        const auto before = bridge->sentCalls().size();
        c.dispatch();
        const auto calls = bridge->methodsCalled();
        // The request carries name and colour together. The first reading supplies the attribute
        // that is not being changed, and the last one brings back what the core holds after the
        // write.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
                  (std::vector<std::string>{"GetRackAppearance", "SetRackAppearance", "GetRackAppearance"}));
        const auto sent = bridge->requestsOf<interop::RackAppearance>("SetRackAppearance").back();
        EXPECT_EQ(sent.rackname(), c.sentName);
        // A rename sends the number exactly as it was read, 0xFF336699. Taking it through a Color
        // and back would lose the top byte and send 0x336699.
        EXPECT_EQ(sent.rackcolor(), c.sentColor);
    }
    EXPECT_TRUE(alertMessages.empty());
}

TEST_F(RackSettingsPresenterTest, TheHeaderKeepsItsTrackAndAFailureStillShowsTheCoresState)
{
    // With an active rack present, a reading replaces its name and colour and leaves the track's
    // name and colour alone.
    header->activeRack = RackHeaderViewModel::ActiveRack{"Old", Color::white(), "Bass", Color::fromHex("112233")};
    auto presenter = create();
    EXPECT_EQ(header->activeRack.get()->name, "Drums");
    EXPECT_EQ(header->activeRack.get()->trackName, "Bass");
    EXPECT_EQ(header->activeRack.get()->trackColor.toHex(), "112233");

    bridge->fail("SetRackAppearance", "rpc stub is not ready");
    // The name differs from both "Drums" and "Wanted", so finding it in the view models proves
    // that they were filled by a reading made after the failed write.
    bridge->answer("GetRackAppearance", rackAppearance("Core name", 0x00FF00u));
    eventBus->dispatch(RackSettings::RackNameChanged("Wanted"));
    EXPECT_EQ(alertMessages, std::vector<std::string>{"rpc stub is not ready"});
    EXPECT_EQ(settings->rack.get()->name, "Core name");
    EXPECT_EQ(settings->rack.get()->color.toHex(), "00FF00");
    EXPECT_EQ(header->activeRack.get()->name, "Core name");

    // The re-read fails too: a second alert, nothing changes.
    bridge->fail("GetRackAppearance", "gone");
    eventBus->dispatch(RackSettings::RackColorChanged(Color::white()));
    // Both "gone" entries come from the one event: the reading before the write and the one after
    // it. The write is still set to fail with its own message, and that message is not added, so
    // without a first reading nothing is written.
    EXPECT_EQ(alertMessages, (std::vector<std::string>{"rpc stub is not ready", "gone", "gone"}));
    EXPECT_EQ(settings->rack.get()->name, "Core name");

    presenter.reset();
    const auto after = bridge->sentCalls().size();
    eventBus->dispatch(RackSettings::RackNameChanged("Late"));
    EXPECT_EQ(bridge->sentCalls().size(), after);
    // The bus itself must hold no leftover entry, which the unchanged call count alone would not
    // show.
    EXPECT_EQ(eventBus->storedObservationCount(), 0u);
}

class UserPreferenceEditorPresenterTest : public test::WindowPresenterTest
{
protected:
    UserPreferenceEditorPresenterTest()
    {
        interop::ListUserPreferenceMetadataResponse metadata;
        for (const auto* id : {"count", "gain", "label"})
        {
            auto* entry = metadata.add_preference_metadata();
            entry->set_id(id);
            entry->set_display_name(std::string("Name of ") + id);
            entry->set_description(std::string("About ") + id);
        }
        // Only "count" gets a default value; the other two entries leave theirs unset.
        metadata.mutable_preference_metadata(0)->mutable_default_value()->set_int_value(4);
        bridge->answer("ListUserPreferenceMetadata", metadata);
        // This answers whichever id is asked for, so "gain" and "label" also read as 4 unless a
        // test queues answers of its own.
        bridge->answer("GetUserPreference", preference(4));
    }

    static interop::UserPreference preference(std::int32_t value)
    {
        interop::UserPreference p;
        p.mutable_value()->set_int_value(value);
        return p;
    }

    std::shared_ptr<UserPreferenceEditorPresenter> create()
    {
        return UserPreferenceEditorPresenter::create(client, viewModel, alertHandler, eventBus);
    }

    const std::shared_ptr<UserPreferenceEditor::ViewModel> viewModel =
        std::make_shared<UserPreferenceEditor::ViewModel>();
};

TEST_F(UserPreferenceEditorPresenterTest, ReadsOnlyWhenTheEditorAppearsOneValuePerPreference)
{
    // Creating this presenter sends nothing, unlike the picker and rack settings presenters, which
    // read at once.
    auto presenter = create();
    EXPECT_TRUE(bridge->sentCalls().empty());

    interop::UserPreference gain, label;
    gain.mutable_value()->set_float_value(0.1f);
    label.mutable_value()->set_string_value("みどり");
    // One-shot answers are used up in the order they were queued, and the requests follow the
    // metadata: "count" gets 4, "gain" the float and "label" the text.
    bridge->answerOnce("GetUserPreference", preference(4));
    bridge->answerOnce("GetUserPreference", gain);
    bridge->answerOnce("GetUserPreference", label);
    eventBus->dispatch(UserPreferenceEditor::UserPreferenceAppeared{});

    const auto requests = bridge->requestsOf<interop::GetUserPreferenceRequest>("GetUserPreference");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].id(), "gain");
    const auto& items = viewModel->items.get();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->id, "count");
    EXPECT_EQ(items[0]->displayName, "Name of count");
    EXPECT_EQ(items[0]->description, "About count");
    EXPECT_EQ(items[0]->currentValue, UserPreferenceEditor::PreferenceValue::intValue(4));
    // The message holds a float. Widened to double, 0.1f is about 0.100000001, not 0.1, so the
    // expected value has to take the same way.
    EXPECT_EQ(items[1]->currentValue, UserPreferenceEditor::PreferenceValue::doubleValue(static_cast<double>(0.1f)));
    EXPECT_EQ(items[2]->currentValue, UserPreferenceEditor::PreferenceValue::stringValue("みどり"));

    // With no preference defined the list becomes empty.
    bridge->answer("ListUserPreferenceMetadata", interop::ListUserPreferenceMetadataResponse());
    eventBus->dispatch(UserPreferenceEditor::UserPreferenceAppeared{});
    EXPECT_TRUE(viewModel->items->empty());
    EXPECT_TRUE(alertMessages.empty());
}

TEST_F(UserPreferenceEditorPresenterTest, AFailedReadingKeepsTheItemsLastShown)
{
    auto presenter = create();
    eventBus->dispatch(UserPreferenceEditor::UserPreferenceAppeared{});
    // A copy taken before the failing pass, to be compared with the list after it.
    const auto shown = viewModel->items.get();
    ASSERT_EQ(shown.size(), 3u);

    // The first preference would now read 5. Since the pass fails at the second one, this new
    // value must not appear either: a reading is shown whole or not at all.
    bridge->answerOnce("GetUserPreference", preference(5));
    // Hits the second of three reads. Three from the first appearance and two from this one make
    // the five requests counted at the end.
    bridge->failOnce("GetUserPreference", "Unknown preference ID.");
    int announcements = 0;
    auto counting = viewModel->objectWillChange.sink([&] { ++announcements; });
    eventBus->dispatch(UserPreferenceEditor::UserPreferenceAppeared{});
    // The list must not even be assigned again with equal content, as that would announce a
    // change.
    EXPECT_EQ(announcements, 0);
    EXPECT_EQ(viewModel->items.get(), shown);
    EXPECT_EQ(alertMessages, std::vector<std::string>{"Unknown preference ID."});
    // It stopped at the failure.
    EXPECT_EQ(bridge->requestsOf<interop::GetUserPreferenceRequest>("GetUserPreference").size(), 5u);
}

TEST_F(UserPreferenceEditorPresenterTest, AChangeIsSentConvertedAndTheListReadAgain)
{
    using Value = UserPreferenceEditor::PreferenceValue;
    struct Case
    {
        const char* name;
        Value value;
        // Takes the whole value message, so that each case reads the field it expects to be set.
        std::function<void(const interop::PreferenceValue&)> check;
    };
    // As a double, 3.4028235e38 lies slightly above the largest float, about 3.40282347e38, yet
    // its nearest float is that largest one. It must be sent, so comparing the double with the
    // float's maximum would be too strict.
    const std::vector<Case> cases{
        {"integer 8", Value::intValue(8), [](const auto& v) { EXPECT_EQ(v.int_value(), 8); }},
        {"negative integer", Value::intValue(-3), [](const auto& v) { EXPECT_EQ(v.int_value(), -3); }},
        {"largest 32-bit integer", Value::intValue(2147483647),
         [](const auto& v) { EXPECT_EQ(v.int_value(), 2147483647); }},
        {"smallest 32-bit integer", Value::intValue(-2147483648LL),
         [](const auto& v) { EXPECT_EQ(v.int_value(), std::numeric_limits<std::int32_t>::min()); }},
        {"double to the nearest float", Value::doubleValue(0.1),
         [](const auto& v)
         {
             // Checks which field is set: reading a field of a oneof that is not the one set gives
             // a default instead of an error.
             EXPECT_EQ(v.value_case(), interop::PreferenceValue::kFloatValue);
             EXPECT_EQ(v.float_value(), 0.1f);
         }},
        {"double rounding down to the largest float", Value::doubleValue(3.4028235e38),
         [](const auto& v) { EXPECT_EQ(v.float_value(), std::numeric_limits<float>::max()); }},
        {"double rounding up to the lowest float", Value::doubleValue(-3.4028235e38),
         [](const auto& v) { EXPECT_EQ(v.float_value(), std::numeric_limits<float>::lowest()); }},
        {"bool", Value::boolValue(true), [](const auto& v) { EXPECT_TRUE(v.bool_value()); }},
        {"string", Value::stringValue("abc"), [](const auto& v) { EXPECT_EQ(v.string_value(), "abc"); }},
    };
    auto presenter = create();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto before = bridge->sentCalls().size();
        eventBus->dispatch(UserPreferenceEditor::PreferenceChanged("count", c.value));
        const auto calls = bridge->methodsCalled();
        // No appearance event is dispatched in this test. The change alone causes the update, then
        // a full pass: the metadata and one reading for each of the three preferences.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
                  (std::vector<std::string>{"UpdateUserPreference", "ListUserPreferenceMetadata", "GetUserPreference",
                                            "GetUserPreference", "GetUserPreference"}));
        const auto sent = bridge->requestsOf<interop::UserPreference>("UpdateUserPreference").back();
        EXPECT_EQ(sent.id(), "count");
        c.check(sent.value());
    }

    bridge->fail("UpdateUserPreference", "Value must be between 1 and 100.");
    const auto before = bridge->sentCalls().size();
    eventBus->dispatch(UserPreferenceEditor::PreferenceChanged("count", Value::intValue(0)));
    EXPECT_EQ(bridge->sentCalls().size(), before + 1); // nothing is read again
    EXPECT_EQ(alertMessages, std::vector<std::string>{"Value must be between 1 and 100."});

    presenter.reset();
    eventBus->dispatch(UserPreferenceEditor::PreferenceChanged("count", Value::intValue(2)));
    eventBus->dispatch(UserPreferenceEditor::UserPreferenceAppeared{});
    // The same count as before the reset, so neither of the two events got through.
    EXPECT_EQ(bridge->sentCalls().size(), before + 1);
}

TEST_F(UserPreferenceEditorPresenterTest, ANumberTheMessageCannotHoldIsNeverSentAndTheStoredValueIsShownAgain)
{
    using Value = UserPreferenceEditor::PreferenceValue;
    auto presenter = create();
    eventBus->dispatch(UserPreferenceEditor::UserPreferenceAppeared{});
    ASSERT_EQ(viewModel->items->size(), 3u);
    // Cut to its low 32 bits, 4294967301 would be 5 and -4294967295 would be 1: values the core accepts. A double
    // beyond the float's range would round to infinity; the field reads what is beyond the double's as its largest.
    const std::pair<const char*, Value> cases[] = {
        {"4294967301", Value::intValue(4294967301LL)},
        {"-4294967295", Value::intValue(-4294967295LL)},
        {"2147483648", Value::intValue(2147483648LL)},
        {"-2147483649", Value::intValue(-2147483649LL)},
        {"1e39", Value::doubleValue(1e39)},
        {"-1e39", Value::doubleValue(-1e39)},
        {"largest double", Value::doubleValue(std::numeric_limits<double>::max())},
    };
    for (const auto& [name, typed] : cases)
    {
        SCOPED_TRACE(name);
        const auto before = bridge->sentCalls().size();
        int announcements = 0;
        auto counting = viewModel->objectWillChange.sink([&] { ++announcements; });
        eventBus->dispatch(UserPreferenceEditor::PreferenceChanged("count", typed));
        const auto calls = bridge->methodsCalled();
        // The update is missing from the sequence, but the pass that follows a successful change
        // still runs, and it brings the stored value back.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
                  (std::vector<std::string>{"ListUserPreferenceMetadata", "GetUserPreference", "GetUserPreference",
                                            "GetUserPreference"}));
        // The stored value is still 4, equal to the one already shown, yet the list is published
        // once more. That announcement is what lets an observer replace the typed number.
        EXPECT_EQ(announcements, 1);
        EXPECT_EQ(viewModel->items.get()[0]->currentValue, UserPreferenceEditor::PreferenceValue::intValue(4));
    }
    EXPECT_TRUE(bridge->requestsOf<interop::UserPreference>("UpdateUserPreference").empty());
    EXPECT_TRUE(alertMessages.empty());
}

TEST_F(UserPreferenceEditorPresenterTest, AValueMissingInTheCoreShowsThePreferencesDefault)
{
    interop::PreferenceValue none, four;
    four.set_int_value(4);
    // The stored value comes first and the default second. The default is used only when the
    // stored one has no field set; with neither set, the result is a string value.
    EXPECT_EQ(UserPreferenceEditorPresenter::toEditorValue(none, four),
              UserPreferenceEditor::PreferenceValue::intValue(4));
    EXPECT_EQ(UserPreferenceEditorPresenter::toEditorValue(none, none),
              UserPreferenceEditor::PreferenceValue::stringValue(""));
}

} // namespace
} // namespace kelvora::ui
