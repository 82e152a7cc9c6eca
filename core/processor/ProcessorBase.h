#pragma once

#include "ui/bridge/DestructionBroadcaster.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvora
{

// A processor that tells its destruction listeners when it goes, with neutral answers for everything a
// processor without programs, state, MIDI or editor need not say. The destruction broadcaster is the first base,
// so that it is destroyed last: its listeners hear of the end once the whole processor is gone.
class ProcessorBase : public DestructionBroadcaster, public juce::AudioProcessor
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
