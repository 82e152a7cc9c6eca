#pragma once

#include "core/processor/ProcessorBase.h"
#include "ui/bridge/RingBuffer.h"

#include <juce_events/juce_events.h>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvora
{

// A processor that passes its audio through unchanged and keeps a copy for a reader elsewhere (a meter,
// a spectrum). The audio thread writes the copy into a lock-free ring without allocating or waiting;
// one other thread at a time reads it while it is written. When the reader falls behind and the ring is
// full, whole blocks are left out of the copy (never out of the audio).
//
// The copy has one channel per input channel. prepareToPlay sizes the ring for the stored time at the
// sample rate and sends a change message on the channel-count broadcaster whenever the count changed.
class AudioTap : public ProcessorBase
{
public:
    static constexpr double defaultSecondsStored = 1.0;

    explicit AudioTap(double secondsStored = defaultSecondsStored);
    ~AudioTap() override;

    const juce::Uuid& getID() const { return id; }

    // Sends a change message (on the message thread) after each change of the channel count.
    juce::ChangeBroadcaster& getNumChannelsBroadcaster() { return numChannelsBroadcaster; }

    // Reading side: one thread at a time, never the audio thread.
    int getReadableSize() const;
    int getNumChannels() const;
    int getCapacity() const;
    // Reads as many samples as the destination holds and drops them from the copy; with fewer stored,
    // reads and drops nothing and returns false.
    bool readAndDiscard(juce::AudioBuffer<float>& destination);
    // Drops up to numSamples samples (never more than are stored).
    void discard(int numSamples);

    const juce::String getName() const override { return "AudioTap"; }
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    using ProcessorBase::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    bool writeWithSilence(const juce::AudioBuffer<float>& buffer);

    juce::ChangeBroadcaster numChannelsBroadcaster;
    // Replaced only by prepareToPlay, which the host never runs during processBlock. Readers take
    // storeLock so that the replacement does not happen under them; the audio thread never takes it.
    std::unique_ptr<RingBuffer<float>> store;
    juce::Uuid id;
    const double secondsStored;
    mutable std::mutex storeLock; // guards which ring `store` is, against readers
    // For a block with fewer channels than the copy: zeros for the missing channels and the channel
    // pointers of one write, both sized in prepareToPlay.
    std::vector<float> silence;
    std::vector<const float*> channelPointers;
};

} // namespace kelvora
