/*
 * Turns arrays of source values into arrays to show, either falling back at a steady speed or
 * holding recent highs. Each animator wraps a shared State: two subscriptions write to it through
 * onSource and onSize, and the accessors read it under the same lock. The fall is worked out from
 * the clock at each read, whereas a hold is judged only when a new array arrives. Both handlers
 * copy the result under the lock and send it after release.
 */
#include "ui/kit/visualisers/ValueAnimators.h"

#include <algorithm>
#include <chrono>

namespace kelvora::ui
{

double getCurrentTime()
{
    using namespace std::chrono;
    // A steady clock matters here: a step backwards would make the elapsed time negative and lift
    // falling values.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace
{

std::size_t lengthOf(std::int64_t count)
{
    // A negative count would turn into a huge size in the cast, so it becomes 0 first.
    return static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
}

// An animator's state follows its source's buffers and sizes only while the animator keeps it.
template <typename State, typename Publisher>
AnyCancellable followSource(const std::shared_ptr<State>& state, Publisher& buffers)
{
    return buffers.sink(
        [weak = std::weak_ptr<State>(state)](const std::vector<float>& source)
        {
            // The strong pointer keeps the state alive until the handler returns, even if the
            // animator goes meanwhile.
            if (auto s = weak.lock())
                s->onSource(source);
        });
}

template <typename State, typename Publisher>
AnyCancellable followSize(const std::shared_ptr<State>& state, Publisher& sizes)
{
    return sizes.sink(
        [weak = std::weak_ptr<State>(state)](std::int64_t size)
        {
            if (auto s = weak.lock())
                s->onSize(size);
        });
}

} // namespace

// The handlers reach the state through a weak pointer, so a delivery that races the animator's destruction
// finds it gone. The lock keeps a source that publishes on another thread from tearing the arrays that a
// reader on the main thread is looking at; nothing is published while it is held.
struct ReturnMotionAnimator::State
{
    mutable std::mutex lock; // guards every field below but `updates`
    float returnSpeedPerSec;
    std::vector<float> raw;
    std::vector<float> animated;
    double lastUpdateTime;
    const CurrentTimeProvider clock;
    const float initialValue;
    CurrentValueSubject<std::vector<float>> updates;

    // The clock is read for lastUpdateTime before it is moved into its member, and updates is
    // seeded from animated. Both rely on the declaration order of the fields.
    State(std::size_t n, float initial, float speed, CurrentTimeProvider c)
        : returnSpeedPerSec(speed), raw(n, initial), animated(n, initial), lastUpdateTime(c()), clock(std::move(c)),
          initialValue(initial), updates(animated)
    {
    }

    // What is shown at time `now`: each element falls from where it was shown, never below its source.
    std::vector<float> currentLocked(double now) const
    {
        // The subtraction is done in double because float is too coarse for large clock readings:
        // near 1,000,000 s its steps are 0.0625 s.
        const auto fall = returnSpeedPerSec * static_cast<float>(now - lastUpdateTime);
        std::vector<float> shown(animated.size());
        // With speed 60, a shown -10 over a source of -40 gives -25 after 0.25 s and -40 from 0.5
        // s on. With speed 0 nothing falls, so the highest value stays.
        for (std::size_t i = 0; i < shown.size(); ++i)
            shown[i] = std::max(raw[i], animated[i] - fall);
        return shown;
    }

    // The caller holds the lock. Both arrays get the same length, which currentLocked needs as it
    // indexes them together.
    void resetLocked(std::size_t n, double now)
    {
        raw.assign(n, initialValue);
        animated.assign(n, initialValue);
        lastUpdateTime = now;
    }

    void onSource(const std::vector<float>& source)
    {
        std::vector<float> shown;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (source.size() != animated.size() || source.size() != raw.size())
                resetLocked(source.size(), clock());
            const auto now = clock();
            // The order matters: the shown values are frozen with the old source and old time
            // before either is replaced. If -25 is showing, a new source of -5 shows at once,
            // while -50 leaves -25 to fall from here.
            animated = currentLocked(now);
            raw = source;
            lastUpdateTime = now;
            shown = currentLocked(now);
        }
        // The mutex is not recursive, so a subscriber that calls current() from here would
        // deadlock if the lock were still held.
        updates.send(shown);
    }

    void onSize(std::int64_t size)
    {
        std::vector<float> shown;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Resets even when the size is unchanged. Source and shown values are then equal, so
            // animated can be sent as it is.
            resetLocked(lengthOf(size), clock());
            shown = animated;
        }
        updates.send(shown);
    }
};

ReturnMotionAnimator::ReturnMotionAnimator(AnimationSourceBufferProvider sourceProvider, float initialValue,
                                           float returnSpeedPerSec, CurrentTimeProvider currentTimeProvider)
    : state(std::make_shared<State>(lengthOf(sourceProvider.initialSize), initialValue, returnSpeedPerSec,
                                    std::move(currentTimeProvider))),
      initial(initialValue)
{
    // The state is complete before either subscription starts, so a value delivered on subscribing
    // finds it ready.
    cancellable1 = followSource(state, sourceProvider.bufferPublisher);
    cancellable2 = followSize(state, sourceProvider.sizePublisher);
}

ReturnMotionAnimator::~ReturnMotionAnimator() = default;

// Reading changes no stored value, so how often it is called has no effect on the fall.
std::vector<float> ReturnMotionAnimator::current() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->currentLocked(state->clock());
}

AnyPublisher<std::vector<float>> ReturnMotionAnimator::updatePublisher() const
{
    return state->updates.eraseToAnyPublisher();
}

float ReturnMotionAnimator::returnSpeedPerSec() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->returnSpeedPerSec;
}

// The new speed counts from the last update, not from this call: 0.5 s after it, going from 60 to
// 20 changes the fall from 30 to 10.
void ReturnMotionAnimator::setReturnSpeedPerSec(float speed)
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->returnSpeedPerSec = speed;
}

std::vector<float> ReturnMotionAnimator::rawBufferAtLastUpdate() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->raw;
}

// The values frozen just before the newest source was taken, so they can lie below that source.
std::vector<float> ReturnMotionAnimator::animatedBufferAtLastUpdate() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->animated;
}

double ReturnMotionAnimator::lastUpdateTime() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->lastUpdateTime;
}

// Keeps a value and its start time for each element. Items change only in onSource and onSize, so
// an expired value stays visible until the next array arrives.
struct HoldAnimator::State
{
    mutable std::mutex lock; // guards every field below but `updates`
    double peakHoldTimeSec;
    std::vector<HoldedItem> holded;
    const CurrentTimeProvider clock;
    const float initialValue;
    CurrentValueSubject<std::vector<float>> updates;

    State(std::size_t n, float initial, double holdTime, CurrentTimeProvider c)
        : peakHoldTimeSec(holdTime), holded(n, HoldedItem{initial, c()}), clock(std::move(c)), initialValue(initial),
          updates(valuesLocked())
    {
    }

    // Call with the lock held; the constructor may skip it because nothing else can reach the
    // object yet.
    std::vector<float> valuesLocked() const
    {
        std::vector<float> values(holded.size());
        std::transform(holded.begin(), holded.end(), values.begin(), [](const HoldedItem& h) { return h.value; });
        return values;
    }

    void onSource(const std::vector<float>& source)
    {
        std::vector<float> values;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Fresh items hold initialValue from now on, so a lower source value has to wait out
            // the hold time.
            if (source.size() != holded.size())
                holded.assign(source.size(), HoldedItem{initialValue, clock()});
            // One reading serves the whole array, so items replaced together expire together.
            const auto now = clock();
            for (std::size_t i = 0; i < source.size(); ++i)
            {
                auto& h = holded[i];
                // Strictly later: at exactly the end of the hold time the value is still held.
                if (now > h.time + peakHoldTimeSec || source[i] >= h.value)
                    h = {source[i], now};
            }
            values = valuesLocked();
        }
        updates.send(values);
    }

    void onSize(std::int64_t size)
    {
        std::vector<float> values;
        {
            std::lock_guard<std::mutex> guard(lock);
            holded.assign(lengthOf(size), HoldedItem{initialValue, clock()});
            values = valuesLocked();
        }
        updates.send(values);
    }
};

HoldAnimator::HoldAnimator(AnimationSourceBufferProvider sourceProvider, float initialValue, double peakHoldTimeSec,
                           CurrentTimeProvider currentTimeProvider)
    : state(std::make_shared<State>(lengthOf(sourceProvider.initialSize), initialValue, peakHoldTimeSec,
                                    std::move(currentTimeProvider))),
      initial(initialValue)
{
    cancellable1 = followSource(state, sourceProvider.bufferPublisher);
    cancellable2 = followSize(state, sourceProvider.sizePublisher);
}

HoldAnimator::~HoldAnimator() = default;

std::vector<float> HoldAnimator::current() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->valuesLocked();
}

AnyPublisher<std::vector<float>> HoldAnimator::updatePublisher() const
{
    return state->updates.eraseToAnyPublisher();
}

double HoldAnimator::peakHoldTimeSec() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->peakHoldTimeSec;
}

// Items store their start, not their end, so the new time also applies to values already held,
// from the next source array on.
void HoldAnimator::setPeakHoldTimeSec(double seconds)
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->peakHoldTimeSec = seconds;
}

std::vector<HoldedItem> HoldAnimator::holded() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->holded;
}

} // namespace kelvora::ui
