#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/style/TamoImage.h"
#include "ui/kit/style/TamoTheme.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

std::optional<ImageConversionError::Case> conversionFailure(std::string_view text)
{
    try
    {
        base64ToImage(text);
        return std::nullopt;
    }
    catch (const ImageConversionError& e)
    {
        return e.errorCase();
    }
}

std::string pngBase64(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear(image.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    // Standard base64; MemoryBlock::toBase64Encoding writes JUCE's own size-prefixed form.
    return juce::Base64::toBase64(out.getData(), out.getDataSize()).toStdString();
}

TEST(Base64, StrictDecoding)
{
    struct Case
    {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},
        {"YWJj", std::string("abc")},
        {"YWI=", std::string("ab")},
        {"YQ==", std::string("a")},
        {"YWJjZA==", std::string("abcd")},
        {"YWJ\nj", std::nullopt},
        {"YW Jj", std::nullopt},
        {"YWJ", std::nullopt},
        {"Y===", std::nullopt},
        {"YQ==YWJj", std::nullopt},
        {"YQ=a", std::nullopt},
        {"YW-j", std::nullopt},
        {"YWJj\n", std::nullopt},
    };
    for (const auto& c : cases)
    {
        const auto decoded = decodeBase64Strict(c.text);
        if (!c.bytes)
            EXPECT_FALSE(decoded.has_value()) << c.text;
        else
        {
            ASSERT_TRUE(decoded.has_value()) << c.text;
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
        }
    }
}

TEST(Base64, ImageConversionFailures)
{
    const auto good = pngBase64(4, 2);
    EXPECT_EQ(conversionFailure(good), std::nullopt);
    EXPECT_EQ(conversionFailure(good.substr(0, 8) + "\n" + good.substr(8)), ImageConversionError::Case::invalidBase64);
    EXPECT_EQ(conversionFailure(" " + good), ImageConversionError::Case::invalidBase64);
    // Valid base64 of "abc", which is no picture.
    EXPECT_EQ(conversionFailure("YWJj"), ImageConversionError::Case::invalidImage);
    EXPECT_EQ(conversionFailure(""), ImageConversionError::Case::invalidImage);

    // Without a resolution chunk a pixel is a point.
    const auto picture = base64ToImage(good);
    EXPECT_EQ(picture.image.getWidth(), 4);
    EXPECT_FLOAT_EQ(picture.widthPoints, 4.0f);
    EXPECT_FLOAT_EQ(picture.heightPoints, 2.0f);
    EXPECT_EQ(ImageConversionError(ImageConversionError::Case::invalidImage),
              ImageConversionError(ImageConversionError::Case::invalidImage));
}

TEST(EmbeddedPictures, SizesInPixelsAndPoints)
{
    struct Case
    {
        const char* name;
        int width, height;
        float widthPoints, heightPoints;
    };
    for (const auto& c : {Case{"bg", 2948, 1972, 737.0f, 493.0f}, Case{"bgDarkMode", 2948, 1964, 737.0f, 491.0f}})
    {
        const auto& picture = tamoImage(c.name);
        EXPECT_EQ(picture.image.getWidth(), c.width) << c.name;
        EXPECT_EQ(picture.image.getHeight(), c.height) << c.name;
        EXPECT_FLOAT_EQ(picture.widthPoints, c.widthPoints) << c.name;
        EXPECT_FLOAT_EQ(picture.heightPoints, c.heightPoints) << c.name;
        EXPECT_EQ(picture.image.getPixelAt(10, 10).getAlpha(), 255) << c.name;
        // Decoded once.
        EXPECT_EQ(&tamoImage(c.name), &picture);
    }
    // Light and dark are told apart by their look.
    EXPECT_GT(tamoImage("bg").image.getPixelAt(100, 100).getBrightness(), 0.9f);
    EXPECT_LT(tamoImage("bgDarkMode").image.getPixelAt(100, 100).getBrightness(), 0.3f);
}

TEST(EmbeddedPictures, UnknownNameThrowsWithItsName)
{
    for (const char* name : {"BG", "", "bgdarkmode"})
    {
        try
        {
            tamoImage(name);
            ADD_FAILURE() << name;
        }
        catch (const std::logic_error& e)
        {
            EXPECT_EQ(std::string(e.what()), "Image " + std::string(name) + " is not found.");
        }
    }
}

TEST(BackgroundViewTest, PicksByColorSchemeAndKeepsOrStretchesItsSize)
{
    juce::Component root;
    root.setBounds(0, 0, 1000, 700);
    BackgroundView natural(false), stretched(true);
    for (auto* view : {&natural, &stretched})
    {
        root.addAndMakeVisible(*view);
        view->setBounds(root.getLocalBounds());
    }

    setColorScheme(root, ColorScheme::dark);
    EXPECT_STREQ(natural.imageName(), "bgDarkMode");
    EXPECT_EQ(natural.imageBounds(), juce::Rectangle<float>(131.5f, 104.5f, 737.0f, 491.0f));
    setColorScheme(root, ColorScheme::light);
    EXPECT_STREQ(natural.imageName(), "bg");
    EXPECT_EQ(natural.imageBounds(), juce::Rectangle<float>(131.5f, 103.5f, 737.0f, 493.0f));
    EXPECT_EQ(stretched.imageBounds(), juce::Rectangle<float>(0, 0, 1000, 700));

    // Unstretched, the corners of the container stay empty; stretched, they are covered.
    const auto naturalPixels = natural.createComponentSnapshot(natural.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(naturalPixels.getPixelAt(5, 5).getAlpha(), 0);
    EXPECT_EQ(naturalPixels.getPixelAt(500, 350).getAlpha(), 255);
    const auto stretchedPixels = stretched.createComponentSnapshot(stretched.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(stretchedPixels.getPixelAt(5, 5).getAlpha(), 255);
    EXPECT_EQ(stretchedPixels.getPixelAt(995, 695).getAlpha(), 255);
}

} // namespace
} // namespace kelvora::ui
