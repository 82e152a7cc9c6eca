#include "tests/realtime/AllocationCounter.h"
#include "ui/bridge/AudioTap.h"

#include <gtest/gtest.h>

namespace kelvora
{

// The tap's write path runs on the host's audio thread: no heap call there, whatever the block.
TEST(AudioTapAllocation, WritingBlocksNeverTouchesTheHeap)
{
    AudioTap tap;
    tap.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> stereo(2, 256);
    juce::AudioBuffer<float> mono(1, 700); // fewer channels and longer than prepared: the silence path
    juce::AudioBuffer<float> wide(4, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 256; ++i)
        stereo.setSample(0, i, 0.5f);

    test::AllocationCounts counts;
    {
        const test::CountAllocations counting(counts);
        for (int block = 0; block < 400; ++block) // well past a full store: dropped blocks too
        {
            tap.processBlock(stereo, midi);
            tap.processBlock(mono, midi);
            tap.processBlock(wide, midi);
        }
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
    EXPECT_GT(tap.getReadableSize(), tap.getCapacity() - 700) << "the store filled up";
}

} // namespace kelvora
