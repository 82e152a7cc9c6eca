/*
 * Checks colour parsing and printing, the palette, theme lookup through the component tree, and
 * the painting of glows. The colour tests are mostly tables of inputs and expected results. The
 * theme tests set values on a component and read them back from its children. The glow tests paint
 * into small images and read pixels at known distances from a 20-point square; they also cover the
 * masks that glowMask keeps between calls, where one painted shape could otherwise leave marks for
 * the next.
 */
#include "ui/kit/style/Color.h"
#include "ui/kit/style/TamoTheme.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace kelvora::ui
{
namespace
{

struct HexCase
{
    const char* text;
    int red, green, blue, alpha;
};

class ColorFromHex : public ::testing::TestWithParam<HexCase>
{
};

TEST_P(ColorFromHex, ReadsComponentsByLength)
{
    const auto& c = GetParam();
    const auto color = Color::fromHex(c.text);
    // Asserted first, as the checks below index four components.
    ASSERT_EQ(color.componentCount(), 4);
    EXPECT_DOUBLE_EQ(color.component(0), c.red / 255.0) << c.text;
    EXPECT_DOUBLE_EQ(color.component(1), c.green / 255.0) << c.text;
    EXPECT_DOUBLE_EQ(color.component(2), c.blue / 255.0) << c.text;
    EXPECT_DOUBLE_EQ(color.component(3), c.alpha / 255.0) << c.text;
}

// After trimming, the length picks the layout. Three digits are each doubled, so F80 is FF, 88,
// 00; eight digits put alpha first, so 80FF0000 is red with alpha 128. The number is read up to
// the first character that is not a hex digit: 12345G gives 012345, #A0 5FF# is trimmed to six
// characters but yields only A0, which lands in blue, and GGGGGG yields 0. The 0x of 0x1234 counts
// towards its six characters and is then read as a prefix. ### trims to nothing and falls back.
INSTANTIATE_TEST_SUITE_P(
    Table, ColorFromHex,
    ::testing::Values(HexCase{"#A05FFF", 0xA0, 0x5F, 0xFF, 255}, HexCase{"a05fff", 0xA0, 0x5F, 0xFF, 255},
                      HexCase{" A05FFF\n", 0xA0, 0x5F, 0xFF, 255}, HexCase{"FFF", 255, 255, 255, 255},
                      HexCase{"FFFFFF", 255, 255, 255, 255}, HexCase{"F80", 255, 136, 0, 255},
                      HexCase{"80FF0000", 255, 0, 0, 128}, HexCase{"GGGGGG", 0, 0, 0, 255},
                      HexCase{"GGGGGGGG", 0, 0, 0, 0}, HexCase{"12345G", 0x01, 0x23, 0x45, 255},
                      HexCase{"0x1234", 0, 0x12, 0x34, 255},
                      // Inner characters stay and count.
                      HexCase{"#A0 5FF#", 0, 0, 0xA0, 255},
                      // Any length other than 3, 6 or 8 gives the fallback colour.
                      HexCase{"", 1, 1, 0, 1}, HexCase{"1", 1, 1, 0, 1}, HexCase{"12", 1, 1, 0, 1},
                      HexCase{"1234", 1, 1, 0, 1}, HexCase{"12345", 1, 1, 0, 1}, HexCase{"1234567", 1, 1, 0, 1},
                      HexCase{"123456789", 1, 1, 0, 1}, HexCase{"###", 1, 1, 0, 1},
                      // Characters, not bytes: three two-byte letters are three characters.
                      HexCase{"\xC3\xA9\xC3\xA9\xC3\xA9", 0, 0, 0, 255}));

// Printing puts alpha last although parsing reads it first, so a printed eight-digit text does not
// mean the same colour to fromHex. Alpha is left out only when it is exactly 1 as a double.
TEST(ColorToHex, RoundTripsAndRoundsInSinglePrecision)
{
    struct Case
    {
        Color color;
        const char* hex;
    };
    // A component of 0.5 is 127.5 of 255 and rounds up to 80. An alpha that is not a number prints
    // as 00.
    const Case cases[] = {
        {Color::tamoPrimaryDark(), "A05FFF"},
        {Color::background(), "2A292F"},
        // 0.7 x 255 is 178.5 in single precision, which rounds to B3.
        {Color::backdrop(), "36343BB3"},
        {Color::white().opacity(0.5), "FFFFFF80"},
        {Color::fromHex("a05fff"), "A05FFF"},
        // The eight-character text's alpha comes back last.
        {Color::fromHex("80FF0000"), "FF000080"},
        {Color::rgba(0.5, 0.5, 0.5), "808080"},
        {Color::rgba(0, 0, 0, std::nan("")), "00000000"},
        // Not exactly 1, although single precision rounds it to 1: the alpha is written.
        {Color::rgba(1, 0, 0, 1.0 - 1e-12), "FF0000FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.color.toHex(), std::optional<std::string>(c.hex)) << c.hex;
}

// A grey has two components, its level and alpha, too few for a hex text, yet toJuce still spreads
// the level over red, green and blue.
TEST(ColorToHex, FewerThanThreeComponentsGiveNothing)
{
    EXPECT_EQ(Color::grey(0.5, 1.0).toHex(), std::nullopt);
    EXPECT_EQ(Color::grey(0.5, 1.0).componentCount(), 2);
    EXPECT_EQ(Color::grey(0.5, 1.0).toJuce(), juce::Colour::fromFloatRGBA(0.5f, 0.5f, 0.5f, 1.0f));
}

TEST(Palette, ColoursAndGradients)
{
    struct Case
    {
        const Color& color;
        const char* hex;
    };
    const Case cases[] = {{Color::background(), "2A292F"},       {Color::backgroundLight(), "F2F2F6"},
                          {Color::panelBackground(), "2A282E"},  {Color::lightGray(), "CCCCCC"},
                          {Color::darkGray(), "444444"},         {Color::glowColor(), "4EAAFF"},
                          {Color::backdrop(), "36343BB3"},       {Color::tamoPrimaryDark(), "A05FFF"},
                          {Color::tamoPrimaryLight(), "70FFDD"}, {Color::tamoOrangeDark(), "DB5C5C"},
                          {Color::tamoOrangeLight(), "FFB341"},  {Color::tamoYellow(), "FFF625"},
                          {Color::tamoCyan(), "3CCDD3"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.color.toHex(), std::optional<std::string>(c.hex)) << c.hex;
    // Made once: every call hands out the same object.
    EXPECT_EQ(&Color::backdrop(), &Color::backdrop());

    const auto& primary = Gradient::primaryGradient().stops();
    ASSERT_EQ(primary.size(), 2u);
    EXPECT_EQ(primary[0], (GradientStop{Color::tamoPrimaryDark(), 0.0}));
    EXPECT_EQ(primary[1], (GradientStop{Color::tamoPrimaryLight(), 1.0}));
    EXPECT_EQ(Gradient::grayGradient().stops()[0].color.toHex(), "A5A5A5");
    EXPECT_EQ(Gradient::orangeGradient().stops()[1].color.toHex(), "FFB341");

    const auto& light = Gradient::light().stops();
    ASSERT_EQ(light.size(), 4u);
    EXPECT_DOUBLE_EQ(light[1].location, 0.55);
    EXPECT_DOUBLE_EQ(light[1].color.alpha(), 0.1);
    // 0D is 13 of 255, an alpha of about 0.05.
    EXPECT_EQ(light[3].color.toHex(), "FFFFFF0D");

    // A one-colour gradient is that colour everywhere.
    const auto uniform = Gradient({Color::tamoCyan()}).toJuce({0, 0}, {100, 0});
    EXPECT_EQ(uniform.getColourAtPosition(0.0), Color::tamoCyan().toJuce());
    EXPECT_EQ(uniform.getColourAtPosition(1.0), Color::tamoCyan().toJuce());
}

// A lookup starts at the component and climbs to the first one with a theme, or ends at the
// default. A theme set on parent therefore reaches child but not root, and clearing the child's
// own uncovers the parent's again.
TEST(Theme, DefaultAndNearestOverride)
{
    const auto& d = TamoTheme::defaultTheme();
    EXPECT_EQ(d.foreground.toHex(), "FFFFFF");
    EXPECT_EQ(d.background.toHex(), "2A292F");
    EXPECT_EQ(d.primary.toHex(), "A05FFF");
    EXPECT_EQ(d.secondary.toHex(), "70FFDD");

    juce::Component root, parent, child;
    root.addAndMakeVisible(parent);
    parent.addAndMakeVisible(child);
    EXPECT_EQ(tamoTheme(child), d);

    const TamoTheme lightTheme{Color::black(), Color::backgroundLight(), Color::tamoPrimaryDark(),
                               Color::tamoPrimaryLight()};
    setTamoTheme(parent, lightTheme);
    EXPECT_EQ(tamoTheme(child), lightTheme);
    EXPECT_EQ(tamoTheme(root), d);

    const TamoTheme inner{Color::tamoYellow(), Color::black(), Color::white(), Color::white()};
    setTamoTheme(child, inner);
    EXPECT_EQ(tamoTheme(child), inner);
    clearTamoTheme(child);
    EXPECT_EQ(tamoTheme(child), lightTheme);
}

TEST(Theme, ColorSchemeFromNearestOwnerOrSystem)
{
    // This source is shared by the whole program, so the test has to put back the empty one at its
    // end; otherwise later tests would see the dark scheme.
    setSystemColorSchemeSource([] { return ColorScheme::dark; });
    juce::Component root, child;
    root.addAndMakeVisible(child);
    EXPECT_EQ(colorScheme(child), ColorScheme::dark);
    setColorScheme(root, ColorScheme::light);
    EXPECT_EQ(colorScheme(child), ColorScheme::light);
    setSystemColorSchemeSource({});
    EXPECT_EQ(Styles::cornerRaidus, 6.0f);
}

TEST(Theme, GlowWithoutDensityDrawsNoShadow)
{
    juce::Image image(juce::Image::ARGB, 60, 60, true);
    {
        // The inner scope ends the drawing before the pixels are read.
        juce::Graphics g(image);
        juce::Path square;
        square.addRectangle(20.0f, 20.0f, 20.0f, 20.0f);
        drawGlow(g, square, juce::FillType(juce::Colours::white), Color::tamoPrimaryDark(), 12.0f, 0);
    }
    // The blurred copy reaches two points out; nothing is drawn further away.
    // The half-alpha blurred copy over the fill may round a channel down by one.
    const auto centre = image.getPixelAt(30, 30);
    EXPECT_EQ(centre.getAlpha(), 255);
    EXPECT_GE(std::min({centre.getRed(), centre.getGreen(), centre.getBlue()}), 254);
    // Row 12 lies 8 points above the square, well past the 2 that the blurred copy reaches.
    EXPECT_EQ(image.getPixelAt(30, 12).getAlpha(), 0);

    juce::Image glowing(juce::Image::ARGB, 60, 60, true);
    {
        juce::Graphics g(glowing);
        juce::Path square;
        square.addRectangle(20.0f, 20.0f, 20.0f, 20.0f);
        drawGlow(g, square, juce::FillType(juce::Colours::white), Color::tamoPrimaryDark(), 12.0f, 2);
    }
    // Row 16 is 4 points above the square, out of the blurred copy's reach, so what shows there
    // comes from the shadow.
    EXPECT_GT(glowing.getPixelAt(30, 16).getAlpha(), 0);
}

TEST(Theme, GlowsBlurredCopyTakesTheFillsOwnColoursAndOpacity)
{
    juce::Path square;
    square.addRectangle(20.0f, 20.0f, 20.0f, 20.0f);
    const auto glow = [&](const juce::FillType& fill)
    {
        juce::Image image(juce::Image::ARGB, 60, 60, true);
        juce::Graphics g(image);
        drawGlow(g, square, fill, Color::tamoPrimaryDark(), 12.0f, 0);
        // A juce image is a handle to shared pixels, so returning it while g still exists loses
        // nothing drawn.
        return image;
    };
    // A colour: the copy blurred by 2 reaches out as far and as strongly as that colour's own blur.
    const auto white = glow(juce::FillType(juce::Colours::white));
    juce::Image blurred(juce::Image::ARGB, 60, 60, true);
    {
        juce::Graphics g(blurred);
        juce::DropShadow(juce::Colours::white, 2, {}).drawForPath(g, square);
    }
    // The square covers 20 to 39 in both directions, so these points lie one pixel outside its
    // top, its left side and its lower right corner. The ASSERT keeps the comparison from passing
    // on two empty pixels.
    for (const auto& at : {juce::Point<int>(30, 19), juce::Point<int>(19, 30), juce::Point<int>(40, 40)})
    {
        ASSERT_GT(blurred.getPixelAt(at.x, at.y).getAlpha(), 0);
        EXPECT_NEAR(white.getPixelAt(at.x, at.y).getAlpha(), blurred.getPixelAt(at.x, at.y).getAlpha(), 2)
            << at.toString();
        EXPECT_GE(white.getPixelAt(at.x, at.y).getRed(), 250) << at.toString();
    }
    // A gradient, red on the left to blue on the right: the halo is red and blue beside them, never black.
    const auto graded = glow(
        juce::FillType(juce::ColourGradient(juce::Colours::red, 20.0f, 0.0f, juce::Colours::blue, 40.0f, 0.0f, false)));
    const auto left = graded.getPixelAt(19, 30), right = graded.getPixelAt(40, 30);
    EXPECT_NEAR(left.getAlpha(), blurred.getPixelAt(19, 30).getAlpha(), 2);
    EXPECT_GT(left.getRed(), 200);
    EXPECT_LT(left.getBlue(), 60);
    EXPECT_GT(right.getBlue(), 200);
    EXPECT_LT(right.getRed(), 60);
    // A half-transparent colour keeps its half.
    const auto faint = glow(juce::FillType(juce::Colours::white.withAlpha(0.5f)));
    EXPECT_NEAR(faint.getPixelAt(30, 19).getAlpha(), blurred.getPixelAt(30, 19).getAlpha() / 2, 2);
}

TEST(Theme, GlowMaskIsKeptForEachSizeClearedAndNeverSharedWhileHeld)
{
    auto mask = glowMask(30, 20);
    // A plain pointer for comparing identity; it does not count as holding the mask.
    const auto* pixels = mask.getPixelData();
    // A mark that has to be gone when the same mask is handed out again.
    mask.setPixelAt(3, 4, juce::Colours::white);
    const auto held = glowMask(30, 20);
    EXPECT_NE(held.getPixelData(), pixels) << "a mask still held is not handed out";
    // Letting go of the image frees the kept mask for the next request; held still has its own.
    mask = {};
    mask = glowMask(30, 20);
    EXPECT_EQ(mask.getPixelData(), pixels) << "the same mask for the same size";
    EXPECT_EQ(mask.getPixelAt(3, 4).getAlpha(), 0) << "cleared";
    mask = {};
    const auto other = glowMask(20, 30);
    EXPECT_EQ(other.getBounds(), juce::Rectangle<int>(20, 30));
    EXPECT_NE(other.getPixelData(), pixels);
    EXPECT_EQ(glowMask(30, 20).getPixelData(), pixels) << "kept beside the other size";

    // Painted on another thread as well, it is still kept.
    std::thread([] { glowMask(30, 20); }).join();
    // A request from another thread must not displace the mask kept here.
    EXPECT_EQ(glowMask(30, 20).getPixelData(), pixels);
}

TEST(Theme, AGlowShowsNothingOfTheGlowPaintedBeforeItAtTheSameSize)
{
    // A square, then a circle in the same bounds: their masks are the same size.
    juce::Path square, circle;
    square.addRectangle(20.0f, 20.0f, 20.0f, 20.0f);
    circle.addEllipse(20.0f, 20.0f, 20.0f, 20.0f);
    const auto glow = [](const juce::Path& shape)
    {
        juce::Image image(juce::Image::ARGB, 60, 60, true);
        juce::Graphics g(image);
        drawGlow(g, shape, juce::FillType(juce::Colours::white), Color::tamoPrimaryDark(), 12.0f, 0);
        return image;
    };
    // Leaves the square's blur behind in the kept mask, which the circle then has to reuse.
    glow(square);
    const auto afterSquare = glow(circle);
    juce::Image alone; // painted with a fresh mask: another caller holds the kept one
    {
        const auto held = glowMask(26, 26); // the size of both masks: 20 by 20, blurred by 2, with a pixel more
        alone = glow(circle);
    }
    // The pixel's middle is about 13.4 from the circle's centre, 3.4 outside its radius of 10 and
    // so beyond the blur of 2, whereas the square covers it.
    EXPECT_NEAR(afterSquare.getPixelAt(20, 20).getAlpha(), 0, 2) << "the square's corner: the circle's halo ends there";
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(afterSquare.getPixelAt(x, y), alone.getPixelAt(x, y)) << x << ", " << y;
}

} // namespace
} // namespace kelvora::ui
