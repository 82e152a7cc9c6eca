#pragma once

#include <juce_core/juce_core.h>

namespace kelvora
{

// The folder of the settings file and of the "logs" folder: "Kelvora/Vandrel" in the user's
// configuration folder ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config).
juce::File settingsFolder();

// "Vandrel.settings" in settingsFolder().
juce::File settingsFile();

// The lock shared by every instance of every build of one user (SettingsFileLock).
inline constexpr const char* settingsLockName = "kelvora-qo-lock";

// The cipher key of the settings file, a build setting (KELVORA_SETTINGS_KEY, 8 lower-case letters,
// with a default so that no build writes the file in the clear). Never log it.
juce::String settingsKey();

} // namespace kelvora
