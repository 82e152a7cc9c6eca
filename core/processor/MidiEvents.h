#pragma once

#include <cstddef>
#include <cstdint>
#include <juce_audio_basics/juce_audio_basics.h>

namespace kelvora
{

// The most events one block carries from the worker host to the host. A reply with more keeps the
// first ones: every event costs the host's audio thread, and a flood must not stall it.
constexpr int maxMidiEventsPerBlock = 4096;

// True when the byte count fits the status byte: a channel or system message of its exact length,
// a SysEx from 0xf0 to 0xf7, data bytes below 0x80. Anything else would be read by the host as
// other events than the sender meant.
bool isWellFormedMidiMessage(const uint8_t* bytes, size_t size);

// Appends events to a MidiBuffer in constant time each while they come in time order. JUCE's
// addEvent looks for its place from the start of the buffer, which makes filling one quadratic in
// the number of events. An event earlier than the last one appended falls back to addEvent.
class MidiAppender
{
public:
    explicit MidiAppender(juce::MidiBuffer& buffer);

    void add(const uint8_t* bytes, int size, int samplePosition);

private:
    juce::MidiBuffer& buffer;
    int lastPosition;
};

} // namespace kelvora
