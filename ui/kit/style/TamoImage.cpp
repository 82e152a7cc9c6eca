/*
 * Turns base64 text into a picture with a size in points. tamoImage picks one of two embedded
 * texts and keeps the decoded result for later calls; base64ToImage decodes the text to bytes, has
 * JUCE decode those bytes, then reads the same bytes again for a PNG resolution. A missing
 * resolution is not an error: the size in points then equals the size in pixels.
 */
#include "ui/kit/style/TamoImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace kelvora::ui
{
namespace pictures
{
// Generated at build time with the pictures themselves.
std::string_view bgBase64();
std::string_view bgDarkModeBase64();
} // namespace pictures

namespace
{

// Returns a digit's six-bit value, 0 to 63, or -1 for any other character, "=" included, so the
// caller has to handle padding first.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    // Widening each byte before its shift keeps a first byte of 0x80 or more out of an int's sign
    // bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Dots per inch from a PNG's pHYs chunk, when it has one given per metre before its image data.
std::optional<double> pngDotsPerInch(const std::vector<std::uint8_t>& bytes)
{
    static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || !std::equal(signature.begin(), signature.end(), bytes.begin()))
        return std::nullopt;
    std::size_t pos = 8;
    while (pos + 8 <= bytes.size())
    {
        const std::uint32_t length = bigEndian32(&bytes[pos]);
        const std::string type(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
        // The loop condition leaves at least eight bytes here, so the subtraction cannot wrap.
        // Passing this test also puts the nine pHYs data bytes read below inside the buffer.
        if (length > bytes.size() - pos - 8)
            return std::nullopt;
        if (type == "IDAT" || type == "IEND")
            return std::nullopt;
        if (type == "pHYs" && length == 9 && bytes[pos + 16] == 1)
        {
            const std::uint32_t perMetreX = bigEndian32(&bytes[pos + 8]);
            if (perMetreX == 0)
                return std::nullopt;
            // Whole dots per inch, as picture files mean them (11339 per metre is 288).
            return std::round(perMetreX * 0.0254);
        }
        // The 12 covers the length, type and checksum fields of four bytes each; the checksum is
        // skipped, not verified.
        pos += 12 + length;
    }
    return std::nullopt;
}

} // namespace

ImageConversionError::ImageConversionError(Case c)
    : std::runtime_error(c == Case::invalidBase64 ? "invalidBase64" : "invalidImage"), which(c)
{
}

std::optional<std::vector<std::uint8_t>> decodeBase64Strict(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4)
    {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
        {
            const char c = text[i + k];
            // Padding is accepted only in the last two places of the last group. It shifts in zero
            // bits, so "TWE=" gives 0x4D6100 and yields the two bytes 0x4D and 0x61.
            if (c == '=' && last && k >= 2)
            {
                ++padding;
                v <<= 6;
                continue;
            }
            const int value = base64Value(c);
            // A digit after padding, or padding anywhere but the end, is not base64.
            if (value < 0 || padding > 0)
                return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

TamoPicture base64ToImage(std::string_view base64)
{
    const auto bytes = decodeBase64Strict(base64);
    if (!bytes)
        throw ImageConversionError(ImageConversionError::Case::invalidBase64);
    auto image = juce::ImageFileFormat::loadFrom(bytes->data(), bytes->size());
    if (!image.isValid())
        throw ImageConversionError(ImageConversionError::Case::invalidImage);
    // At 288 dots per inch the scale is 0.25, so a picture 400 pixels wide measures 100 points.
    const double scale = 72.0 / pngDotsPerInch(*bytes).value_or(72.0);
    return {image, static_cast<float>(image.getWidth() * scale), static_cast<float>(image.getHeight() * scale)};
}

const TamoPicture& tamoImage(std::string_view name)
{
    if (name == "bg")
    {
        // If decoding throws, the static stays uninitialised and the next call tries again.
        static const TamoPicture picture = base64ToImage(pictures::bgBase64());
        return picture;
    }
    if (name == "bgDarkMode")
    {
        static const TamoPicture picture = base64ToImage(pictures::bgDarkModeBase64());
        return picture;
    }
    const std::string message = "Image " + std::string(name) + " is not found.";
    jassertfalse;
    throw std::logic_error(message);
}

} // namespace kelvora::ui
