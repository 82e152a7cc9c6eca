#pragma once

#include <atomic>
#include <cstdint>
#include <juce_audio_basics/juce_audio_basics.h>
#include <mutex>
#include <vector>

namespace kelvora
{

// MIDI events on a running sample timeline between one writing and one reading thread. Neither side
// ever waits for the other: a write files the block's events at writePosition onwards, a read takes
// those before readPosition + numSamples. Positions are 64-bit so that the timeline does not wrap
// during a long session (32 bits last about 12 hours at 48 kHz).
class MidiRingBuffer
{
public:
    explicit MidiRingBuffer(int64_t readPosition = 0, int64_t writePosition = 0);

    // Files every event of source at its sample position + writePosition, then advances
    // writePosition by numSamples (also when source is empty).
    void write(const juce::MidiBuffer& source, int numSamples);

    // Adds to destination every event before readPosition + numSamples, at its position minus
    // readPosition, removes them and advances readPosition by numSamples. Events already in
    // destination stay. An event filed before readPosition (written after its time was read) comes
    // out at sample 0 once rather than at a negative position on every read.
    void read(juce::MidiBuffer& destination, int numSamples);

    int64_t getReadPosition() const { return readPosition.load(); }
    int64_t getWritePosition() const { return writePosition.load(); }
    size_t getNumPendingEvents() const;

private:
    // An event's bytes live in the byte store, not in a juce::MidiMessage: a message longer than a
    // pointer (SysEx) would allocate on the audio thread when filed and free there when read.
    struct Event
    {
        int64_t position;
        uint32_t offset; // into bytes
        uint32_t size;
    };

    // Moves the bytes of the remaining events to the front of the store, so that it never grows in
    // steady state. Called with mutex held.
    void compactLocked();

    // The writer and the reader run on different threads and both change the lists; each call holds
    // this for its length. Held only for a copy of a block's events, never across a wait.
    mutable std::mutex mutex;        // guards events, bytes and spareBytes
    std::vector<Event> events;       // ordered by position, equal positions in arrival order
    std::vector<uint8_t> bytes;      // every pending event's bytes, in arrival order
    std::vector<uint8_t> spareBytes; // where compaction copies to; swapped with bytes
    std::atomic<int64_t> readPosition;
    std::atomic<int64_t> writePosition;
};

} // namespace kelvora
