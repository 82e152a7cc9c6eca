#pragma once

#include <juce_core/juce_core.h>

namespace kelvora
{

// The folder of the settings file and of the "logs" folder: "Kelvora/Vandrel" in the user's
// configuration folder ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config).
juce::File settingsFolder();

// "Vandrel.settings" in settingsFolder().
juce::File settingsFile();

// The machine-wide lock shared by every instance of every build.
inline constexpr const char* settingsLockName = "kelvora-qo-lock";

// The cipher key of the settings file, a build setting (KELVORA_SETTINGS_KEY); empty when the build
// sets none, which means plain XML. Never log it.
juce::String settingsKey();

} // namespace kelvora
