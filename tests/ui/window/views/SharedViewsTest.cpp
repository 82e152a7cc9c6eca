/*
 * Builds the shared views, mostly inside a Stage that owns them and sets their size and colour
 * scheme, then checks texts, colours, geometry, callbacks and published events. A staged view is
 * moved into its Stage, so a test takes a raw pointer first and reads the view through it while
 * the stage lives. Input comes from simulated clicks and drags or from direct calls. A model
 * change shows either through refreshNow, at once, or through the message loop, which test::settle
 * must run before the checks. The rack list tests share ListFixture, which joins a bus, an event
 * log, a model and a list.
 */
#include "tests/ui/window/views/ViewTestSupport.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/window/shared/QoSharedImage.h"
#include "ui/window/shared/views/BypassToggleView.h"
#include "ui/window/shared/views/IconButton.h"
#include "ui/window/shared/views/NotFoundPage.h"
#include "ui/window/shared/views/PluginSelector.h"
#include "ui/window/shared/views/RackHeaderView.h"
#include "ui/window/shared/views/RackPluginListView.h"
#include "ui/window/shared/views/TextWithColorBox.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace kelvora::ui
{
namespace
{

using test::clickAt;
using test::clickOn;
using test::EventLog;
using test::Scheme;
using test::Stage;

TEST(BypassToggleViewTest, LabelColourAndSizeFollowTheStateAndAClickInsideTheOutlineToggles)
{
    for (bool bypassed : {false, true})
    {
        // Declared before the stage, so the counter outlives the view whose callback refers to it.
        int toggles = 0;
        auto toggle = std::make_unique<BypassToggleView>(bypassed, [&] { ++toggles; });
        // Taken before the move below; the stage keeps the view at the same address, so the
        // pointer holds until the stage goes.
        auto* view = toggle.get();
        Stage stage(Scheme::light, std::move(toggle), false);
        stage.setBounds(0, 0, 200, 100);
        // This has to follow the stage's setBounds, because Stage::resized stretches its view over
        // the whole 200 by 100 area and would undo the ideal size.
        view->setBounds(0, 0, view->idealSize().x, view->idealSize().y);
        EXPECT_EQ(view->label(), bypassed ? "Bypassed" : "Processing");
        EXPECT_EQ(view->stateColor(), bypassed ? Color::fromHex("FF3B30") : Color::black().opacity(0.5));
        // Both labels are narrower than 65 points: the outline is 81 wide.
        EXPECT_EQ(view->getWidth(), 81);
        // The height follows the caption font plus 16 points, the same 16 that turns the 65-point
        // label width into 81.
        EXPECT_EQ(view->getHeight(), juce::roundToInt(std::ceil(kitFont(TextStyle::caption).getHeight() + 16)));

        // Inside the outline, away from the text.
        clickAt(*view, {3, 3});
        EXPECT_EQ(toggles, 1);
        // A click runs the callback and nothing else: the label still shows the state given at
        // construction, since this test's callback counts and changes no state.
        EXPECT_EQ(view->label(), bypassed ? "Bypassed" : "Processing") << "the owner changes the state";
    }
}

TEST(IconButtonTest, LabelSquaresAndCentredImagesBySize)
{
    struct Case
    {
        IconButtonSize size;
        // Whole pixels, as component bounds are integers; the exact side can have a fraction.
        int side;
        float image;
    };
    // The larger square goes with the smaller image: small is 54 wide with a 14.4 image, medium 36
    // wide with a 24 one. Swapping the sides to suit the names would break the expectation.
    for (const auto& c : {Case{IconButtonSize::medium, 36, 24.0f}, Case{IconButtonSize::small, 54, 14.4f}})
    {
        int presses = 0;
        IconButton button("plus.circle.fill", c.size, [&] { ++presses; });
        EXPECT_EQ(button.getWidth(), c.side);
        EXPECT_EQ(button.getHeight(), c.side);
        EXPECT_FLOAT_EQ(button.imageBounds().getWidth(), c.image);
        // Compared as floats, since halves and fractions matter: a 54-pixel square has its centre
        // at 27, so a 14.4 image has to start at 19.8.
        EXPECT_EQ(button.imageBounds().getCentre(), button.getLocalBounds().toFloat().getCentre());
        EXPECT_EQ(button.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
        // Calls the handler directly, so neither hit testing nor the message loop takes part and
        // no settle is needed.
        button.onClick();
        EXPECT_EQ(presses, 1);
    }
    // The unrounded side behind the 54 above: 54.4 becomes 54 once it is stored as component
    // bounds.
    EXPECT_FLOAT_EQ(labelSide(IconButtonSize::small), 54.4f);
    // An unknown symbol name fails at construction, so a misspelt icon shows up at once and not as
    // an empty button.
    EXPECT_THROW(IconButton("no.such.symbol", IconButtonSize::small, {}), std::logic_error);
}

TEST(TextWithColorBoxTest, TheSquareKeepsFifteenPointsWhateverTheText)
{
    TextWithColorBox empty("", Color::fromHex("2E86DE"), false);
    empty.setBounds(0, 0, 100, 20);
    EXPECT_EQ(empty.boxBounds().getWidth(), 15.0f);
    EXPECT_EQ(empty.boxBounds().getHeight(), 15.0f);

    TextWithColorBox longText("A track name far too long for the little room it is given", Color::fromHex("DB5C5C"),
                              true);
    longText.setBounds(0, 0, 80, 20);
    EXPECT_EQ(longText.boxBounds().getWidth(), 15.0f);
    EXPECT_TRUE(longText.isUnderlined());
    // The text starts after the 15-point square and a 10-point gap, at 25, and gets the rest of
    // the 80 points, which is 55. The square does not shrink to make room for a long text.
    EXPECT_EQ(longText.textView().getBounds().getX(), 25);
    EXPECT_EQ(longText.textView().getWidth(), 55);

    // The square's fill, away from the text.
    const auto image = kelvora::test::renderComponent(empty, 100, 20);
    // The point (7, 10) is the middle of a 15-point square centred in a height of 20. The
    // component with the empty text is used, so no glyph can cover it.
    EXPECT_TRUE(kelvora::test::pixelsMatch(image, {{7, 10, juce::Colour(0xff2e86de)}}));
}

TEST(NotFoundPageTest, TextsAndPictureByTargetAndScheme)
{
    struct Case
    {
        NotFoundPage::Target target;
        Scheme scheme;
        const char* title;
        // One entry for each instruction line, in the order shown from the top.
        juce::StringArray lines;
        const char* picture;
    };
    // The picture name gains its suffix from the dark scheme, while the device texts are the same
    // in both schemes.
    const Case cases[]{
        {NotFoundPage::Target::device,
         Scheme::light,
         "Device Not Found",
         {"Connect your iOS device with a USB cable", "Launch the Tamo app on your iOS device"},
         "rack_not_found"},
        {NotFoundPage::Target::device,
         Scheme::dark,
         "Device Not Found",
         {"Connect your iOS device with a USB cable", "Launch the Tamo app on your iOS device"},
         "rack_not_found_dark"},
        {NotFoundPage::Target::rack,
         Scheme::light,
         "No Racks Found",
         {"Connect your Mac with a USB cable", "Insert the Vandrel plugin into your DAW",
          "In the plugin window, choose this device"},
         "rack_not_found"},
    };
    for (const auto& c : cases)
    {
        // The null second argument leaves out the menu, which is why the bar has no right-hand
        // view below. The loader is passed in, and qoSharedImage throws for a name it does not
        // know, so a wrong picture name cannot go by unnoticed.
        auto page = std::make_unique<NotFoundPage>(
            c.target, nullptr, [](const juce::String& n) { return qoSharedImage(n.toStdString()); });
        auto* view = page.get();
        Stage stage(c.scheme, std::move(page));
        stage.setBounds(0, 0, 300, 400); // narrow: the picture keeps its width
        EXPECT_EQ(view->titleView().getText(), c.title);
        // Stops the test on a mismatch, because the loop below indexes the views by the number of
        // expected lines.
        ASSERT_EQ(view->instructionViews().size(), static_cast<std::size_t>(c.lines.size()));
        for (int i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(view->instructionViews()[static_cast<std::size_t>(i)]->getText(), c.lines[i]);
        EXPECT_EQ(view->pictureName(), c.picture);
        EXPECT_FLOAT_EQ(view->pictureBounds().getWidth(), 160.0f);
        // The height keeps the picture's 462 by 334 proportions: 160 * 334 / 462 is about 115.67.
        // The tolerance allows for float rounding.
        EXPECT_NEAR(view->pictureBounds().getHeight(), 160.0f * 334 / 462, 0.01);
        // No menu: nothing in the bar.
        EXPECT_EQ(view->navigationBar().right(), nullptr);
    }
}

TEST(QoSharedImageTest, BothPicturesDecodeAtTheirSizeAndOtherNamesAreAnError)
{
    for (const char* name : {"rack_not_found", "rack_not_found_dark"})
    {
        const auto image = qoSharedImage(name);
        EXPECT_EQ(image.getWidth(), 462) << name;
        EXPECT_EQ(image.getHeight(), 334) << name;
        // Only the rounded corners are transparent.
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << name;
        // The point (231, 167) is the centre of the 462 by 334 picture.
        EXPECT_EQ(image.getPixelAt(231, 167).getAlpha(), 255) << name;
    }
    // Differs from a valid name in its capital R alone, so the lookup has to respect case.
    EXPECT_THROW(qoSharedImage("Rack_not_found"), std::logic_error);
}

TEST(RackHeaderViewTest, EmptyModelShowsNoActiveRackAndNoDeviceColumn)
{
    auto model = std::make_shared<RackHeaderViewModel>();
    auto header = std::make_unique<RackHeaderView>(model, nullptr, nullptr, nullptr);
    auto* view = header.get();
    Stage stage(Scheme::light, std::move(header));
    stage.setBounds(0, 0, 620, 80);
    EXPECT_EQ(view->rackColumn().caption().getText(), "Rack");
    EXPECT_EQ(view->trackColumn().caption().getText(), "Track");
    EXPECT_EQ(view->rackValue().text(), "(No Active Rack)");
    EXPECT_EQ(view->trackValue().text(), "(No Active Rack)");
    // Refreshed in the stage, the box takes the scheme's secondary colour.
    model->activeRack = std::nullopt;
    // Rebuilds the shown values straight away, without waiting for the message loop.
    view->refreshNow();
    EXPECT_EQ(view->rackValue().color(), Color::black().opacity(0.5));
    EXPECT_FALSE(view->rackValue().isUnderlined());
    // The absence of a device is a null column, not an empty one, so callers must test the pointer
    // before using it.
    EXPECT_EQ(view->deviceColumn(), nullptr);
}

TEST(RackHeaderViewTest, DeviceColumnOnlyWhileConnectedToAndItsTapRunsTheAction)
{
    // The rack's name and colour come first, then the track's name and colour.
    auto model = std::make_shared<RackHeaderViewModel>(
        RackHeaderViewModel::ActiveRack{"Drum Bus", Color::fromHex("2E86DE"), "Drums", Color::fromHex("DB5C5C")},
        RackHeaderViewModel::Device{"Studio iPad", RackHeaderViewModel::DeviceLabel::connectedTo, "ipad"});
    int deviceTaps = 0;
    auto header = std::make_unique<RackHeaderView>(
        model, nullptr, [&] { ++deviceTaps; }, nullptr);
    auto* view = header.get();
    Stage stage(Scheme::dark, std::move(header));
    stage.setBounds(0, 0, 620, 80);

    EXPECT_EQ(view->rackValue().text(), "Drum Bus");
    EXPECT_EQ(view->trackValue().text(), "Drums");
    ASSERT_NE(view->deviceColumn(), nullptr);
    EXPECT_EQ(view->deviceColumn()->caption().getText(), "Connected To");
    // Casting to a reference throws std::bad_cast when the value view is of another type, so the
    // test fails here and does not go on with a bad view.
    auto& device = dynamic_cast<DeviceValueView&>(view->deviceColumn()->value());
    EXPECT_EQ(device.nameView().getText(), "Studio iPad");
    EXPECT_EQ(device.systemName(), juce::String("ipad"));
    // Anywhere in the column, its padding included.
    clickAt(stage, view->deviceColumn()->getBounds().getTopLeft() + juce::Point<int>(2, 2));
    EXPECT_EQ(deviceTaps, 1);
    // No rack-name action: the rack column does nothing.
    clickOn(stage, view->rackColumn());
    // The count is still 1 from the earlier tap, which shows that the rack column does not pass
    // its click on to the device action.
    EXPECT_EQ(deviceTaps, 1);

    // The name and icon stay the same and the label kind alone changes, so the column's
    // disappearance below can come from nothing else.
    model->device = RackHeaderViewModel::Device{"Studio iPad", RackHeaderViewModel::DeviceLabel::thisDevice, "ipad"};
    view->refreshNow();
    EXPECT_EQ(view->deviceColumn(), nullptr);
}

// A rack list in a light stage, wired to a bus whose list events are logged. The list is a
// borrowed pointer into the stage, so a test must not use it after the fixture is gone.
struct ListFixture
{
    // The list is created without a size and laid out by the last call, so every test using the
    // fixture also covers that order. Pass plusTaps to count presses of the add button; it has to
    // outlive the fixture.
    explicit ListFixture(int plugins, int width, int* plusTaps = nullptr, int height = 500)
    {
        auto rows = items(plugins);
        model = std::make_shared<RackPluginList::ViewModel>(rows);
        // Observers are in place before the view exists, so nothing it publishes is missed. The
        // log holds these four types alone, and its size says nothing about other events on the
        // bus.
        log.record<RackPluginList::PluginTapped>()
            .record<RackPluginList::PluginBypass>()
            .record<RackPluginList::DeletePluginTapped>()
            .record<RackPluginList::RackPluginMoved>();
        auto made = std::make_unique<RackPluginList::View>(
            model, bus,
            [plusTaps]
            {
                // Most tests leave the counter out, and the button must still be harmless to
                // press.
                if (plusTaps != nullptr)
                    ++*plusTaps;
            },
            nullptr);
        // Has to come before the move into the stage, which empties the unique_ptr.
        list = made.get();
        stage = std::make_unique<Stage>(Scheme::light, std::move(made));
        stage->setBounds(0, 0, width, height);
    }

    // Up to three named rows, then numbered ones.
    static std::vector<RackPluginListItem> items(int count)
    {
        // The two flags are bypassed, then highlighted: Delay is the bypassed row and Compressor
        // the highlighted one. Later tests rely on these positions.
        std::vector<RackPluginListItem> rows{
            {{"a"}, "Reverb", false, false}, {{"b"}, "Delay", true, false}, {{"c"}, "Compressor", false, true}};
        for (int i = 3; i < count; ++i)
            rows.push_back({{"p" + std::to_string(i)}, "Plugin " + std::to_string(i), false, false});
        // Cuts the three named rows down for small counts: 0 leaves none and 1 leaves Reverb. For
        // 3 or more it changes nothing, as the loop has already filled up to the count, so 10
        // gives the three named rows and p3 to p9.
        rows.resize(static_cast<std::size_t>(count));
        return rows;
    }

    // A part's bounds in the stage.
    juce::Rectangle<int> boundsOf(juce::Component& part) const
    {
        // Rows, toggles and handles have different parents, so their own bounds cannot be
        // compared; stage coordinates can.
        return stage->getLocalArea(&part, part.getLocalBounds());
    }

    // Member order matters. The log is initialised from the bus, so the bus comes first; the stage
    // comes last and is destroyed first, taking the view down while its model and bus still exist.
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    EventLog log{bus};
    std::shared_ptr<RackPluginList::ViewModel> model;
    // Not owned: the stage holds the view.
    RackPluginList::View* list = nullptr;
    std::unique_ptr<Stage> stage;
};

TEST(RackPluginListTest, EmptyListShowsTheMessageAndTheAddButtonWhichPublishesNothing)
{
    int plusTaps = 0;
    ListFixture f(0, 620, &plusTaps);
    EXPECT_EQ(f.list->rowCount(), 0);
    ASSERT_NE(f.list->emptyLine(), nullptr);
    EXPECT_EQ(f.list->emptyLine()->getText(), "No Plugins Loaded");
    EXPECT_EQ(f.list->emptyLine()->textColour(), Color::black().opacity(0.5));
    // With whole pixels this means the button starts at or below the line's bottom edge, without
    // overlap.
    EXPECT_GT(f.list->addButton().getY(), f.list->emptyLine()->getBottom() - 1);
    EXPECT_EQ(f.list->addButton().systemName, "plus.circle.fill");
    clickOn(*f.stage, f.list->addButton());
    EXPECT_EQ(plusTaps, 1);
    // The press reaches the owner through the callback alone; no list event goes over the bus.
    EXPECT_EQ(f.log.size(), 0u);
}

TEST(RackPluginListTest, RowKindAndBorderSwitchAt600Points)
{
    struct Case
    {
        int width;
        bool compact;
    };
    // The limit itself belongs to the full rows: 600 is full and 599 compact. The other two widths
    // lie well away from it.
    for (const auto& c : {Case{600, false}, Case{599, true}, Case{1000, false}, Case{480, true}})
    {
        ListFixture f(3, c.width);
        ASSERT_EQ(f.list->rowCount(), 3);
        for (int i = 0; i < 3; ++i)
        {
            auto& row = f.list->row(i);
            EXPECT_EQ(row.compact, c.compact) << c.width;
            // A row holds one kind of content at a time, so full() is null exactly when the row is
            // compact.
            EXPECT_EQ(row.full() == nullptr, c.compact);
            EXPECT_EQ(row.borderColor(), c.compact ? Color::black().opacity(0.5) : Color::clear());
        }
        EXPECT_EQ(f.list->emptyLine(), nullptr);
    }
    // Resizing across 600 switches every row at once, data and order kept.
    ListFixture f(3, 700);
    // Setting the size lays the list out within the call, so no settle is needed. The rows are
    // looked up again afterwards, since the switch may replace them.
    f.stage->setSize(590, 500);
    ASSERT_EQ(f.list->rowCount(), 3);
    EXPECT_TRUE(f.list->row(0).compact);
    EXPECT_EQ(f.list->row(2).compactRow()->item.name, "Compressor");
}

// A list is built at no width (compact rows, taller than the list, so a bar) and then made wide (full rows that
// fit): the rows take the whole width once the bar has gone, so toggles, handles and the add button sit where
// they sit in a list that never had a bar. The same holds when a long list shrinks.
TEST(RackPluginListTest, RowsTakeTheWholeWidthWhenTheBarGoesWhateverTheOrderOfLayout)
{
    // Both lists are 320 high, and the single-row one serves as the reference for where parts
    // belong without a bar.
    ListFixture three(3, 620, nullptr, 320), one(1, 620, nullptr, 320);
    // The ASSERT in here leaves the lambda and not the test, so a wrong row count is reported and
    // the test goes on. The text tells the two calls apart in a failure.
    const auto expectLikeOne = [&](const char* when)
    {
        ASSERT_EQ(three.list->rowCount(), 3) << when;
        EXPECT_FALSE(three.list->viewport().getVerticalScrollBar().isVisible()) << when;
        auto& reference = *one.list->row(0).full();
        for (int i = 0; i < 3; ++i)
        {
            auto& row = *three.list->row(i).full();
            EXPECT_EQ(three.list->row(i).getWidth(), 620) << when << ", row " << i;
            EXPECT_EQ(three.boundsOf(row.toggle()).getX(), one.boundsOf(reference.toggle()).getX()) << when;
            EXPECT_EQ(three.boundsOf(row.handle()).getX(), one.boundsOf(reference.handle()).getX()) << when;
        }
        // The middle of 620; a row area still narrowed for the bar would move it to the left.
        EXPECT_EQ(three.boundsOf(three.list->addButton()).getCentreX(), 310) << when;
    };
    expectLikeOne("built before its size");

    // Ten rows need the bar, and the rows make room for it; back to three, they take its place again.
    three.model->plugins = ListFixture::items(10);
    // The assignment to the model schedules a refresh, and the rows stay as they were until the
    // message loop runs.
    test::settle();
    ASSERT_EQ(three.list->rowCount(), 10);
    ASSERT_TRUE(three.list->viewport().getVerticalScrollBar().isVisible());
    EXPECT_EQ(three.list->row(0).getWidth(), 620 - ScrollView::barThickness);
    // The rows end where the bar begins, with neither a gap nor an overlap.
    EXPECT_EQ(three.list->row(0).getRight(), three.list->viewport().getVerticalScrollBar().getX());
    three.model->plugins = ListFixture::items(3);
    test::settle();
    expectLikeOne("after a longer list");
}

TEST(RackPluginListTest, TapsAndTogglesPublishForTheirRowAndChangeNothingShown)
{
    for (int width : {620, 500})
    {
        ListFixture f(3, width);
        auto& row = f.list->row(1);
        // The two kinds of row have different types for the name part, so both sides are cast to
        // the common base to give the conditional one type. The width test repeats the list's own
        // limit of 600.
        auto& name = width >= 600 ? static_cast<juce::Component&>(row.full()->nameArea())
                                  : static_cast<juce::Component&>(row.compactRow()->name());
        clickAt(*f.stage, f.stage->getLocalArea(&name, name.getLocalBounds()).getTopLeft() + juce::Point<int>(2, 2));
        auto& toggle = width >= 600 ? row.full()->toggle() : row.compactRow()->toggle();
        clickOn(*f.stage, toggle);

        const auto taps = f.log.all<RackPluginList::PluginTapped>();
        ASSERT_EQ(taps.size(), 1u) << width;
        EXPECT_EQ(taps[0].tapped.value, "b");
        const auto bypasses = f.log.all<RackPluginList::PluginBypass>();
        ASSERT_EQ(bypasses.size(), 1u);
        EXPECT_EQ(bypasses[0].instanceId.value, "b");
        EXPECT_FALSE(bypasses[0].bypass) << "row b is bypassed: the request is to process";
        // The toggle asks and does not act: it keeps showing the bypassed state because nobody
        // changes the model here.
        EXPECT_TRUE(toggle.isBypassed);

        // The handle publishes nothing.
        const auto before = f.log.size();
        auto& handle = width >= 600 ? row.full()->handle() : row.compactRow()->handle();
        clickOn(*f.stage, handle);
        EXPECT_EQ(f.log.size(), before);
    }
    // A highlighted name is cyan in both kinds.
    ListFixture wide(3, 620), narrow(3, 500);
    // Row 2 is the highlighted item of the fixture in both lists, and row 0 below is the plain one
    // for contrast.
    EXPECT_EQ(wide.list->row(2).full()->name().textColour(), Color::tamoCyan());
    EXPECT_EQ(narrow.list->row(2).compactRow()->name().textColour(), Color::tamoCyan());
    EXPECT_EQ(wide.list->row(0).full()->name().textColour(), Color::black());
}

TEST(RackPluginListTest, DraggingAndDeletingPublishPositions)
{
    ListFixture f(3, 620);
    struct Case
    {
        int from;
        int toRowCentreOf; // -1: below the last row
        // The place to insert before, counted with the dragged row still in the list, so it can
        // equal the row count. Empty when the drop would change nothing.
        std::optional<std::int64_t> to;
    };
    const auto centre = [&](int i) { return f.list->row(i).getBounds().getCentreY(); };
    // Dropping row 0 below the last gives 3, and so does row 1 dropped past the centre of row 2.
    // Row 2 dropped above the centre of row 0 gives 0. Row 0 dropped at its own place gives no
    // move.
    for (const auto& c : {Case{0, -1, 3}, Case{2, 0, 0}, Case{0, 0, std::nullopt}, Case{1, 2, 3}})
    {
        // Aims 5 pixels beyond the target's centre in the direction of the drag: centre - 5 going
        // up, centre - 5 + 10 going down. The centre is where the insert position changes, so the
        // exact middle is avoided.
        const int y = c.toRowCentreOf < 0 ? f.list->row(2).getBottom() + 5
                                          : centre(c.toRowCentreOf) - 5 + (c.toRowCentreOf > c.from ? 10 : 0);
        const auto move = f.list->moveFor(c.from, y);
        ASSERT_EQ(move.has_value(), c.to.has_value()) << c.from << " to y " << y;
        if (move)
        {
            EXPECT_EQ(move->from, IndexSet{static_cast<std::size_t>(c.from)});
            EXPECT_EQ(move->to, *c.to);
        }
    }
    // A real drag of the first row by its handle to below the last.
    auto& handle = f.list->row(0).full()->handle();
    const auto start = f.stage->getLocalArea(&handle, handle.getLocalBounds()).getCentre();
    test::dragOn(*f.stage, start,
                 {start.x, f.stage->getLocalArea(&f.list->row(2), f.list->row(2).getLocalBounds()).getBottom() + 4});
    const auto moves = f.log.all<RackPluginList::RackPluginMoved>();
    // One event, from the drag alone: the moveFor calls above work out a move and publish nothing.
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].from, IndexSet{0});
    EXPECT_EQ(moves[0].to, 3);

    // The Delete key on a row publishes its position; the row stays.
    EXPECT_TRUE(f.list->row(1).keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    const auto deletes = f.log.all<RackPluginList::DeletePluginTapped>();
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].index, 1);
    // Deleting is a request as well; the row goes only when the model changes.
    EXPECT_EQ(f.list->rowCount(), 3);
    // Given as 2 and 0 but published as 0 and then 2. A handler that removes rows one by one must
    // allow for the shift this ascending order causes.
    f.list->deleteRows({2, 0});
    const auto all = f.log.all<RackPluginList::DeletePluginTapped>();
    // One from the Delete key and two from deleteRows.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].index, 0);
    EXPECT_EQ(all[2].index, 2);
}

TEST(PluginSelectorTest, FilterByNameOrMakerIgnoringCase)
{
    const std::vector<PluginListItem> plugins{{"Reverb Deluxe", 1, 2, 3, "Acme Audio", "s", "1-2-3"},
                                              {"tape", 1, 2, 4, "OldTape", "s", "1-2-4"},
                                              {"Gate", 2, 1, 9, "Lab Nine", "s", "2-1-9"}};
    struct Case
    {
        const char* text;
        std::vector<std::string> names;
    };
    // The filter looks for the text anywhere in the name or the maker and does not trim it. A
    // single space therefore finds "Reverb Deluxe" by its name and "Gate" through "Lab Nine", but
    // not "tape" by "OldTape". Empty text keeps the whole list.
    const Case cases[]{{"", {"Reverb Deluxe", "tape", "Gate"}},
                       {"acme", {"Reverb Deluxe"}},
                       {"TAPE", {"tape"}},
                       {" ", {"Reverb Deluxe", "Gate"}},
                       {"nothing", {}}};
    for (const auto& c : cases)
    {
        std::vector<std::string> names;
        for (const auto& item : PluginSelector::filter(plugins, c.text))
            names.push_back(item.name);
        // Compares order too: the matches stay in the order of the input.
        EXPECT_EQ(names, c.names) << "'" << c.text << "'";
    }
    EXPECT_TRUE(PluginSelector::filter({}, "x").empty());
}

// The search field is in the rounded-border style: its corner pixels show what lies behind it, its inside
// the field's fill, in both schemes.
TEST(PluginSelectorTest, TheSearchFieldHasRoundedCorners)
{
    const juce::Colour behind(0xff808080);
    for (auto scheme : {Scheme::light, Scheme::dark})
    {
        // A local class cannot use the enclosing function's variable behind, so the grey is
        // written out again in paint; the two values must stay equal.
        struct Backdrop : juce::Component
        {
            void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff808080)); }
        } backdrop;
        setColorScheme(backdrop, test::colorSchemeOf(scheme));
        juce::String text;
        // The bar reads and writes the text through these two functions, and text is declared
        // first so that it outlives them.
        SearchBar bar([&] { return text; }, [&](const juce::String& t) { text = t; });
        backdrop.addAndMakeVisible(bar);
        backdrop.setBounds(0, 0, 300, 40);
        bar.setBounds(10, 5, 280, bar.idealHeight());
        // A scale of 1.0 makes one image pixel equal one component unit, so the field's bounds can
        // be used directly as pixel positions.
        const auto image = backdrop.createComponentSnapshot(backdrop.getLocalBounds(), true, 1.0f);
        const auto f = backdrop.getLocalArea(&bar.field(), bar.field().getLocalBounds());
        const auto fill = bar.field().fillColour();
        // A translucent fill would mix with the grey behind it and the inner pixels would no
        // longer equal the fill.
        EXPECT_TRUE(fill.isOpaque());
        // The right and bottom edges lie just outside the field, so its last pixel is at -1, and
        // -4 mirrors the +3 on the left.
        EXPECT_TRUE(kelvora::test::pixelsMatch(image, {{f.getX(), f.getY(), behind},
                                                       {f.getRight() - 1, f.getY(), behind},
                                                       {f.getX(), f.getBottom() - 1, behind},
                                                       {f.getRight() - 1, f.getBottom() - 1, behind},
                                                       {f.getX() + 3, f.getCentreY(), fill},
                                                       {f.getCentreX(), f.getY() + 3, fill},
                                                       {f.getRight() - 4, f.getCentreY(), fill}}))
            << (scheme == Scheme::light ? "light" : "dark");
    }
}

TEST(SelectPluginViewTest, PickPublishesThenClosesCancelOnlyClosesAndEachShowingAppearsOnce)
{
    auto bus = std::make_shared<EventBus>();
    EventLog log(bus);
    // Registered before the first sheet is staged, so its appearance is counted.
    log.record<SelectPluginView::PluginTapped>().record<SelectPluginView::ViewAppeared>();
    auto model = std::make_shared<SelectPluginViewModel>(std::vector<PluginListItem>{
        {"Reverb", 1, 2, 3, "Acme", "server-1", "1-2-3"}, {"Delay", 4, 5, 6, "Acme", "server-1", "4-5-6"}});
    int closes = 0;
    // Both rounds share the model, bus, log and counter, so the numbers below are running totals.
    // The sheet is destroyed at the end of a round and a new one is made for the next.
    for (int showing = 1; showing <= 2; ++showing)
    {
        auto sheet = std::make_unique<SelectPluginView::View>(model, bus, [&] { ++closes; });
        auto* view = sheet.get();
        Stage stage(Scheme::light, std::move(sheet));
        stage.setBounds(0, 0, 500, 300);
        EXPECT_EQ(log.all<SelectPluginView::ViewAppeared>().size(), static_cast<std::size_t>(showing));
        if (showing == 1)
        {
            auto& selector = view->selector();
            ASSERT_EQ(selector.rowCount(), 2);
            // The blank middle of the second row picks it.
            clickOn(stage, selector.row(1));
            const auto picks = log.all<SelectPluginView::PluginTapped>();
            ASSERT_EQ(picks.size(), 1u);
            EXPECT_EQ(picks[0].type, 4u);
            EXPECT_EQ(picks[0].subType, 5u);
            EXPECT_EQ(picks[0].manufacturer, 6u);
            EXPECT_EQ(picks[0].serverId, "server-1");
            // The callback only counts, so the sheet stays open after the pick and the search can
            // be tested on it.
            EXPECT_EQ(closes, 1);

            // The search field and its clear button.
            EXPECT_EQ(selector.searchBar().clearButton(), nullptr);
            // "del" is part of "Delay" but not of "Reverb" or the maker "Acme", so one row is
            // left.
            selector.searchBar().field().setText("del", true);
            test::settle();
            EXPECT_EQ(selector.rowCount(), 1);
            // The clear button exists only while the field has text, hence the guard before it is
            // used.
            ASSERT_NE(selector.searchBar().clearButton(), nullptr);
            selector.searchBar().clearButton()->onClick();
            test::settle();
            EXPECT_EQ(selector.rowCount(), 2);
            EXPECT_EQ(selector.searchBar().clearButton(), nullptr);

            // A change of the offered plug-ins shows at once.
            model->plugins = std::vector<PluginListItem>{{"Only", 1, 1, 1, "Acme", "server-1", "1-1-1"}};
            view->refreshNow();
            // The selector shows the new list with the sheet still open, and the refresh needs no
            // settle.
            EXPECT_EQ(selector.rowCount(), 1);
        }
        else
        {
            view->selector().cancelButton().onClick();
            // One close from the pick in the first round and one from this Cancel.
            EXPECT_EQ(closes, 2);
            EXPECT_EQ(log.all<SelectPluginView::PluginTapped>().size(), 1u) << "Cancel publishes nothing";
        }
    }
}

} // namespace
} // namespace kelvora::ui
