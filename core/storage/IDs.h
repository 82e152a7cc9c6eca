#pragma once

#include "core/storage/UserPreferenceItemMetadata.h"

#include <juce_core/juce_core.h>
#include <vector>

namespace kelvora
{
namespace IDs
{

// Inline variables: one object each in the whole program, initialised before anything that is
// defined after this header in every file that includes it.
inline const juce::Identifier sharedStorage{"SHARED_STORAGE"};
inline const juce::Identifier userPreferences{"USER_PREFERENCES"};
inline const juce::Identifier concreteType{"concreteType"};
inline const juce::Identifier pluginVersion{"pluginVersion"};
inline const juce::Identifier bufferSizeMultiplier{"bufferSizeMultiplier"};

} // namespace IDs

// Every user preference, in the order the window lists them.
extern const std::vector<UserPreferenceItemMetadata> userPreferenceDefinitions;

// The entry with that id, or nullptr.
const UserPreferenceItemMetadata* findUserPreferenceDefinition(const juce::Identifier& id);

} // namespace kelvora
