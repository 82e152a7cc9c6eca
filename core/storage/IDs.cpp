/*
 * Holds the table of user preferences, each entry with its id, texts, type, default value and
 * validator, and finds an entry by id. A validator accepts a value by returning and refuses it by
 * throwing std::runtime_error.
 */
#include "core/storage/IDs.h"

#include <stdexcept>

namespace kelvora
{
namespace
{

void validateBufferSizeMultiplier(juce::var value)
{
    // Only a 32-bit integer: a text, a double, a bool or a 64-bit integer is refused.
    if (!value.isInt())
        throw std::runtime_error("Buffer Size Multiplier should be an integer value");
    const int multiplier = static_cast<int>(value);
    // Both ends are allowed: 1 and 100 pass, 0 and 101 throw.
    if (multiplier < 1 || multiplier > 100)
        // U+3000 ideographic spaces around the hyphen.
        throw std::runtime_error("Buffer Size Multiplier should be in the range of 1\u3000-\u3000100");
}

} // namespace

// The default is built from an int, so it passes the entry's own validator; juce::var(4.0) would
// fail its isInt check.
const std::vector<UserPreferenceItemMetadata> userPreferenceDefinitions{
    {
        IDs::bufferSizeMultiplier,
        "Buffer Size Multiplier",
        "This variable sets the internal buffer size as a multiple of the host's block size. For example, if the "
        "host's block size is 512 and the buffer multiplier is set to 2, the internal buffer size will be 1024. "
        "This can be crucial for managing plugin latency and the max number of rack instances. Possible Range: "
        "1-100, Recommended Range: 1-10, Default: 4",
        static_cast<int32_t>(UserPreferenceType::Int),
        juce::var(4),
        validateBufferSizeMultiplier,
    },
};

// The pointer refers into the constant table, so the caller must not delete it; an unknown id
// gives null.
const UserPreferenceItemMetadata* findUserPreferenceDefinition(const juce::Identifier& id)
{
    for (const auto& entry : userPreferenceDefinitions)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

} // namespace kelvora
