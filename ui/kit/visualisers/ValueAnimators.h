#pragma once

#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/AnyPublisher.h"
#include "ui/basics/reactive/PassthroughSubject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvora::ui
{

// Seconds since an arbitrary fixed start, from a monotonic clock: the animators' only clock in the product.
double getCurrentTime();

using CurrentTimeProvider = std::function<double()>;

// Where an animator's values come from: new value arrays, and new element counts (each resets the animator).
struct AnimationSourceBufferProvider
{
    AnyPublisher<std::vector<float>> bufferPublisher;
    AnyPublisher<std::int64_t> sizePublisher;
    std::int64_t initialSize = 0;
};

class BufferAnimator
{
public:
    virtual ~BufferAnimator() = default;
    // The values to show now.
    virtual std::vector<float> current() const = 0;
    virtual AnyPublisher<std::vector<float>> updatePublisher() const = 0;
};

// Shows a value that rises at once and falls back in a straight line at returnSpeedPerSec until it meets the
// newest source value. The shown values are computed from the clock each time they are read, so nothing ticks.
// Silence (negative infinity) stays negative infinity: no floor is applied before the fall.
class ReturnMotionAnimator final : public BufferAnimator
{
public:
    ReturnMotionAnimator(AnimationSourceBufferProvider sourceProvider, float initialValue, float returnSpeedPerSec,
                         CurrentTimeProvider currentTimeProvider = getCurrentTime);
    ~ReturnMotionAnimator() override;

    ReturnMotionAnimator(const ReturnMotionAnimator&) = delete;
    ReturnMotionAnimator& operator=(const ReturnMotionAnimator&) = delete;

    std::vector<float> current() const override;
    // What is shown right after each update, the present values first to a new subscriber.
    AnyPublisher<std::vector<float>> updatePublisher() const override;

    float returnSpeedPerSec() const;
    void setReturnSpeedPerSec(float speed);

    std::vector<float> rawBufferAtLastUpdate() const;
    std::vector<float> animatedBufferAtLastUpdate() const;
    double lastUpdateTime() const;
    float initialValue() const { return initial; }

private:
    struct State;
    const std::shared_ptr<State> state;
    const float initial;
    AnyCancellable cancellable1;
    AnyCancellable cancellable2;
};

struct HoldedItem
{
    float value = 0.0f;
    double time = 0.0;

    bool operator==(const HoldedItem&) const = default;
};

// Holds the highest recent value of every element for at least peakHoldTimeSec. A value at least as high
// replaces the held one at once (an equal one restarts the hold); once the hold has run out, the next value
// replaces it whatever it is.
class HoldAnimator final : public BufferAnimator
{
public:
    HoldAnimator(AnimationSourceBufferProvider sourceProvider, float initialValue, double peakHoldTimeSec,
                 CurrentTimeProvider currentTimeProvider = getCurrentTime);
    ~HoldAnimator() override;

    HoldAnimator(const HoldAnimator&) = delete;
    HoldAnimator& operator=(const HoldAnimator&) = delete;

    // The held values, in element order.
    std::vector<float> current() const override;
    // The held values each time the held items are set, the present ones first.
    AnyPublisher<std::vector<float>> updatePublisher() const override;

    double peakHoldTimeSec() const;
    void setPeakHoldTimeSec(double seconds);

    std::vector<HoldedItem> holded() const;
    float initialValue() const { return initial; }

private:
    struct State;
    const std::shared_ptr<State> state;
    const float initial;
    AnyCancellable cancellable1;
    AnyCancellable cancellable2;
};

} // namespace kelvora::ui
