/*
 * Checks blocking, ordering and abort in rings of elements and audio channels, and the position
 * arithmetic of a ring of MIDI events. Where a call may block, it runs in a std::async task while
 * the test thread probes its future with doneWithin, frees it with a read or an abort, and then
 * compares the data. Tasks capture the ring and buffers by reference, so these are declared before
 * the futures: a future from std::async joins its task on destruction, while what the task uses
 * still exists. The MIDI tests build blocks with midiAt and turn what was read back into
 * comparable pairs with notesIn.
 */
#include "core/processor/CondAudioRingBuffer.h"
#include "core/processor/CondRingBuffer.h"
#include "core/processor/MidiRingBuffer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

// Long enough never to fire on a loaded CI machine; a correct ring finishes in microseconds.
constexpr auto finishes = 10s;
// Only used to show that a blocked call is still blocked; never the reason a test passes.
constexpr auto stillBlocked = 50ms;

template <typename F> bool doneWithin(std::future<F>& f, std::chrono::milliseconds timeout)
{
    // Waiting doesn't consume the result, so one future can be probed first for being blocked and
    // later for having finished. The tasks use std::launch::async, so the status is never
    // deferred. A task that threw counts as ready too; its exception surfaces only in get().
    return f.wait_for(timeout) == std::future_status::ready;
}

TEST(CondRingBuffer, HoldsCapacityAndAFurtherWriteWaitsForARead)
{
    CondRingBuffer<int> ring(4);
    const std::array<int, 4> first{1, 2, 3, 4};
    ring.write(first.data(), first.size());
    EXPECT_EQ(ring.size(), 4u);

    const int fifth = 5;
    auto writer = std::async(std::launch::async, [&] { ring.write(&fifth, 1); });
    // All four places are taken, so the write of one element must still be waiting here.
    EXPECT_FALSE(doneWithin(writer, stillBlocked));

    int out = 0;
    ring.read(&out, 1);
    EXPECT_EQ(out, 1);
    ASSERT_TRUE(doneWithin(writer, finishes));

    // The fifth element lands behind the three that were left, so this read finds four elements
    // and needs no wait.
    std::array<int, 4> rest{};
    ring.read(rest.data(), rest.size());
    EXPECT_EQ(rest, (std::array<int, 4>{2, 3, 4, 5}));
}

TEST(CondRingBuffer, AbortLetsAWaitingWriteStoreWhatFits)
{
    CondRingBuffer<int> ring(4);
    const std::array<int, 2> a{1, 2};
    ring.write(a.data(), a.size());

    // Three elements against two free places: the write fits the ring as a whole, so it waits for
    // room for all three instead of storing two at once. After the abort it stores 3 and 4 and
    // drops 5.
    const std::array<int, 3> b{3, 4, 5};
    auto writer = std::async(std::launch::async, [&] { ring.write(b.data(), b.size()); });
    EXPECT_FALSE(doneWithin(writer, stillBlocked));
    ring.abort();
    ASSERT_TRUE(doneWithin(writer, finishes));

    std::array<int, 4> out{};
    ring.read(out.data(), out.size());
    EXPECT_EQ(out, (std::array<int, 4>{1, 2, 3, 4}));
}

TEST(CondRingBuffer, AbortedReadCopiesWhatIsThereAndLeavesTheRest)
{
    CondRingBuffer<int> ring(4);
    const int one = 7;
    ring.write(&one, 1);
    ring.abort();

    // The -1 filler shows which places the read left alone: one element is stored, so only out[0]
    // changes.
    std::array<int, 4> out{-1, -1, -1, -1};
    ring.read(out.data(), out.size());
    EXPECT_EQ(out, (std::array<int, 4>{7, -1, -1, -1}));

    // Every later wait ends at once too.
    ring.read(out.data(), out.size());
    const std::vector<int> many(40);
    ring.write(many.data(), 5);  // larger than the ring, aborted: stores what fits, no wait
    ring.write(many.data(), 40); // and a full aborted ring takes nothing
    EXPECT_EQ(ring.size(), 4u);
}

// Moves the start position by writing and reading single elements, then fills the ring completely
// and empties it.
TEST(CondRingBuffer, TransfersThatWrapPastTheEndKeepTheOrder)
{
    // Each start offset puts the wrap at a different place, including exactly at the end.
    for (size_t offset = 0; offset <= 5; ++offset)
    {
        SCOPED_TRACE(offset);
        CondRingBuffer<int> ring(4);
        std::vector<int> scratch(offset);
        for (size_t i = 0; i < offset; ++i) // move both indices on without filling
        {
            ring.write(scratch.data(), 1);
            ring.read(scratch.data(), 1);
        }
        // A full load must fit from any start position, so no place may be lost when the indices
        // wrap.
        const std::array<int, 4> in{10, 11, 12, 13};
        ring.write(in.data(), in.size());
        std::array<int, 4> out{};
        // Reading 3 and then 1 also lets the read side meet the wrap in different ways: inside the
        // first read, or between the two.
        ring.read(out.data(), 3);
        ring.read(out.data() + 3, 1);
        EXPECT_EQ(out, in);
        EXPECT_EQ(ring.size(), 0u);
    }
}

// A waiter that tested the flag just before abort set it, and slept just after the notification,
// would sleep for good. The reader starts on an empty ring, so only the abort can end its wait.
TEST(CondRingBuffer, AbortIsNeverLostByAWaiterAboutToSleep)
{
    // The abort races the waiter's test of the flag; run the race many times.
    for (int round = 0; round < 300; ++round)
    {
        CondRingBuffer<int> ring(2);
        int out[2]{};
        auto reader = std::async(std::launch::async, [&] { ring.read(out, 2); });
        // Yielding in one round out of three varies how far the reader has got when the abort
        // comes.
        if (round % 3 == 1)
            std::this_thread::yield();
        ring.abort();
        ASSERT_TRUE(doneWithin(reader, finishes)) << "round " << round;

        const int full[2]{1, 2};
        // The aborted read took nothing from the empty ring, so two elements fit and fill it. The
        // write below starts after the abort and finds no room, so it ends only if the aborted
        // state lasts.
        ring.write(full, 2);
        auto writer = std::async(std::launch::async, [&] { ring.write(full, 1); });
        ASSERT_TRUE(doneWithin(writer, finishes)) << "round " << round;
    }
}

// A transfer of 100 can never fit in 8 places at once, so waiting for room for all of it would
// never end. Both sides have to move it in pieces, each making progress on what the other has
// done.
TEST(CondRingBuffer, ATransferLargerThanTheRingNeverHangs)
{
    CondRingBuffer<int> ring(8);
    std::vector<int> in(100);
    std::iota(in.begin(), in.end(), 0);
    // Filled with -1, which does not occur in the input, so an element that was never delivered
    // shows.
    std::vector<int> out(100, -1);

    auto writer = std::async(std::launch::async, [&] { ring.write(in.data(), in.size()); });
    auto reader = std::async(std::launch::async, [&] { ring.read(out.data(), out.size()); });
    ASSERT_TRUE(doneWithin(writer, finishes));
    ASSERT_TRUE(doneWithin(reader, finishes));
    EXPECT_EQ(out, in);

    // Without a reader, abort ends the oversized write after what fits.
    auto lonely = std::async(std::launch::async, [&] { ring.write(in.data(), in.size()); });
    EXPECT_FALSE(doneWithin(lonely, stillBlocked));
    ring.abort();
    ASSERT_TRUE(doneWithin(lonely, finishes));
    // The ring was empty after the first exchange, so the lone write stored 8 of its 100 elements.
    EXPECT_EQ(ring.size(), 8u);
}

TEST(CondRingBuffer, ProducerAndConsumerThreadsPassEveryElementInOrder)
{
    constexpr size_t total = 200000;
    CondRingBuffer<uint32_t> ring(64);

    // Transfers that fit move whole, so a reader waiting for r and a writer waiting for room for w
    // can both wait for good when r + w exceeds the capacity + 1; the audio path never does that
    // (both sides move the same block sizes in order). Sizes here stay within half the ring, or
    // exceed the whole ring and move piece by piece.
    auto producer = std::async(std::launch::async,
                               [&]
                               {
                                   // Fixed seeds make the chunk sizes repeatable, and a different
                                   // seed on each side keeps the chunk borders from lining up.
                                   // Sizes are 1 to 32 or 65 to 99, so a chunk of 100 holds them.
                                   std::mt19937 random(1);
                                   std::vector<uint32_t> chunk(100);
                                   size_t sent = 0;
                                   while (sent < total)
                                   {
                                       // Mostly chunks that fit, sometimes ones larger than the ring.
                                       const size_t n = std::min<size_t>(
                                           total - sent, random() % 8 == 0 ? 65 + random() % 35 : 1 + random() % 32);
                                       for (size_t i = 0; i < n; ++i)
                                           chunk[i] = static_cast<uint32_t>(sent + i);
                                       ring.write(chunk.data(), n);
                                       sent += n;
                                   }
                               });

    auto consumer = std::async(std::launch::async,
                               [&]
                               {
                                   std::mt19937 random(2);
                                   std::vector<uint32_t> chunk(100);
                                   size_t received = 0;
                                   size_t mismatches = 0;
                                   while (received < total)
                                   {
                                       // Capping at what is left makes both sides move exactly the
                                       // same total; otherwise the last read would wait for
                                       // elements that nobody writes.
                                       const size_t n =
                                           std::min<size_t>(total - received,
                                                            random() % 8 == 0 ? 65 + random() % 35 : 1 + random() % 32);
                                       ring.read(chunk.data(), n);
                                       // Each element's value is its index in the whole stream, so
                                       // a lost, repeated or reordered one no longer equals
                                       // received + i. Counting the mismatches gives one check at
                                       // the end instead of a failure for each element.
                                       for (size_t i = 0; i < n; ++i)
                                           mismatches += chunk[i] != received + i;
                                       received += n;
                                   }
                                   return mismatches;
                               });

    ASSERT_TRUE(doneWithin(producer, 60s));
    ASSERT_TRUE(doneWithin(consumer, 60s));
    EXPECT_EQ(consumer.get(), 0u);
}

TEST(CondAudioRingBuffer, ChannelsAreIndependentRings)
{
    CondAudioRingBuffer<float> ring(2, 8);
    ASSERT_EQ(ring.getNumChannels(), 2);
    // Opposite signs make samples that end up in the wrong channel visible.
    const float left[3]{1, 2, 3};
    const float right[3]{-1, -2, -3};
    const float* in[2]{left, right};
    ring.write(in, 2, 3);

    float l[3]{}, r[3]{};
    float* out[2]{l, r};
    ring.read(out, 2, 3);
    EXPECT_EQ(std::vector<float>(l, l + 3), std::vector<float>(left, left + 3));
    EXPECT_EQ(std::vector<float>(r, r + 3), std::vector<float>(right, right + 3));
    // The second constructor argument is the capacity of each channel, not a total shared between
    // them.
    EXPECT_EQ(ring.channel(0).capacity(), 8u);
}

TEST(CondAudioRingBuffer, WithoutChannelsTransfersMoveNothing)
{
    // A negative channel count behaves like zero. The calls run on the test thread, so the read
    // must return although nothing is stored.
    for (int channels : {0, -1})
    {
        CondAudioRingBuffer<float> ring(channels, 16);
        EXPECT_EQ(ring.getNumChannels(), 0);
        float sample = 0.5f;
        float* data[1]{&sample};
        ring.write(data, 1, 1);
        ring.read(data, 1, 1);
        ring.abort();
        EXPECT_EQ(sample, 0.5f);
    }
}

// Takes (note, sample position) pairs, the same form notesIn returns. Events at equal positions
// stay in the order they are listed, which the tests rely on.
juce::MidiBuffer midiAt(std::initializer_list<std::pair<int, int>> noteAtSample)
{
    juce::MidiBuffer buffer;
    for (auto [note, sample] : noteAtSample)
        buffer.addEvent(juce::MidiMessage::noteOn(1, note, 0.5f), sample);
    return buffer;
}

std::vector<std::pair<int, int>> notesIn(const juce::MidiBuffer& buffer)
{
    std::vector<std::pair<int, int>> result;
    for (const auto m : buffer)
        result.emplace_back(m.getMessage().getNoteNumber(), m.samplePosition);
    return result;
}

TEST(MidiRingBuffer, DelaysEventsByTheGapBetweenThePositions)
{
    // The arguments are the read position and then the write position. The first read covers -100
    // up to -36 and finds nothing; the second covers -36 up to 28 and finds the event at 10.
    MidiRingBuffer ring(-100, 0);
    ring.write(midiAt({{60, 10}}), 64);
    ring.write(midiAt({}), 64);

    juce::MidiBuffer out;
    ring.read(out, 64);
    EXPECT_TRUE(out.isEmpty());
    ring.read(out, 64);
    EXPECT_EQ(notesIn(out), (std::vector<std::pair<int, int>>{{60, 46}})); // (10 + 0) - (-100 + 64)
    EXPECT_EQ(ring.getNumPendingEvents(), 0u);
}

TEST(MidiRingBuffer, EmptyWritesAdvanceAndReadsKeepWhatIsLaterAndWhatWasThere)
{
    MidiRingBuffer ring;
    ring.write(midiAt({}), 32);
    EXPECT_EQ(ring.getWritePosition(), 32);
    ring.write(midiAt({{61, 0}, {62, 5}, {63, 5}, {64, 31}}), 32);

    // A read adds to the buffer it is given, so the event already there must survive. That is also
    // why the buffer is cleared before the next read.
    juce::MidiBuffer out = midiAt({{1, 3}});
    ring.read(out, 32 + 5); // up to, not including, sample 5 of the second block
    EXPECT_EQ(notesIn(out), (std::vector<std::pair<int, int>>{{1, 3}, {61, 32}}));
    out.clear();
    // This read covers 37 up to 64. Notes 62 and 63 both sit at 32 + 5 = 37, so they come out at 0
    // in the order written, and 64 at 63 - 37 = 26.
    ring.read(out, 27);
    EXPECT_EQ(notesIn(out), (std::vector<std::pair<int, int>>{{62, 0}, {63, 0}, {64, 26}}));
    EXPECT_EQ(ring.getReadPosition(), 64);
}

TEST(MidiRingBuffer, PositionsPastThirtyTwoBitsKeepTheirOffsets)
{
    // The first event, at start + 20, already lies 10 past the largest 32-bit value, while reading
    // begins 512 below start. Two empty reads of 256 close that gap; the next four return one
    // event each at offset 20.
    const int64_t start = std::numeric_limits<int32_t>::max() - 10;
    MidiRingBuffer ring(start - 512, start);
    for (int block = 0; block < 4; ++block)
        ring.write(midiAt({{60 + block, 20}}), 256);

    juce::MidiBuffer out;
    std::vector<std::pair<int, int>> seen;
    for (int block = 0; block < 6; ++block)
    {
        out.clear();
        ring.read(out, 256);
        for (auto e : notesIn(out))
            seen.push_back(e);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{60, 20}, {61, 20}, {62, 20}, {63, 20}}));
    EXPECT_GT(ring.getReadPosition(), std::numeric_limits<int32_t>::max());
}

TEST(MidiRingBuffer, AnEventFiledAfterItsTimeWasReadComesOutOnce)
{
    MidiRingBuffer ring;
    juce::MidiBuffer out;
    ring.read(out, 64); // the reader got ahead (for example after an abort)
    ring.write(midiAt({{60, 10}}), 64);

    // This read covers 64 up to 128, while the event belongs at 10. Its offset would be -54, so it
    // is delivered at 0, the earliest place in the block, rather than dropped.
    ring.read(out, 64);
    EXPECT_EQ(notesIn(out), (std::vector<std::pair<int, int>>{{60, 0}}));
    out.clear();
    ring.read(out, 64);
    EXPECT_TRUE(out.isEmpty());
}

TEST(MidiRingBuffer, WriterAndReaderThreadsSeeEveryEventOnce)
{
    constexpr int blocks = 3000;
    constexpr int n = 32;
    // The reader starts four blocks behind. As the gap is a whole number of blocks, events come
    // out at the offsets they were written with.
    MidiRingBuffer ring(-4 * n, 0);

    auto writer = std::async(std::launch::async,
                             [&]
                             {
                                 for (int b = 0; b < blocks; ++b)
                                     ring.write(midiAt({{b % 128, b % n}, {(b + 1) % 128, n - 1}}), n);
                             });
    auto reader = std::async(std::launch::async,
                             [&]
                             {
                                 juce::MidiBuffer out;
                                 std::vector<std::pair<int, int>> seen;
                                 // The four extra reads make up for the starting gap: the last one
                                 // ends at 96000, where the writer stops.
                                 for (int b = 0; b < blocks + 4; ++b)
                                 {
                                     // Stay behind the writer as the audio path does.
                                     while (ring.getReadPosition() + n > ring.getWritePosition() &&
                                            ring.getWritePosition() < blocks * n)
                                         std::this_thread::yield();
                                     out.clear();
                                     ring.read(out, n);
                                     for (auto e : notesIn(out))
                                         seen.push_back(e);
                                 }
                                 return seen;
                             });
    ASSERT_TRUE(doneWithin(writer, 60s));
    ASSERT_TRUE(doneWithin(reader, 60s));

    const auto seen = reader.get();
    // Checked before the loop because it indexes seen by block. When b % 32 is 31 both events of a
    // block share one position, and the order they were added in decides which comes first.
    ASSERT_EQ(seen.size(), static_cast<size_t>(2 * blocks));
    for (int b = 0; b < blocks; ++b)
    {
        EXPECT_EQ(seen[2 * b], std::make_pair(b % 128, b % n)) << b;
        EXPECT_EQ(seen[2 * b + 1], std::make_pair((b + 1) % 128, n - 1)) << b;
    }
}

} // namespace
} // namespace kelvora
