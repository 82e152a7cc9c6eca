#include "core/processor/MidiRingBuffer.h"

#include <algorithm>

namespace kelvora
{

MidiRingBuffer::MidiRingBuffer(int64_t readPosition, int64_t writePosition)
    : readPosition(readPosition), writePosition(writePosition)
{
    // Room for a busy block without growing on the audio thread.
    events.reserve(1024);
}

void MidiRingBuffer::write(const juce::MidiBuffer& source, int numSamples)
{
    const auto base = writePosition.load();
    {
        std::lock_guard lock(mutex);
        for (const auto metadata : source)
        {
            const auto position = base + metadata.samplePosition;
            // Events come in time order, so this is nearly always the end of the list.
            const auto at = std::upper_bound(events.begin(), events.end(), position,
                                             [](int64_t p, const Event& e) { return p < e.position; });
            events.insert(at, Event{position, metadata.getMessage()});
        }
    }
    writePosition.fetch_add(numSamples);
}

void MidiRingBuffer::read(juce::MidiBuffer& destination, int numSamples)
{
    const auto start = readPosition.load();
    const auto end = start + numSamples;
    {
        std::lock_guard lock(mutex);
        auto it = events.begin();
        for (; it != events.end() && it->position < end; ++it)
        {
            const auto offset = std::max<int64_t>(it->position - start, 0);
            destination.addEvent(it->message, static_cast<int>(offset));
        }
        events.erase(events.begin(), it);
    }
    readPosition.fetch_add(numSamples);
}

size_t MidiRingBuffer::getNumPendingEvents() const
{
    std::lock_guard lock(mutex);
    return events.size();
}

} // namespace kelvora
