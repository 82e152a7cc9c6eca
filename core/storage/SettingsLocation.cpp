#include "core/storage/SettingsLocation.h"

#include <cstdlib>

#ifndef KELVORA_SETTINGS_KEY
#error "KELVORA_SETTINGS_KEY is a build setting (CMakeLists.txt)"
#endif

namespace kelvora
{

juce::File settingsFolder()
{
    // JUCE's userApplicationDataDirectory ignores the XDG_CONFIG_HOME variable on Linux (it reads
    // only ~/.config/user-dirs.dirs), so honour it here as the XDG base-directory rules say.
    juce::File base;
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME");
        configHome != nullptr && juce::File::isAbsolutePath(juce::String::fromUTF8(configHome)))
        base = juce::File(juce::String::fromUTF8(configHome));
    else
        base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    return base.getChildFile("Kelvora").getChildFile("Vandrel");
}

juce::File settingsFile()
{
    return settingsFolder().getChildFile("Vandrel.settings");
}

juce::String settingsKey()
{
    return juce::String::fromUTF8(KELVORA_SETTINGS_KEY);
}

} // namespace kelvora
