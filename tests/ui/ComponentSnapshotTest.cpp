/*
 * Draws a small two-coloured component with renderComponent and checks chosen pixels of the image,
 * then saves it as a gallery entry and reads the written files back. The expected colours follow
 * from the layout that Halves computes from its size, so a change to that layout or to the 60 by
 * 40 size moves the points the tests look at.
 */
#include "tests/support/ComponentSnapshot.h"

#include <gtest/gtest.h>

using namespace kelvora::test;

namespace
{

// Two halves and a child: enough to see that bounds, children and colours reach the rendered pixels.
class Halves final : public juce::Component
{
public:
    Halves(juce::Colour l, juce::Colour r) : left(l), right(r) { addAndMakeVisible(child); }
    void paint(juce::Graphics& g) override
    {
        g.setColour(left);
        g.fillRect(getLocalBounds().removeFromLeft(getWidth() / 2));
        g.setColour(right);
        // Takes what the left half leaves, so an odd width has no gap: 61 splits into 30 and 31.
        g.fillRect(getLocalBounds().removeFromRight(getWidth() - getWidth() / 2));
    }
    void resized() override { child.setBounds(getWidth() - 10, getHeight() - 10, 10, 10); }

private:
    struct Corner final : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0x80ff0000)); }
    };
    juce::Colour left, right;
    Corner child;
};

} // namespace

TEST(ComponentSnapshot, RendersAtTheGivenSizeAndChecksPixelsWithinTolerance)
{
    Halves view(juce::Colour(0xff102030), juce::Colour(0xffffffff));
    const auto image = renderComponent(view, 60, 40);
    ASSERT_EQ(image.getWidth(), 60);
    ASSERT_EQ(image.getHeight(), 40);

    // At width 60 the left half ends at column 29 and the child covers 50 to 59 by 30 to 39. Its
    // alpha 0x80 over white leaves 0x7f of green and blue.
    EXPECT_TRUE(pixelsMatch(image, {{0, 0, juce::Colour(0xff102030)},
                                    {29, 39, juce::Colour(0xff112131)}, // one step off on each channel
                                    {30, 0, juce::Colours::white},
                                    {55, 35, juce::Colour(0xffff7f7f)}})); // the half-transparent child over white

    // Three steps off on each channel must fail, and x = 60 is one past the last column.
    const auto off = pixelsMatch(image, {{0, 0, juce::Colour(0xff132333)}, {60, 0, juce::Colours::white}});
    EXPECT_FALSE(off);
    EXPECT_NE(std::string(off.message()).find("(0,0) is ARGB(255,16,32,48), expected ARGB(255,19,35,51)"),
              std::string::npos)
        << off.message();
    EXPECT_NE(std::string(off.message()).find("(60,0) is outside"), std::string::npos) << off.message();
}

TEST(ComponentSnapshot, GalleryEntriesAreWrittenLightAndDark)
{
    saveGalleryEntry("ComponentSnapshot-Halves", 60, 40,
                     [](Scheme scheme)
                     {
                         return scheme == Scheme::dark
                                    ? std::make_unique<Halves>(juce::Colours::black, juce::Colours::grey)
                                    : std::make_unique<Halves>(juce::Colours::white, juce::Colours::grey);
                     });
    for (auto* suffix : {"-light.png", "-dark.png"})
    {
        const auto file = galleryFolder().getChildFile(juce::String("ComponentSnapshot-Halves") + suffix);
        ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
        const auto back = juce::ImageFileFormat::loadFrom(file);
        ASSERT_TRUE(back.isValid());
        EXPECT_EQ(back.getWidth(), 60);
    }
}
