/*
 * Loads a VST3 plug-in from a bundle and drives it without a host application. The constructor
 * finds and instantiates it; prepare() must then come before audio goes through processBlock() or
 * stream(), and release() or the destructor ends playback. stream() cuts a long input into blocks
 * and moves a play head along with them.
 */
#include "tests/support/HeadlessHost.h"

#include <juce_events/juce_events.h>
#include <stdexcept>

namespace kelvora::test
{

HeadlessHost::HeadlessHost(const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
        throw std::runtime_error("no VST3 plug-in found in " + bundle.getFullPathName().toStdString());
    // Copied because found deletes its descriptions when the constructor returns.
    pluginDescription = *found.getFirst();

    juce::String error;
    instance = format.createInstanceFromDescription(pluginDescription, sampleRate, blockSize, error);
    if (instance == nullptr)
        throw std::runtime_error("cannot instantiate " + bundle.getFullPathName().toStdString() + ": " +
                                 error.toStdString());
    instance->setPlayHead(&playHead);
}

HeadlessHost::~HeadlessHost()
{
    if (instance != nullptr)
    {
        release();
        // The plug-in holds a plain pointer to playHead, so it is cleared before the instance
        // goes.
        instance->setPlayHead(nullptr);
        instance.reset();
    }
}

void HeadlessHost::prepare(double sampleRate, int blockSize)
{
    instance->prepareToPlay(sampleRate, blockSize);
    prepared = true;
}

void HeadlessHost::release()
{
    // The flag makes a second release() harmless.
    if (prepared)
        instance->releaseResources();
    prepared = false;
}

// Returns the latency last seen, so a timeout shows as a value other than expected.
int HeadlessHost::waitForLatency(int expected, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (instance->getLatencySamples() != expected && std::chrono::steady_clock::now() < end)
    {
        // On the message thread a plain sleep would hold up the messages through which a plug-in
        // may announce a change, so they are dispatched instead.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating();
            mm != nullptr && mm->isThisTheMessageThread())
            mm->runDispatchLoopUntil(5);
        else
            juce::Thread::sleep(5);
    }
    return instance->getLatencySamples();
}

int HeadlessHost::numChannels() const
{
    // One buffer carries both input and output, so it needs the larger count: 1 in and 2 out gives
    // 2.
    return std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
}

void HeadlessHost::processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    instance->processBlock(audio, midi);
}

juce::AudioBuffer<float> HeadlessHost::stream(const juce::AudioBuffer<float>& input, const juce::MidiBuffer& midiIn,
                                              int blockSize, juce::MidiBuffer* midiOut)
{
    const int channels = numChannels();
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> output(channels, total);
    output.clear();
    juce::AudioBuffer<float> block(channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 give 512 and 488. blockSize
        // must be positive, or the loop would not advance.
        const int n = std::min(blockSize, total - start);
        block.setSize(channels, n, false, false, true);
        block.clear();
        // Channels that the input lacks stay silent from the clear above.
        for (int c = 0; c < std::min(channels, input.getNumChannels()); ++c)
            block.copyFrom(c, 0, input, c, start, n);

        midi.clear();
        // Shifts events to block time: one at sample 600 in the block starting at 512 arrives at
        // 88. The output below is shifted back by start, and -1 there takes all events.
        midi.addEvents(midiIn, start, n, -start);
        playHead.position.setTimeInSamples(start);
        processBlock(block, midi);

        for (int c = 0; c < channels; ++c)
            output.copyFrom(c, start, block, c, 0, n);
        if (midiOut != nullptr)
            midiOut->addEvents(midi, 0, -1, start);
    }
    return output;
}

juce::MemoryBlock HeadlessHost::saveState()
{
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    return state;
}

void HeadlessHost::restoreState(const juce::MemoryBlock& state)
{
    instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

} // namespace kelvora::test
