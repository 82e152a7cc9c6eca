/*
 * Pins the arithmetic that places levels and frequencies on the analyzer and the level meter.
 * Level positions run from 0 at the top to 1 at the bottom, frequency positions from 0 at 10 Hz to
 * 1 at 20 kHz on a logarithmic axis. Tick labels and grid lines are then checked against those
 * same positions, so that text, grid and curve agree. The tests share no mutable state and can run
 * in any order.
 */
#include "ui/kit/analyzer/SpectrumAxes.h"
#include "ui/kit/visualisers/LevelMeter.h"
#include "ui/kit/visualisers/SpectrumAnalyzerCoordinator.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kelvora::ui
{
namespace
{

constexpr float inf = std::numeric_limits<float>::infinity();

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    // A fatal failure leaves only this helper, which keeps the loop from indexing past the shorter
    // list; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

TEST(SpectrumAxes, DecibelsToPositionsClampAndMapTopDown)
{
    // Inside the limits the position is (20 - level) / 140: -50 dB gives 70 / 140 = 0.5 and 0 dB
    // gives 20 / 140 = 1/7. Everything outside lands on an edge, the infinities included.
    const struct
    {
        float decibel;
        double position;
    } cases[] = {{-inf, 1.0},       {-200.0f, 1.0}, {-120.0f, 1.0}, {-50.0f, 0.5},
                 {0.0f, 1.0 / 7.0}, {20.0f, 0.0},   {40.0f, 0.0},   {inf, 0.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(DecibelsToRelativePositions::convert(c.decibel), c.position, 1e-6) << c.decibel;
    // NaN is passed on and not clamped to an edge. It needs its own check because a comparison
    // with NaN is false.
    EXPECT_TRUE(std::isnan(DecibelsToRelativePositions::convert(std::nanf(""))));

    EXPECT_TRUE(DecibelsToRelativePositions::convert(std::vector<float>{}).empty());
    expectNear(DecibelsToRelativePositions::convert(std::vector<float>{-200.0f, -50.0f, 40.0f, -inf}),
               {1.0f, 0.5f, 0.0f, 1.0f}, 1e-6f);

    // A scale with other limits converts single values and lists by its own limits.
    using ZeroTop = DecibelScale<-120.0f, 0.0f>;
    // 6 dB is above this scale's upper limit and clamps to 0. On the default scale it would be 14
    // / 140 = 0.1, so a list converted by the wrong limits would fail the next check.
    EXPECT_EQ(ZeroTop::convert(6.0f), 0.0);
    expectNear(ZeroTop::convert(std::vector<float>{6.0f}), {0.0f}, 0.0f);
}

TEST(SpectrumAxes, RelativePositionToDecibelsMeasuresFromTheBottom)
{
    // Here 0 is the bottom and 1 the top, the reverse of the level-to-position conversion: 0.5
    // gives -120 + 0.5 · 140 = -50. To go there and back, a caller has to use 1 minus the
    // position.
    const std::pair<float, float> cases[] = {
        {-0.5f, -120.0f}, {0.0f, -120.0f}, {0.5f, -50.0f}, {1.0f, 20.0f}, {2.0f, 20.0f}};
    for (auto [position, decibel] : cases)
        EXPECT_NEAR(RelativePositionToDecibels::convert(position), decibel, 1e-4f) << position;
}

TEST(SpectrumAxes, FrequencyAxisIsLogarithmicFrom10HzTo20kHz)
{
    // The position is log10(f / 10) / log10(2000), so one decade takes 1 / 3.30103 = 0.302936 of
    // the width. The list form clamps at both ends.
    expectNear(FreqsToRelativePosition::convert(std::vector<float>{0, 10, 100, 1000, 10000, 20000, 40000}),
               {0.0f, 0.0f, 0.302936f, 0.605872f, 0.908807f, 1.0f, 1.0f}, 2e-6f);
    EXPECT_EQ(FreqsToRelativePosition::convert(0.0f), 0.0);
    // Single values are not clamped: 5 Hz lies left of the axis and 40 kHz right of it. Only 0 Hz
    // is special, giving 0 where the logarithm would give minus infinity.
    EXPECT_NEAR(FreqsToRelativePosition::convert(5.0f), -0.0912, 1e-4);
    EXPECT_NEAR(FreqsToRelativePosition::convert(40000.0f), 1.0912, 1e-4);

    // Exactly 0 maps back to 0 Hz, yet a position just above it gives about 10 Hz and a negative
    // one exactly 10 Hz.
    EXPECT_EQ(RelativePositionToFreqs::convert(0.0f), 0.0f);
    EXPECT_NEAR(RelativePositionToFreqs::convert(1.0f), 20000.0f, 0.1f);
    // The tolerance above would let a rounding error past the top of the range; this bound does
    // not.
    EXPECT_LE(RelativePositionToFreqs::convert(1.0f), 20000.0f);
    EXPECT_NEAR(RelativePositionToFreqs::convert(0.0001f), 10.008f, 0.001f);
    EXPECT_EQ(RelativePositionToFreqs::convert(-0.3f), 10.0f);
    EXPECT_EQ(RelativePositionToFreqs::convert(2.0f), 20000.0f);
}

TEST(SpectrumAxes, CenterFrequenciesRunFromZeroToNyquist)
{
    // The spacing is the Nyquist frequency over the bin count less one: 24000 / 4 = 6000 Hz, so
    // the last bin lies on Nyquist itself.
    expectNear(SpectrumAnalyzer::centerFreqs(48000.0, 5), {0, 6000, 12000, 18000, 24000}, 0.0f);
    EXPECT_TRUE(SpectrumAnalyzer::centerFreqs(48000.0, 0).empty());
    EXPECT_TRUE(SpectrumAnalyzer::centerFreqs(48000.0, -3).empty());
    // One bin has no spacing: it is the 0 Hz bin, not a NaN.
    expectNear(SpectrumAnalyzer::centerFreqs(48000.0, 1), {0.0f}, 0.0f);

    const auto freqs = SpectrumAnalyzer::centerFreqs(48000.0, 1024);
    // 24000 / 1023 = 23.46 Hz, which is log10(2.346) / 3.30103 = 0.1122 of the axis. The last bin,
    // at 24 kHz, is beyond the axis and clamps to its right end.
    EXPECT_NEAR(freqs[1], 23.46f, 0.01f);
    const auto xs = FreqsToRelativePosition::convert(freqs);
    EXPECT_EQ(xs[0], 0.0f);
    EXPECT_NEAR(xs[1], 0.1122f, 1e-4f);
    EXPECT_EQ(xs.back(), 1.0f);
}

TEST(SpectrumAxes, DrawModeRawValues)
{
    // These numbers are also what the draw mode buffer hands to the shader, so renumbering the
    // modes would change what is drawn.
    EXPECT_EQ(spectrumAnalyzerDrawModeFromRaw(0), SpectrumAnalyzerDrawMode::fill);
    EXPECT_EQ(spectrumAnalyzerDrawModeFromRaw(1), SpectrumAnalyzerDrawMode::line);
    EXPECT_FALSE(spectrumAnalyzerDrawModeFromRaw(2));
    EXPECT_FALSE(spectrumAnalyzerDrawModeFromRaw(-1));
    EXPECT_EQ(static_cast<int>(SpectrumAnalyzerDrawMode::line), 1);
}

TEST(SpectrumAxes, TickLabelTexts)
{
    // The unit is chosen before rounding, so 999.6 becomes "1000" and not "1k". Halves go to the
    // even number: 1.5 and 2.5 both give "2k".
    const std::pair<float, const char*> freqs[] = {{10, "10"},   {999, "999"}, {999.6f, "1000"}, {1000, "1k"},
                                                   {1500, "2k"}, {2500, "2k"}, {20000, "20k"},   {100, "100"}};
    for (auto [f, text] : freqs)
        EXPECT_EQ(SpectrumAnalyzer::XTickLabels::freqToLabel(f), text) << f;
    const std::pair<float, const char*> levels[] = {{-120, "-120"}, {-80, "-80"}, {0, "0"}, {20, "20"}};
    for (auto [d, text] : levels)
        EXPECT_EQ(YTickLabels::label(d), text) << d;
}

TEST(SpectrumAxes, TickLabelsSitOnTheirPositions)
{
    SpectrumAnalyzer::XTickLabels x(12.0f, {10, 100, 1000, 10000, 20000});
    x.setSize(1000, 12);
    EXPECT_NEAR(x.labelCentre(0).x, 0.0f, 1e-3f);
    EXPECT_NEAR(x.labelCentre(2).x, 605.872f, 0.01f);
    EXPECT_NEAR(x.labelCentre(4).x, 1000.0f, 1e-3f);
    EXPECT_EQ(x.labelCentre(1).y, 6.0f);
    // With room left and right the axis is inset, so the end labels are not cut.
    x.overhang = 20.0f;
    // With an overhang of 20 on each side the axis is 1000 - 40 = 960 wide and starts at 20.
    EXPECT_NEAR(x.labelCentre(0).x, 20.0f, 1e-3f);
    EXPECT_NEAR(x.labelCentre(4).x, 980.0f, 1e-3f);

    YTickLabels y;
    // 140 points for a range of 140 dB make one point per decibel, so the 0 dB label is centred 20
    // below the top.
    y.setSize(28, 140);
    ASSERT_EQ(y.decibels, (std::vector<float>{-120, -80, -40, 0, 20}));
    EXPECT_NEAR(y.labelFrame(0).getCentreY(), 140.0f, 1e-3f);
    EXPECT_NEAR(y.labelFrame(3).getCentreY(), 20.0f, 1e-3f);
    EXPECT_NEAR(y.labelFrame(4).getCentreY(), 0.0f, 1e-3f);
    EXPECT_EQ(y.labelFrame(2).getWidth(), 28.0f);
    EXPECT_EQ(y.labelFrame(2).getCentreX(), 14.0f);
}

TEST(SpectrumAxes, BackgroundGridLinesMatchThePlotCoordinates)
{
    const auto freqs = SpectrumAnalyzer::makeGridFreqs();
    // Nine lines for each of the decades from 10, 100 and 1000 Hz make 27; 10 kHz and 20 kHz
    // complete the 29.
    ASSERT_EQ(freqs.size(), 29u);
    EXPECT_EQ(freqs[0], 10.0f);
    EXPECT_EQ(freqs[9], 100.0f);
    EXPECT_EQ(freqs[26], 9000.0f);
    EXPECT_EQ(freqs[27], 10000.0f);
    EXPECT_EQ(freqs[28], 20000.0f);

    SpectrumAnalyzer::BackgroundGrid grid(Color::gray(), 0.5f);
    ASSERT_EQ(grid.verticalLines.size(), 29u);
    EXPECT_EQ(grid.verticalLines.front(), 0.0f);
    EXPECT_NEAR(grid.verticalLines.back(), 1.0f, 1e-6f);
    EXPECT_NEAR(grid.verticalLines[18], 0.605872f, 1e-5f); // 1 kHz
    // These are the levels of the tick labels in the same order, bottom up: -80 dB lies at 100 /
    // 140 = 0.714286.
    expectNear(grid.horizontalLines, {1.0f, 0.714286f, 0.428571f, 0.142857f, 0.0f}, 1e-5f);
}

TEST(LevelMeterScale, PositionsOfTheMetersScale)
{
    // The meter's scale is not linear in decibels: the top 12 dB take 0.238 of the height, where
    // an even spread over 72 dB would give them 0.167. At -60 dB and below it stays at the bottom,
    // from 12 dB upwards at the top.
    const std::pair<float, double> cases[] = {{-inf, 1.0},       {-100.0f, 1.0},   {-60.0f, 1.0},
                                              {-20.0f, 0.52270}, {-3.0f, 0.28511}, {0.0f, 0.23849},
                                              {6.0f, 0.13698},   {12.0f, 0.0},     {30.0f, 0.0}};
    for (auto [decibel, position] : cases)
        EXPECT_NEAR(LevelMeterDecibelsToRelativePositions::convert(decibel), position, 5e-6) << decibel;
    // Lists follow the same scale, value by value.
    const auto list = LevelMeterDecibelsToRelativePositions::convert(std::vector<float>{-inf, 0.0f, 6.0f});
    expectNear(list, {1.0f, 0.23849f, 0.13698f}, 5e-6f);
}

} // namespace
} // namespace kelvora::ui
