/*
 * Turns the host's optional transport values into the plain record the worker host takes, and
 * works out how far off the next beat is. The offset is derived only from values the host gave,
 * and both of its conversions to integer go through the saturating helper.
 */
#include "core/processor/PlayHeadConversion.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvora
{

namespace
{
// (int) of a double outside the int range is undefined; absurd tempos must not get there.
int32_t truncateToInt32(double value)
{
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    // NaN fails both range comparisons below, so without this test it would reach the cast.
    if (std::isnan(value))
        return 0;
    if (value <= lowest)
        return std::numeric_limits<int32_t>::min();
    if (value >= highest)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}
} // namespace

IWorkerHost::PlayHead toWorkerPlayHead(const juce::AudioPlayHead::PositionInfo& position, double sampleRate)
{
    IWorkerHost::PlayHead p;
    const auto bpm = position.getBpm();
    const auto signature = position.getTimeSignature();
    const auto ppq = position.getPpqPosition();
    const auto loop = position.getLoopPoints();
    const auto barStart = position.getPpqPositionOfLastBarStart();
    const auto samples = position.getTimeInSamples();

    p.bpm = bpm ? *bpm : -1.0;
    p.timeSignatureNumerator = signature ? static_cast<double>(signature->numerator) : -1.0;
    p.timeSignatureDenominator = signature ? signature->denominator : -1;
    p.currentBeatPosition = ppq ? *ppq : -1.0;
    p.currentMeasureDownbeatPosition = barStart ? *barStart : -1.0;
    p.currentSamplePosition = samples ? static_cast<double>(*samples) : -1.0;
    p.cycleStartBeatPosition = loop ? loop->ppqStart : -1.0;
    p.cycleEndBeatPosition = loop ? loop->ppqEnd : -1.0;
    p.cycling = position.getIsLooping();
    p.moving = position.getIsPlaying();
    p.recording = position.getIsRecording();

    p.sampleOffsetToNextBeat = -1;
    if (signature && ppq && bpm && *bpm > 0.0)
    {
        // Counted in beats of the signature's note value: 6/8 doubles the quarter-note position.
        const double x = signature->denominator * 0.25 * *ppq;
        // floor, unlike truncation, keeps this range for positions before zero: x = -0.25 gives -1
        // + 0.25 + 1 = 0.25.
        const double fraction = std::floor(x) - x + 1.0; // in (0, 1], 1 exactly on a beat
        // The fraction of a sample is dropped before scaling. In 4/4 at 120 bpm, 48000 Hz and
        // position 1.25, this is 24000, the fraction 0.75 and the offset 18000.
        const auto samplesPerQuarter = truncateToInt32(60.0 / *bpm * sampleRate);
        p.sampleOffsetToNextBeat = truncateToInt32(samplesPerQuarter * fraction);
    }
    return p;
}

} // namespace kelvora
