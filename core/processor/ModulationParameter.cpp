/*
 * Creates the modulation parameters by number and hands them over as one group; the number yields
 * a text that serves as both a parameter's id and its displayed name.
 */
#include "core/processor/ModulationParameter.h"

#include "core/processor/AudioPluginAudioProcessor.h"

namespace kelvora
{

ModulationParameter::ModulationParameter(int number)
    : juce::AudioParameterFloat(juce::ParameterID{idFor(number), 1}, idFor(number),
                                juce::NormalisableRange<float>(0.0f, 1.0f, 0.01f, 1.0f, false), 0.0f)
{
}

std::unique_ptr<juce::AudioProcessorParameterGroup> createModulationParameterGroup()
{
    auto group = std::make_unique<juce::AudioProcessorParameterGroup>("Group", "Global", "|");
    // Numbering starts at 1, hence the inclusive bound.
    for (int i = 1; i <= AudioPluginAudioProcessor::numModulationParameters; ++i)
        group->addChild(std::make_unique<ModulationParameter>(i));
    return group;
}

} // namespace kelvora
