#pragma once

#include "core/processor/CondRingBuffer.h"

#include <memory>
#include <vector>

namespace kelvora
{

// One CondRingBuffer per audio channel. Built with fewer than one channel it has no rings, and
// transfers through it move nothing.
template <typename Sample> class CondAudioRingBuffer
{
public:
    CondAudioRingBuffer(int numChannels, int size) : numChannels(std::max(numChannels, 0))
    {
        channels.reserve(static_cast<size_t>(this->numChannels));
        for (int c = 0; c < this->numChannels; ++c)
            channels.push_back(std::make_unique<CondRingBuffer<Sample>>(static_cast<size_t>(std::max(size, 0))));
    }

    int getNumChannels() const { return numChannels; }

    CondRingBuffer<Sample>& channel(int index) { return *channels[static_cast<size_t>(index)]; }

    // Channel by channel, in order; each channel waits as CondRingBuffer::write does.
    void write(const Sample* const* source, int sourceChannels, size_t count)
    {
        for (int c = 0; c < std::min(numChannels, sourceChannels); ++c)
            channels[static_cast<size_t>(c)]->write(source[c], count);
    }

    void read(Sample* const* destination, int destinationChannels, size_t count)
    {
        for (int c = 0; c < std::min(numChannels, destinationChannels); ++c)
            channels[static_cast<size_t>(c)]->read(destination[c], count);
    }

    void abort()
    {
        for (auto& ring : channels)
            ring->abort();
    }

private:
    // Rings hold a mutex and cannot move, hence the pointers.
    std::vector<std::unique_ptr<CondRingBuffer<Sample>>> channels;
    int numChannels;
};

} // namespace kelvora
