/*
 * Renders the kit's controls into gallery pictures and checks the layout, scrolling, closing and
 * colours of the about and settings frames. Each gallery test hands saveGalleryEntry() a factory
 * that takes a scheme and returns a Stage, which carries the theme and background and stretches
 * the view over its whole area. Views are built before they have a parent, so whatever depends on
 * the theme or the size has to wait for resized() or paint(). The AboutFrame tests work on live
 * components instead, and pump the message loop where a click must arrive.
 */
#include "tests/support/ComponentSnapshot.h"
#include "tests/support/MessagePump.h"
#include "ui/kit/controls/AboutFrames.h"
#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/controls/Containers.h"
#include "ui/kit/controls/Links.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/controls/PushButton.h"
#include "ui/kit/controls/TextEditable.h"
#include "ui/kit/style/TamoTheme.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

// Only the first two colours depend on the scheme; the primary pair is the same in both.
TamoTheme themeFor(test::Scheme scheme)
{
    if (scheme == test::Scheme::dark)
        return {Color::white(), Color::background(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
    return {Color::black(), Color::backgroundLight(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
}

// A window-like root: the scheme's background picture behind the view, the scheme's theme on it.
class Stage : public juce::Component
{
public:
    // Takes ownership of the view; adding it as a child does not, so the member has to keep it
    // alive. The background is added first because later children are drawn in front of earlier
    // ones.
    Stage(test::Scheme scheme, std::unique_ptr<juce::Component> v) : background(true), view(std::move(v))
    {
        // Theme and scheme are set on this root alone. The views below are given none of their own
        // and rely on finding these through their parents, so a view drawn outside a Stage would
        // not show the scheme asked for.
        setTamoTheme(*this, themeFor(scheme));
        setColorScheme(*this, scheme == test::Scheme::dark ? ColorScheme::dark : ColorScheme::light);
        addAndMakeVisible(background);
        addAndMakeVisible(*view);
    }

    // Called only from resized(), so a replacement takes effect at the next change of size. The
    // default gives the view the whole stage.
    std::function<void(juce::Component&, juce::Rectangle<int>)> place =
        [](juce::Component& c, juce::Rectangle<int> area) { c.setBounds(area); };

    void resized() override
    {
        background.setBounds(getLocalBounds());
        place(*view, getLocalBounds());
    }

    BackgroundView background;
    // Public so that a test can cast it back to its real type after rendering.
    std::unique_ptr<juce::Component> view;
};

// Returns a text component that already has a size before any parent lays it out. Width and height
// are rounded up with 2 points to spare, so a text 50.3 wide gets 51 + 2 = 53 and its last letter
// is not clipped.
std::unique_ptr<juce::Component> label(const juce::String& text, juce::Font font = kitFont(TextStyle::headline))
{
    struct Text : juce::Component
    {
        juce::String text;
        juce::Font font;
        void paint(juce::Graphics& g) override
        {
            // The colour is looked up at paint time, since the label is made before it has a
            // parent to take a theme from.
            g.setColour(tamoTheme(*this).foreground.toJuce());
            g.setFont(font);
            g.drawText(text, getLocalBounds(), juce::Justification::centredLeft, false);
        }
    };
    auto t = std::make_unique<Text>();
    t->text = text;
    t->font = font;
    t->setSize(juce::roundToInt(std::ceil(font.getStringWidthFloat(text))) + 2,
               juce::roundToInt(std::ceil(font.getHeight())) + 2);
    return t;
}

TEST(KitGallery, Background)
{
    // The view is an empty component, so nothing covers the background in the picture.
    test::saveGalleryEntry("background-stretched", 500, 320,
                           [](test::Scheme s)
                           { return std::make_unique<Stage>(s, std::make_unique<juce::Component>()); });
}

TEST(KitGallery, NavigationBarAndMenus)
{
    test::saveGalleryEntry("navigation-bar", 480, 140,
                           [](test::Scheme s)
                           {
                               struct Column : juce::Component
                               {
                                   std::unique_ptr<CustomNavBar> bar;
                                   std::unique_ptr<juce::Component> menu, ellipsis;
                                   // Uses all three pointers unchecked, so they must be filled
                                   // before the column first gets a size. That holds here because
                                   // the factory sets them before the Stage takes the column. The
                                   // menu and the ellipsis are only positioned, so they must bring
                                   // their own size.
                                   void resized() override
                                   {
                                       bar->setBounds(16, 16, getWidth() - 32, bar->idealHeight());
                                       menu->setTopLeftPosition(16, 80);
                                       ellipsis->setTopLeftPosition(200, 84);
                                   }
                               };
                               auto column = std::make_unique<Column>();
                               // The menu's content builder returns null, as the picture needs
                               // only the icon in the bar and no opened menu.
                               column->bar = std::make_unique<CustomNavBar>(
                                   label("Back"), std::make_unique<Title>("Rack settings"),
                                   std::make_unique<EllipsesIconMenu>(20.0f, [](Binding<bool>) { return nullptr; }));
                               column->menu = CustomMenuStyle(Color::tamoPrimaryLight()).makeBody({"Low cut", {}});
                               column->ellipsis =
                                   std::make_unique<EllipsesIconMenu>(18.0f, [](Binding<bool>) { return nullptr; });
                               column->addAndMakeVisible(*column->bar);
                               column->addAndMakeVisible(*column->menu);
                               column->addAndMakeVisible(*column->ellipsis);
                               return std::make_unique<Stage>(s, std::move(column));
                           });
}

TEST(KitGallery, EditableTextAndLinks)
{
    test::saveGalleryEntry("text-and-links", 420, 170,
                           [](test::Scheme s)
                           {
                               struct Column : juce::Component
                               {
                                   // Two fields with the same text, so that the picture shows the
                                   // resting state and the editing state side by side; only the
                                   // second is clicked in resized().
                                   TextEditable shown{"My rack", 0.0f, false, nullptr};
                                   TextEditable editing{"My rack", 0.0f, false, nullptr};
                                   StaticLink link{"kelvora.example", "https://kelvora.example"};
                                   LinkIcon icon;
                                   Column()
                                   {
                                       // The casts are needed because a braced list in a range-for
                                       // must hold elements of one type, and these are three
                                       // different classes.
                                       for (juce::Component* c : {(juce::Component*)&shown, (juce::Component*)&editing,
                                                                  (juce::Component*)&link, (juce::Component*)&icon})
                                           addAndMakeVisible(*c);
                                   }
                                   void resized() override
                                   {
                                       shown.setBounds(16, 16, 200, shown.idealHeight());
                                       editing.setBounds(16, 50, 200, 26);
                                       // The click that opens the editor is sent by hand once the
                                       // field has its bounds. It is sent to the click area
                                       // directly, so no real mouse or window is involved, and the
                                       // text can be replaced right after it.
                                       editing.clickArea().mouseUp(juce::MouseEvent(
                                           juce::Desktop::getInstance().getMainMouseSource(), {1, 1}, {}, 1.0f, 0, 0, 0,
                                           0, &editing, &editing, juce::Time(), {1, 1}, juce::Time(), 1, false));
                                       editing.field().setText("Renamed rack", true);
                                       link.setBounds(16, 92, 200, 24);
                                       icon.setBounds(260, 40, 120, 80);
                                       // In the constructor the column has no parent yet, so the
                                       // theme's foreground could not be found there. By the time
                                       // of resized() it is a child of the Stage.
                                       icon.colour = tamoTheme(*this).foreground.toJuce();
                                   }
                               };
                               return std::make_unique<Stage>(s, std::make_unique<Column>());
                           });
}

TEST(KitGallery, ContainersAndGrid)
{
    test::saveGalleryEntry(
        "containers", 420, 260,
        [](test::Scheme s)
        {
            struct Column : juce::Component
            {
                // Header and content are given as functions that build a new label, so the
                // container decides when each one is made.
                CollapsibleContainer open{[] { return label("Open section"); },
                                          [] { return label("  Content", kitFont(TextStyle::body)); }};
                CollapsibleContainer closed{[] { return label("Closed section"); }, [] { return label("Hidden"); }};
                GridLines grid{{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, {0.0f, 0.5f, 1.0f}, 1.0f, Color::gray()};
                Column()
                {
                    addAndMakeVisible(open);
                    addAndMakeVisible(closed);
                    addAndMakeVisible(grid);
                    // triggerClick() would only post the click; the picture is taken before it arrives.
                    closed.disclosureButton().onClick();
                }
                // Each row starts from the bottom of the one before, so the order of these lines
                // matters. The second container is already folded by the constructor when its
                // ideal height is asked for. If the first were 60 high, it would end at 70 and the
                // second would start at 80.
                void resized() override
                {
                    open.setBounds(0, 10, getWidth(), open.idealHeight());
                    closed.setBounds(0, open.getBottom() + 10, getWidth(), closed.idealHeight());
                    grid.setBounds(20, closed.getBottom() + 20, getWidth() - 40, 90);
                }
            };
            return std::make_unique<Stage>(s, std::make_unique<Column>());
        });
}

// Makes as many numbered notices as asked for, counting from 1, so a caller can choose whether the
// list overflows the card. The close callback may be null, as it is for the gallery picture.
std::unique_ptr<AboutView> makeAbout(std::function<void()> onClose, int licences)
{
    juce::StringArray notices;
    for (int i = 0; i < licences; ++i)
        notices.add("Open-source notice " + juce::String(i + 1) + ": used under its licence.");
    return std::make_unique<AboutView>(notices, juce::StringArray{"A. Developer", "B. Developer"}, std::move(onClose),
                                       label("Vandrel 1.11.0", kitFont(TextStyle::title2, true)));
}

TEST(AboutFrame, LayoutCloseAndScrolling)
{
    int closes = 0;
    // The callback refers to the local counter, which is declared first and so outlives the view.
    auto about = makeAbout([&] { ++closes; }, 30);
    about->setBounds(0, 0, 800, 600);
    // A card of 500 by 300 centred in 800 by 600 leaves (800 - 500) / 2 = 150 at the sides and
    // (600 - 300) / 2 = 150 above and below.
    EXPECT_EQ(about->card().cardBounds(), juce::Rectangle<int>(150, 150, 500, 300));
    // The bar lies inside the 20-point padding; "Close" at its trailing edge.
    const auto bar = about->navigationBar().getBounds();
    EXPECT_EQ(bar.getX(), 20);
    EXPECT_EQ(bar.getY(), 20);
    // The button's bounds are relative to the bar, so its right edge is compared with the bar's
    // width and not with the bar's own right edge.
    EXPECT_EQ(about->closeButton().getRight(), bar.getWidth());
    EXPECT_EQ(about->closeButton().getButtonText(), "Close");
    about->closeButton().triggerClick();
    // triggerClick() only posts the click, so the counter changes once the message loop has run.
    EXPECT_TRUE(test::pumpUntil([&] { return closes == 1; }));

    // Thirty notices do not fit: the list scrolls under the bar, which stays in place.
    EXPECT_GT(about->list().getHeight(), about->scrollView().getHeight());
    EXPECT_TRUE(about->scrollView().isVerticalScrollBarShown());
    // Moves the list by 100 points; a bar placed inside the scrolled content would have moved with
    // it.
    about->scrollView().setViewPosition(0, 100);
    EXPECT_EQ(about->navigationBar().getBounds(), bar);

    // Empty lists leave only the gap between them.
    auto empty = std::make_unique<AboutView>(juce::StringArray{}, juce::StringArray{}, nullptr,
                                             label("Vandrel", kitFont(TextStyle::title2, true)));
    empty->setBounds(0, 0, 500, 300);
    EXPECT_EQ(empty->list().getNumChildComponents(), 0);
    // The list keeps some height even without children, so code that measures it must not expect
    // 0.
    EXPECT_GT(empty->list().getHeight(), 0);
    empty->closeButton().triggerClick(); // no callback: nothing happens
}

TEST(AboutFrame, SettingsFrame)
{
    int closes = 0;
    SettingsView settings([&] { ++closes; }, label("Buffer size"));
    settings.setBounds(0, 0, 500, 300);
    EXPECT_EQ(settings.closeButton().getButtonText(), "close");
    // Stops the test here if the bar has no centre view, as the next line reads through that
    // pointer.
    ASSERT_NE(settings.navigationBar().center(), nullptr);
    EXPECT_EQ(dynamic_cast<Title*>(settings.navigationBar().center())->getText(), "Settings");
    // This frame uses 30 points both as the bar's inset and as the gap down to the content, where
    // the about frame's inset is 20.
    EXPECT_EQ(settings.navigationBar().getX(), 30);
    EXPECT_EQ(settings.content().getY(), settings.navigationBar().getBottom() + 30);
    settings.closeButton().triggerClick();
    EXPECT_TRUE(test::pumpUntil([&] { return closes == 1; }));
}

// The "close" button is a default push button of the frame's scheme: a light face with dark text on the light
// card, a grey face with white text on the dark one, each plainly set off from the card.
TEST(AboutFrame, SettingsFramesCloseButtonFollowsTheScheme)
{
    for (auto scheme : {test::Scheme::light, test::Scheme::dark})
    {
        Stage stage(scheme, std::make_unique<SettingsView>(nullptr, label("Buffer size")));
        // Rendering also gives the stage its size, so the bounds read below are valid only after
        // this call.
        const auto image = test::renderComponent(stage, 640, 420);
        auto& frame = dynamic_cast<SettingsView&>(*stage.view);
        auto& close = frame.closeButton();
        // Both areas are converted to the stage's coordinates, which are the ones the picture is
        // sampled in.
        const auto face = stage.getLocalArea(&close, close.getLocalBounds());
        const auto card = stage.getLocalArea(&frame.card(), frame.card().cardBounds());
        // Beside the text, inside the rounded face; and the card just below the bar.
        const auto facePixel = image.getPixelAt(face.getX() + 4, face.getCentreY());
        const auto cardPixel = image.getPixelAt(card.getX() + 10, card.getBottom() - 10);
        const auto* button = dynamic_cast<PushButton*>(&close);
        ASSERT_NE(button, nullptr);
        if (scheme == test::Scheme::light)
        {
            EXPECT_GT(facePixel.getPerceivedBrightness(), 0.9f) << test::describe(facePixel);
            EXPECT_EQ(button->textColour(), Color::black());
        }
        else
        {
            // The grey face is bounded on both sides: at least 0.15 brighter than the card so that
            // it stands out, and under 0.6 so that white text stays readable. On a card of
            // brightness 0.2 the face must lie between 0.35 and 0.6.
            EXPECT_GT(facePixel.getPerceivedBrightness(), cardPixel.getPerceivedBrightness() + 0.15f)
                << test::describe(facePixel) << " on " << test::describe(cardPixel);
            EXPECT_LT(facePixel.getPerceivedBrightness(), 0.6f) << test::describe(facePixel);
            EXPECT_EQ(button->textColour(), Color::white());
        }
        // A neutral grey or white, never the toolkit's blue-grey.
        EXPECT_LE(std::abs(facePixel.getRed() - facePixel.getBlue()), 8) << test::describe(facePixel);
        // Samples the same point again, now against the colour the button reports, so that what is
        // drawn and what faceColour() returns cannot drift apart.
        EXPECT_TRUE(test::pixelsMatch(image, {{face.getX() + 4, face.getCentreY(), button->faceColour().toJuce()}}));
    }
}

TEST(KitGallery, AboutAndSettingsFrames)
{
    // Twelve notices are enough to fill the list in the picture; the callback is null because
    // nothing is clicked.
    test::saveGalleryEntry("about-frame", 640, 420,
                           [](test::Scheme s) { return std::make_unique<Stage>(s, makeAbout(nullptr, 12)); });
    test::saveGalleryEntry("settings-frame", 640, 420,
                           [](test::Scheme s) {
                               return std::make_unique<Stage>(
                                   s, std::make_unique<SettingsView>(nullptr, label("Buffer size multiplier: 4")));
                           });
}

} // namespace
} // namespace kelvora::ui
