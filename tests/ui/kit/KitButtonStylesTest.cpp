/*
 * Checks the kit's button styles by measuring frames, probing hit areas and comparing pixels of
 * rendered snapshots. A style goes into an AnyButtonStyle, a StyledButton takes its size and look
 * from that, and render turns the button into an image. The button is larger than its frame by a
 * glow margin on each side, so frame positions have to go through inFrame or frameInLocal before
 * they index pixels. The last test lays the styles out as a gallery picture instead of checking
 * values.
 */
#include "tests/support/ComponentSnapshot.h"
#include "ui/kit/controls/ButtonStyles.h"
#include "ui/kit/style/TamoTheme.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

using test::PixelAt;
using test::pixelsMatch;

// At scale 1 one pixel is one point. The snapshot holds the button without its parent's
// background, so an alpha of 0 means that nothing was painted there.
juce::Image render(StyledButton& button, bool pressed = false)
{
    button.setState(pressed ? juce::Button::buttonDown : juce::Button::buttonNormal);
    return button.createComponentSnapshot(button.getLocalBounds(), true, 1.0f);
}

// A faint glow pixel has the glow's colour, give or take the rounding of its small alpha.
bool sameHue(juce::Colour pixel, juce::Colour expected)
{
    // Colour read back from a pixel of low alpha is divided by that alpha, which magnifies
    // rounding, hence 12 steps per channel. A fully transparent pixel has no colour and never
    // matches.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 12; };
    return pixel.getAlpha() > 0 && near(pixel.getRed(), expected.getRed()) &&
           near(pixel.getGreen(), expected.getGreen()) && near(pixel.getBlue(), expected.getBlue());
}

// The frame's point (x, y) in the button's own pixels.
juce::Point<int> inFrame(int x, int y)
{
    return {x + StyledButton::glowRoom, y + StyledButton::glowRoom};
}

// The minimum width of 105 is 75 points for the label plus 30 of padding; the height is the
// font's, rounded up, plus 14. The four styles in the table keep to 105 for a short label although
// 400 is offered.
TEST(ButtonStyles, MinimumAndPaddedSizes)
{
    const auto labelHeight = std::ceil(ButtonStyle::labelFont().getHeight()) + 14.0f;
    struct Case
    {
        const char* name;
        AnyButtonStyle style;
        float width;
    };
    const Case cases[] = {
        {"plain", AnyButtonStyle(CustomPlainButtonStyle()), 105.0f},
        {"bordered", AnyButtonStyle(BorderedCapsuleButtonStyle(Color::lightGray(), Color::gray())), 105.0f},
        {"capsule", AnyButtonStyle(GlowingCapsuleButtonStyle()), 105.0f},
        {"rounded",
         AnyButtonStyle(
             GlowingRoundedButtonStyle({Gradient::primaryGradient()}, Color::glowColor(), 10.0f, std::nullopt)),
         105.0f},
    };
    for (const auto& c : cases)
    {
        StyledButton button("OK", c.style);
        EXPECT_EQ(button.idealFrameSize(400.0f), juce::Point<float>(c.width, labelHeight)) << c.name;
        EXPECT_EQ(button.frameInLocal().getWidth(), c.width) << c.name;
        EXPECT_EQ(button.getWidth(), 105 + 2 * StyledButton::glowRoom) << c.name;
        // A long label widens the frame beyond the minimum.
        StyledButton wide("A label much longer than seventy-five points", c.style);
        EXPECT_GT(wide.idealFrameSize().x, 105.0f) << c.name;
    }

    // The character style is 50 x 34 whatever its label.
    for (const char* label : {"A", "ABCDEFGH"})
    {
        StyledButton button(
            label, AnyButtonStyle(CharButtonStyle(Color::tamoPrimaryDark(), Color::lightGray(), Color::gray(), true)));
        EXPECT_EQ(button.idealFrameSize(), juce::Point<float>(50.0f, 34.0f)) << label;
    }

    // With a maximum of infinity the rounded style takes all the width it is offered.
    GlowingRoundedButtonStyle unlimited({Gradient::primaryGradient()}, Color::glowColor(), 10.0f,
                                        GlowingRoundedButtonStyle::infinity);
    EXPECT_EQ(unlimited.frameSize("OK", 400.0f).x, 400.0f);
    EXPECT_EQ(unlimited.frameSize("OK", 50.0f).x, 105.0f);
    GlowingRoundedButtonStyle bounded({Gradient::primaryGradient()}, Color::glowColor(), 10.0f, 120.0f);
    // The maximum applies to the label's part, before padding: 120 + 30 = 150.
    EXPECT_EQ(bounded.frameSize("OK", 400.0f).x, 150.0f);
}

TEST(ButtonStyles, HitAreas)
{
    StyledButton plain("OK", AnyButtonStyle(CustomPlainButtonStyle()));
    StyledButton capsule("OK", AnyButtonStyle(GlowingCapsuleButtonStyle()));
    StyledButton character(
        "A", AnyButtonStyle(CharButtonStyle(Color::tamoPrimaryDark(), Color::lightGray(), Color::gray(), false)));
    const int h = static_cast<int>(plain.frameInLocal().getHeight());
    struct Case
    {
        StyledButton& button;
        juce::Point<int> point;
        bool hits;
    };
    // The character button's circle has its centre at (25, 17) and a radius of about 17. A point
    // 11 right and 11 up is about 15.6 away and hits; 13 and 13 is about 18.4 away and misses. (2,
    // 17) is 23 to the left, within the frame but outside the circle. A capsule's ends are half
    // circles of radius h / 2, which leaves out its corners.
    const Case cases[] = {
        {plain, inFrame(1, 1), true},       // the whole frame, corners too
        {plain, inFrame(52, h / 2), true},  // between glyphs
        {plain, inFrame(-3, h / 2), false}, // in the glow room
        {capsule, inFrame(1, 1), false},    // a capsule corner
        {capsule, inFrame(52, h / 2), true},
        {capsule, inFrame(h / 2, h / 2), true},
        {character, inFrame(25, 17), true},           // the centre
        {character, inFrame(2, 17), false},           // beside the circle, inside the 50 x 34 frame
        {character, inFrame(25, 1), true},            // the circle's top
        {character, inFrame(25 + 11, 17 - 11), true}, // inside the edge
        {character, inFrame(25 + 13, 17 - 13), false} // just past the edge
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.button.hitTest(c.point.x, c.point.y), c.hits) << c.point.toString();
}

// The empty label and single colour leave cyan across the whole fill, so a sample tells only
// whether it lies inside the capsule. Released, a pixel 1 point in from the left is inside;
// pressed, the edge has moved in by 2.5 points, so that pixel is outside and the one 3 further in
// is still inside.
TEST(ButtonStyles, PressedShrinksAboutTheCentre)
{
    StyledButton button("", AnyButtonStyle(GlowingCapsuleButtonStyle({{Color::tamoCyan()}})));
    const auto frame = button.frameInLocal().toNearestInt();
    const int midY = frame.getCentreY();
    const auto cyan = Color::tamoCyan().toJuce();
    const auto released = render(button);
    const auto pressed = render(button, true);
    // 2.5 points of the 105-wide frame go on each side while pressed.
    const int edge = frame.getX() + 1;
    EXPECT_TRUE(pixelsMatch(released, {{edge, midY, cyan}, {frame.getCentreX(), midY, cyan}}));
    EXPECT_TRUE(pixelsMatch(pressed, {{frame.getCentreX(), midY, cyan}}));
    // Only the fill colour is ruled out, because the glow may still tint this pixel.
    EXPECT_NE(pressed.getPixelAt(edge, midY), cyan);
    EXPECT_TRUE(pixelsMatch(pressed, {{edge + 3, midY, cyan}}));
}

TEST(ButtonStyles, EnabledAndDisabledColours)
{
    // The buttons are disabled through their parent, which a component's enabled state takes into
    // account. Declared first, the parent outlives its children, which detach themselves on
    // destruction.
    juce::Component parent;
    StyledButton bordered("", AnyButtonStyle(BorderedCapsuleButtonStyle(Color::tamoOrangeDark(), Color::darkGray())));
    parent.addAndMakeVisible(bordered);
    const auto frame = bordered.frameInLocal().toNearestInt();
    // The outline straddles the capsule's top edge: one point inside it is outline colour.
    const juce::Point<int> onOutline{frame.getCentreX(), frame.getY()};
    EXPECT_TRUE(pixelsMatch(render(bordered), {{onOutline.x, onOutline.y, Color::tamoOrangeDark().toJuce()}}));
    parent.setEnabled(false);
    EXPECT_TRUE(pixelsMatch(render(bordered), {{onOutline.x, onOutline.y, Color::darkGray().toJuce()}}));
    // Two wide: the second row below the edge has no outline.
    EXPECT_EQ(render(bordered).getPixelAt(onOutline.x, onOutline.y + 2).getAlpha(), 0);

    // Glowing styles ignore the enabled state.
    StyledButton glowing("Go", AnyButtonStyle(GlowingCapsuleButtonStyle()));
    parent.addAndMakeVisible(glowing);
    // The parent is still disabled from the check above; without this both snapshots would show
    // the same state and the comparison would prove nothing.
    parent.setEnabled(true);
    const auto enabledPixels = render(glowing);
    parent.setEnabled(false);
    const auto disabledPixels = render(glowing);
    for (int x = 0; x < enabledPixels.getWidth(); x += 7)
        for (int y = 0; y < enabledPixels.getHeight(); y += 5)
            ASSERT_EQ(enabledPixels.getPixelAt(x, y), disabledPixels.getPixelAt(x, y)) << x << "," << y;
}

// Filling and enabling act separately. The glow depends on filled alone and keeps the primary
// colour when disabled, while the fill needs both filled and enabled. The ring has the disabled
// colour whenever the button is disabled; otherwise it is primary when filled and secondary when
// not.
TEST(ButtonStyles, CharacterStyleFillRingAndGlow)
{
    const auto primary = Color::tamoPrimaryDark().toJuce();
    const auto secondary = Color::tamoCyan().toJuce();
    const auto disabled = Color::gray().toJuce();
    struct Case
    {
        const char* name;
        bool filled;
        bool enabled;
        juce::Colour fill; // just inside the ring, away from the label
        juce::Colour ring;
        bool glows;
    };
    const Case cases[] = {
        {"filled enabled", true, true, primary, primary, true},
        {"filled disabled", true, false, juce::Colours::transparentBlack, disabled, true},
        {"unfilled enabled", false, true, juce::Colours::transparentBlack, secondary, false},
        {"unfilled disabled", false, false, juce::Colours::transparentBlack, disabled, false},
    };
    for (const auto& c : cases)
    {
        juce::Component parent;
        StyledButton button(
            "", AnyButtonStyle(CharButtonStyle(Color::tamoPrimaryDark(), Color::tamoCyan(), Color::gray(), c.filled)));
        parent.addAndMakeVisible(button);
        parent.setEnabled(c.enabled);
        const auto pixels = render(button);
        const auto centre = inFrame(25, 17);
        // The ring's top at x = centre, one pixel inside its outer edge; the fill below it.
        EXPECT_TRUE(pixelsMatch(pixels, {{centre.x, inFrame(0, 0).y, c.ring}, {centre.x, centre.y, c.fill}})) << c.name;
        // Glow in the room above the frame.
        const auto above = pixels.getPixelAt(centre.x, inFrame(0, -4).y);
        EXPECT_EQ(above.getAlpha() > 0, c.glows) << c.name;
        // An absent glow leaves a transparent pixel with no colour to compare.
        if (c.glows)
            EXPECT_TRUE(sameHue(above, primary)) << c.name;
    }
}

TEST(ButtonStyles, GradientEndsAndOneColourLists)
{
    StyledButton defaultPair("", AnyButtonStyle(GlowingCapsuleButtonStyle()));
    auto frame = defaultPair.frameInLocal().toNearestInt();
    const int midY = frame.getCentreY();
    auto pixels = render(defaultPair);
    // Half a capsule's height in from each end the gradient is close to its end colours.
    const int inset = frame.getHeight() / 2;
    // The expected colours are taken at pixel centres, hence the half pixel added below. With a
    // frame 30 high and 105 wide, inset is 15 and t0 about 0.143, so the left sample expects the
    // gradient at about 0.148 and its mirror image on the right at about 0.852.
    const float t0 = inset / static_cast<float>(frame.getWidth());
    const auto gradient = Gradient::primaryGradient().toJuce({0, 0}, {1, 0});
    EXPECT_TRUE(pixelsMatch(
        pixels,
        {{frame.getX() + inset, midY, gradient.getColourAtPosition(t0 + 0.5f / frame.getWidth())},
         {frame.getRight() - inset - 1, midY, gradient.getColourAtPosition(1.0 - t0 - 0.5f / frame.getWidth())}},
        3));
    // The glow is the first colour at half opacity, seen beside the capsule.
    const auto glow = pixels.getPixelAt(frame.getCentreX(), frame.getY() - 3);
    EXPECT_GT(glow.getAlpha(), 0);
    EXPECT_TRUE(sameHue(glow, Color::tamoPrimaryDark().toJuce()));

    // Nothing, an empty list and the default pair are the same style.
    EXPECT_EQ(GlowingCapsuleButtonStyle(std::vector<Color>{}).lg.gradient.stops(), Gradient::primaryGradient().stops());
    EXPECT_EQ(GlowingCapsuleButtonStyle(std::vector<Color>{}).glowColor, Color::tamoPrimaryDark());

    StyledButton single("", AnyButtonStyle(GlowingCapsuleButtonStyle({{Color::tamoOrangeLight()}})));
    pixels = render(single);
    frame = single.frameInLocal().toNearestInt();
    const auto orange = Color::tamoOrangeLight().toJuce();
    EXPECT_TRUE(pixelsMatch(pixels, {{frame.getX() + inset, midY, orange}, {frame.getRight() - inset, midY, orange}}));
    EXPECT_TRUE(sameHue(pixels.getPixelAt(frame.getCentreX(), frame.getY() - 3), orange));
}

// The wrapper holds a copy of the full concrete type: the type index is still CharButtonStyle, the
// address is another one, and a call through ButtonStyle gives the same frame.
TEST(ButtonStyles, AnyStyleKeepsItsOwnCopy)
{
    CharButtonStyle original(Color::tamoPrimaryDark(), Color::tamoCyan(), Color::gray(), true);
    AnyButtonStyle any(original);
    EXPECT_EQ(any.wrappedType(), std::type_index(typeid(CharButtonStyle)));
    EXPECT_NE(&any.style(), static_cast<const ButtonStyle*>(&original));
    EXPECT_EQ(any.style().frameSize("x", 0.0f), original.frameSize("x", 0.0f));
}

// Builds one component for the given scheme, with a row for each style and a column for each
// state. The scheme is set on the gallery, so that its buttons, as children, can look it up there.
std::unique_ptr<juce::Component> buttonGallery(test::Scheme scheme)
{
    struct Gallery : juce::Component
    {
        // Owns the buttons, since a juce component does not own the children added to it by
        // reference. As a member of the derived class it is destroyed before the component base,
        // so the buttons can still detach from a live parent.
        std::vector<std::unique_ptr<StyledButton>> buttons;
        bool dark = false;
        void paint(juce::Graphics& g) override
        {
            g.fillAll((dark ? Color::background() : Color::backgroundLight()).toJuce());
            g.setColour((dark ? Color::lightGray() : Color::darkGray()).toJuce());
            g.setFont(kitFont(TextStyle::caption));
            int column = 0;
            for (const auto* heading : {"Enabled", "Disabled", "Pressed"})
                g.drawText(heading, 20 + 170 * column++, 6, 150, 16, juce::Justification::centredLeft);
        }
    };
    auto gallery = std::make_unique<Gallery>();
    gallery->dark = scheme == test::Scheme::dark;
    setColorScheme(*gallery, gallery->dark ? ColorScheme::dark : ColorScheme::light);
    const Color label = gallery->dark ? Color::lightGray() : Color::darkGray();
    const std::vector<std::pair<juce::String, AnyButtonStyle>> rows{
        {"Plain", AnyButtonStyle(CustomPlainButtonStyle())},
        {"Bordered", AnyButtonStyle(BorderedCapsuleButtonStyle(label, Color::gray()))},
        {"Glowing", AnyButtonStyle(GlowingCapsuleButtonStyle())},
        {"Orange", AnyButtonStyle(GlowingCapsuleButtonStyle({{Color::tamoOrangeDark(), Color::tamoOrangeLight()}}))},
        {"Rounded", AnyButtonStyle(GlowingRoundedButtonStyle({Gradient::primaryGradient()}, Color::glowColor(), 10.0f,
                                                             std::nullopt))},
        {"M", AnyButtonStyle(CharButtonStyle(Color::tamoPrimaryDark(), label, Color::gray(), true))},
        {"S", AnyButtonStyle(CharButtonStyle(Color::tamoPrimaryDark(), label, Color::gray(), false))},
    };
    // The inner loop's initialiser runs once per row and adds 50 before the first use, so the rows
    // are at 30, 80 and so on to 330, and the three buttons of a row share one rowY.
    int y = -20;
    for (const auto& [text, style] : rows)
        for (int column = 0, rowY = (y += 50); column < 3; ++column)
        {
            auto button = std::make_unique<StyledButton>(text, style);
            const auto size = button->idealFrameSize();
            button->setFrame(juce::Rectangle<float>(size.x, size.y)
                                 .withPosition(20.0f + column * 170.0f, static_cast<float>(rowY + 12))
                                 .toNearestInt());
            button->setEnabled(column != 1);
            button->setState(column == 2 ? juce::Button::buttonDown : juce::Button::buttonNormal);
            gallery->addAndMakeVisible(*button);
            gallery->buttons.push_back(std::move(button));
        }
    return gallery;
}

// The picture has room for the last row, whose buttons start at y = 342, and for the third column,
// which starts at x = 360.
TEST(ButtonStyles, Gallery)
{
    // Columns: enabled, disabled, pressed.
    test::saveGalleryEntry("button-styles", 540, 400, buttonGallery);
}

} // namespace
} // namespace kelvora::ui
