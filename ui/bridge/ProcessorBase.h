#pragma once

#include "ui/bridge/DestructionBroadcaster.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvora
{

// A processor whose destruction its destruction listeners hear of (the bridge's wrappers hold such
// processors without owning them). Everything a subclass need not care about is neutral here.
class ProcessorBase : public juce::AudioProcessor, public DestructionBroadcaster
{
public:
    using juce::AudioProcessor::AudioProcessor;
    using juce::AudioProcessor::processBlock;

    void processBlock(juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

} // namespace kelvora
