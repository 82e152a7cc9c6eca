#include "core/processor/MidiEvents.h"

#include <cstring>
#include <limits>

namespace kelvora
{

namespace
{
// The length of a message that starts with this status byte; 0 for SysEx, which ends at 0xf7.
size_t lengthForStatus(uint8_t status)
{
    if (status < 0xf0)
        return (status & 0xe0) == 0xc0 ? 2 : 3; // program change and channel pressure carry one data byte
    switch (status)
    {
    case 0xf0:
        return 0;
    case 0xf1:
    case 0xf3:
        return 2;
    case 0xf2:
        return 3;
    case 0xf7:
        return std::numeric_limits<size_t>::max(); // an end of SysEx on its own is no message
    default:
        return 1;
    }
}

bool dataBytes(const uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] >= 0x80)
            return false;
    return true;
}
} // namespace

bool isWellFormedMidiMessage(const uint8_t* bytes, size_t size)
{
    if (bytes == nullptr || size == 0 || bytes[0] < 0x80)
        return false;
    const auto expected = lengthForStatus(bytes[0]);
    // A SysEx's own bytes are passed on as they are: its length is fixed by its end byte alone.
    if (expected == 0)
        return size >= 2 && bytes[size - 1] == 0xf7;
    return size == expected && dataBytes(bytes + 1, size - 1);
}

MidiAppender::MidiAppender(juce::MidiBuffer& b)
    : buffer(b), lastPosition(b.isEmpty() ? std::numeric_limits<int>::min() : b.getLastEventTime())
{
}

void MidiAppender::add(const uint8_t* bytes, int size, int samplePosition)
{
    if (size <= 0 || size > std::numeric_limits<uint16_t>::max())
        return;
    if (samplePosition < lastPosition)
    {
        buffer.addEvent(bytes, size, samplePosition);
        return;
    }
    // The buffer's own layout, as addEvent writes it: the position, the byte count, the bytes.
    auto& data = buffer.data;
    const int at = data.size();
    const int itemSize = static_cast<int>(sizeof(int32_t) + sizeof(uint16_t)) + size;
    data.insertMultiple(at, 0, itemSize);
    auto* d = data.begin() + at;
    juce::writeUnaligned<int32_t>(d, samplePosition);
    juce::writeUnaligned<uint16_t>(d + sizeof(int32_t), static_cast<uint16_t>(size));
    std::memcpy(d + sizeof(int32_t) + sizeof(uint16_t), bytes, static_cast<size_t>(size));
    lastPosition = samplePosition;
}

} // namespace kelvora
