/*
 * Passes audio through unchanged and copies it into a ring buffer from which other threads can
 * read. prepareToPlay() sizes and replaces the ring, processBlock() writes to it, and
 * readAndDiscard() or discard() frees the space again. Readers and prepareToPlay() share
 * storeLock; processBlock() takes no lock, so it relies on the host not running prepareToPlay() at
 * the same time.
 */
#include "ui/bridge/AudioTap.h"

#include <algorithm>
#include <cmath>

namespace kelvora
{

// A ring of capacity 0 stands in until prepareToPlay(), so the getters need no null check.
AudioTap::AudioTap(double seconds)
    : ProcessorBase(BusesProperties()
                        .withInput("Input", juce::AudioChannelSet::stereo(), true)
                        .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      store(std::make_unique<RingBuffer<float>>(getTotalNumInputChannels(), 0)), secondsStored(std::max(seconds, 0.0))
{
}

AudioTap::~AudioTap() = default;

bool AudioTap::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Audio passes through: as many channels go out as come in.
    return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet() &&
           !layouts.getMainInputChannelSet().isDisabled();
}

void AudioTap::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    setRateAndBufferSizeDetails(sampleRate, maximumExpectedSamplesPerBlock);
    const int numChannels = getTotalNumInputChannels();
    const int blockSize = std::max(maximumExpectedSamplesPerBlock, 1);
    // At least a few blocks, so that a reader that wakes once per block or display refresh keeps up.
    const double wanted = std::ceil(std::max(sampleRate, 0.0) * secondsStored);
    // With 0.5 s at 48000 Hz the ring holds 24000 samples; with 0.01 s the 480 wanted are raised
    // to four blocks, 2048 for blocks of 512. The upper limit of 16777216 keeps the cast inside
    // int.
    const int capacity = static_cast<int>(std::min(std::max(wanted, 4.0 * blockSize), double(1 << 24)));

    silence.assign(static_cast<size_t>(blockSize), 0.0f);
    channelPointers.assign(static_cast<size_t>(numChannels), nullptr);
    bool changed = false;
    {
        const std::lock_guard lock(storeLock);
        changed = store->getNumChannels() != numChannels;
        store = std::make_unique<RingBuffer<float>>(numChannels, capacity);
    }
    // Sent after the lock is released and only for a new channel count; a new rate or block size
    // alone sends nothing.
    if (changed)
        numChannelsBroadcaster.sendChangeMessage();
}

void AudioTap::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    // Outputs without an input carry silence, not whatever the host left in them.
    for (int c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
        buffer.clear(c, 0, numSamples);

    auto& ring = *store;
    if (buffer.getNumChannels() >= ring.getNumChannels())
        ring.write(buffer.getArrayOfReadPointers(), ring.getNumChannels(), 0, numSamples);
    else
        writeWithSilence(buffer);
}

// A host that hands over fewer channels than it announced: the missing channels are copied as silence
// rather than left holding an earlier lap's samples.
bool AudioTap::writeWithSilence(const juce::AudioBuffer<float>& buffer)
{
    auto& ring = *store;
    const int numSamples = buffer.getNumSamples();
    // Space for the whole block is checked first, so that the loop below does not run out partway
    // through it.
    if (silence.empty() || numSamples > ring.getFreeSpace() ||
        channelPointers.size() < static_cast<size_t>(ring.getNumChannels()))
        return false;
    const int step = static_cast<int>(silence.size());
    // silence holds one prepared block, so a longer one goes in pieces: 1200 samples with a step
    // of 512 become 512, 512 and 176.
    for (int offset = 0; offset < numSamples; offset += step)
    {
        const int chunk = std::min(step, numSamples - offset);
        for (int c = 0; c < ring.getNumChannels(); ++c)
            channelPointers[static_cast<size_t>(c)] =
                c < buffer.getNumChannels() ? buffer.getReadPointer(c, offset) : silence.data();
        ring.write(channelPointers.data(), ring.getNumChannels(), 0, chunk);
    }
    return true;
}

int AudioTap::getReadableSize() const
{
    const std::lock_guard lock(storeLock);
    return store->getReadableSize();
}

int AudioTap::getNumChannels() const
{
    const std::lock_guard lock(storeLock);
    return store->getNumChannels();
}

int AudioTap::getCapacity() const
{
    const std::lock_guard lock(storeLock);
    return store->getCapacity();
}

bool AudioTap::readAndDiscard(juce::AudioBuffer<float>& destination)
{
    const std::lock_guard lock(storeLock);
    // One lock spans both steps, so no other reader can take the same samples, and a failed read
    // discards nothing.
    if (!store->read(destination))
        return false;
    store->discard(destination.getNumSamples());
    return true;
}

void AudioTap::discard(int numSamples)
{
    const std::lock_guard lock(storeLock);
    store->discard(numSamples);
}

} // namespace kelvora
