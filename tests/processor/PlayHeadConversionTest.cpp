/*
 * Checks toWorkerPlayHead, which turns the host's optional transport values and the sample rate
 * into the play head sent to the worker host. Values the host leaves out become -1 or false, the
 * others are copied. The sample offset to the next beat is the one value that is calculated, from
 * tempo, time signature, position and sample rate.
 */
#include "core/processor/PlayHeadConversion.h"

#include <gtest/gtest.h>
#include <optional>

namespace kelvora
{
namespace
{

using Position = juce::AudioPlayHead::PositionInfo;

TEST(PlayHeadConversion, AbsentValuesReadMinusOneAndFalse)
{
    // A fresh Position has none of its values set, which is not the same as having them set to 0.
    const auto p = toWorkerPlayHead(Position{}, 48000.0);
    for (double v : {p.bpm, p.timeSignatureNumerator, p.currentBeatPosition, p.currentMeasureDownbeatPosition,
                     p.currentSamplePosition, p.cycleStartBeatPosition, p.cycleEndBeatPosition})
        EXPECT_EQ(v, -1.0);
    EXPECT_EQ(p.timeSignatureDenominator, -1);
    EXPECT_EQ(p.sampleOffsetToNextBeat, -1);
    EXPECT_FALSE(p.cycling);
    EXPECT_FALSE(p.moving);
    EXPECT_FALSE(p.recording);
}

TEST(PlayHeadConversion, CopiesWhatTheHostGives)
{
    Position pos;
    pos.setBpm(98.5);
    pos.setTimeSignature(juce::AudioPlayHead::TimeSignature{7, 8});
    pos.setPpqPosition(12.25);
    pos.setPpqPositionOfLastBarStart(10.5);
    // 2^40 does not fit in 32 bits, but a double holds it exactly, so the comparison below needs
    // no tolerance.
    pos.setTimeInSamples(int64_t{1} << 40);
    pos.setLoopPoints(juce::AudioPlayHead::LoopPoints{4.0, 8.0});
    pos.setIsLooping(true);
    pos.setIsPlaying(true);
    pos.setIsRecording(true);
    const auto p = toWorkerPlayHead(pos, 44100.0);
    EXPECT_EQ(p.bpm, 98.5);
    EXPECT_EQ(p.timeSignatureNumerator, 7.0);
    EXPECT_EQ(p.timeSignatureDenominator, 8);
    EXPECT_EQ(p.currentBeatPosition, 12.25);
    EXPECT_EQ(p.currentMeasureDownbeatPosition, 10.5);
    EXPECT_EQ(p.currentSamplePosition, static_cast<double>(int64_t{1} << 40));
    EXPECT_EQ(p.cycleStartBeatPosition, 4.0);
    EXPECT_EQ(p.cycleEndBeatPosition, 8.0);
    EXPECT_TRUE(p.cycling);
    EXPECT_TRUE(p.moving);
    EXPECT_TRUE(p.recording);
}

// A beat lasts 60 / bpm * sampleRate samples, and the offset is the part of it still to come. At
// 120 bpm and 48000 Hz a beat is 24000 samples, so position 2.5 leaves 12000. At 90 bpm and 44100
// Hz it is 29400, and position 0.25 leaves 22050. In 6/8, position 1.25 becomes 2.5 and leaves
// half a beat.
TEST(PlayHeadConversion, SampleOffsetToNextBeat)
{
    struct Case
    {
        const char* what;
        std::optional<double> bpm;
        std::optional<juce::AudioPlayHead::TimeSignature> signature;
        std::optional<double> ppq;
        double sampleRate;
        int32_t expected;
    };
    const juce::AudioPlayHead::TimeSignature fourFour{4, 4}, sixEight{6, 8};
    // The last expected value is half of the largest int32_t, 2147483647, rounded down.
    const Case cases[] = {
        {"half a beat to go", 120.0, fourFour, 2.5, 48000.0, 12000},
        {"exactly on a beat is a whole beat away, not 0", 120.0, fourFour, 3.0, 48000.0, 24000},
        {"6/8 doubles the position before the fraction", 120.0, sixEight, 1.25, 48000.0, 12000},
        {"a quarter of a beat done", 90.0, fourFour, 0.25, 44100.0, 22050},
        {"no time signature", 120.0, std::nullopt, 2.5, 48000.0, -1},
        {"no position", 120.0, fourFour, std::nullopt, 48000.0, -1},
        {"no tempo", std::nullopt, fourFour, 2.5, 48000.0, -1},
        {"tempo 0", 0.0, fourFour, 2.5, 48000.0, -1},
        {"negative tempo", -120.0, fourFour, 2.5, 48000.0, -1},
        {"absurdly slow tempo saturates instead of overflowing", 1e-9, fourFour, 2.5, 48000.0, 1073741823},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Position pos;
        // An empty optional skips the setter, so the value stays absent in the position.
        if (c.bpm)
            pos.setBpm(*c.bpm);
        if (c.signature)
            pos.setTimeSignature(*c.signature);
        if (c.ppq)
            pos.setPpqPosition(*c.ppq);
        EXPECT_EQ(toWorkerPlayHead(pos, c.sampleRate).sampleOffsetToNextBeat, c.expected);
    }
}

} // namespace
} // namespace kelvora
