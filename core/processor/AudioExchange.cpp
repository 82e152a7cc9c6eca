/*
 * Trades audio and MIDI between the audio thread, which calls process(), and a buffer thread,
 * which loops over take() and give(), through a pair of rings in each direction: one of fixed-size
 * records, one of the bytes they point to. Output runs exactly `latency` samples behind input, and
 * all positions count samples on the input's timeline. Each piece is also kept in a delay line, so
 * a span whose processed result is missing, late or not wanted plays as the delayed input.
 * `handledUntil` tells the audio thread how far the buffer thread has got; `outputDoneUntil` tells
 * the buffer thread which blocks are too late to matter.
 */
#include "core/processor/AudioExchange.h"

#include "core/processor/MidiEvents.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kelvora
{

namespace
{
// Six bytes, so a three-byte note message takes nine in a ring. The largest event that fits a
// block's MIDI is therefore 65536 - 6 = 65530 bytes, which the 16-bit size can hold.
constexpr size_t eventHeaderBytes = sizeof(int32_t) + sizeof(uint16_t);
// MIDI that one block may carry in either direction; more is dropped, the first events kept.
constexpr size_t midiBytesPerBlock = 64 * 1024;
// Events the audio thread keeps for the delayed input, and their bytes.
constexpr size_t delayedEvents = 16 * 1024;
constexpr size_t delayedEventBytes = 256 * 1024;

// Returns the bytes written, header included; the caller has checked that they fit. Fields are
// copied with memcpy because events are packed without padding: after a three-byte event the next
// header starts at byte 9.
size_t writeEvent(uint8_t* to, int32_t position, const uint8_t* bytes, uint16_t size)
{
    std::memcpy(to, &position, sizeof position);
    std::memcpy(to + sizeof position, &size, sizeof size);
    std::memcpy(to + eventHeaderBytes, bytes, size);
    return eventHeaderBytes + size;
}

// Calls f(position, bytes, size) for each event of a block's serialised MIDI.
template <typename F> void forEachEvent(const uint8_t* data, size_t size, F&& f)
{
    size_t at = 0;
    while (at + eventHeaderBytes <= size)
    {
        int32_t position = 0;
        uint16_t length = 0;
        std::memcpy(&position, data + at, sizeof position);
        std::memcpy(&length, data + at + sizeof position, sizeof length);
        at += eventHeaderBytes;
        // A length that runs past the end stops the walk, so f never gets bytes from outside the
        // block.
        if (at + length > size)
            return;
        f(position, data + at, length);
        at += length;
    }
}
} // namespace

// Latency is raised to at least one block, which keeps the delay line's write and read ranges
// apart. The later initialisers use numChannels, blockSize and latency, and members initialise in
// declaration order, so the class must declare those three first, blockSize before latency. With
// block 512 and latency 2048 each record ring gets 4 * 4 + 64 = 80 entries.
AudioExchange::AudioExchange(int channels, int block, int latencySamples)
    : numChannels(std::max(channels, 0)), blockSize(std::max(block, 1)), latency(std::max(latencySamples, blockSize)),
      // Room for twice the latency: the buffer thread can be at most that far behind and still be of use.
      requests(static_cast<size_t>(4 * (latency / blockSize) + 64)),
      requestBytes(static_cast<size_t>(2 * (latency + blockSize)) * static_cast<size_t>(numChannels) * sizeof(float) +
                   static_cast<size_t>(latency / blockSize + 4) * 16 * 1024),
      results(static_cast<size_t>(4 * (latency / blockSize) + 64)),
      resultBytes(static_cast<size_t>(2 * (latency + blockSize)) * static_cast<size_t>(numChannels) * sizeof(float) +
                  static_cast<size_t>(latency / blockSize + 4) * midiBytesPerBlock),
      delayLine(numChannels, latency + blockSize), delayedMidi(delayedEvents), delayedMidiBytes(delayedEventBytes),
      midiScratch(std::max<size_t>(midiBytesPerBlock, std::numeric_limits<uint16_t>::max())),
      takeScratch(midiBytesPerBlock), giveScratch(midiBytesPerBlock)
{
    // The first `latency` samples of output are read from places no input has reached yet, so they
    // must be silence.
    delayLine.clear();
}

// Handles one piece of the buffer in place: input is read from it, then output overwrites the same
// samples. With sendIt false the piece is not sent, nothing is waited for, and the output is the
// delayed input.
void AudioExchange::process(juce::AudioBuffer<float>& buffer, int offset, int length, const juce::MidiBuffer& midiIn,
                            juce::MidiBuffer& midiOut, const juce::AudioPlayHead::PositionInfo& position, bool sendIt,
                            std::chrono::microseconds wait, bool offline)
{
    // The delay line has room for one block beyond the latency, so a longer piece would overwrite
    // samples still to be read. A caller with more samples splits them and moves offset on.
    length = std::clamp(length, 0, blockSize);
    const int64_t start = inputPosition;
    const int64_t spanStart = start - latency;
    const int64_t spanEnd = spanStart + length;

    // Both calls read the input from the buffer and stamp it with inputPosition, so they come
    // before the position moves on and before the output is written over the input.
    const bool sent = sendIt && send(buffer, offset, length, midiIn, position);
    delayInput(buffer, offset, length, midiIn);
    inputPosition += length;
    // One mark covers all spans ending at or before it: none of them is waited for, even if an
    // earlier part was sent. A result that is back for such a span is still used.
    if (!sent)
        unsentUntil = inputPosition;

    // After one wait has run out, later pieces do not wait again until the buffer thread has
    // handled everything up to their span's end; otherwise each piece would lose its full wait
    // while that thread is behind. Offline, each piece may wait anew.
    if (offline || (behind && handledUntil.load(std::memory_order_acquire) >= spanEnd))
        behind = false;
    // Only for output that was sent: what never went is the delayed input at once.
    if (sendIt && !behind && spanEnd > 0 && spanEnd > unsentUntil)
        waitForResults(spanEnd, wait);

    // The delayed input first; the processed audio that is back replaces it.
    const int channels = std::min(numChannels, buffer.getNumChannels());
    const int delayLength = delayLine.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        auto* out = buffer.getWritePointer(c, offset);
        const auto* line = delayLine.getReadPointer(c);
        // Input position p is stored at (p + latency) % delayLength; adding latency also keeps the
        // index from going negative at the start. With latency 512 and block 256 the line holds
        // 768: input 0 to 255 is written at 512, and the piece starting at 512 has spanStart 0 and
        // reads it there.
        const int at = static_cast<int>((spanStart + latency) % delayLength);
        const int first = std::min(length, delayLength - at);
        std::copy_n(line + at, first, out);
        std::copy_n(line, length - first, out + first);
    }

    // Events are appended in time order: delayed ones up to a result, the result's own, then
    // delayed ones after it. `cursor` is where the span still lacks MIDI.
    MidiAppender appender(midiOut);
    int64_t cursor = spanStart;
    while (auto* result = results.front())
    {
        if (result->start >= spanEnd)
            break; // for a later piece
        const int64_t resultEnd = result->start + result->numSamples;
        // Bypassed output is the delayed input, also where a result is there.
        if (resultEnd > spanStart && sendIt)
        {
            // Only the overlap of result and span is used, since pieces need not line up with
            // blocks. Channels lie one after another in the payload: for a result of 256 samples
            // starting at 512, with from at 640, channel 1 is read from byte (256 + 128) * 4 =
            // 1536.
            const int64_t from = std::max(result->start, spanStart);
            const int64_t to = std::min(resultEnd, spanEnd);
            // Before the result the delayed events are played; the call after the audio copy
            // discards those the result covers, which would otherwise sound twice.
            emitDelayedMidi(cursor, from, true, spanStart, offset, appender);
            for (int c = 0; c < channels; ++c)
                resultBytes.read(result->payload +
                                     (static_cast<uint64_t>(c) * static_cast<uint64_t>(result->numSamples) +
                                      static_cast<uint64_t>(from - result->start)) *
                                         sizeof(float),
                                 buffer.getWritePointer(c, offset + static_cast<int>(from - spanStart)),
                                 static_cast<size_t>(to - from) * sizeof(float));
            emitDelayedMidi(from, to, false, spanStart, offset, appender);
            emitResultMidi(*result, from, to, spanStart, offset, appender);
            cursor = to;
        }
        // The result stays at the front with its bytes unreleased, and the next call takes it up
        // from its own spanStart.
        if (resultEnd > spanEnd)
            break; // the rest of it belongs to the next piece
        // Wholly used, or come back after its time: dropped.
        resultBytes.release(result->payload +
                            static_cast<uint64_t>(result->numSamples) * static_cast<uint64_t>(numChannels) *
                                sizeof(float) +
                            result->midiBytes);
        results.pop();
    }
    emitDelayedMidi(cursor, spanEnd, true, spanStart, offset, appender);

    // From here on take() and give() skip blocks that end at or before spanEnd. Stored after the
    // output is written, because until then a result could still be used.
    outputDoneUntil.store(spanEnd, std::memory_order_release);
}

bool AudioExchange::send(const juce::AudioBuffer<float>& buffer, int offset, int length, const juce::MidiBuffer& midiIn,
                         const juce::AudioPlayHead::PositionInfo& position)
{
    // The MIDI is measured first, so that room for the whole piece is known before a byte is
    // written. An event that does not fit is skipped, and a smaller one after it may still go.
    size_t midiBytes = 0;
    for (auto it = midiIn.findNextSamplePosition(offset); it != midiIn.cend(); ++it)
    {
        const auto event = *it;
        if (event.samplePosition >= offset + length)
            break;
        if (event.numBytes > 0 &&
            midiBytes + eventHeaderBytes + static_cast<size_t>(event.numBytes) <= midiBytesPerBlock)
            midiBytes += eventHeaderBytes + static_cast<size_t>(event.numBytes);
    }
    const size_t audioBytes = static_cast<size_t>(length) * static_cast<size_t>(numChannels) * sizeof(float);
    // No room means the buffer thread is far behind: this piece goes out as the delayed input.
    if (!requests.canPush() || !requestBytes.hasRoom(audioBytes + midiBytes))
        return false;

    // The payload position is read before the writes below move it, so it marks the piece's first
    // audio byte.
    Request request{{inputPosition, length, position}, requestBytes.writePosition(), static_cast<uint32_t>(midiBytes)};
    for (int c = 0; c < numChannels; ++c)
    {
        if (c < buffer.getNumChannels())
            requestBytes.write(buffer.getReadPointer(c, offset), static_cast<size_t>(length) * sizeof(float));
        else
            for (int i = 0; i < length; ++i)
            {
                const float silence = 0.0f; // a channel the host did not give
                requestBytes.write(&silence, sizeof silence);
            }
    }
    size_t written = 0;
    for (auto it = midiIn.findNextSamplePosition(offset); it != midiIn.cend(); ++it)
    {
        const auto e = *it;
        if (e.samplePosition >= offset + length)
            break;
        const auto size = static_cast<size_t>(e.numBytes);
        // Picks the same events as the measuring pass: one that exceeded the block's limit there
        // also exceeds midiBytes here, which is no larger. The bytes written thus match the
        // request's midiBytes.
        if (e.numBytes <= 0 || written + eventHeaderBytes + size > midiBytes)
            continue;
        const int32_t at = e.samplePosition - offset;
        const auto count = static_cast<uint16_t>(size);
        requestBytes.write(&at, sizeof at);
        requestBytes.write(&count, sizeof count);
        requestBytes.write(e.data, size);
        written += eventHeaderBytes + size;
    }
    // Pushed after its bytes, and posted after the push, so that the buffer thread wakes to a
    // complete request.
    requests.push(request);
    requestPosted.post();
    return true;
}

void AudioExchange::delayInput(const juce::AudioBuffer<float>& buffer, int offset, int length,
                               const juce::MidiBuffer& midiIn)
{
    const int channels = std::min(numChannels, buffer.getNumChannels());
    const int delayLength = delayLine.getNumSamples();
    const int at = static_cast<int>((inputPosition + latency) % delayLength);
    // The copy is split where the line wraps: with 768 samples in the line, 256 written at 640 put
    // 128 at the end and 128 at the start.
    const int first = std::min(length, delayLength - at);
    for (int c = 0; c < channels; ++c)
    {
        const auto* in = buffer.getReadPointer(c, offset);
        auto* line = delayLine.getWritePointer(c);
        std::copy_n(in, first, line + at);
        std::copy_n(in + first, length - first, line);
    }

    for (auto it = midiIn.findNextSamplePosition(offset); it != midiIn.cend(); ++it)
    {
        const auto e = *it;
        if (e.samplePosition >= offset + length)
            break;
        const auto size = static_cast<size_t>(e.numBytes);
        if (e.numBytes <= 0 || size > std::numeric_limits<uint16_t>::max() || !delayedMidi.canPush() ||
            !delayedMidiBytes.hasRoom(size))
            continue; // dropped from the delayed input only; a processed block still carries it
        delayedMidi.push({inputPosition + (e.samplePosition - offset), delayedMidiBytes.writePosition(),
                          static_cast<uint16_t>(size)});
        delayedMidiBytes.write(e.data, size);
    }
}

// Returns once everything before `end` has been handled, or when the wait runs out, which sets
// `behind`. Handled does not mean a result exists: a block may have been skipped or its result
// dropped, and the delayed input then stands.
void AudioExchange::waitForResults(int64_t end, std::chrono::microseconds wait)
{
    if (handledUntil.load(std::memory_order_acquire) >= end)
        return;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Old posts are cleared before handledUntil is read again. The buffer thread stores the mark
    // before it posts, so progress made after the drain is seen in the mark or wakes the wait. The
    // deadline is fixed beforehand, so several wake-ups do not lengthen it.
    resultPosted.drain();
    while (handledUntil.load(std::memory_order_acquire) < end)
        if (!resultPosted.waitUntil(deadline))
        {
            behind = true;
            latePieces.fetch_add(1, std::memory_order_relaxed);
            return;
        }
}

// Removes every delayed event before `to`, and plays those from `from` on when emit is set.
// Earlier events are dropped, so calls must move forward in time.
void AudioExchange::emitDelayedMidi(int64_t from, int64_t to, bool emit, int64_t spanStart, int offset,
                                    MidiAppender& out)
{
    while (auto* event = delayedMidi.front())
    {
        if (event->position >= to)
            return;
        if (emit && event->position >= from)
        {
            // The scratch holds at least 65535 bytes, the most a 16-bit size can state.
            delayedMidiBytes.read(event->offset, midiScratch.data(), event->size);
            out.add(midiScratch.data(), event->size, offset + static_cast<int>(event->position - spanStart));
        }
        delayedMidiBytes.release(event->offset + event->size);
        delayedMidi.pop();
    }
}

void AudioExchange::emitResultMidi(const Result& result, int64_t from, int64_t to, int64_t spanStart, int offset,
                                   MidiAppender& out)
{
    if (result.midiBytes == 0)
        return;
    resultBytes.read(result.payload +
                         static_cast<uint64_t>(result.numSamples) * static_cast<uint64_t>(numChannels) * sizeof(float),
                     midiScratch.data(), result.midiBytes);
    forEachEvent(midiScratch.data(), result.midiBytes,
                 [&](int32_t position, const uint8_t* bytes, uint16_t size)
                 {
                     // Event positions count from the result's start, and a result spread over
                     // several pieces is read anew for each, so this filter plays each event once.
                     // Position 200 in a result starting at 512 is 712, which lands 72 samples
                     // into a span starting at 640.
                     const int64_t at = result.start + position;
                     if (at >= from && at < to)
                         out.add(bytes, size, offset + static_cast<int>(at - spanStart));
                 });
}

// Blocks until there is a piece worth processing, and copies it into work and midi so that its
// ring space is free before processing starts. False means abort() was called, even if requests
// are still queued.
bool AudioExchange::take(Block& block, juce::AudioBuffer<float>& work, std::vector<IWorkerHost::MidiMessage>& midi)
{
    while (!aborted.load(std::memory_order_acquire))
    {
        requestPosted.wait();
        if (aborted.load(std::memory_order_acquire))
            return false;
        auto* request = requests.front();
        if (request == nullptr)
            continue;
        // Copied, because the entry may be reused once it is popped.
        const Request taken = *request;
        const int n = taken.block.numSamples;
        const int64_t end = taken.block.start + n;
        const uint64_t audioBytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(numChannels) * sizeof(float);
        const uint64_t bytesEnd = taken.payload + audioBytes + taken.midiBytes;

        // Its output time has passed (the buffer thread was held up): processing it would only hold
        // up the blocks after it.
        if (end <= outputDoneUntil.load(std::memory_order_acquire) && n > 0)
        {
            requestBytes.release(bytesEnd);
            requests.pop();
            // A skipped piece counts as handled and is posted too; otherwise the audio thread
            // could wait for a result that will not come.
            handledUntil.store(end, std::memory_order_release);
            resultPosted.post();
            continue;
        }

        work.setSize(numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            requestBytes.read(taken.payload + static_cast<uint64_t>(c) * static_cast<uint64_t>(n) * sizeof(float),
                              work.getWritePointer(c), static_cast<size_t>(n) * sizeof(float));
        midi.clear();
        requestBytes.read(taken.payload + audioBytes, takeScratch.data(), taken.midiBytes);
        forEachEvent(takeScratch.data(), taken.midiBytes,
                     [&](int32_t position, const uint8_t* bytes, uint16_t size)
                     { midi.emplace_back(bytes, static_cast<int32_t>(size), position); });
        requestBytes.release(bytesEnd);
        requests.pop();
        block = taken.block;
        return true;
    }
    return false;
}

// Takes the block that take() filled in, with work still holding numChannels channels of its
// numSamples. A result that is too late or finds no room is dropped, and its span plays the
// delayed input.
void AudioExchange::give(const Block& block, const juce::AudioBuffer<float>& work,
                         const std::vector<IWorkerHost::MidiMessage>& midi)
{
    const int n = block.numSamples;
    const int64_t end = block.start + n;
    if (end > outputDoneUntil.load(std::memory_order_acquire))
    {
        // The first events, as many as a block carries, in time order: the audio thread then appends
        // each in constant time. One stamped outside the block is dropped; moved into it, it would
        // sound at another time than meant, and the MIDI would no longer be exactly one latency late.
        giveOrder.clear();
        for (size_t i = 0; i < midi.size() && giveOrder.size() < static_cast<size_t>(maxMidiEventsPerBlock); ++i)
        {
            const auto& message = midi[i];
            if (message.data != nullptr && message.length > 0 &&
                message.length <= std::numeric_limits<uint16_t>::max() && message.timestamp >= 0 &&
                message.timestamp < n)
                giveOrder.emplace_back(message.timestamp, static_cast<uint32_t>(i));
        }
        // Stable, so that events at the same sample keep the order they were given in, such as a
        // note-off before a new note-on.
        std::stable_sort(giveOrder.begin(), giveOrder.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        size_t midiBytes = 0;
        for (const auto& [position, index] : giveOrder)
        {
            const auto& message = midi[index];
            const auto size = static_cast<size_t>(message.length);
            // The events are sorted, so stopping here drops the latest ones; unlike in send(), no
            // smaller event after this one is tried.
            if (midiBytes + eventHeaderBytes + size > giveScratch.size())
                break;
            midiBytes +=
                writeEvent(giveScratch.data() + midiBytes, position, message.data.get(), static_cast<uint16_t>(size));
        }

        const size_t audioBytes = static_cast<size_t>(n) * static_cast<size_t>(numChannels) * sizeof(float);
        if (results.canPush() && resultBytes.hasRoom(audioBytes + midiBytes))
        {
            const Result result{block.start, n, resultBytes.writePosition(), static_cast<uint32_t>(midiBytes)};
            for (int c = 0; c < numChannels; ++c)
                resultBytes.write(work.getReadPointer(c), static_cast<size_t>(n) * sizeof(float));
            resultBytes.write(giveScratch.data(), midiBytes);
            results.push(result);
        }
    }
    // Done after the push, with release order, so that an audio thread that sees the mark also
    // finds the result. It moves on even when the result was dropped, so nobody waits for it, and
    // max keeps it from going back.
    handledUntil.store(std::max(end, handledUntil.load(std::memory_order_relaxed)), std::memory_order_release);
    resultPosted.post();
}

void AudioExchange::abort()
{
    aborted.store(true, std::memory_order_release);
    // Wakes a take() that is waiting for a request; the flag is set first, so it is seen on
    // waking.
    requestPosted.post();
}

} // namespace kelvora
