#pragma once

#include "core/processor/PluginVariant.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <string>

namespace kelvora
{

// The folder of the settings file: the XDG config folder ($XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config), then "Kelvora/Vandrel". The log folder sits inside it, so the settings code
// and the log set-up must agree on it.
juce::File pluginDataFolder();

// "<data folder>/logs/Vandrel.log".
juce::File pluginLogFile();

// Sets up the process-wide log sinks the first time: standard output, then, unless logFilePath is
// empty, a rotating file (5242880 bytes, 3 files, appended to). Prints where the log goes. Returns
// true when this call installed them; later calls change nothing. A sink that cannot be made leaves
// the sinks unset (loggers then write to standard output), so that a later call tries again.
bool setUpLogSinks(const std::string& logFilePath);

// What createPluginFilter does for every instance: the sinks, then a new processor of the build.
juce::AudioProcessor* createPluginInstance(const PluginVariant& variant);

} // namespace kelvora
