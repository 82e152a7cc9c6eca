#pragma once

#include "core/processor/PluginVariant.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <string>

namespace kelvora
{

// "logs/Vandrel.log" beside the settings file (settingsFolder()).
juce::File pluginLogFile();

// Sets up the process-wide log sinks the first time: standard output, then, unless logFilePath is
// empty, a rotating file (5242880 bytes, 3 files, appended to). Prints where the log goes. Returns
// true when this call installed them; later calls change nothing. A sink that cannot be made leaves
// the sinks unset (loggers then write to standard output), so that a later call tries again.
bool setUpLogSinks(const std::string& logFilePath);

// What createPluginFilter does for every instance: the sinks, then a new processor of the build.
juce::AudioProcessor* createPluginInstance(const PluginVariant& variant);

} // namespace kelvora
