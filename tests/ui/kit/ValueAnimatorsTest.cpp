/*
 * Checks two animators that smooth a stream of float buffers for display: one lets values fall
 * back at a fixed speed, the other holds peaks for a set time. Rig supplies a clock that moves
 * only when the test moves it, one publisher for buffers and one for lengths. A buffer updates the
 * animator at the clock's present time, while a new length restarts it from the initial value.
 * Because time stands still between steps, the expected values can be worked out by hand.
 */
#include "ui/kit/visualisers/ValueAnimators.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kelvora::ui
{
namespace
{

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// A clock the test moves, and the two sources an animator listens to.
struct Rig
{
    double now = 100.0;
    PassthroughSubject<std::vector<float>> buffers;
    PassthroughSubject<std::int64_t> sizes;

    CurrentTimeProvider clock()
    {
        // Reads the member on each call, so changing now moves time for an animator already built.
        // The rig has to outlive that animator and stay in place.
        return [this] { return now; };
    }
    AnimationSourceBufferProvider source(std::int64_t initialSize)
    {
        return {buffers.eraseToAnyPublisher(), sizes.eraseToAnyPublisher(), initialSize};
    }
};

TEST(ReturnMotionAnimator, StartsAtTheInitialValueInEveryElement)
{
    Rig rig;
    ReturnMotionAnimator animator(rig.source(3), -12.0f, 80.0f, rig.clock());
    EXPECT_EQ(animator.current(), std::vector<float>(3, -12.0f));
    EXPECT_EQ(animator.rawBufferAtLastUpdate(), std::vector<float>(3, -12.0f));
    EXPECT_EQ(animator.animatedBufferAtLastUpdate(), std::vector<float>(3, -12.0f));
    EXPECT_DOUBLE_EQ(animator.lastUpdateTime(), 100.0);
    EXPECT_FLOAT_EQ(animator.initialValue(), -12.0f);
    EXPECT_FLOAT_EQ(animator.returnSpeedPerSec(), 80.0f);

    ReturnMotionAnimator empty(rig.source(0), 0.0f, 80.0f, rig.clock());
    EXPECT_TRUE(empty.current().empty());
}

// A drop falls in a straight line at the return speed from where it was shown until it meets its source.
TEST(ReturnMotionAnimator, FallsAtTheReturnSpeedAndStopsAtTheSource)
{
    Rig rig;
    ReturnMotionAnimator animator(rig.source(1), minusInfinity, 80.0f, rig.clock());
    // Both values arrive at the same instant: the rise from minus infinity to 0 shows at once, and
    // the fall towards -60 starts from there.
    rig.buffers.send({0.0f});
    rig.buffers.send({-60.0f});

    // The shown value is the larger of the source and the start less speed times elapsed time: 0 -
    // 80 * 0.5 = -40 after 0.5 s. After 1 s the line would be at -80, below the source, so -60
    // stays.
    const struct
    {
        double after;
        float shown;
    } table[] = {{0.0, 0.0f}, {0.25, -20.0f}, {0.5, -40.0f}, {0.75, -60.0f}, {1.0, -60.0f}, {10.0, -60.0f}};
    const double start = rig.now;
    for (const auto& row : table)
    {
        rig.now = start + row.after;
        ASSERT_EQ(animator.current().size(), 1u);
        EXPECT_FLOAT_EQ(animator.current()[0], row.shown) << "after " << row.after << " s";
    }
}

TEST(ReturnMotionAnimator, ARiseShowsAtOnceAndAFallResumesFromWhatWasShown)
{
    Rig rig;
    ReturnMotionAnimator animator(rig.source(2), -100.0f, 10.0f, rig.clock());
    rig.buffers.send({-50.0f, -10.0f});
    EXPECT_EQ(animator.current(), (std::vector<float>{-50.0f, -10.0f}));

    rig.now += 1.0; // element 1 would now show -20 if its source dropped
    // Until now its source kept element 1 at -10, so the fall starts here and not one second
    // earlier.
    rig.buffers.send({-30.0f, -90.0f});
    EXPECT_EQ(animator.current(), (std::vector<float>{-30.0f, -10.0f}));
    EXPECT_EQ(animator.animatedBufferAtLastUpdate(), (std::vector<float>{-50.0f, -10.0f}));
    EXPECT_EQ(animator.rawBufferAtLastUpdate(), (std::vector<float>{-30.0f, -90.0f}));

    rig.now += 0.5;
    rig.buffers.send({-30.0f, -90.0f}); // the fall goes on from -15, not from -10 again
    rig.now += 0.5;
    // The send above stored -10 - 5 = -15, and another 5 has come off since. Starting again from
    // -10 would show -15 here.
    EXPECT_EQ(animator.current(), (std::vector<float>{-30.0f, -20.0f}));
}

// Silence is negative infinity throughout: it is never replaced by a floor value first.
TEST(ReturnMotionAnimator, SilenceStaysMinusInfinity)
{
    Rig rig;
    ReturnMotionAnimator animator(rig.source(2), minusInfinity, 80.0f, rig.clock());
    EXPECT_EQ(animator.current(), std::vector<float>(2, minusInfinity));

    rig.buffers.send({minusInfinity, -6.0f});
    rig.now += 3.0;
    const auto shown = animator.current();
    EXPECT_EQ(shown[0], minusInfinity);
    EXPECT_FLOAT_EQ(shown[1], -6.0f);

    rig.buffers.send({minusInfinity, minusInfinity});
    rig.now += 0.5;
    EXPECT_FLOAT_EQ(animator.current()[1], -46.0f);
    // It keeps falling in a straight line towards its silent source and never snaps to a floor.
    rig.now += 100.0;
    // Measured from the last update, 100.5 s ago: -6 - 80 * 100.5 = -8046.
    EXPECT_FLOAT_EQ(animator.current()[1], -8046.0f);
}

TEST(ReturnMotionAnimator, WithSpeedZeroItShowsTheLargestSourceValue)
{
    Rig rig;
    ReturnMotionAnimator animator(rig.source(1), minusInfinity, 0.0f, rig.clock());
    for (float v : {-20.0f, -3.0f, -40.0f, -9.0f})
    {
        rig.now += 5.0;
        // With no fall, the larger of the shown and the new value stays: -20, -3, -3, -3.
        rig.buffers.send({v});
    }
    rig.now += 1000.0;
    EXPECT_EQ(animator.current(), std::vector<float>{-3.0f});

    // A new speed applies from the next read.
    animator.setReturnSpeedPerSec(1.0f);
    // The new speed covers the whole 1000 s since the last update, not just the time after the
    // change: -3 - 1000 lies below the source, so -9 shows.
    EXPECT_EQ(animator.current(), std::vector<float>{-9.0f});
}

// Every change of length, from either publisher (the present length included), restarts every element from
// the initial value, so no element falls from an old height.
TEST(ReturnMotionAnimator, AChangeOfLengthRestartsFromTheInitialValue)
{
    Rig rig;
    ReturnMotionAnimator animator(rig.source(2), -100.0f, 10.0f, rig.clock());
    rig.buffers.send({0.0f, 0.0f});

    rig.now += 1.0;
    rig.buffers.send({-50.0f, -50.0f, -50.0f});
    // Had the old elements been kept, the first two would show 0 - 10 * 1 = -10. After the restart
    // from -100 the new source value is the larger one everywhere.
    EXPECT_EQ(animator.current(), std::vector<float>(3, -50.0f));

    rig.buffers.send({0.0f, 0.0f, 0.0f});
    rig.now += 1.0;
    rig.sizes.send(3);
    EXPECT_EQ(animator.current(), std::vector<float>(3, -100.0f));
    EXPECT_DOUBLE_EQ(animator.lastUpdateTime(), rig.now);

    rig.sizes.send(0);
    EXPECT_TRUE(animator.current().empty());
    EXPECT_TRUE(animator.rawBufferAtLastUpdate().empty());
}

TEST(ReturnMotionAnimator, PublishesTheShownValuesAtEachUpdate)
{
    Rig rig;
    ReturnMotionAnimator animator(rig.source(1), -100.0f, 10.0f, rig.clock());
    std::vector<std::vector<float>> seen;
    auto subscription = animator.updatePublisher().sink([&](const std::vector<float>& v) { seen.push_back(v); });
    rig.buffers.send({-10.0f});
    rig.now += 1.0;
    rig.buffers.send({-50.0f});
    rig.sizes.send(2);
    // The first entry comes on subscribing. The third is what is shown at the moment -50 arrives,
    // still -10, and not the source value.
    EXPECT_EQ(seen, (std::vector<std::vector<float>>{{-100.0f}, {-10.0f}, {-10.0f}, {-100.0f, -100.0f}}));
}

TEST(ReturnMotionAnimator, StopsListeningWhenReleased)
{
    Rig rig;
    auto animator = std::make_unique<ReturnMotionAnimator>(rig.source(1), 0.0f, 1.0f, rig.clock());
    EXPECT_EQ(rig.buffers.subscriberCount(), 1u);
    EXPECT_EQ(rig.sizes.subscriberCount(), 1u);
    animator.reset();
    EXPECT_EQ(rig.buffers.subscriberCount(), 0u);
    EXPECT_EQ(rig.sizes.subscriberCount(), 0u);
    // Nobody listens any more, so these sends must pass without touching the destroyed animator.
    rig.buffers.send({1.0f});
    rig.sizes.send(4);
}

TEST(HoldAnimator, StartsWithTheInitialValueTakenAtConstruction)
{
    Rig rig;
    HoldAnimator animator(rig.source(2), minusInfinity, 0.8, rig.clock());
    EXPECT_EQ(animator.holded(), std::vector<HoldedItem>(2, HoldedItem{minusInfinity, 100.0}));
    EXPECT_EQ(animator.current(), std::vector<float>(2, minusInfinity));
    EXPECT_DOUBLE_EQ(animator.peakHoldTimeSec(), 0.8);
    EXPECT_EQ(animator.initialValue(), minusInfinity);
}

// One element's held item after each source value, with a hold of 0.8 s.
TEST(HoldAnimator, HoldsForTheHoldTimeThenTakesTheNextValue)
{
    struct Step
    {
        double at;
        float source;
        HoldedItem held;
    };
    // A held value gives way at once to an equal or higher one, but to a lower one only when more
    // than 0.8 s have passed since it was taken. In the third case the equal value at 0.7 renews
    // the time, so at 1.2 only 0.5 s have passed and -3 is still held.
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a lower value is ignored while held, then replaces the hold once it ran out",
         {{0.0, -3.0f, {-3.0f, 0.0}}, {0.5, -20.0f, {-3.0f, 0.0}}, {0.9, -20.0f, {-20.0f, 0.9}}}},
        {"exactly at the end of the hold time the value is still held",
         {{0.0, -3.0f, {-3.0f, 0.0}}, {0.8, -20.0f, {-3.0f, 0.0}}, {0.8001, -20.0f, {-20.0f, 0.8001}}}},
        {"an equal value restarts the hold time",
         {{0.0, -3.0f, {-3.0f, 0.0}}, {0.7, -3.0f, {-3.0f, 0.7}}, {1.2, -20.0f, {-3.0f, 0.7}}}},
        {"a higher value replaces the hold at once", {{0.0, -3.0f, {-3.0f, 0.0}}, {0.1, -1.0f, {-1.0f, 0.1}}}},
        {"silence is held as negative infinity",
         {{0.0, minusInfinity, {minusInfinity, 0.0}}, {0.5, minusInfinity, {minusInfinity, 0.5}}}},
        {"silence replaces a hold that ran out",
         {{0.0, -3.0f, {-3.0f, 0.0}}, {2.0, minusInfinity, {minusInfinity, 2.0}}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Starting from 0.0 makes the elapsed time equal to the step's own time, so the step at
        // exactly 0.8 is not blurred by rounding.
        rig.now = 0.0;
        HoldAnimator animator(rig.source(1), minusInfinity, 0.8, rig.clock());
        for (const auto& step : c.steps)
        {
            rig.now = step.at;
            rig.buffers.send({step.source});
            EXPECT_EQ(animator.holded(), std::vector<HoldedItem>{step.held}) << "at " << step.at;
        }
    }
}

TEST(HoldAnimator, AChangeOfLengthRestartsFromTheInitialValue)
{
    Rig rig;
    HoldAnimator animator(rig.source(1), -90.0f, 10.0, rig.clock());
    rig.buffers.send({0.0f});

    rig.now += 1.0;
    rig.buffers.send({-50.0f, -95.0f});
    // The restart comes first, then the new buffer is applied: -50 beats the initial -90, while
    // -95 is lower and the hold of -90 has only just begun.
    EXPECT_EQ(animator.holded(), (std::vector<HoldedItem>{{-50.0f, rig.now}, {-90.0f, rig.now}}));

    rig.now += 1.0;
    rig.sizes.send(2);
    EXPECT_EQ(animator.holded(), std::vector<HoldedItem>(2, HoldedItem{-90.0f, rig.now}));

    rig.sizes.send(0);
    EXPECT_TRUE(animator.current().empty());
}

TEST(HoldAnimator, PublishesTheHeldValuesToEveryNewSubscriberAndOnEachUpdate)
{
    Rig rig;
    HoldAnimator animator(rig.source(1), minusInfinity, 0.8, rig.clock());
    rig.buffers.send({-6.0f});

    std::vector<std::vector<float>> seen;
    auto subscription = animator.updatePublisher().sink([&](const std::vector<float>& v) { seen.push_back(v); });
    // -12 is below the held -6, whose hold has not run out, so this update publishes -6 again.
    rig.buffers.send({-12.0f});
    rig.sizes.send(2);
    EXPECT_EQ(seen, (std::vector<std::vector<float>>{{-6.0f}, {-6.0f}, {minusInfinity, minusInfinity}}));

    // A hold time changed on the way applies from the next update.
    animator.setPeakHoldTimeSec(0.0);
    rig.buffers.send({-1.0f, -1.0f});
    // A hold ends only when more than its time has passed. With the clock unmoved, 0 s would not
    // exceed a hold of 0.0 and the -1 values would stay.
    rig.now += 0.001;
    rig.buffers.send({-30.0f, -40.0f});
    EXPECT_EQ(animator.current(), (std::vector<float>{-30.0f, -40.0f}));
}

TEST(AnimatorClock, IsMonotonicSeconds)
{
    const double a = getCurrentTime();
    const double b = getCurrentTime();
    // Two reads close together may give the same value, so equality is allowed.
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0.0);
}

} // namespace
} // namespace kelvora::ui
