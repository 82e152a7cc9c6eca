#pragma once

#include <juce_graphics/juce_graphics.h>
#include <string_view>

namespace kelvora::ui
{

// The window's own pictures: "rack_not_found" and "rack_not_found_dark", decoded anew on each call. Any other
// name (the comparison is exact) is a programming error: it asserts and throws
// std::logic_error("Image <name> is not found.").
juce::Image qoSharedImage(std::string_view name);

} // namespace kelvora::ui
