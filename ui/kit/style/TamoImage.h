#pragma once

#include <cstdint>
#include <juce_graphics/juce_graphics.h>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kelvora::ui
{

// Why a base64 picture could not be made.
class ImageConversionError : public std::runtime_error
{
public:
    enum class Case
    {
        invalidBase64,
        invalidImage
    };

    explicit ImageConversionError(Case c);
    Case errorCase() const { return which; }
    bool operator==(const ImageConversionError& other) const { return which == other.which; }

private:
    Case which;
};

// A decoded picture with its size in points, which follows the resolution stored in the file
// (72 dots per inch when it names none).
struct TamoPicture
{
    juce::Image image;
    float widthPoints = 0.0f;
    float heightPoints = 0.0f;

    juce::Rectangle<float> naturalBounds() const { return {widthPoints, heightPoints}; }
};

// Strict base64 of RFC 4648: the standard alphabet with "=" padding to a multiple of four; any
// other character, a line break or a blank included, makes it fail.
std::optional<std::vector<std::uint8_t>> decodeBase64Strict(std::string_view text);

// Throws ImageConversionError.
TamoPicture base64ToImage(std::string_view base64);

// "bg" or "bgDarkMode", each decoded once. Any other name is a programming error: it asserts and
// throws std::logic_error("Image <name> is not found.").
const TamoPicture& tamoImage(std::string_view name);

} // namespace kelvora::ui
