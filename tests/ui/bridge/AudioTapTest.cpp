/*
 * Tests a pass-through audio processor that also keeps a copy of what it processes in a bounded
 * store, until a reader takes that copy out. The tests push blocks through processBlock and
 * compare what readAndDiscard hands back, after a prepareToPlay that fixes the capacity. Sample
 * values are computed from block, channel and position, so a lost, repeated or shifted sample
 * shows up as a wrong number. Other tests cover the channel count messages, which need the message
 * loop to run, one writing thread against one reading thread, and the answers of a tap that was
 * never prepared.
 */
#include "ui/bridge/AudioTap.h"

#include "tests/support/MessagePump.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using kelvora::AudioTap;

namespace
{

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
    int calls = 0;
};

// Channel c of block b holds b * 1000 + c * 100 + i at sample i (small enough to stay exact in float).
void fillBlock(juce::AudioBuffer<float>& block, int b)
{
    // Values identify a place only together with the channel: in blocks longer than 100 samples,
    // channel 0 at sample 100 and channel 1 at sample 0 both hold b * 1000 + 100.
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample(c, i, static_cast<float>(b * 1000 + c * 100 + i));
}

juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return layout;
}

} // namespace

TEST(AudioTap, PassesAudioThroughAndKeepsACopy)
{
    AudioTap tap;
    tap.prepareToPlay(48000.0, 256);
    EXPECT_EQ(tap.getNumChannels(), 2);
    // The sample rate decides here, as 4 * 256 = 1024 is far below 48000.
    EXPECT_EQ(tap.getCapacity(), 48000) << "one second at the sample rate";
    EXPECT_EQ(tap.getSampleRate(), 48000.0);
    EXPECT_EQ(tap.getBlockSize(), 256);

    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    fillBlock(block, 3);
    // processBlock works in place, so the comparison needs a copy taken beforehand.
    juce::AudioBuffer<float> original;
    original.makeCopyOf(block);
    tap.processBlock(block, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(block.getSample(c, i), original.getSample(c, i)) << "the audio passes unchanged";

    EXPECT_EQ(tap.getReadableSize(), 256);
    juce::AudioBuffer<float> first(2, 200);
    ASSERT_TRUE(tap.readAndDiscard(first));
    EXPECT_EQ(first.getSample(1, 199), 3000.0f + 100.0f + 199.0f);
    EXPECT_EQ(tap.getReadableSize(), 56);

    // One sample more than the 56 left, the smallest request that has to fail.
    juce::AudioBuffer<float> tooMany(2, 57);
    EXPECT_FALSE(tap.readAndDiscard(tooMany));
    EXPECT_EQ(tap.getReadableSize(), 56) << "a failed read drops nothing";
    tap.discard(1000);
    EXPECT_EQ(tap.getReadableSize(), 0) << "a discard never passes what is stored";
}

TEST(AudioTap, ReadableSizeAcrossTheEndOfTheStore)
{
    // A store of capacity 1024 (one second at 1024 Hz) with write position 10 and read position 1000.
    AudioTap tap;
    tap.prepareToPlay(1024.0, 64);
    ASSERT_EQ(tap.getCapacity(), 1024);
    juce::MidiBuffer midi;
    // Only the length counts: this block moves both positions to 1000 and is discarded unread.
    juce::AudioBuffer<float> block(2, 1000);
    tap.processBlock(block, midi);
    tap.discard(1000);
    // 1000 + 35 = 1035 passes the capacity of 1024, so this block crosses the end of the store.
    block.setSize(2, 35);
    fillBlock(block, 0);
    tap.processBlock(block, midi);
    EXPECT_EQ(tap.getReadableSize(), 35);

    juce::AudioBuffer<float> read(2, 35);
    ASSERT_TRUE(tap.readAndDiscard(read));
    // The last sample of the block lies beyond the crossing, so this value shows that the second
    // part was joined on correctly.
    EXPECT_EQ(read.getSample(0, 34), 34.0f);
    EXPECT_EQ(read.getSample(1, 0), 100.0f);
}

TEST(AudioTap, AFullStoreLeavesWholeBlocksOutOfTheCopyButNotOutOfTheAudio)
{
    AudioTap tap;
    tap.prepareToPlay(1024.0, 512); // capacity max(1024, 4 * 512) = 2048
    ASSERT_EQ(tap.getCapacity(), 2048);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, 512);
    // Blocks 0 to 3 fill the store exactly, 4 * 512 = 2048. Block 4 finds no room, yet its audio
    // must still come through.
    for (int b = 0; b < 5; ++b)
    {
        fillBlock(block, b);
        tap.processBlock(block, midi);
        EXPECT_EQ(block.getSample(0, 0), static_cast<float>(b * 1000));
    }
    EXPECT_EQ(tap.getReadableSize(), 2048) << "the fifth block did not fit";
    // Drops block 0, which makes room for exactly one more block.
    tap.discard(512);
    fillBlock(block, 5);
    tap.processBlock(block, midi);
    // A reader may ask for fewer channels than the tap keeps.
    juce::AudioBuffer<float> all(1, 2048);
    ASSERT_TRUE(tap.readAndDiscard(all));
    // The store now holds blocks 1, 2, 3 and 5, so block 3 ends at 3 * 512 - 1 = 1535.
    EXPECT_EQ(all.getSample(0, 1535), 3000.0f + 511.0f);
    EXPECT_EQ(all.getSample(0, 1536), 5000.0f) << "block 4 is missing from the copy, block 5 follows block 3";
}

TEST(AudioTap, AnnouncesEachChannelCountChange)
{
    AudioTap tap;
    ChangeCounter counter;
    tap.getNumChannelsBroadcaster().addChangeListener(&counter);

    tap.prepareToPlay(48000.0, 128); // still stereo
    ASSERT_TRUE(tap.setBusesLayout(layoutOf(juce::AudioChannelSet::mono())));
    tap.prepareToPlay(48000.0, 128);
    // Pumping before the next change matters: a ChangeBroadcaster delivers later and merges
    // pending messages, so two changes in a row could arrive as one call.
    EXPECT_TRUE(kelvora::test::pumpUntil([&] { return counter.calls == 1; }));
    EXPECT_EQ(tap.getNumChannels(), 1);

    tap.prepareToPlay(44100.0, 512); // same count: no message
    ASSERT_TRUE(tap.setBusesLayout(layoutOf(juce::AudioChannelSet::create5point1())));
    tap.prepareToPlay(44100.0, 512);
    EXPECT_TRUE(kelvora::test::pumpUntil([&] { return counter.calls >= 2; }));
    // The wait above ends at the second call, so a surplus third one would only show up in this
    // extra time.
    kelvora::test::pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(tap.getNumChannels(), 6);
    EXPECT_FALSE(tap.setBusesLayout(
        []
        {
            auto layout = layoutOf(juce::AudioChannelSet::stereo());
            layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
            return layout;
        }()))
        << "audio passes through: as many outputs as inputs";

    // The counter is destroyed before the tap, so it must not stay registered.
    tap.getNumChannelsBroadcaster().removeChangeListener(&counter);
}

TEST(AudioTap, AHostBlockWithFewerChannelsIsCopiedWithSilence)
{
    AudioTap tap;
    tap.prepareToPlay(48000.0, 64);
    juce::MidiBuffer midi;
    // A first lap fills both channels with non-zero samples everywhere the next block could land.
    juce::AudioBuffer<float> stereo(2, 100);
    fillBlock(stereo, 7);
    tap.processBlock(stereo, midi);
    tap.discard(100);

    juce::AudioBuffer<float> mono(1, 150); // longer than the prepared block: copied in steps
    fillBlock(mono, 1);
    tap.processBlock(mono, midi);
    juce::AudioBuffer<float> read(2, 150);
    ASSERT_TRUE(tap.readAndDiscard(read));
    for (int i = 0; i < 150; ++i)
    {
        ASSERT_EQ(read.getSample(0, i), 1000.0f + static_cast<float>(i));
        // The tap was prepared for stereo, so its copy has a second channel even though the block
        // had none.
        ASSERT_EQ(read.getSample(1, i), 0.0f);
    }
}

TEST(AudioTap, ReadOnTheMessageThreadWhileTheAudioThreadWrites)
{
    // The reader sees every block whole and in order: block b's samples read b * 1000 + i.
    AudioTap tap;
    tap.prepareToPlay(48000.0, 64);
    // 3000 * 64 = 192000 samples are four times the capacity, so the positions pass the end of the
    // store repeatedly.
    constexpr int blocks = 3000;
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> block(2, 64);
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks && !stop.load();)
            {
                // Only this thread adds samples, so room for a block seen here can't shrink before
                // processBlock runs.
                if (tap.getReadableSize() > tap.getCapacity() - 64)
                {
                    std::this_thread::yield(); // keep every block: the test wants the whole stream
                    continue;
                }
                for (int i = 0; i < 64; ++i)
                {
                    // The remainder keeps values at or below 15063, exact in float.
                    block.setSample(0, i, static_cast<float>((b % 16) * 1000 + i));
                    block.setSample(1, i, -static_cast<float>(i));
                }
                tap.processBlock(block, midi);
                ++b;
            }
        });
    int blocksRead = 0;
    juce::AudioBuffer<float> read(2, 64);
    while (blocksRead < blocks)
    {
        if (!tap.readAndDiscard(read))
        {
            std::this_thread::yield();
            continue;
        }
        bool whole = true;
        for (int i = 0; i < 64; ++i)
            whole = whole && read.getSample(0, i) == static_cast<float>((blocksRead % 16) * 1000 + i) &&
                    read.getSample(1, i) == -static_cast<float>(i);
        if (!whole)
        {
            // An ASSERT would return while the thread is still joinable, and its destructor would
            // end the whole program.
            ADD_FAILURE() << "block " << blocksRead << " came back torn or out of order";
            break;
        }
        ++blocksRead;
    }
    // After a failure nobody empties the store any more, and without this flag the writer would
    // wait for room forever.
    stop = true;
    audio.join();
    EXPECT_EQ(blocksRead, blocks);
}

TEST(AudioTap, NeutralProcessorAnswersAndDestructionIsHeard)
{
    // Lives outside the inner block because the tap calls it while being destroyed.
    struct Gone : kelvora::DestructionListener
    {
        void callback() override { ++calls; }
        int calls = 0;
    } gone;
    juce::Uuid firstId;
    {
        AudioTap tap;
        firstId = tap.getID();
        EXPECT_FALSE(firstId.isNull());
        EXPECT_NE(AudioTap().getID(), firstId) << "every tap has its own id";
        EXPECT_EQ(tap.getName(), "AudioTap");
        EXPECT_FALSE(tap.acceptsMidi());
        EXPECT_FALSE(tap.producesMidi());
        EXPECT_FALSE(tap.hasEditor());
        EXPECT_EQ(tap.createEditor(), nullptr);
        EXPECT_EQ(tap.getTailLengthSeconds(), 0.0);
        EXPECT_EQ(tap.getNumPrograms(), 0);
        EXPECT_EQ(tap.getReadableSize(), 0) << "nothing is kept before prepareToPlay";
        tap.addDestructionListener(&gone);
    }
    EXPECT_EQ(gone.calls, 1);
}
