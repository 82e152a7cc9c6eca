#include "core/processor/PluginFactory.h"

#include "core/processor/AudioPluginAudioProcessor.h"
#include "core/storage/Logger.h"
#include "core/storage/SettingsLocation.h"

#include <iostream>
#include <memory>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <vector>

namespace kelvora
{

juce::File pluginLogFile()
{
    return settingsFolder().getChildFile("logs").getChildFile("Vandrel.log");
}

bool setUpLogSinks(const std::string& logFilePath)
{
    // Also when another bundle in the process made them: a second sink on the file would rotate it
    // under the first one's handle.
    if (Logger::adopt_process_sinks())
        return false;

    auto sinks = std::make_unique<std::vector<spdlog::sink_ptr>>();
    try
    {
        sinks->push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        if (logFilePath.empty())
        {
            std::cout << "log_file_path is empty." << std::endl;
        }
        else
        {
            sinks->push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logFilePath, 5242880, 3, false));
            std::cout << "log location: " << logFilePath << std::endl;
        }
    }
    catch (const std::exception& e)
    {
        std::cout << "log sinks could not be set up: " << e.what() << std::endl;
        return false;
    }

    // Another instance or bundle may have won the race; its list stays and this one goes.
    if (!Logger::install_sinks(sinks.get()))
        return false;
    sinks.release(); // lives until the process ends
    return true;
}

juce::AudioProcessor* createPluginInstance(const PluginVariant& variant)
{
    setUpLogSinks(pluginLogFile().getFullPathName().toStdString());
    return new AudioPluginAudioProcessor(variant);
}

} // namespace kelvora
