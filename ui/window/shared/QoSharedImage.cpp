/*
 * Picks an embedded Base64 picture by name and decodes it into an image.
 */
#include "ui/window/shared/QoSharedImage.h"

#include "ui/kit/style/TamoImage.h"

#include <stdexcept>
#include <string>

namespace kelvora::ui
{
namespace pictures
{
std::string_view rack_not_foundBase64();
std::string_view rack_not_found_darkBase64();
} // namespace pictures

juce::Image qoSharedImage(std::string_view name)
{
    if (name == "rack_not_found")
        return base64ToImage(pictures::rack_not_foundBase64()).image;
    if (name == "rack_not_found_dark")
        return base64ToImage(pictures::rack_not_found_darkBase64()).image;
    // The assertion acts in debug builds only; the throw ends the call in release builds as well,
    // so no empty image is returned.
    jassertfalse;
    throw std::logic_error("Image " + std::string(name) + " is not found.");
}

} // namespace kelvora::ui
