#pragma once

#include "core/link/IWorkerHost.h"
#include "core/processor/LockFreeQueues.h"
#include "core/processor/MidiEvents.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <juce_audio_basics/juce_audio_basics.h>
#include <utility>
#include <vector>

namespace kelvora
{

// What the host's audio thread and the buffer thread hand each other, without a lock on either side.
//
// The audio thread sends each block (audio, MIDI, transport) to the buffer thread and fills its
// output with the processed block that was sent L samples earlier. When that block is not back
// within a short wait, it fills the output from a delay line of its own input instead: the input
// delayed by exactly L, as if the worker host had passed it through. A result that comes back after
// its time is dropped, so the stream never shifts. Positions count input samples since prepareToPlay.
class AudioExchange
{
public:
    struct Block
    {
        int64_t start = 0; // position of the block's first sample
        int numSamples = 0;
        juce::AudioPlayHead::PositionInfo position;
    };

    // Blocks are at most blockSize samples long; latency is L (a multiple of blockSize, at least one
    // block).
    AudioExchange(int numChannels, int blockSize, int latency);

    int getNumChannels() const { return numChannels; }
    int getBlockSize() const { return blockSize; }

    // Audio thread. One piece of the host's block, at most blockSize samples from offset: its input
    // goes into the delay line and, when send is true and there is room, to the buffer thread; the
    // same samples of buffer then get the output, and midiOut the output's MIDI at offset onwards.
    // midiIn holds the host block's events; those of the piece are taken. A result not back yet is
    // waited for up to wait. Not sent (bypass), the piece and the output of earlier unsent pieces are
    // the delayed input. With offline set (a host rendering faster than real time) a wait that timed
    // out does not keep the later pieces from waiting.
    void process(juce::AudioBuffer<float>& buffer, int offset, int length, const juce::MidiBuffer& midiIn,
                 juce::MidiBuffer& midiOut, const juce::AudioPlayHead::PositionInfo& position, bool send,
                 std::chrono::microseconds wait, bool offline = false);

    // Buffer thread. Waits for the next block sent that is still of use, with its audio in work (resized
    // to the block) and its MIDI in midi; false once aborted. Blocks whose output time has passed are
    // skipped.
    bool take(Block& block, juce::AudioBuffer<float>& work, std::vector<IWorkerHost::MidiMessage>& midi);
    // Hands back the block's output: the audio of work and at most maxMidiEventsPerBlock of the events
    // stamped inside the block.
    void give(const Block& block, const juce::AudioBuffer<float>& work,
              const std::vector<IWorkerHost::MidiMessage>& midi);

    // Ends every wait of take(), now and later.
    void abort();

    // Pieces whose output was not (wholly) back in time; for tests and benchmarks.
    int64_t getLatePieces() const { return latePieces.load(std::memory_order_relaxed); }

private:
    struct Request
    {
        Block block;
        uint64_t payload; // in requestBytes: the audio, channel after channel, then the MIDI
        uint32_t midiBytes;
    };
    struct Result
    {
        int64_t start;
        int numSamples;
        uint64_t payload; // in resultBytes: as Request's
        uint32_t midiBytes;
    };
    struct DelayedEvent
    {
        int64_t position;
        uint64_t offset; // in delayedMidiBytes
        uint16_t size;
    };

    bool send(const juce::AudioBuffer<float>& buffer, int offset, int length, const juce::MidiBuffer& midiIn,
              const juce::AudioPlayHead::PositionInfo& position);
    void delayInput(const juce::AudioBuffer<float>& buffer, int offset, int length, const juce::MidiBuffer& midiIn);
    void waitForResults(int64_t end, std::chrono::microseconds wait);
    void emitDelayedMidi(int64_t from, int64_t to, bool emit, int64_t spanStart, int offset, MidiAppender& out);
    void emitResultMidi(const Result& result, int64_t from, int64_t to, int64_t spanStart, int offset,
                        MidiAppender& out);

    const int numChannels;
    const int blockSize;
    const int latency;

    // Audio thread to buffer thread.
    SpscQueue<Request> requests;
    ByteRing requestBytes;
    WakeSignal requestPosted; // once per request, and on abort
    std::atomic<bool> aborted{false};

    // Buffer thread to audio thread.
    SpscQueue<Result> results;
    ByteRing resultBytes;
    WakeSignal resultPosted;                 // once per block taken care of
    std::atomic<int64_t> handledUntil{0};    // every block before this has its result, or never will
    std::atomic<int64_t> outputDoneUntil{0}; // the audio thread has filled its output up to here

    // The audio thread's own.
    int64_t inputPosition = 0;
    int64_t unsentUntil = 0;            // the end of the last piece that did not reach the buffer thread
    bool behind = false;                // a wait timed out: no more waits until the buffer thread has caught up
    juce::AudioBuffer<float> delayLine; // input at (position + latency) modulo its length; starts silent
    SpscQueue<DelayedEvent> delayedMidi;
    ByteRing delayedMidiBytes;
    std::vector<uint8_t> midiScratch;
    std::atomic<int64_t> latePieces{0};

    // The buffer thread's own.
    std::vector<uint8_t> takeScratch;
    std::vector<uint8_t> giveScratch;
    std::vector<std::pair<int32_t, uint32_t>> giveOrder; // position, index into the block's events
};

} // namespace kelvora
