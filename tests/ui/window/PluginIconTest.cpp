/*
 * Renders a PluginIcon off screen and probes single pixels, to check that a picture is scaled into
 * a centred square with its proportions kept and that no picture leaves the square unpainted. A
 * short second test fixes what identifies a list item.
 */
#include "ui/window/shared/PluginIcon.h"

#include "tests/support/ComponentSnapshot.h"
#include "ui/window/shared/PluginListItem.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

juce::Image filled(int width, int height, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics(image).fillAll(colour);
    return image;
}

TEST(PluginIconTest, APictureIsLetterboxedInTheSquareAndNoPictureLeavesItEmpty)
{
    const auto red = juce::Colours::red;
    const auto none = juce::Colours::transparentBlack;
    struct Case
    {
        const char* name;
        std::optional<juce::Image> icon;
        std::vector<test::PixelAt> pixels; // in a 70 x 70 component: the square spans 10..60 both ways
    };
    // The probes sit close to the edges: for the square picture 11 and 58 lie within 10..60, while
    // 8 and 62 lie just outside.
    const std::vector<Case> cases{
        {"no picture", std::nullopt, {{35, 35, none}, {12, 12, none}}},
        {"square", filled(10, 10, red), {{11, 11, red}, {58, 58, red}, {8, 35, none}, {35, 62, none}}},
        // 100 x 50 fits as 50 x 25, centred: rows 22..47.
        {"wide", filled(100, 50, red), {{11, 35, red}, {58, 35, red}, {35, 15, none}, {35, 55, none}}},
        // 20 x 200 fits as 5 x 50: columns 32..37.
        {"tall", filled(20, 200, red), {{35, 11, red}, {35, 58, red}, {25, 35, none}, {45, 35, none}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginIcon icon(c.icon);
        // Checked before rendering, which lays the component out at 70 x 70. The frame then starts
        // at (70 - 50) / 2 = 10.
        EXPECT_EQ(icon.getWidth(), PluginIcon::sideLengthRegular);
        EXPECT_EQ(icon.getHeight(), PluginIcon::sideLengthRegular);
        const auto image = test::renderComponent(icon, 70, 70);
        EXPECT_EQ(icon.frame(), juce::Rectangle<float>(10, 10, 50, 50));
        EXPECT_TRUE(test::pixelsMatch(image, c.pixels));
    }
    EXPECT_EQ(PluginIcon::sideLengthCompact, 25);
}

TEST(PluginListItemTest, ItemsAreKeyedByThePluginIdAlone)
{
    // The two items differ in the server field alone, so a list holding both would have two rows
    // with the same id.
    const PluginListItem a{"EQ", 1, 22, 333, "Maker", "server-A", "1-22-333"};
    const PluginListItem b{"EQ", 1, 22, 333, "Maker", "server-B", "1-22-333"};
    EXPECT_EQ(a.id(), b.id());
}

} // namespace
} // namespace kelvora::ui
