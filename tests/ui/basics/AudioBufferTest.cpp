/*
 * Fixes the behaviour of the audio buffer functions: the shape of a buffer, which types count as
 * one, peak and RMS level over a region, and the helpers that average channels and make zeros. A
 * buffer is a list of channels, either owning its samples as ChannelList does or viewing them
 * through spans, and the same functions accept both. A region is given as a start and a count in
 * samples, and an empty one measures zero.
 */
#include "ui/basics/AudioBuffer.h"

#include "ui/basics/AudioBufferUtils.h"

#include <cmath>
#include <deque>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <span>
#include <vector>

using namespace kelvora::ui;
using ::testing::ElementsAre;
using ::testing::FloatEq;

TEST(AudioBuffer, ShapeOfAListOfChannels)
{
    EXPECT_EQ(numChannels(ChannelList{}), 0);
    // The sample count is read from channel 0, so a list without channels needs an answer of its
    // own: zero.
    EXPECT_EQ(numSamples(ChannelList{}), 0);
    const ChannelList uneven = {{1, 2, 3}, {1}};
    EXPECT_EQ(numChannels(uneven), 2);
    EXPECT_EQ(numSamples(uneven), 3); // channel 0 decides
    ChannelList owned = {std::vector<float>(256), std::vector<float>(256)};
    // The spans borrow the samples, as the equal data pointers below show. They are valid only
    // while owned lives and its channels are not resized.
    const auto spans = makeChannelSpans(owned);
    EXPECT_EQ(numChannels(spans), 2);
    EXPECT_EQ(numSamples(spans), 256);
    EXPECT_EQ(spans[1].data(), owned[1].data());
}

TEST(AudioBuffer, ChannelsMustKeepTheirSamplesInOneBlock)
{
    // The routines read a channel as one block of floats: a deque's samples lie in several.
    EXPECT_TRUE(ChannelAudioBuffer<std::vector<float>>);
    EXPECT_TRUE(ChannelAudioBuffer<std::span<float>>);
    EXPECT_TRUE(ChannelAudioBuffer<std::span<const float>>);
    EXPECT_FALSE(ChannelAudioBuffer<std::deque<float>>);
    EXPECT_FALSE(ChannelAudioBuffer<std::vector<double>>);
    EXPECT_TRUE(AudioBuffer<ChannelList>);
    EXPECT_TRUE(AudioBuffer<std::deque<std::vector<float>>>); // the channels themselves may be listed anyhow
    EXPECT_FALSE(AudioBuffer<std::vector<std::deque<float>>>);
}

TEST(AudioBuffer, PeakIsTheLargestAbsoluteSampleAndEmptyRegionsMeasureZero)
{
    struct Row
    {
        std::vector<float> samples;
        std::int64_t start, count;
        float peak, rms;
    };
    // In the row with a region inside, start 2 and count 2 select 2 and 0.5. The peak is 2, not
    // the 8 lying just before the region, and the RMS is sqrt(4.25 / 2), about 1.46.
    const std::vector<Row> rows = {
        {{-0.9f, 0.5f}, 0, 2, 0.9f, std::sqrt((0.81f + 0.25f) / 2)},
        {{3, -4}, 0, 2, 4.0f, std::sqrt(12.5f)},
        {{-0.2f, -0.7f, -0.1f}, 0, 3, 0.7f, std::sqrt((0.04f + 0.49f + 0.01f) / 3)}, // all negative
        {{1, -8, 2, 0.5f}, 2, 2, 2.0f, std::sqrt((4 + 0.25f) / 2)},                  // a region inside
        {{1, 2}, 1, 0, 0.0f, 0.0f},                                                  // empty region
        {{}, 0, 0, 0.0f, 0.0f},
    };
    for (const auto& r : rows)
    {
        const ChannelList buffer = {r.samples};
        EXPECT_THAT(getMagnitude(buffer, 0, r.start, r.count), FloatEq(r.peak));
        EXPECT_THAT(getRMSLevel(buffer, 0, r.start, r.count), FloatEq(r.rms));
        // Without a channel index the peak is taken over all channels, so with a single channel
        // both forms must agree.
        EXPECT_THAT(getMagnitude(buffer, r.start, r.count), FloatEq(r.peak));
    }

    const ChannelList two = {{0.1f, -0.2f, 0.0f}, {0.7f, 0.0f, -0.3f}};
    EXPECT_THAT(getMagnitude(two, 0, 3), FloatEq(0.7f));
    // Samples 1 and 2 are -0.2 and 0 in one channel, 0 and -0.3 in the other. The 0.7 at sample 0
    // is outside the region.
    EXPECT_THAT(getMagnitude(two, 1, 2), FloatEq(0.3f));
    EXPECT_EQ(getMagnitude(ChannelList{}, 0, 0), 0.0f);
    // Spans over a host's channels measure the same.
    ChannelList owned = two;
    EXPECT_THAT(getMagnitude(makeChannelSpans(owned), 0, 3), FloatEq(0.7f));
}

TEST(AudioBufferUtils, MeanOfChannelsZerosAndValidation)
{
    // Despite the name, the sum is divided by the number of channels: (1 + 3) / 2 = 2 and (1 - 1)
    // / 2 = 0.
    EXPECT_THAT(AudioBufferUtils::sumChannels(ChannelList{{1, 1}, {3, -1}}), ElementsAre(2.0f, 0.0f));
    EXPECT_THAT(AudioBufferUtils::sumChannels(ChannelList{{0.25f, -0.5f}}), ElementsAre(0.25f, -0.5f));
    EXPECT_TRUE(AudioBufferUtils::sumChannels(ChannelList{}).empty());
    EXPECT_TRUE(AudioBufferUtils::sumChannels(ChannelList{{}, {}}).empty());

    auto zeros = AudioBufferUtils::makeZeros(2, 3);
    ASSERT_THAT(zeros, ElementsAre(ElementsAre(0, 0, 0), ElementsAre(0, 0, 0)));
    zeros[0][1] = 5;
    // Channels have their own storage, so a write to one must not show up in another.
    EXPECT_THAT(zeros[1], ElementsAre(0, 0, 0));
    EXPECT_TRUE(AudioBufferUtils::makeZeros(0, 3).empty());
    // The channel count is kept even when there are no samples: two empty channels, not an empty
    // list.
    EXPECT_THAT(AudioBufferUtils::makeZeros(2, 0), ElementsAre(::testing::IsEmpty(), ::testing::IsEmpty()));

    // Nothing is refused yet, not even samples far above the amplitude limit.
    EXPECT_TRUE(AudioBufferUtils::validate(ChannelList{{1000.0f, NAN}}));
    EXPECT_TRUE(AudioBufferUtils::validateChannelAudioBuffer(std::vector<float>{200.0f}, 100.0f));
}
