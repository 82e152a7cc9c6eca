#include "tests/support/ComponentSnapshot.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/controls/Popover.h"
#include "ui/kit/style/TamoTheme.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

using test::PixelAt;
using test::pixelsMatch;

// A window of one known colour in a scheme, with an ellipsis menu whose content is a plain 140 x 90 panel.
struct MenuWindow : juce::Component
{
    static inline const juce::Colour backdrop{0xff808080};

    MenuWindow(ColorScheme scheme, juce::Point<int> iconAt)
        : menu(18.0f,
               [](Binding<bool>)
               {
                   auto panel = std::make_unique<juce::Component>();
                   panel->setSize(140, 90);
                   return panel;
               })
    {
        setColorScheme(*this, scheme);
        setBounds(0, 0, 620, 360);
        setVisible(true);
        addAndMakeVisible(menu);
        menu.setTopLeftPosition(iconAt);
    }
    void paint(juce::Graphics& g) override { g.fillAll(backdrop); }

    EllipsesIconMenu menu;
};

TEST(Popover, OpensBesideItsIconNeverOverItWithItsArrowOnTheIcon)
{
    enum class Expect
    {
        below,
        above,
        right
    };
    struct Case
    {
        const char* name;
        juce::Point<int> iconAt;
        int windowHeight;
        Expect side;
    };
    const Case cases[] = {{"top right, as on the rack page", {593, 28}, 360, Expect::below},
                          {"top left", {4, 4}, 360, Expect::below},
                          {"bottom edge", {300, 330}, 360, Expect::above},
                          {"no room above or below", {4, 66}, 150, Expect::right}};
    for (auto scheme : {ColorScheme::light, ColorScheme::dark})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (scheme == ColorScheme::dark ? " (dark)" : " (light)"));
            MenuWindow window(scheme, c.iconAt);
            window.setSize(620, c.windowHeight);
            window.menu.showMenuBinding().set(true);
            auto* box = window.menu.popover();
            ASSERT_NE(box, nullptr);
            const auto icon = window.menu.getBounds();
            EXPECT_FALSE(box->getBounds().intersects(icon))
                << box->getBounds().toString() << " over " << icon.toString();

            // The card stays inside the window, clear of its edges.
            const auto card = popoverCard(*box) + box->getPosition().toFloat();
            EXPECT_TRUE(window.getLocalBounds().toFloat().reduced(4.0f).contains(card)) << card.toString();

            // The arrow's tip touches the middle of the icon's side that faces the card.
            const auto tip = popoverArrowTip(*box);
            ASSERT_TRUE(tip.has_value());
            const auto at = *tip + box->getPosition().toFloat();
            const auto f = icon.toFloat();
            // Inward: from the tip towards the card; across: along the icon's side, towards the card's middle.
            juce::Point<int> inward, across;
            switch (c.side)
            {
            case Expect::below:
                EXPECT_EQ(at, juce::Point<float>(f.getCentreX(), f.getBottom()));
                EXPECT_GE(card.getY(), f.getBottom() + 5.0f);
                inward = {0, 1};
                across = {card.getCentreX() < at.x ? -1 : 1, 0};
                break;
            case Expect::above:
                EXPECT_EQ(at, juce::Point<float>(f.getCentreX(), f.getY()));
                EXPECT_LE(card.getBottom(), f.getY() - 5.0f);
                inward = {0, -1};
                across = {card.getCentreX() < at.x ? -1 : 1, 0};
                break;
            case Expect::right:
                EXPECT_EQ(at, juce::Point<float>(f.getRight(), f.getCentreY()));
                EXPECT_GE(card.getX(), f.getRight() + 5.0f);
                inward = {1, 0};
                across = {0, card.getCentreY() < at.y ? -1 : 1};
                break;
            }

            // Pixels: the arrow is card-coloured a few points off the icon and narrow next to it (the window's
            // colour 14 points to either side), and the card is opaque in the scheme's own colour.
            const auto pixels = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
            const auto fill = PopoverLookAndFeel::fill(scheme).toJuce();
            const auto t = at.roundToInt();
            std::vector<PixelAt> probes{{juce::roundToInt(card.getX()) + 2, juce::roundToInt(card.getCentreY()), fill},
                                        {juce::roundToInt(card.getCentreX()), juce::roundToInt(card.getY()) + 2, fill}};
            const auto arrowPoint = t + inward * 5 + across * 2;
            probes.push_back({arrowPoint.x, arrowPoint.y, fill});
            for (int sign : {-1, 1})
            {
                const auto beside = t + inward + juce::Point<int>(inward.y, inward.x) * (14 * sign);
                if (window.getLocalBounds().contains(beside))
                    probes.push_back({beside.x, beside.y, MenuWindow::backdrop});
            }
            EXPECT_TRUE(pixelsMatch(pixels, probes));
        }
}

TEST(Popover, CardFollowsTheColourScheme)
{
    EXPECT_EQ(PopoverLookAndFeel::fill(ColorScheme::light), Color::white());
    const auto dark = PopoverLookAndFeel::fill(ColorScheme::dark).toJuce();
    EXPECT_EQ(dark.getAlpha(), 255);
    EXPECT_LT(dark.getPerceivedBrightness(), 0.3f);
    // A card a shade lighter than the dark window, so it stands out from it.
    EXPECT_GT(dark.getPerceivedBrightness(), Color::background().toJuce().getPerceivedBrightness());
}

} // namespace
} // namespace kelvora::ui
