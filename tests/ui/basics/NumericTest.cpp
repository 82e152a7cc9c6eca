/*
 * Runs tables of inputs and expected results through the decibel conversions, Rescale and Clamped,
 * and compares them with same(), which can also judge NaN and infinities. The decibel and Rescale
 * rows go through the single-value form first and then through the list or buffer forms, so the
 * forms are checked against each other as well as against fixed numbers. The tolerance passed to
 * same() says how far two forms may drift apart, and 0 demands equal values.
 */
#include "ui/basics/Clamped.h"
#include "ui/basics/Decibels.h"
#include "ui/basics/Rescale.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace kelvora::ui;

namespace
{

constexpr float inf = std::numeric_limits<float>::infinity();
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Equal, with NaN equal to NaN and infinities by sign; finite values within a relative tolerance.
::testing::AssertionResult same(float expected, float actual, float relative = 1e-6f)
{
    if (std::isnan(expected) && std::isnan(actual))
        return ::testing::AssertionSuccess();
    // Infinities are settled before the tolerance test, because inf - inf is NaN and would never
    // count as close. Opposite signs, or one infinite and one finite value, fall through to the
    // failure. For finite values the tolerance scales with the expected value but not below 1:
    // with 1e-5, an expected -120 allows 0.0012 and an expected 0 allows 0.00001.
    if (std::isinf(expected) || std::isinf(actual))
    {
        if (expected == actual)
            return ::testing::AssertionSuccess();
    }
    else if (!std::isnan(actual) && std::abs(expected - actual) <= relative * std::max(1.0f, std::abs(expected)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

} // namespace

TEST(Decibels, ScalarAndListFormsWithSilenceAndNaN)
{
    struct Row
    {
        float gain;
        float decibels;
    };
    // Silence stays −∞ both ways; a negative gain has no level.
    const std::vector<Row> rows = {{1.0f, 0.0f},    {0.1f, -20.0f},      {10.0f, 20.0f},           {0.0f, -inf},
                                   {inf, inf},      {-1.0f, notANumber}, {notANumber, notANumber}, {0.5f, -6.0206f},
                                   {1e-6f, -120.0f}};
    // Filled in row order, so index i below means the same gain in rows, list and block.
    std::vector<float> gains;
    for (const auto& r : rows)
    {
        SCOPED_TRACE("gain " + std::to_string(r.gain));
        EXPECT_TRUE(same(r.decibels, Decibels::gainToDecibels(r.gain), 1e-5f));
        gains.push_back(r.gain);
    }
    const auto list = Decibels::gainListToDecibels(gains);
    const auto block = Decibels::gainBufferToDecibels(gains);
    ASSERT_EQ(list.size(), rows.size());
    ASSERT_EQ(block.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        // The list form must equal the scalar form exactly, while the buffer form gets a small
        // tolerance.
        EXPECT_TRUE(same(Decibels::gainToDecibels(rows[i].gain), list[i], 0.0f)) << i;
        EXPECT_TRUE(same(Decibels::gainToDecibels(rows[i].gain), block[i], 1e-6f)) << i;
    }
    EXPECT_TRUE(Decibels::gainBufferToDecibels({}).empty());

    // The same struct read the other way round: decibels is now the input and gain the expected
    // result, so -20 must give 0.1. The negative gain has no row here, as its NaN level cannot
    // lead back to it.
    const std::vector<Row> toGain = {{1.0f, 0.0f}, {0.1f, -20.0f}, {10.0f, 20.0f},
                                     {0.0f, -inf}, {inf, inf},     {notANumber, notANumber}};
    for (const auto& r : toGain)
        EXPECT_TRUE(same(r.gain, Decibels::decibelsToGain(r.decibels), 1e-6f)) << r.decibels;
}

TEST(Rescale, OneValueAndBufferFormsAgree)
{
    struct Row
    {
        Rescale<float>::Domain from, to;
        float x;
        float expected;
    };
    // Worked rows: -24 lies (-24 + 60) / 72 = 0.5 of the way along the source, and 24 gives 84 /
    // 72 = 1.1667. With the target {5, 5}, multiplying -inf by a width of 0 would give NaN, yet
    // the row demands 5.
    const std::vector<Row> rows = {
        {{-60, 12}, {0, 1}, -60, 0},      {{-60, 12}, {0, 1}, 12, 1},
        {{-60, 12}, {0, 1}, -24, 0.5f},   {{-60, 12}, {0, 1}, 24, 1.1666666f}, // no clamping
        {{-60, 12}, {0, 1}, -inf, -inf}, // silence lies below the scale, not nowhere
        {{-60, 12}, {0, 1}, inf, inf},    {{-60, 12}, {0, 1}, notANumber, notANumber},
        {{-60, 12}, {200, 0}, -inf, inf}, // a reversed target (screen y) flips the direction
        {{0, 1}, {10, 0}, 0, 10},         {{0, 1}, {10, 0}, 1, 0},
        {{0, 1}, {5, 5}, -inf, 5},        {{20, 20000}, {0, 100}, 20, 0},
    };
    std::vector<float> xs;
    for (const auto& r : rows)
    {
        const Rescale<float> scale(r.from, r.to);
        SCOPED_TRACE("x " + std::to_string(r.x) + " to (" + std::to_string(r.to.lowerBound) + ", " +
                     std::to_string(r.to.upperBound) + ")");
        EXPECT_TRUE(same(r.expected, scale.rescale(r.x), 1e-6f));
        const auto block = scale.rescale(std::vector<float>{r.x, r.x});
        ASSERT_EQ(block.size(), 2u);
        // The block form multiplies by the reciprocal of the width: the last bits may differ.
        EXPECT_TRUE(same(scale.rescale(r.x), block[0], 1e-5f));
        // x is used here as a plain input to each half of the mapping, often outside 0 to 1. There
        // is no expected number, only agreement between the two forms.
        EXPECT_TRUE(same(scale.interpolate(r.x), scale.interpolate(std::vector<float>{r.x})[0], 1e-6f));
        EXPECT_TRUE(same(scale.uninterpolate(r.x), scale.uninterpolate(std::vector<float>{r.x})[0], 1e-6f));
    }

    // A double scale must hit both target ends exactly, and it also accepts float buffers, where
    // empty input gives empty output.
    const Rescale<double> exact({-60, 12}, {0, 1});
    EXPECT_EQ(exact.interpolate(0.0), 0.0);
    EXPECT_EQ(exact.interpolate(1.0), 1.0);
    EXPECT_TRUE(exact.rescale(std::vector<float>{}).empty());
    EXPECT_TRUE(exact.interpolate(std::vector<float>{}).empty());
    EXPECT_TRUE(exact.uninterpolate(std::vector<float>{}).empty());
}

#if !JUCE_DEBUG
TEST(Rescale, ZeroWidthSourceGivesTheTargetsLowerEnd)
{
    // A domain without width has no position to give (it asserts in debug builds).
    for (float bound : {0.0f, 3.0f})
    {
        const Rescale<float> scale({bound, bound}, {10, 20});
        // Dividing by the zero width would give NaN for the bound itself and an infinity for 100.
        // Instead the position is 0 for each x, even NaN, so rescale gives 10 + 0 * 10 = 10.
        for (float x : {bound, 100.0f, -inf, notANumber})
        {
            EXPECT_EQ(scale.uninterpolate(x), 0.0f) << x;
            EXPECT_EQ(scale.rescale(x), 10.0f) << x;
        }
        EXPECT_THAT(scale.rescale(std::vector<float>{bound, 100.0f}), ::testing::ElementsAre(10.0f, 10.0f));
    }
}
#endif

TEST(Clamped, KeepsEveryWriteInsideItsLimits)
{
    struct Row
    {
        float written;
        float stored;
    };
    const std::vector<Row> rows = {{1.5f, 1.0f}, {-2.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, 1.0f},
                                   {0.3f, 0.3f}, {inf, 1.0f},   {-inf, 0.0f}, {notANumber, notANumber}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.written));
        // Each row takes three routes to the same limit: construction, assignment and the free
        // function. NaN is kept as it is on all three.
        Clamped<float> fromInit(r.written, {0.0f, 1.0f});
        EXPECT_TRUE(same(r.stored, fromInit.wrappedValue(), 0.0f));
        Clamped<float> assigned(0.5f, {0.0f, 1.0f});
        assigned = r.written;
        EXPECT_TRUE(same(r.stored, assigned, 0.0f));
        EXPECT_TRUE(same(r.stored, clamped(r.written, ClosedRange<float>{0.0f, 1.0f}), 0.0f));
    }

    // 0.9 + 0.25 = 1.15 is stored as 1, and 1 - 3 = -2 is then stored as 0. The closure in modify
    // works on a plain float, so the limit applies to what it leaves behind.
    Clamped<float> inPlace(0.9f, {0.0f, 1.0f});
    inPlace += 0.25f;
    EXPECT_EQ(inPlace.wrappedValue(), 1.0f);
    inPlace.modify([](float& v) { v -= 3.0f; });
    EXPECT_EQ(inPlace.wrappedValue(), 0.0f);

    Clamped<int> offset(-5, {-1, 1});
    EXPECT_EQ(offset.wrappedValue(), -1);
    // Clamping needs only an ordering, not arithmetic: "m" sorts after "k" and becomes the upper
    // bound.
    EXPECT_EQ(clamped(std::string("m"), ClosedRange<std::string>{"a", "k"}), "k");
}
