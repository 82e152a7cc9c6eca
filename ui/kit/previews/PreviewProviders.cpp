/*
 * Supplies made-up audio data, driven by a repeating tick. A scheduler takes an interval and a
 * callback and returns a cancellable; the two ticking mocks pass a callback that captures them and
 * keep the cancellable as a member, so the ticks end with the mock. With an empty scheduler
 * nothing ticks, and the data changes only when tick() or randomizeValue() is called directly. The
 * spectrum mock draws its data once and needs no scheduler.
 */
#include "ui/kit/previews/PreviewProviders.h"

#include "ui/basics/mocks/GeneratedMocks.h"
#include "ui/basics/reactive/Just.h"

#include <algorithm>
#include <cmath>
#include <juce_events/juce_events.h>

namespace kelvora::ui
{
namespace
{

class TickTimer final : public juce::Timer
{
public:
    explicit TickTimer(std::function<void()> f) : tick(std::move(f)) {}
    // Stopped here while the callback still exists; the base destructor runs only after the
    // members are gone.
    ~TickTimer() override { stopTimer(); }
    void timerCallback() override { tick(); }

private:
    const std::function<void()> tick;
};

} // namespace

RepeatingScheduler messageThreadScheduler()
{
    return [](double intervalSeconds, std::function<void()> tick)
    {
        auto timer = std::make_shared<TickTimer>(std::move(tick));
        // JUCE counts in whole milliseconds: 0.05 s gives 50, and an interval that rounds to 0 is
        // raised to 1.
        timer->startTimer(std::max(1, juce::roundToInt(intervalSeconds * 1000.0)));
        // The captured pointer is what keeps the timer alive after this function returns.
        return AnyCancellable([timer] { timer->stopTimer(); });
    };
}

AudioBufferProviderMockWithBinaryValues::AudioBufferProviderMockWithBinaryValues(RepeatingScheduler scheduler,
                                                                                 CurrentTimeProvider c)
    : clock(std::move(c))
{
    // The mock owns the ticks: they end with it.
    if (scheduler)
        cancellable = scheduler(tickInterval, [this] { tick(); });
}

std::optional<std::int64_t> AudioBufferProviderMockWithBinaryValues::numChannels() const
{
    return ui::numChannels(currentBuffer.get());
}

std::optional<AnyPublisher<std::int64_t>> AudioBufferProviderMockWithBinaryValues::numChannelsPublisher() const
{
    return Just<std::int64_t>::make(ui::numChannels(currentBuffer.get()));
}

void AudioBufferProviderMockWithBinaryValues::tick()
{
    // The samples are written to a copy and stored by one assignment, so the published buffer
    // never holds a half-filled block.
    auto next = currentBuffer.get();
    for (auto& channel : next)
        for (auto& sample : channel)
        {
            // k counts half periods, and even ones give 1. At 0.4 Hz each lasts 1.25 s: at 1 s k
            // is 0 and the sample 1, at 1.3 s k is 1 and the sample 0.
            const auto k = static_cast<std::int64_t>(std::floor(2.0 * freqHz * clock()));
            sample = k % 2 == 0 ? 1.0f : 0.0f;
        }
    currentBuffer = std::move(next);
}

LevelsProviderMockWithRandomizedValues::LevelsProviderMockWithRandomizedValues(std::int64_t numChannels,
                                                                               const RepeatingScheduler& scheduler)
    : peaks(static_cast<std::size_t>(std::max<std::int64_t>(numChannels, 0)), 0.0f), rms(peaks), holds(peaks),
      channels(numChannels)
{
    if (scheduler)
        timer = scheduler(tickInterval, [this] { randomizeValue(); });
    // Draws the first values at once; otherwise the levels would stay at 0 until the first tick.
    randomizeValue();
}

void LevelsProviderMockWithRandomizedValues::randomizeValue()
{
    const auto newPeaks = createRandomizedSpectrumArray(std::int64_t(peaks.size()), {0.0f, 12.0f});
    const auto newRms = createRandomizedSpectrumArray(std::int64_t(rms.size()), {-60.0f, 0.0f});
    // Each hold is the highest peak so far: peaks of 7, 3 and 9 give holds of 7, 7 and 9.
    auto newHolds = holds;
    for (std::size_t i = 0; i < newHolds.size() && i < newPeaks.size(); ++i)
        newHolds[i] = std::max(newPeaks[i], newHolds[i]);
    peaks = newPeaks;
    rms = newRms;
    holds = newHolds;
}

SpectrumProviderWithMockWithRandomData::SpectrumProviderWithMockWithRandomData(std::int64_t binSize,
                                                                               std::optional<double> sampleRate,
                                                                               std::int64_t numChannels)
    : spectrumArray(createRandomizedSpectrumArray(binSize, {0.0f, 1.0f})), binSizeValue(binSize),
      numChannelsValue(numChannels), sampleRateValue(sampleRate)
{
}

} // namespace kelvora::ui
