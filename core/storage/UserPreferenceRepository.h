#pragma once

#include "core/storage/IDs.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kelvora
{

// Validated user preferences by identifier. The values are properties of the shared storage's
// "USER_PREFERENCES" child, and so live in the settings file that every instance shares.
class UserPreferenceRepository
{
public:
    // Unbound: stores nothing and reads defaults until bind.
    UserPreferenceRepository() = default;

    // Takes the "USER_PREFERENCES" child of the shared storage tree and stores the default of every
    // defined preference that the child lacks (each a change that the synchroniser writes).
    void bind(const juce::ValueTree& sharedStorageTree);

    // Throws std::runtime_error "Unknown preference ID." for an identifier not in the table, or the
    // validator's std::runtime_error; stores the value exactly as passed.
    void setPreference(const juce::Identifier& id, const juce::var& value);

    // The stored value converted to the preference's type, or the default when none is stored or
    // the stored one would not pass the validator (a damaged or hand-edited settings file).
    juce::var getPreference(const juce::Identifier& id) const;

private:
    juce::ValueTree tree; // "USER_PREFERENCES"; invalid until bound
};

} // namespace kelvora
