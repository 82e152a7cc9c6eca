/*
 * Drives the kit's controls as live components and checks them through their accessors, their
 * bounds or the pixels of a snapshot. Mouse and key input is handed straight to the handlers, so
 * no window on the desktop and no real focus is needed. Button clicks and Return in a text field
 * arrive through the message loop, so those tests pump messages until the state changes and look
 * only then. Each test builds its own components; the small helpers in front of the tests make
 * content, events and a record of commits.
 */
#include "tests/support/ComponentSnapshot.h"
#include "tests/support/MessagePump.h"
#include "ui/kit/controls/Containers.h"
#include "ui/kit/controls/Links.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/controls/TextEditable.h"
#include "ui/kit/style/TamoTheme.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora::ui
{
namespace
{

using test::PixelAt;
using test::pixelsMatch;

// A plain component paints nothing, so in a snapshot any colour seen inside a container comes from
// the container itself.
std::unique_ptr<juce::Component> box(int w, int h)
{
    auto c = std::make_unique<juce::Component>();
    c->setSize(w, h);
    return c;
}

// Builds the event at the centre of the target, in the target's own coordinates. It is only a
// value: the test passes it to mouseUp itself, with no mouseDown before it.
juce::MouseEvent click(juce::Component& target, int clicks = 1, juce::ModifierKeys mods = {})
{
    const auto p = target.getLocalBounds().getCentre().toFloat();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                            juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), clicks, false);
}

TEST(NavBar, CentreStaysCentredWhateverTheSides)
{
    struct Case
    {
        // A side width of 0 stands for a side that is not there, passed to the bar as nullptr.
        int leftWidth, rightWidth, centreWidth;
    };
    // The last centre, 500 wide, is wider than the 400-point bar and must still have its middle at
    // x = 200.
    for (const auto& c : {Case{120, 30, 80}, Case{0, 200, 60}, Case{10, 10, 500}})
    {
        CustomNavBar bar(c.leftWidth ? box(c.leftWidth, 20) : nullptr, box(c.centreWidth, 30),
                         c.rightWidth ? box(c.rightWidth, 24) : nullptr);
        // The height comes from the tallest part: here the centre's 30, against 20 on the left and
        // 24 on the right.
        bar.setBounds(0, 0, 400, bar.idealHeight());
        EXPECT_EQ(bar.getHeight(), 30);
        EXPECT_EQ(bar.center()->getBounds().getCentreX(), 200) << c.leftWidth << "/" << c.rightWidth;
        if (bar.left() != nullptr)
        {
            // Sides sit against the bar's ends at their own size and are centred vertically: (30 -
            // 20) / 2 = 5 for the left one, (30 - 24) / 2 = 3 for the right one.
            EXPECT_EQ(bar.left()->getBounds(), juce::Rectangle<int>(0, 5, c.leftWidth, 20));
        }
        if (bar.right() != nullptr)
        {
            EXPECT_EQ(bar.right()->getBounds(), juce::Rectangle<int>(400 - c.rightWidth, 3, c.rightWidth, 24));
        }
    }
}

TEST(EllipsisMenu, OpensOnClickAndClosesThroughItsBinding)
{
    // The pop-over is expected as a child of this window, beside the menu and not inside it, so
    // the menu has to be added here before the first click.
    juce::Component window;
    window.setBounds(0, 0, 400, 300);
    // Keeps the binding beyond the builder's return, so that the test can close the menu later
    // just as the content would. It is empty until the first click, because the builder does not
    // run before the menu opens.
    std::optional<Binding<bool>> given;
    int builds = 0;
    EllipsesIconMenu menu(18.0f,
                          [&](Binding<bool> isPresented)
                          {
                              ++builds;
                              given = isPresented;
                              return box(120, 60);
                          });
    window.addAndMakeVisible(menu);
    menu.setTopLeftPosition(350, 10);
    EXPECT_EQ(menu.getBounds().getWidth(), 18);
    EXPECT_FALSE(menu.isMenuShown());
    EXPECT_EQ(menu.popover(), nullptr);

    menu.mouseUp(click(menu));
    ASSERT_TRUE(menu.isMenuShown());
    ASSERT_NE(menu.popover(), nullptr);
    EXPECT_EQ(menu.popover()->getParentComponent(), &window);
    ASSERT_TRUE(given.has_value());
    EXPECT_TRUE(given->get());

    // A second click does not toggle it closed.
    menu.mouseUp(click(menu));
    EXPECT_TRUE(menu.isMenuShown());
    // The builder runs once for each opening: the ignored click leaves the count at 1, and the
    // reopening further down makes it 2.
    EXPECT_EQ(builds, 1);

    // The content closes it.
    given->set(false);
    EXPECT_FALSE(menu.isMenuShown());
    EXPECT_EQ(menu.popover(), nullptr);

    // A click outside dismisses the pop-over, which sets the binding false.
    menu.mouseUp(click(menu));
    ASSERT_NE(menu.popover(), nullptr);
    // JUCE calls this on a modal component when input goes to another one. Calling it directly
    // stands in for the outside click, and the menu may close a little later, hence the wait.
    menu.popover()->inputAttemptWhenModal();
    EXPECT_TRUE(test::pumpUntil([&] { return !menu.isMenuShown(); }));
    EXPECT_EQ(menu.popover(), nullptr);
    EXPECT_EQ(builds, 2);
}

TEST(MenuStyle, OutlineSixPointsAroundTheLabel)
{
    CustomMenuStyle style(Color::tamoOrangeLight());
    auto menu = style.makeBody({"Choice", {}});
    // At a scale of 1 a point is a pixel, so the outline can be probed in row 0 and in the last
    // row.
    const auto pixels = menu->createComponentSnapshot(menu->getLocalBounds(), true, 1.0f);
    const int midX = menu->getWidth() / 2;
    EXPECT_TRUE(pixelsMatch(pixels,
                            {{midX, 0, Color::tamoOrangeLight().toJuce()},
                             {midX, menu->getHeight() - 1, Color::tamoOrangeLight().toJuce()}},
                            40));
    // A clear pixel two rows in shows that the shape is stroked and not filled, and that the
    // stroke ends before this row.
    EXPECT_EQ(pixels.getPixelAt(midX, 2).getAlpha(), 0);
    // Corners are rounded: the very corner stays clear.
    EXPECT_EQ(pixels.getPixelAt(0, 0).getAlpha(), 0);
}

// Records the reported texts in order. The function it gives out points back to this object, so
// the object must stay where it is and outlive the view that holds the function.
struct Commits
{
    std::vector<juce::String> texts;
    TextEditable::CommitFunction function()
    {
        return [this](const juce::String& t) { texts.push_back(t); };
    }
};

// Replaces the whole text and does not append. The second argument asks the field to send its
// change message, so that the text counts as an edit and not as a silent replacement.
void typeInto(TextEditable& view, const juce::String& text)
{
    view.field().setText(text, true);
}

// Goes straight to the field's key handler, which works without keyboard focus. The effect is not
// there yet on return: callers have to pump messages before they check it.
void pressReturn(TextEditable& view)
{
    view.field().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
}

// Runs each case as a script on a fresh view. The mode and the field's visibility are checked
// after every action, so a failure shows at the step that caused it; the reports and the final
// value are compared once at the end.
TEST(TextEditableTest, EditStateMachine)
{
    enum class Step
    {
        click,
        commandClick,
        type,
        pressReturn,
        ownerValue,
        loseFocus
    };
    struct Action
    {
        // The text to type or the owner's new value; empty for the steps that use neither.
        Step step;
        juce::String text;
        // The expected mode after the step. For Return it is also the condition that the message
        // pump waits for.
        bool editingAfter;
    };
    struct Case
    {
        const char* name;
        std::vector<Action> actions;
        // Everything the commit function must have received, in order. An empty list means that it
        // must not have been called, which differs from a list holding one empty string.
        std::vector<juce::String> committed;
        // A commit only reports the text. The view keeps its old value until the owner calls
        // setValue, which is why typing "  New rack " still ends with "Rack".
        juce::String shown;
    };
    // In the case with the owner's value, "draft" is dropped when setValue("Other") ends the edit.
    // The next click fills the field with "Other" and Return reports that, so "draft" must not
    // turn up in the reports.
    const Case cases[] = {
        {"return at once reports the value",
         {{Step::click, {}, true}, {Step::pressReturn, {}, false}},
         {"Rack"},
         "Rack"},
        {"typed text is reported as typed",
         {{Step::click, {}, true}, {Step::type, "  New rack ", true}, {Step::pressReturn, {}, false}},
         {"  New rack "},
         "Rack"},
        {"an empty commit",
         {{Step::click, {}, true}, {Step::type, "", true}, {Step::pressReturn, {}, false}},
         {""},
         "Rack"},
        {"a new value while editing closes without a report",
         {{Step::click, {}, true},
          {Step::type, "draft", true},
          {Step::ownerValue, "Other", false},
          {Step::click, {}, true},
          {Step::pressReturn, {}, false}},
         {"Other"},
         "Other"},
        {"a command-click does not open the field", {{Step::commandClick, {}, false}}, {}, "Rack"},
        {"losing the focus leaves the field open",
         {{Step::click, {}, true}, {Step::loseFocus, {}, true}, {Step::pressReturn, {}, false}},
         {"Rack"},
         "Rack"},
        {"return outside edit mode does nothing", {{Step::pressReturn, {}, false}}, {}, "Rack"},
    };
    for (const auto& c : cases)
    {
        // Declared before the view, so it is destroyed after it and the view's commit function
        // never points to a dead object.
        Commits commits;
        TextEditable view("Rack", 0.0f, false, commits.function());
        view.setBounds(0, 0, 200, view.idealHeight());
        EXPECT_FALSE(view.isTextEditMode());
        EXPECT_EQ(view.tmpValue(), "Rack");
        for (const auto& a : c.actions)
        {
            switch (a.step)
            {
            case Step::click:
                view.clickArea().mouseUp(click(view.clickArea()));
                // Opening refills the field from the value, so an abandoned draft does not come
                // back. The same value is the placeholder, which shows once the field has been
                // emptied.
                EXPECT_EQ(view.field().getText(), view.getValue()) << c.name;
                EXPECT_EQ(view.field().getTextToShowWhenEmpty(), view.getValue()) << c.name;
                break;
            case Step::commandClick:
                view.clickArea().mouseUp(click(view.clickArea(), 1, juce::ModifierKeys::commandModifier));
                break;
            case Step::type:
                typeInto(view, a.text);
                // The draft follows the field at once, without pumping, and the text is neither
                // trimmed nor replaced when empty.
                EXPECT_EQ(view.tmpValue(), a.text) << c.name;
                break;
            case Step::pressReturn:
                // The result of the wait is not used, because the checks after the switch report a
                // mode that did not change. For Return outside edit mode the condition holds from
                // the start.
                pressReturn(view);
                // The field reports Return through the message loop.
                test::pumpUntil([&] { return view.isTextEditMode() == a.editingAfter; });
                break;
            case Step::ownerValue:
                view.setValue(a.text);
                break;
            case Step::loseFocus:
                // Called directly, since the field need not have the real focus here. Losing it
                // must neither commit nor close the field.
                view.field().focusLost(juce::Component::focusChangedByMouseClick);
                break;
            }
            EXPECT_EQ(view.isTextEditMode(), a.editingAfter) << c.name;
            EXPECT_EQ(view.field().isVisible(), a.editingAfter) << c.name;
        }
        EXPECT_EQ(commits.texts, c.committed) << c.name;
        EXPECT_EQ(view.getValue(), c.shown) << c.name;
    }
}

TEST(TextEditableTest, WithoutCommitFunctionReturnOnlyLeavesEditing)
{
    // The second argument is padding that counts twice in the height checked at the end, and the
    // third is what numberPad() returns.
    TextEditable view("Rack", 4.0f, true, nullptr);
    view.setBounds(0, 0, 200, view.idealHeight());
    EXPECT_TRUE(view.numberPad());
    view.clickArea().mouseUp(click(view.clickArea()));
    ASSERT_TRUE(view.isTextEditMode());
    typeInto(view, "typed");
    pressReturn(view);
    EXPECT_TRUE(test::pumpUntil([&] { return !view.isTextEditMode(); }));
    // With no function to report to, the typed text is lost: value and draft are both "Rack"
    // again.
    EXPECT_EQ(view.getValue(), "Rack");
    EXPECT_EQ(view.tmpValue(), "Rack");
    // The font height is rounded up before the padding of 2 × 4 is added, so a font 17.2 high
    // would give 18 + 8 = 26.
    EXPECT_EQ(view.idealHeight(), juce::roundToInt(std::ceil(kitFont(TextStyle::body).getHeight()) + 8.0f));
}

TEST(Collapsible, ContainerStartsOpenAndOnlyTheButtonToggles)
{
    int contentBuilds = 0;
    CollapsibleContainer container([] { return box(80, 20); },
                                   [&]
                                   {
                                       ++contentBuilds;
                                       return box(300, 50);
                                   });
    container.setBounds(0, 0, 300, container.idealHeight());
    // Kept for the later checks, as the row has the same height whether the content is open or
    // closed.
    const int rowHeight = container.headerRow().getHeight();
    EXPECT_TRUE(container.isContentOpen());
    EXPECT_EQ(container.idealHeight(), rowHeight + 50);
    EXPECT_EQ(container.view().content().getY(), container.headerRow().getBottom());
    EXPECT_TRUE(container.view().content().isVisible());
    // The button sits at the trailing edge of the row.
    EXPECT_EQ(container.disclosureButton().getRight(), 300 - CollapsibleContainer::rowPadding);

    // triggerClick posts the click and returns before it is handled, so the state changes only
    // while messages are pumped.
    container.disclosureButton().triggerClick();
    EXPECT_TRUE(test::pumpUntil([&] { return !container.isContentOpen(); }));
    EXPECT_FALSE(container.view().content().isVisible());
    // The test does not set the bounds again after the toggle: the container has to shrink to the
    // row by itself, and to grow by 50 again when it reopens.
    EXPECT_EQ(container.getHeight(), rowHeight);

    // A click on the header does nothing.
    container.view().header().mouseUp(click(container.view().header()));
    EXPECT_FALSE(container.isContentOpen());

    // The content is still built on every update while closed.
    const int before = contentBuilds;
    container.update();
    // Compared with the count taken just before, so the check holds however many builds the set-up
    // and the toggle caused.
    EXPECT_EQ(contentBuilds, before + 1);
    EXPECT_FALSE(container.view().content().isVisible());

    container.disclosureButton().triggerClick();
    EXPECT_TRUE(test::pumpUntil([&] { return container.isContentOpen(); }));
    EXPECT_EQ(container.getHeight(), rowHeight + 50);
}

TEST(Collapsible, ViewFollowsTheCallersFlag)
{
    bool open = false;
    // The getter reads the test's flag on each call, and the setter fails the test. The view may
    // show the state but not change it, which is left to the caller.
    CollapsibleView view(Binding<bool>([&] { return open; }, [](bool) { FAIL() << "the view never writes"; }),
                         box(100, 20), box(100, 40));
    view.setBounds(0, 0, 100, 60);
    EXPECT_FALSE(view.content().isVisible());
    EXPECT_EQ(view.idealHeight(), 20);
    // After the flag has changed, update() is what makes the view read it again.
    open = true;
    view.update();
    EXPECT_TRUE(view.content().isVisible());
    EXPECT_EQ(view.content().getY(), 20);
    // Open, the height is the header's 20 plus the content's 40; closed, it was the header's 20
    // alone.
    EXPECT_EQ(view.idealHeight(), 60);
}

TEST(RoundedCardTest, TakesTheSpaceUpToItsMaximaOnABackdrop)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> card;
    };
    // In the large case the card has its full size and is centred: (800 - 500) / 2 = 150 and (600
    // - 300) / 2 = 150. The other case is below both maxima, so the card fills all of it.
    for (const auto& c : {Case{800, 600, {150, 150, 500, 300}}, Case{400, 200, {0, 0, 400, 200}}})
    {
        RoundedCard card(500.0f, 300.0f, box(10, 10));
        card.setBounds(0, 0, c.width, c.height);
        EXPECT_EQ(card.cardBounds(), c.card);
        EXPECT_EQ(card.content().getBounds(), c.card);
        const auto pixels = card.createComponentSnapshot(card.getLocalBounds(), true, 1.0f);
        const auto background = Color::background().toJuce();
        const auto backdrop = Color::backdrop().toJuce();
        // The second probe, ten pixels along the top edge and one row down, limits the corner
        // radius: with much larger corners the backdrop would show there.
        std::vector<PixelAt> probes{{c.card.getCentreX(), c.card.getCentreY(), background},
                                    {c.card.getX() + 10, c.card.getY() + 1, background}};
        // Only the larger case has backdrop around the card. At 400 x 200 the point (2, 2) belongs
        // to the card's own corner.
        if (c.width > 500)
            probes.push_back({2, 2, backdrop});
        // The rounded corner shows the backdrop.
        probes.push_back({c.card.getX(), c.card.getY(), backdrop});
        EXPECT_TRUE(pixelsMatch(pixels, probes)) << c.width;
    }
}

TEST(RoundedCardTest, ContentDrawsInTheThemesForeground)
{
    auto card = std::make_unique<RoundedCard>(500.0f, 300.0f, box(10, 10));
    // Read while the card has no parent, so this is the foreground it gives without a theme from
    // outside.
    EXPECT_EQ(tamoTheme(card->content()).foreground, Color::white());
    const TamoTheme light{Color::black(), Color::backgroundLight(), Color::tamoPrimaryDark(),
                          Color::tamoPrimaryLight()};
    juce::Component root;
    // The pointer still owns the card. The root is declared later, so it goes first and lets go of
    // its child before the card is deleted.
    root.addAndMakeVisible(*card);
    setTamoTheme(root, light);
    card->setBounds(0, 0, 100, 100);
    const auto pixels = card->createComponentSnapshot(card->getLocalBounds(), true, 1.0f);
    // 100 x 100 is below both maxima, so the card fills its bounds and the middle shows its
    // background, now taken from the theme set on the parent.
    EXPECT_TRUE(pixelsMatch(pixels, {{50, 50, Color::backgroundLight().toJuce()}}));
}

TEST(GridLinesTest, LinesAtFractionsByPixelProbes)
{
    const auto red = juce::Colours::red;
    GridLines empty({}, {}, 2.0f, Color::rgba(1, 0, 0));
    EXPECT_TRUE(empty.linePath().isEmpty());

    struct Case
    {
        int width, height;
    };
    for (const auto& c : {Case{200, 100}, Case{400, 300}})
    {
        // The first list holds vertical lines as fractions of the width, the second horizontal
        // lines as fractions of the height.
        GridLines grid({0.5f}, {}, 2.0f, Color::rgba(1, 0, 0));
        grid.setBounds(0, 0, c.width, c.height);
        auto pixels = grid.createComponentSnapshot(grid.getLocalBounds(), true, 1.0f);
        // At a width of 200 the line is centred on x = 100 and covers columns 99 and 100 in full.
        // Columns 98 and 101 must be quite clear, so a line half a pixel off would fail.
        const int x = c.width / 2;
        EXPECT_TRUE(pixelsMatch(pixels, {{x - 1, 0, red}, {x, c.height / 2, red}, {x, c.height - 1, red}}));
        EXPECT_EQ(pixels.getPixelAt(x - 2, c.height / 2).getAlpha(), 0);
        EXPECT_EQ(pixels.getPixelAt(x + 1, c.height / 2).getAlpha(), 0);

        GridLines both({0.0f, 0.25f}, {0.5f, 1.0f}, 2.0f, Color::rgba(1, 0, 0));
        both.setBounds(0, 0, c.width, c.height);
        pixels = both.createComponentSnapshot(both.getLocalBounds(), true, 1.0f);
        // A line on an edge shows half its width.
        EXPECT_TRUE(pixelsMatch(pixels, {{0, c.height / 4, red},
                                         {c.width / 4, 3, red},
                                         {c.width / 3, c.height / 2, red},
                                         {c.width / 3, c.height - 1, red}}));
        // The line at fraction 0 reaches from x = -1 to x = 1, so column 0 is the only one seen.
        // The line at fraction 1 shows in the last row alone in the same way.
        EXPECT_EQ(pixels.getPixelAt(1, c.height / 4).getAlpha(), 0);
        EXPECT_EQ(pixels.getPixelAt(c.width / 3, c.height - 2).getAlpha(), 0);
    }
}

TEST(Links, StaticLinkShowsItsTitleAndOpensItsAddress)
{
    StaticLink link("Website", "https://kelvora.example/about");
    EXPECT_EQ(link.getButtonText(), "Website");
    std::vector<juce::String> opened;
    // Takes the place of opening a browser, and has to be set before the click is handled.
    link.openURL = [&](const juce::URL& url) { opened.push_back(url.toString(false)); };
    link.triggerClick();
    EXPECT_TRUE(test::pumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<juce::String>{"https://kelvora.example/about"});

    // Addresses are checked in the constructor, so a bad one fails where the link is made and not
    // when it is clicked. The last of these lacks only its scheme.
    for (const char* bad : {"", "not a url", "kelvora.example"})
        EXPECT_THROW(StaticLink("x", bad), std::logic_error) << bad;
}

TEST(Links, LinkIconFillsItsBandsAndLeavesTheHolesEmpty)
{
    // Horizontal positions follow the width: the left edge moves from 7.21 to 0.0721 × 200 =
    // 14.42. The height is 100 both times, so top and bottom stay.
    for (const auto& size : {juce::Point<float>(100, 100), juce::Point<float>(200, 100)})
    {
        const auto bounds = LinkIcon::path({size.x, size.y}).getBounds();
        EXPECT_NEAR(bounds.getX(), 0.0721f * size.x, 0.5f);
        EXPECT_NEAR(bounds.getRight(), 0.9278f * size.x, 0.5f);
        EXPECT_NEAR(bounds.getY(), 27.2f, 0.5f);
        EXPECT_NEAR(bounds.getBottom(), 72.8f, 0.5f);
    }
    LinkIcon icon;
    icon.colour = juce::Colours::red;
    icon.setBounds(0, 0, 100, 100);
    const auto pixels = icon.createComponentSnapshot(icon.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE(pixelsMatch(
        pixels, {{10, 50, juce::Colours::red}, {90, 50, juce::Colours::red}, {25, 30, juce::Colours::red}}));
    // The ring's hole, and the empty quarters above and below.
    EXPECT_EQ(pixels.getPixelAt(22, 50).getAlpha(), 0);
    EXPECT_EQ(pixels.getPixelAt(50, 10).getAlpha(), 0);
    EXPECT_EQ(pixels.getPixelAt(50, 90).getAlpha(), 0);
    // A size without width must give an empty outline.
    EXPECT_TRUE(LinkIcon::path({0, 100}).getBounds().isEmpty());
}

TEST(Links, LinkIconOutlineIsTwoLinksOfLinesAndCurvesTheSecondTurnedHalfATurn)
{
    struct Element
    {
        char kind; // M, L, C or Z
        juce::Point<float> end;
    };
    // One list for each subpath, with the end point of each element. The iterator gives control
    // points first, so the end is the first pair for a move or line, the second for a quadratic
    // curve and the third for a cubic one.
    std::vector<std::vector<Element>> subpaths;
    const auto outline = LinkIcon::path({1.0f, 1.0f});
    juce::Path::Iterator it(outline); // keeps a reference to the path
    while (it.next())
    {
        switch (it.elementType)
        {
        case juce::Path::Iterator::startNewSubPath:
            subpaths.push_back({{'M', {it.x1, it.y1}}});
            break;
        case juce::Path::Iterator::lineTo:
            subpaths.back().push_back({'L', {it.x1, it.y1}});
            break;
        // No quadratic curve is expected. Recording one as Q makes the comparison of the kinds
        // fail, where skipping it would hide it.
        case juce::Path::Iterator::quadraticTo:
            subpaths.back().push_back({'Q', {it.x2, it.y2}});
            break;
        case juce::Path::Iterator::cubicTo:
            subpaths.back().push_back({'C', {it.x3, it.y3}});
            break;
        case juce::Path::Iterator::closePath:
            subpaths.back().push_back({'Z', {}});
            break;
        }
    }
    // Has to stop the test on failure, because both lists are indexed from here on.
    ASSERT_EQ(subpaths.size(), 2u);
    const auto kinds = [](const std::vector<Element>& elements)
    {
        std::string text;
        for (const auto& e : elements)
            text += e.kind;
        return text;
    };
    // 2 moves, 14 lines, 35 curves and 2 closes.
    EXPECT_EQ(kinds(subpaths[0]), "MLCLCCLCCLCCCCLCCCCCLCLCCZ");
    // The order of elements differs between the two links, so they cannot be paired by index; the
    // loop below searches for each partner instead.
    EXPECT_EQ(kinds(subpaths[1]), "MCCLCCLCCLCCCCLCCCCCLCLCCLZ");
    EXPECT_NEAR(subpaths[0][0].end.x, 0.44118f, 5e-5f);
    EXPECT_NEAR(subpaths[0][0].end.y, 0.27227f, 5e-5f);
    EXPECT_NEAR(subpaths[1][0].end.x, 0.75957f, 5e-5f);
    EXPECT_NEAR(subpaths[1][0].end.y, 0.72777f, 5e-5f);
    for (const auto& e : subpaths[0])
    {
        // A close has no end point, only the default (0, 0), and must not be searched for at (1,
        // 1).
        if (e.kind == 'Z')
            continue;
        // Half a turn about the centre of the unit square takes (x, y) to (1 - x, 1 - y): the
        // first link's start (0.44118, 0.27227) needs a partner near (0.55882, 0.72773).
        const bool turned = std::any_of(subpaths[1].begin(), subpaths[1].end(),
                                        [&](const Element& f)
                                        {
                                            return f.kind != 'Z' && std::abs(f.end.x - (1.0f - e.end.x)) <= 5e-5f &&
                                                   std::abs(f.end.y - (1.0f - e.end.y)) <= 5e-5f;
                                        });
        EXPECT_TRUE(turned) << e.end.toString();
    }
}

TEST(TextEditableTest, FieldShowsABoxInTheSchemesColours)
{
    for (auto scheme : {ColorScheme::light, ColorScheme::dark})
    {
        juce::Component window;
        // Set on the window and not on the view, which has to take the scheme from its parent.
        setColorScheme(window, scheme);
        window.setBounds(0, 0, 200, TextEditable::fieldHeight());
        TextEditable view("Rack", 0.0f, false, nullptr);
        window.addAndMakeVisible(view);
        view.setBounds(0, 0, 200, TextEditable::fieldHeight());
        view.clickArea().mouseUp(click(view.clickArea()));
        ASSERT_TRUE(view.isTextEditMode());
        // A light box in the light scheme and a dark one in the dark, with the scheme's text and a visible edge.
        const auto background = view.field().findColour(juce::TextEditor::backgroundColourId);
        EXPECT_EQ(background.getAlpha(), 255);
        // Covers both schemes in one check: the brightness must be above one half exactly when the
        // scheme is light.
        EXPECT_EQ(background.getPerceivedBrightness() > 0.5f, scheme == ColorScheme::light);
        EXPECT_EQ(view.field().findColour(juce::TextEditor::textColourId), primaryLabelColor(scheme).toJuce());
        EXPECT_GT(view.field().findColour(juce::TextEditor::outlineColourId).getAlpha(), 0);
        EXPECT_EQ(view.field().findColour(juce::TextEditor::focusedOutlineColourId), Color::tamoCyan().toJuce());
        // The probe, 6 pixels in at half height, compares the painted fill with the colour the
        // field claims to use.
        const auto pixels = window.createComponentSnapshot({0, 0, 200, TextEditable::fieldHeight()}, true, 1.0f);
        EXPECT_TRUE(pixelsMatch(pixels, {{6, TextEditable::fieldHeight() / 2, background}}));
    }
}

} // namespace
} // namespace kelvora::ui
