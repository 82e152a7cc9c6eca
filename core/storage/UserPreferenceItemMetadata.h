#pragma once

#include <cstdint>
#include <functional>
#include <juce_core/juce_core.h>

namespace kelvora
{

// The kind of a preference's value; stored as an integer in the metadata.
enum class UserPreferenceType : int32_t
{
    Int = 1,
    Float = 2,
    Bool = 3,
    String = 4,
};

// One user preference as the window lists it and the repository validates it.
struct UserPreferenceItemMetadata
{
    juce::Identifier id; // also the property name in the "USER_PREFERENCES" tree
    juce::String displayName;
    juce::String description;
    int32_t type = static_cast<int32_t>(UserPreferenceType::Int); // a UserPreferenceType
    juce::var defaultValue;
    // Returns when the value is acceptable; throws std::runtime_error with a text for the user otherwise.
    std::function<void(juce::var)> validator;
};

} // namespace kelvora
