/*
 * Checks the geometry, theme and reporting of the card that frames a parameter's control, and of
 * the on/off and choice panels that use its measures. The tests build the views directly, give
 * them bounds by hand where needed, and compare rectangles, styles, menu entries or rendered
 * pixels. Mouse handlers and menu actions are called straight, with no menu opened. A click or
 * choice goes out through a callback and leaves the panel as it was; what it shows moves on
 * through update(). The expected sizes derive from a frame 58 points high and by default 400 wide,
 * with margins of 16 and 10.
 */
#include "ui/kit/panels/ParameterPanelLayout.h"

#include "tests/support/ComponentSnapshot.h"
#include "tests/ui/kit/KitMouse.h"
#include "ui/kit/panels/BoolAndChoicePanels.h"
#include "ui/kit/style/TamoTheme.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

using test::KitMouse;

// The caller owns the component until it is moved into a layout, which then holds it as value,
// unit or content. The size set here is what the tests vary to offer content that fits the frame
// or is too tall for it.
std::unique_ptr<juce::Component> sized(int w, int h)
{
    auto c = std::make_unique<juce::Component>();
    c->setSize(w, h);
    return c;
}

// Press and release share the button's centre, so the pair counts as a click; the press carries
// the left-button flag and the release carries none.
void clickButton(juce::Button& button)
{
    // Through Component, where the handlers are public; Button's own overrides run.
    juce::Component& target = button;
    const auto at = button.getLocalBounds().toFloat().getCentre();
    target.mouseDown(KitMouse::raw(button, at, 1, juce::ModifierKeys::leftButtonModifier));
    target.mouseUp(KitMouse::raw(button, at, 1));
}

TEST(ParameterPanelLayout, TheNamesTooltipAddsTheDescriptionAfterAnEmptyLine)
{
    ParameterPanelLayout plain("Drive", std::nullopt, std::nullopt, nullptr, std::nullopt, nullptr);
    EXPECT_EQ(plain.helpText(), "Drive");
    EXPECT_EQ(plain.nameView().getTooltip(), "Drive");
    ParameterPanelLayout described("Drive", juce::String("Saturation amount"), std::nullopt, nullptr, std::nullopt,
                                   nullptr);
    EXPECT_EQ(described.helpText(), "Drive\n\nSaturation amount");
    EXPECT_EQ(described.nameView().getTooltip(), "Drive\n\nSaturation amount");
}

// The frame is width by 58 inside 10 points above and below; the card keeps that height whatever the content.
TEST(ParameterPanelLayout, LaysOutHeaderContentAndBackgroundInTheFrame)
{
    // The card is the frame plus its margins: no width falls back to 400, giving 400 + 32 = 432,
    // while 250 gives 282. The height is 58 + 20 = 78 in the three rows. The last row offers
    // content 200 high, which has to be cut down to the frame.
    const struct
    {
        std::optional<double> width;
        int contentHeight;
        juce::Point<int> card;
    } table[] = {{std::nullopt, 30, {432, 78}}, {250.0, 30, {282, 78}}, {400.0, 200, {432, 78}}};
    for (const auto& row : table)
    {
        ParameterPanelLayout layout("Drive", std::nullopt, row.width, sized(40, 10), juce::String("dB"), sized(1, 1),
                                    sized(10, row.contentHeight));
        // The card size is read before any bounds are set, so it follows from the constructor's
        // arguments alone.
        EXPECT_EQ(layout.cardSize(), row.card);
        layout.setBounds(0, 0, row.card.x, row.card.y);
        const auto frame = layout.frame();
        EXPECT_EQ(frame, juce::Rectangle<int>(16, 10, row.card.x - 32, 58));
        EXPECT_EQ(layout.backgroundView()->getBounds(), frame);
        EXPECT_EQ(layout.contentView().getBottom(), frame.getBottom());
        EXPECT_EQ(layout.contentView().getWidth(), frame.getWidth());
        EXPECT_LE(layout.contentView().getHeight(), 58);
        EXPECT_EQ(layout.nameView().getPosition(), frame.getPosition());
        // The value row ends at the frame's right edge: value, 2 points, unit.
        EXPECT_EQ(layout.unitView().getRight(), frame.getRight());
        EXPECT_EQ(layout.valueView().getRight() + 2, layout.unitView().getX());
        EXPECT_TRUE(layout.unitView().isVisible());
    }

    // Without a unit, the value itself has to reach the frame's right edge, with no gap left for
    // the hidden view.
    ParameterPanelLayout noUnit("Drive", std::nullopt, std::nullopt, sized(40, 10), std::nullopt, nullptr);
    noUnit.setBounds(0, 0, 432, 78);
    EXPECT_FALSE(noUnit.unitView().isVisible());
    EXPECT_EQ(noUnit.valueView().getRight(), noUnit.frame().getRight());
}

TEST(ParameterPanelLayout, TextsInsideAreLightGray)
{
    juce::Component window;
    // The window's foreground is black, so the light gray read below must come from the layout.
    // The primary blue is still the window's, which shows that the layout replaces the foreground
    // and passes the rest on.
    setTamoTheme(window, {Color::black(), Color::white(), Color::blue(), Color::blue()});
    ParameterPanelLayout layout("Drive", std::nullopt, std::nullopt, nullptr, juce::String("dB"), nullptr);
    window.addAndMakeVisible(layout);
    EXPECT_EQ(tamoTheme(layout.nameView()).foreground, Color::lightGray());
    EXPECT_EQ(tamoTheme(layout.contentView()).foreground, Color::lightGray());
    EXPECT_EQ(tamoTheme(layout.nameView()).primary, Color::blue());
}

TEST(BoolParameterPanelView, ShowsOnGlowingAndOffBorderedAndOnlyReportsClicks)
{
    // Shared by two panels whose callbacks add different amounts: 1 from the first, 10 from the
    // one that update() installs later, so the final 11 means one call of each.
    int clicks = 0;
    BoolParameterPanelView on("Bypass", std::nullopt, std::nullopt, std::nullopt, true, [&] { ++clicks; });
    EXPECT_EQ(on.button().getButtonText(), "ON");
    EXPECT_EQ(on.button().getStyle().wrappedType(), typeid(GlowingCapsuleButtonStyle));
    EXPECT_EQ(on.getWidth(), 432);
    EXPECT_EQ(on.getHeight(), 78);
    clickButton(on.button());
    EXPECT_EQ(clicks, 1);
    // The click has been reported, yet text and value stay as constructed, because the owner
    // decides whether the value changes.
    EXPECT_EQ(on.button().getButtonText(), "ON");
    EXPECT_TRUE(on.value());

    BoolParameterPanelView off("Bypass", std::vector<Color>{Color::tamoCyan()}, std::nullopt, 300.0, false, {});
    EXPECT_EQ(off.button().getButtonText(), "OFF");
    EXPECT_EQ(off.button().getStyle().wrappedType(), typeid(BorderedCapsuleButtonStyle));
    EXPECT_EQ(off.getWidth(), 332);
    clickButton(off.button()); // no callback: nothing happens

    // The colours shape the glowing style; the bordered one is light gray, gray when disabled.
    const auto& glowing = static_cast<const GlowingCapsuleButtonStyle&>(off.glowingButtonStyle.style());
    EXPECT_EQ(glowing.glowColor, Color::tamoCyan());
    const auto& bordered = static_cast<const BorderedCapsuleButtonStyle&>(off.borderedButtonStyle.style());
    EXPECT_EQ(bordered.color, Color::lightGray());
    EXPECT_EQ(bordered.disabledColor, Color::gray());

    // The update swaps value, style and callback on the same panel. The colours are not among its
    // arguments; they stay from construction.
    off.update("Bypass", std::nullopt, 300.0, true, [&] { clicks += 10; });
    EXPECT_EQ(off.button().getButtonText(), "ON");
    EXPECT_EQ(off.button().getStyle().wrappedType(), typeid(GlowingCapsuleButtonStyle));
    clickButton(off.button());
    EXPECT_EQ(clicks, 11);
}

TEST(BoolParameterPanelView, TheButtonSitsAtTheBottomLeftOfTheFrame)
{
    BoolParameterPanelView panel("Bypass", std::nullopt, std::nullopt, std::nullopt, false, {});
    panel.setBounds(0, 0, 432, 78);
    // The button's bounds reach beyond the visible capsule by glowRoom on each side, so that
    // margin is taken off before comparing with the frame. The bottom is then 10 + 58 = 68.
    const auto frame = panel.button().getBounds().reduced(StyledButton::glowRoom);
    EXPECT_EQ(frame.getX(), 16);
    EXPECT_EQ(frame.getBottom(), 68);
    EXPECT_GE(frame.getWidth(), 75);
}

// Lists the texts in menu order. The menu has to outlive the loop; a temporary passed by the
// caller does, as it lasts until the end of the calling expression.
std::vector<juce::String> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<juce::String> names;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        names.push_back(it.getItem().text);
    return names;
}

// Runs the action of the first entry with this name, as a pick by the user would. A missing name
// fails the test; a failed assertion in here leaves this helper but not the test that called it.
void choose(const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == name)
        {
            ASSERT_TRUE(it.getItem().action);
            EXPECT_FALSE(it.getItem().isTicked) << "the menu marks no entry";
            it.getItem().action();
            return;
        }
    FAIL() << "no item " << name;
}

TEST(ChoiceParameterPanelView, OffersTheValuesAndReportsTheChosenOne)
{
    std::vector<juce::String> chosen;
    ChoiceParameterPanelView panel("Mode", std::nullopt, std::nullopt, {"Off", "On", "Auto"}, "On",
                                   [&](const juce::String& s) { chosen.push_back(s); });
    EXPECT_EQ(itemsOf(panel.menuItems()), (std::vector<juce::String>{"Off", "On", "Auto"}));
    EXPECT_EQ(panel.selected(), "On");
    // Both picks go through a freshly asked-for menu. The first does not move the selection, so
    // "On" is still the selected value when it is picked next.
    choose(panel.menuItems(), "Auto");
    choose(panel.menuItems(), "On"); // the selected one reports as well
    EXPECT_EQ(chosen, (std::vector<juce::String>{"Auto", "On"}));
    EXPECT_EQ(panel.selected(), "On");
    EXPECT_EQ(colorScheme(panel.menu()), ColorScheme::dark);
    EXPECT_EQ(panel.getWidth(), 432);

    ChoiceParameterPanelView empty("Mode", std::nullopt, 200.0, {}, "", {});
    EXPECT_TRUE(itemsOf(empty.menuItems()).empty());
    EXPECT_EQ(empty.getWidth(), 232);

    // The new values replace the old ones, and the empty callback replaces the recording one, so
    // the count of chosen names stays at 2 after the next pick.
    panel.update("Mode", std::nullopt, std::nullopt, {"A", "B"}, "B", {});
    EXPECT_EQ(itemsOf(panel.menuItems()), (std::vector<juce::String>{"A", "B"}));
    choose(panel.menuItems(), "A"); // no callback: nothing
    EXPECT_EQ(chosen.size(), 2u);
}

TEST(ChoiceParameterPanelView, HoldsTheRoundedAndPlainStyles)
{
    // The type is compared first because the static_cast that follows does no check of its own.
    EXPECT_EQ(ChoiceParameterPanelView::rounded().wrappedType(), typeid(GlowingRoundedButtonStyle));
    const auto& rounded = static_cast<const GlowingRoundedButtonStyle&>(ChoiceParameterPanelView::rounded().style());
    EXPECT_EQ(rounded.glowColor, Color::glowColor());
    EXPECT_FLOAT_EQ(rounded.cornerRadius, 10.0f);
    EXPECT_EQ(rounded.maxWidth, GlowingRoundedButtonStyle::infinity);
    EXPECT_EQ(rounded.lg.gradient.stops(), Gradient::primaryGradient().stops());
    EXPECT_EQ(ChoiceParameterPanelView::plain().wrappedType(), typeid(CustomPlainButtonStyle));
}

} // namespace
} // namespace kelvora::ui

namespace kelvora::ui
{
namespace
{

// Light-gray texts need a dark ground: on a light window the panel brings its own card.
TEST(ParameterPanelLayout, OnALightWindowThePanelSitsOnADarkCard)
{
    for (auto scheme : {ColorScheme::light, ColorScheme::dark})
    {
        ParameterPanelLayout layout("Drive", std::nullopt, std::nullopt, nullptr, std::nullopt, nullptr);
        setColorScheme(layout, scheme);
        const auto image = test::renderComponent(layout, 432, 78);
        // On a dark scheme the panel paints no ground, so the pixels stay transparent. The point
        // at x = 5 lies left of the frame, which starts at 16, so the light case also proves that
        // the card covers the margin.
        const auto expected =
            scheme == ColorScheme::light ? Color::panelBackground().toJuce() : juce::Colours::transparentBlack;
        EXPECT_TRUE(test::pixelsMatch(image, {{300, 40, expected}, {5, 30, expected}}))
            << (scheme == ColorScheme::light ? "light" : "dark");
    }
}

} // namespace
} // namespace kelvora::ui
