/*
 * Carries MIDI between two threads by stamping each event with an absolute sample position on
 * write and turning it back into a block offset on read. Event records and their bytes sit in two
 * lists under one mutex; each read that removes records also compacts the bytes, so offsets stay
 * valid only while the lock is held.
 */
#include "core/processor/MidiRingBuffer.h"

#include <algorithm>

namespace kelvora
{

namespace
{
// Room for busy blocks and a few SysEx messages, so that neither side grows the lists in steady state.
constexpr size_t reservedEvents = 1024;
constexpr size_t reservedBytes = 16 * 1024;
} // namespace

MidiRingBuffer::MidiRingBuffer(int64_t readPosition, int64_t writePosition)
    : readPosition(readPosition), writePosition(writePosition)
{
    events.reserve(reservedEvents);
    bytes.reserve(reservedBytes);
    spareBytes.reserve(reservedBytes);
}

void MidiRingBuffer::write(const juce::MidiBuffer& source, int numSamples)
{
    const auto base = writePosition.load();
    {
        std::lock_guard lock(mutex);
        for (const auto metadata : source)
        {
            if (metadata.numBytes <= 0)
                continue;
            const auto position = base + metadata.samplePosition;
            const Event event{position, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(metadata.numBytes)};
            bytes.insert(bytes.end(), metadata.data, metadata.data + metadata.numBytes);
            // Events come in time order, so this is nearly always the end of the list.
            const auto at = std::upper_bound(events.begin(), events.end(), position,
                                             [](int64_t p, const Event& e) { return p < e.position; });
            events.insert(at, event);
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
            // With start 480 and numSamples 512, an event at 500 comes out at 20, one at 470 at 0,
            // and one at 992 stays for the next read.
            const auto offset = std::max<int64_t>(it->position - start, 0);
            destination.addEvent(bytes.data() + it->offset, static_cast<int>(it->size), static_cast<int>(offset));
        }
        if (it != events.begin())
        {
            events.erase(events.begin(), it);
            compactLocked();
        }
    }
    readPosition.fetch_add(numSamples);
}

void MidiRingBuffer::compactLocked()
{
    if (events.empty())
    {
        bytes.clear();
        return;
    }
    // Copying to a second store matters because a late event sits early in the list but late in
    // the bytes; moving in place could overwrite bytes still to be copied. Swapping keeps both
    // allocations for reuse.
    spareBytes.clear();
    for (auto& event : events)
    {
        const auto* first = bytes.data() + event.offset;
        event.offset = static_cast<uint32_t>(spareBytes.size());
        spareBytes.insert(spareBytes.end(), first, first + event.size);
    }
    bytes.swap(spareBytes);
}

size_t MidiRingBuffer::getNumPendingEvents() const
{
    std::lock_guard lock(mutex);
    return events.size();
}

} // namespace kelvora
