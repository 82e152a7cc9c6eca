#pragma once

#include <chrono>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace kelvora::test
{

// A transport the caller sets; the hosted plug-in reads it every block.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    PositionInfo position;
};

// Loads a built .vst3 bundle through JUCE's VST3 hosting, as a DAW would, and drives it without a
// display: prepare, blocks of audio and MIDI, state save and restore, release. Use it on the thread
// that created JUCE's message manager (a juce::ScopedJuceInitialiser_GUI).
class HeadlessHost
{
public:
    // Loads the first plug-in class of the bundle. Throws std::runtime_error with the bundle's path
    // and JUCE's reason when the bundle has no plug-in or the instance cannot be made.
    explicit HeadlessHost(const juce::File& bundle, double sampleRate = 48000.0, int blockSize = 512);
    ~HeadlessHost();

    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    juce::AudioPluginInstance& plugin() { return *instance; }
    const juce::PluginDescription& description() const { return pluginDescription; }

    void prepare(double sampleRate, int blockSize);
    void release();

    // The latency the host sees. A plug-in reports a new latency after its own prepareToPlay, which
    // reaches the host asynchronously; this waits (pumping the message loop) until it equals
    // expected or the timeout passes, and returns what the host sees then.
    int waitForLatency(int expected, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    int numChannels() const;

    void processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi);

    // Streams input through in blocks of blockSize (the last one may be shorter) and returns the
    // output, sample for sample. midiIn and midiOut hold events at positions in the whole stream.
    juce::AudioBuffer<float> stream(const juce::AudioBuffer<float>& input, const juce::MidiBuffer& midiIn,
                                    int blockSize, juce::MidiBuffer* midiOut = nullptr);

    juce::MemoryBlock saveState();
    void restoreState(const juce::MemoryBlock& state);

    ScriptedPlayHead playHead;

private:
    juce::VST3PluginFormat format;
    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    bool prepared = false;
};

} // namespace kelvora::test
