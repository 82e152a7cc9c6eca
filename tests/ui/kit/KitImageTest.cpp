/*
 * Checks the image path from base64 text to pixels, then the view that paints the result. The
 * first tests cover the strict decoder and the two ways a conversion can fail. The next look up
 * the embedded pictures by name and measure size, brightness and smoothness. The last put
 * background views into a parent component and read colours back from snapshots. The smoothness
 * and seam tests share one method: average small squares with meanOf, then compare neighbours with
 * largestDifference, so that single-pixel noise does not decide the result.
 */
#include "tests/support/ComponentSnapshot.h"
#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/style/TamoImage.h"
#include "ui/kit/style/TamoTheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

// Turns the outcome of a conversion into a value that EXPECT_EQ can compare: nullopt means the
// text became an image, otherwise the case carried by the error. Another exception type is not
// caught here and fails the calling test.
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

// Builds a picture in memory, so the tests control its exact pixel size and need no fixture file.
// The PNG carries no resolution from here, which the check of points against pixels relies on.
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
    // Three bytes fill four characters, so "ab" needs one '=' and "a" needs two. The rejected
    // texts break one rule each: whitespace, a length that is not a multiple of four, a lone
    // character (6 bits, less than a byte), text after padding, or '-' from the URL-safe alphabet.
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
    // The line break sits between two complete groups of four characters, so each group is still
    // well formed. It must be refused all the same, as a decoder that skips whitespace would let
    // it pass.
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
    // Both pictures hold four pixels to a point: 2948 / 4 = 737, 1972 / 4 = 493 and 1964 / 4 =
    // 491. The heights differ, so the two schemes also give different layouts in the view tests.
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

using Mean = std::array<double, 3>;

// The mean red, green and blue of a square of pixels, in 8-bit levels.
Mean meanOf(const juce::Image::BitmapData& pixels, int x0, int y0, int size)
{
    // The square must lie wholly inside the bitmap and size must be above zero, since nothing here
    // clips it. Sums are kept as doubles so that differences far below one 8-bit level survive the
    // division.
    Mean sum{};
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x)
        {
            const auto c = pixels.getPixelColour(x, y);
            sum[0] += c.getRed();
            sum[1] += c.getGreen();
            sum[2] += c.getBlue();
        }
    for (auto& channel : sum)
        channel /= static_cast<double>(size * size);
    return sum;
}

// Takes the worst channel rather than an average, so a step in one colour is not diluted by the
// others: differences of 0, 0 and 3 give 3, not 1.
double largestDifference(const Mean& a, const Mean& b)
{
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// Each picture is a smooth gradient: squares of 16 pixels next to each other differ by a small part of one
// level in every channel, where flat tiles with a step between them differ by a whole level at their edges;
// across the picture the colour still changes by several levels.
TEST(EmbeddedPictures, BackgroundsAreGradientsWithoutSteps)
{
    constexpr int square = 16;
    for (const char* name : {"bg", "bgDarkMode"})
    {
        const auto& image = tamoImage(name).image;
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        // Integer division drops an incomplete strip at the right and bottom. For 2948 by 1972
        // pixels that gives 184 columns and 123 rows, leaving 4 pixels unread on each side.
        const int columns = image.getWidth() / square, rows = image.getHeight() / square;
        std::vector<Mean> means;
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
                means.push_back(meanOf(pixels, column * square, row * square, square));
        // The means were pushed row by row, so the index must use the same order: with 184
        // columns, column 2 of row 1 is entry 186.
        const auto at = [&](int column, int row) { return means[static_cast<std::size_t>(row * columns + column)]; };
        double steepest = 0.0;
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
            {
                // Looking only right and down visits each neighbouring pair once; the bounds
                // checks skip the missing neighbour in the last column and row.
                if (column + 1 < columns)
                    steepest = std::max(steepest, largestDifference(at(column, row), at(column + 1, row)));
                if (row + 1 < rows)
                    steepest = std::max(steepest, largestDifference(at(column, row), at(column, row + 1)));
            }
        EXPECT_LT(steepest, 0.3) << name;
        // A picture of one flat colour would pass the limit on steps, so the top and bottom of the
        // left column must also differ clearly.
        EXPECT_GT(largestDifference(at(0, 0), at(0, rows - 1)), 5.0) << name;
    }
}

TEST(EmbeddedPictures, UnknownNameThrowsWithItsName)
{
    for (const char* name : {"BG", "", "bgdarkmode"})
    {
        try
        {
            tamoImage(name);
            // Without this, a lookup that returned normally would leave the loop body with no
            // check made and the test would pass.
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
    // Declared after root, so the views are destroyed first and detach from a parent that still
    // exists.
    BackgroundView natural(false), stretched(true);
    for (auto* view : {&natural, &stretched})
    {
        root.addAndMakeVisible(*view);
        view->setBounds(root.getLocalBounds());
    }

    setColorScheme(root, ColorScheme::dark);
    EXPECT_STREQ(natural.imageName(), "bgDarkMode");
    // The picture is centred in points: (1000 - 737) / 2 = 131.5 across and (700 - 491) / 2 =
    // 104.5 down. The light picture is two points taller, so its top moves up to 103.5.
    EXPECT_EQ(natural.imageBounds(), juce::Rectangle<float>(131.5f, 104.5f, 737.0f, 491.0f));
    setColorScheme(root, ColorScheme::light);
    EXPECT_STREQ(natural.imageName(), "bg");
    EXPECT_EQ(natural.imageBounds(), juce::Rectangle<float>(131.5f, 103.5f, 737.0f, 493.0f));
    EXPECT_EQ(stretched.imageBounds(), juce::Rectangle<float>(0, 0, 1000, 700));

    // Unstretched, the picture's edges carry on into the container's corners; stretched, it covers them.
    const auto naturalPixels = natural.createComponentSnapshot(natural.getLocalBounds(), true, 1.0f);
    // Both points lie outside the centred picture, so their colours must come from its nearest
    // corner pixels. The last pixel of the light picture is (2947, 1971).
    EXPECT_TRUE(test::pixelsMatch(naturalPixels, {{5, 5, tamoImage("bg").image.getPixelAt(0, 0)},
                                                  {995, 695, tamoImage("bg").image.getPixelAt(2947, 1971)}}));
    EXPECT_EQ(naturalPixels.getPixelAt(500, 350).getAlpha(), 255);
    const auto stretchedPixels = stretched.createComponentSnapshot(stretched.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(stretchedPixels.getPixelAt(5, 5).getAlpha(), 255);
    EXPECT_EQ(stretchedPixels.getPixelAt(995, 695).getAlpha(), 255);
}

// At its natural size in a window larger than the picture, the page's backdrop over the window's stretched
// one shows one backdrop: just inside and just outside each edge of the picture the colour is the same to well
// within a level, where the edge of one picture over a differently scaled other would show a step.
TEST(BackgroundViewTest, BeyondItsPictureTheNaturalSizeViewShowsNoSeam)
{
    for (auto scheme : {ColorScheme::light, ColorScheme::dark})
    {
        juce::Component root;
        // The scheme is set before the views are added, whereas the previous test changes it
        // afterwards; the views have to follow the parent either way.
        setColorScheme(root, scheme);
        BackgroundView window(true), page(false);
        root.addAndMakeVisible(window);
        // Added second, so the page is painted over the window, the order in which a seam could
        // show.
        root.addAndMakeVisible(page);
        root.setBounds(0, 0, 1000, 700);
        window.setBounds(root.getLocalBounds());
        page.setBounds(root.getLocalBounds());
        const auto image = root.createComponentSnapshot(root.getLocalBounds(), true, 1.0f);
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        const auto picture = page.imageBounds();
        // The picture's edges fall on half pixels: 131.5 becomes 131 and 868.5 becomes 868. The
        // squares therefore need a gap to stay off the partly covered pixels.
        const int left = static_cast<int>(std::floor(picture.getX())), right = static_cast<int>(picture.getRight());
        const int top = static_cast<int>(std::floor(picture.getY())), bottom = static_cast<int>(picture.getBottom());
        // On the left edge the outer square covers x from 125 to 128 and the inner one from 133 to
        // 136. They are close enough for the gradient itself to change little between them.
        constexpr int square = 4, gap = 2;
        double seam = 0.0;
        // Starts and stops a square away from the corners, so each comparison crosses a single
        // edge. The 1000 by 700 root leaves enough margin for the outer squares to stay inside the
        // snapshot.
        for (int y = top + square; y + square < bottom - square; y += square)
        {
            seam = std::max(seam, largestDifference(meanOf(pixels, left - gap - square, y, square),
                                                    meanOf(pixels, left + gap, y, square)));
            seam = std::max(seam, largestDifference(meanOf(pixels, right + gap, y, square),
                                                    meanOf(pixels, right - gap - square, y, square)));
        }
        for (int x = left + square; x + square < right - square; x += square)
        {
            seam = std::max(seam, largestDifference(meanOf(pixels, x, top - gap - square, square),
                                                    meanOf(pixels, x, top + gap, square)));
            seam = std::max(seam, largestDifference(meanOf(pixels, x, bottom + gap, square),
                                                    meanOf(pixels, x, bottom - gap - square, square)));
        }
        EXPECT_LT(seam, 1.0) << (scheme == ColorScheme::dark ? "dark" : "light");
        for (auto corner : {juce::Point<int>(2, 2), {997, 2}, {2, 697}, {997, 697}})
            EXPECT_EQ(image.getPixelAt(corner.x, corner.y).getAlpha(), 255);
    }
}

} // namespace
} // namespace kelvora::ui
