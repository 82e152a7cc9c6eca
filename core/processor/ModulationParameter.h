#pragma once

#include "ui/bridge/DestructionBroadcaster.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace kelvora
{

// One of the 32 automatable modulation values "mod-1".."mod-32": 0 to 1 in steps of 0.01, default 0.
// Their normalised values go to the worker host with every block.
class ModulationParameter : public DestructionBroadcaster, public juce::AudioParameterFloat
{
public:
    explicit ModulationParameter(int number);

    static juce::String idFor(int number) { return "mod-" + juce::String(number); }
};

// The group "Group" ("Global") that holds the 32 parameters in order.
std::unique_ptr<juce::AudioProcessorParameterGroup> createModulationParameterGroup();

} // namespace kelvora
