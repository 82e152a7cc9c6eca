/*
 * Reports a missing mock handler and makes group mocks for the header.
 */
#include "ui/bridge/audio/GeneratedMocks.h"

#include <iostream>
#include <juce_core/juce_core.h>
#include <stdexcept>

namespace kelvora::bridge::audio::detail
{

void mockHandlerMissing(int line, const char* message)
{
    std::cerr << "Fatal error: TamoAudioBridge/GeneratedMocks:" << line << ": " << message << std::endl;
    // Stops in a debugger in debug builds; the throw ends the call in release builds too.
    jassertfalse;
    throw std::logic_error(message);
}

std::shared_ptr<BridgedAudioProcessorParameterGroup> newGroupMock()
{
    return std::make_shared<BridgedAudioProcessorParameterGroupMock>();
}

} // namespace kelvora::bridge::audio::detail
