#include "core/processor/AudioExchange.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

constexpr int block = 4;
constexpr int latency = 8;

// Drives both sides on the test's thread, so that which block is late is the test's choice, not the
// scheduler's: the audio side never waits (a wait of 0), the buffer side takes and gives when told.
class Exchange : public ::testing::Test
{
protected:
    // One block of the audio thread: input position + 1 on both channels, a note at its second sample.
    // Returns the output's first sample and the positions of its MIDI events in the stream.
    std::pair<std::vector<float>, std::vector<int64_t>> audioBlock(bool send = true)
    {
        juce::AudioBuffer<float> audio(2, block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                audio.setSample(c, i, static_cast<float>(position + i + 1));
        juce::MidiBuffer in, out;
        in.addEvent(juce::MidiMessage::noteOn(1, static_cast<int>(position % 100), 0.5f), 1);
        exchange.process(audio, 0, block, in, out, {}, send, 0us);
        std::vector<float> samples(audio.getReadPointer(0), audio.getReadPointer(0) + block);
        std::vector<int64_t> notes;
        for (const auto event : out)
            notes.push_back(position + event.samplePosition);
        position += block;
        return {samples, notes};
    }

    // The buffer thread's turn: takes the next block still of use; negates it unless told to fail.
    bool take(AudioExchange::Block& taken) { return exchange.take(taken, work, midi); }
    void give(const AudioExchange::Block& taken)
    {
        for (int c = 0; c < work.getNumChannels(); ++c)
            juce::FloatVectorOperations::negate(work.getWritePointer(c), work.getReadPointer(c), taken.numSamples);
        exchange.give(taken, work, midi);
    }

    static std::vector<float> processed(int64_t start)
    {
        std::vector<float> v;
        for (int i = 0; i < block; ++i)
            v.push_back(-static_cast<float>(start + i + 1));
        return v;
    }
    static std::vector<float> dry(int64_t start)
    {
        std::vector<float> v;
        for (int i = 0; i < block; ++i)
            v.push_back(static_cast<float>(start + i + 1));
        return v;
    }

    AudioExchange exchange{2, block, latency};
    juce::AudioBuffer<float> work;
    std::vector<IWorkerHost::MidiMessage> midi;
    int64_t position = 0;
};

TEST_F(Exchange, ALateResultIsDroppedAndTheStreamStaysAlignedWithItsMidi)
{
    AudioExchange::Block b0, b1, b2, b3;
    EXPECT_EQ(audioBlock().first, std::vector<float>(block, 0.0f)); // the latency's silence
    ASSERT_TRUE(take(b0));
    give(b0);
    EXPECT_EQ(audioBlock().first, std::vector<float>(block, 0.0f));
    ASSERT_TRUE(take(b1));
    give(b1);

    auto out = audioBlock(); // block 2 out: block 0 processed, its note one latency later
    EXPECT_EQ(out.first, processed(0));
    EXPECT_EQ(out.second, std::vector<int64_t>{1 + latency});
    ASSERT_TRUE(take(b2)); // held: its result comes back too late
    EXPECT_EQ(audioBlock().first, processed(4));
    out = audioBlock(); // block 4 out: block 2's result is not back, so block 2 goes out dry
    EXPECT_EQ(out.first, dry(8));
    EXPECT_EQ(out.second, std::vector<int64_t>{9 + latency}) << "its MIDI goes out delayed with it";
    give(b2); // after its time: dropped
    ASSERT_TRUE(take(b3));
    EXPECT_EQ(b3.start, 12);
    give(b3);
    out = audioBlock();
    EXPECT_EQ(out.first, processed(12)) << "no late result shifts the stream";
    EXPECT_EQ(out.second, std::vector<int64_t>{13 + latency});
}

TEST_F(Exchange, BlocksNotSentGoOutDryAndTheirTimeIsNotWaitedFor)
{
    for (int i = 0; i < 2; ++i)
        audioBlock(false);
    auto out = audioBlock(false);
    EXPECT_EQ(out.first, dry(0));
    EXPECT_EQ(out.second, std::vector<int64_t>{1 + latency});
    // Back from bypass: the output carries on from the delay line until the first sent block is due.
    AudioExchange::Block taken;
    audioBlock();
    ASSERT_TRUE(take(taken));
    EXPECT_EQ(taken.start, 12);
    give(taken);
    EXPECT_EQ(audioBlock().first, dry(8));
    EXPECT_EQ(audioBlock().first, processed(12));
}

TEST_F(Exchange, ABufferThreadFarBehindSkipsTheBlocksWhoseTimeHasPassed)
{
    for (int i = 0; i < 10; ++i)
        audioBlock();
    AudioExchange::Block taken;
    ASSERT_TRUE(take(taken));
    // Blocks 0 to 7 have had their output time (the output has reached position 32).
    EXPECT_EQ(taken.start, 32);
    give(taken);
    EXPECT_EQ(audioBlock().first, processed(32));
}

TEST_F(Exchange, AbortEndsTheBufferThreadsWait)
{
    exchange.abort();
    AudioExchange::Block taken;
    EXPECT_FALSE(take(taken));
}

} // namespace
} // namespace kelvora
