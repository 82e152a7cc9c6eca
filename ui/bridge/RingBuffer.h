#pragma once

#include <algorithm>
#include <atomic>
#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace kelvora
{

// A multi-channel ring of samples for one writing and one reading thread, without locks. Each side
// publishes only its own position, after it has copied the samples, so the other side never sees a
// position ahead of the data. One slot always stays empty: equal positions mean empty.
//
// Positions lie in 0 to length; a position equal to length is the same slot as 0.
template <typename T> class RingBuffer
{
public:
    RingBuffer(int numChannels, int size) { resize(numChannels, size); }

    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Not while either side works. Samples are kept where they fit; a ring whose positions no longer
    // fit is emptied rather than left pointing past its storage.
    void resize(int newNumChannels, int size)
    {
        jassert(newNumChannels >= 0 && size >= 0);
        newNumChannels = std::max(newNumChannels, 0);
        size = std::max(size, 0);
        channels.resize(static_cast<size_t>(newNumChannels));
        for (auto& channel : channels)
            channel.resize(static_cast<size_t>(size) + 1, T{});
        numChannels = newNumChannels;
        capacity = size;
        length = size + 1;
        if (readPosition.load() > length || writePosition.load() > length)
        {
            readPosition.store(0);
            writePosition.store(0);
        }
    }

    int getNumChannels() const { return numChannels; }
    int getCapacity() const { return capacity; }

    // Samples stored per channel.
    int getReadableSize() const { return fill(readPosition.load(), writePosition.load()); }

    int getFreeSpace() const { return capacity - getReadableSize(); }

    // Writing side: stores all of the source's samples if they fit in the free space, else nothing.
    bool write(const juce::AudioBuffer<T>& source)
    {
        return write(source.getArrayOfReadPointers(), source.getNumChannels(), 0, source.getNumSamples());
    }

    // Writing side: numSamples samples of each source channel from startSample on. Ring channels beyond
    // the source's keep their contents.
    bool write(const T* const* source, int numSourceChannels, int startSample, int numSamples)
    {
        const int w = writePosition.load(std::memory_order_relaxed); // only this side writes it
        const int r = readPosition.load(std::memory_order_acquire);
        if (numSamples < 0 || numSamples > capacity - fill(r, w))
            return false;
        const int c = std::min(numChannels, numSourceChannels);
        const int first = std::min(numSamples, length - w);
        for (int ch = 0; ch < c; ++ch)
        {
            const T* from = source[ch] + startSample;
            T* to = channels[static_cast<size_t>(ch)].data();
            std::copy_n(from, first, to + w);
            std::copy_n(from + first, numSamples - first, to);
        }
        writePosition.store(advance(w, numSamples));
        return true;
    }

    // Reading side: copies the destination's number of samples from the read position, without moving
    // it (the consumer calls discard). Destination channels beyond the ring's are cleared. With fewer
    // samples stored it copies nothing and returns false.
    bool read(juce::AudioBuffer<T>& destination) const
    {
        const int n = destination.getNumSamples();
        const int r = readPosition.load(std::memory_order_relaxed); // only this side writes it
        const int w = writePosition.load(std::memory_order_acquire);
        if (n > fill(r, w))
            return false;
        const int c = std::min(numChannels, destination.getNumChannels());
        const int first = std::min(n, length - r);
        for (int ch = 0; ch < c; ++ch)
        {
            const T* from = channels[static_cast<size_t>(ch)].data();
            T* to = destination.getWritePointer(ch);
            std::copy_n(from + r, first, to);
            std::copy_n(from, n - first, to + first);
        }
        for (int ch = c; ch < destination.getNumChannels(); ++ch)
            destination.clear(ch, 0, n);
        return true;
    }

    // Reading side: drops samples from the read position. The count is cut to what is stored, so the
    // read position never passes the write position.
    void discard(int numSamples)
    {
        const int r = readPosition.load(std::memory_order_relaxed);
        const int w = writePosition.load(std::memory_order_acquire);
        const int n = std::clamp(numSamples, 0, fill(r, w));
        readPosition.store(advance(r, n));
    }

private:
    int fill(int r, int w) const { return w >= r ? w - r : w + capacity + 1 - r; }

    int advance(int p, int n) const { return n <= length - p ? p + n : n - (length - p); }

    std::vector<std::vector<T>> channels;
    int capacity = 0;
    int length = 1;
    int numChannels = 0;
    std::atomic<int> readPosition{0};
    std::atomic<int> writePosition{0};
};

} // namespace kelvora
