#include "ui/bridge/RingBuffer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using kelvora::RingBuffer;

namespace
{

// A block whose channel c holds start + i + 1000 * c at sample i.
juce::AudioBuffer<float> ramp(int numChannels, int numSamples, float start)
{
    juce::AudioBuffer<float> block(numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            block.setSample(c, i, start + static_cast<float>(i) + 1000.0f * static_cast<float>(c));
    return block;
}

::testing::AssertionResult holdsRamp(const juce::AudioBuffer<float>& block, int numChannels, float start)
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const float expected = start + static_cast<float>(i) + 1000.0f * static_cast<float>(c);
            if (block.getSample(c, i) != expected)
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i << " is "
                                                     << block.getSample(c, i) << ", expected " << expected;
        }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(RingBuffer, CapacityIsTheMostItStoresAndWritesAreAllOrNothing)
{
    RingBuffer<float> ring(2, 8);
    EXPECT_EQ(ring.getCapacity(), 8);
    EXPECT_EQ(ring.getNumChannels(), 2);
    EXPECT_EQ(ring.getReadableSize(), 0);
    EXPECT_EQ(ring.getFreeSpace(), 8);

    EXPECT_TRUE(ring.write(ramp(2, 5, 0)));
    EXPECT_FALSE(ring.write(ramp(2, 4, 5))) << "4 samples do not fit in the 3 free";
    EXPECT_EQ(ring.getReadableSize(), 5) << "a refused write stores nothing";
    EXPECT_TRUE(ring.write(ramp(2, 3, 5)));
    EXPECT_EQ(ring.getReadableSize(), 8);
    EXPECT_FALSE(ring.write(ramp(2, 1, 8)));
    EXPECT_TRUE(ring.write(ramp(2, 0, 8))) << "nothing always fits";

    juce::AudioBuffer<float> all(2, 8);
    ASSERT_TRUE(ring.read(all));
    EXPECT_TRUE(holdsRamp(all, 2, 0));
}

TEST(RingBuffer, ReadDoesNotMoveAndDiscardDoes)
{
    RingBuffer<float> ring(1, 16);
    ASSERT_TRUE(ring.write(ramp(1, 10, 0)));

    juce::AudioBuffer<float> four(1, 4);
    ASSERT_TRUE(ring.read(four));
    ASSERT_TRUE(ring.read(four));
    EXPECT_TRUE(holdsRamp(four, 1, 0)) << "a second read sees the same samples";
    EXPECT_EQ(ring.getReadableSize(), 10);

    ring.discard(4);
    ASSERT_TRUE(ring.read(four));
    EXPECT_TRUE(holdsRamp(four, 1, 4));

    // Reading exactly the fill succeeds; one more sample fails and leaves the destination as it was.
    ring.discard(4);
    juce::AudioBuffer<float> two(1, 2);
    ASSERT_TRUE(ring.read(two));
    EXPECT_TRUE(holdsRamp(two, 1, 8));
    ring.discard(2);
    juce::AudioBuffer<float> one(1, 1);
    one.setSample(0, 0, -7.0f);
    EXPECT_FALSE(ring.read(one));
    EXPECT_EQ(one.getSample(0, 0), -7.0f);
    ASSERT_TRUE(ring.write(ramp(1, 1, 42)));
    EXPECT_TRUE(ring.read(one));
    EXPECT_EQ(one.getSample(0, 0), 42.0f);
}

TEST(RingBuffer, DiscardIsClampedToWhatIsStored)
{
    struct Row
    {
        int stored, discard, left;
    };
    for (const Row row : {Row{5, 3, 2}, Row{5, 5, 0}, Row{5, 6, 0}, Row{5, 1000, 0}, Row{5, -3, 5}, Row{0, 1, 0}})
    {
        RingBuffer<float> ring(1, 8);
        ASSERT_TRUE(ring.write(ramp(1, row.stored, 0)));
        ring.discard(row.discard);
        EXPECT_EQ(ring.getReadableSize(), row.left) << row.stored << " stored, " << row.discard << " discarded";
        // The ring still works: it takes exactly its free space and gives back what it was given.
        ASSERT_TRUE(ring.write(ramp(1, 8 - row.left, 100)));
        EXPECT_EQ(ring.getReadableSize(), 8);
        ring.discard(row.left);
        juce::AudioBuffer<float> rest(1, 8 - row.left);
        ASSERT_TRUE(ring.read(rest));
        EXPECT_TRUE(holdsRamp(rest, 1, 100));
    }
}

TEST(RingBuffer, WrapsAroundTheEndOfItsStorage)
{
    // Capacity 1024 (1025 slots): read position 1000 and write position 10 leave 35 samples to read.
    RingBuffer<float> ring(2, 1024);
    ASSERT_TRUE(ring.write(ramp(2, 1000, 0)));
    ring.discard(1000);
    ASSERT_TRUE(ring.write(ramp(2, 35, 5000)));
    EXPECT_EQ(ring.getReadableSize(), 35);
    EXPECT_EQ(ring.getFreeSpace(), 1024 - 35);
    juce::AudioBuffer<float> block(2, 35);
    ASSERT_TRUE(ring.read(block));
    EXPECT_TRUE(holdsRamp(block, 2, 5000)) << "the samples before and after the wrap come back in order";
}

TEST(RingBuffer, WritingUpToTheEndOfStorageThenContinuingAtTheStart)
{
    // Capacity 8 has slots 0 to 8. Writing 9 slots' worth in two steps puts the write position on
    // the last boundary (9 = length); the next write starts at slot 0 and the fill counts the same.
    RingBuffer<float> ring(1, 8);
    ASSERT_TRUE(ring.write(ramp(1, 5, 0)));
    ring.discard(5);
    ASSERT_TRUE(ring.write(ramp(1, 4, 5))); // write position 9 = length
    EXPECT_EQ(ring.getReadableSize(), 4);
    ASSERT_TRUE(ring.write(ramp(1, 3, 9))); // continues at slot 0
    EXPECT_EQ(ring.getReadableSize(), 7);
    ring.discard(4); // read position 9 = length
    EXPECT_EQ(ring.getReadableSize(), 3);
    juce::AudioBuffer<float> block(1, 3);
    ASSERT_TRUE(ring.read(block));
    EXPECT_TRUE(holdsRamp(block, 1, 9));
}

TEST(RingBuffer, ChannelCountsThatDiffer)
{
    // Capacity 3 (slots 0 to 3): after one lap the next write lands on the slots of the first.
    RingBuffer<float> ring(2, 3);
    ASSERT_TRUE(ring.write(ramp(2, 3, 0)));
    ring.discard(3);
    ASSERT_TRUE(ring.write(ramp(2, 1, 0)));
    ring.discard(1);

    // A source with fewer channels leaves the others' slots as they were.
    ASSERT_TRUE(ring.write(ramp(1, 3, 10)));
    // A destination with more channels than the ring gets its extra channel cleared.
    juce::AudioBuffer<float> wide(3, 3);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            wide.setSample(c, i, 9.0f);
    ASSERT_TRUE(ring.read(wide));
    EXPECT_TRUE(holdsRamp(wide, 1, 10));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(wide.getSample(1, i), 1000.0f + static_cast<float>(i)) << "channel 1 keeps the first lap";
        EXPECT_EQ(wide.getSample(2, i), 0.0f);
    }
    ring.discard(3);

    // A source with more channels has its extra channels ignored.
    ASSERT_TRUE(ring.write(ramp(3, 3, 50)));
    juce::AudioBuffer<float> same(2, 3);
    ASSERT_TRUE(ring.read(same));
    EXPECT_TRUE(holdsRamp(same, 2, 50));
}

TEST(RingBuffer, ResizeOfAnEmptyRing)
{
    RingBuffer<float> ring(0, 0);
    EXPECT_EQ(ring.getCapacity(), 0);
    EXPECT_FALSE(ring.write(ramp(1, 1, 0)));
    juce::AudioBuffer<float> none(1, 0);
    EXPECT_TRUE(ring.read(none));

    ring.resize(2, 512);
    EXPECT_EQ(ring.getNumChannels(), 2);
    EXPECT_EQ(ring.getCapacity(), 512);
    EXPECT_EQ(ring.getReadableSize(), 0);
    ASSERT_TRUE(ring.write(ramp(2, 512, 0)));
    juce::AudioBuffer<float> all(2, 512);
    ASSERT_TRUE(ring.read(all));
    EXPECT_TRUE(holdsRamp(all, 2, 0));
}

TEST(RingBuffer, ShrinkingBelowItsPositionsEmptiesIt)
{
    RingBuffer<float> ring(1, 64);
    ASSERT_TRUE(ring.write(ramp(1, 40, 0)));
    ring.discard(30);
    ring.resize(1, 16); // both positions lie beyond the new storage
    EXPECT_EQ(ring.getReadableSize(), 0);
    ASSERT_TRUE(ring.write(ramp(1, 16, 0)));
    EXPECT_EQ(ring.getReadableSize(), 16);
}

TEST(RingBuffer, OneWriterAndOneReaderOnTwoThreads)
{
    // The reader checks every sample of a counting stream written in uneven blocks; a reader that saw a
    // position before its samples, or a wrap done wrongly, reads a wrong count.
    constexpr int total = 200000;
    RingBuffer<float> ring(2, 301);
    std::atomic<bool> failed{false};
    std::thread writer(
        [&]
        {
            int next = 0;
            juce::AudioBuffer<float> block(2, 97);
            while (next < total && !failed.load())
            {
                const int n = std::min(1 + next % 97, total - next);
                block.setSize(2, n, false, false, true);
                for (int i = 0; i < n; ++i)
                {
                    block.setSample(0, i, static_cast<float>(next + i));
                    block.setSample(1, i, -static_cast<float>(next + i));
                }
                if (ring.write(block))
                    next += n;
                else
                    std::this_thread::yield();
            }
        });
    int expected = 0;
    juce::AudioBuffer<float> chunk(2, 64);
    while (expected < total && !failed.load())
    {
        const int n = std::min({ring.getReadableSize(), 64, total - expected});
        if (n == 0)
        {
            std::this_thread::yield();
            continue;
        }
        chunk.setSize(2, n, false, false, true);
        if (!ring.read(chunk))
        {
            failed = true;
            ADD_FAILURE() << "a read of " << n << " readable samples failed";
            break;
        }
        for (int i = 0; i < n; ++i)
            if (chunk.getSample(0, i) != static_cast<float>(expected + i) ||
                chunk.getSample(1, i) != -static_cast<float>(expected + i))
            {
                failed = true;
                ADD_FAILURE() << "sample " << expected + i << " read as " << chunk.getSample(0, i);
                break;
            }
        ring.discard(n);
        expected += n;
    }
    writer.join();
    EXPECT_EQ(expected, total);
}
