#pragma once

#include <cstddef>
#include <juce_core/juce_core.h>
#include <string>
#include <string_view>

namespace kelvora::XmlLimits
{

// The settings file and the saved parameter text are two levels deep and a few kilobytes long.
// JUCE's XML parser recurses once per nesting level (tens of thousands of levels overflow the
// stack) and its writer indents every level, so text beyond these bounds never reaches it.
inline constexpr int maxDepth = 16;
inline constexpr size_t maxBytes = 1 << 20;

// Why the UTF-8 text must not be given to juce::parseXML, or an empty string when it may.
// The scan follows JUCE's parser closely enough that it never counts fewer levels than the parser
// would reach; what it cannot follow (a DTD, entities other than the predefined and numeric ones,
// markup inside a tag) the two formats never hold, so it is refused too.
juce::String reasonToRefuse(std::string_view text);

// Whether a text of this many bytes may be read at all, with a warning naming what it is when not.
bool admitSize(juce::int64 size, const std::string& what);

// reasonToRefuse, with a warning naming what the text is when it is refused.
bool admit(std::string_view text, const std::string& what);

} // namespace kelvora::XmlLimits
