#pragma once

#include "ui/basics/AudioBuffer.h"
#include "ui/basics/Decibels.h"
#include "ui/basics/Providers.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/kit/visualisers/PeakDBProvider.h"
#include "ui/kit/visualisers/ValueAnimators.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvora::ui
{

// Peak in decibels of every channel of a block (silence is −∞).
template <AudioBuffer Buffer> std::vector<float> getPeaksDecibels(const Buffer& block)
{
    std::vector<float> peaks;
    for (std::int64_t c = 0; c < numChannels(block); ++c)
        peaks.push_back(Decibels::gainToDecibels(getMagnitude(block, c, 0, numSamples(block))));
    return peaks;
}

template <AudioBuffer Buffer> std::vector<float> getRMSDecibels(const Buffer& block)
{
    std::vector<float> levels;
    for (std::int64_t c = 0; c < numChannels(block); ++c)
        levels.push_back(Decibels::gainToDecibels(getRMSLevel(block, c, 0, numSamples(block))));
    return levels;
}

// What a level meter shows of an audio provider: per channel the peak, the RMS and a held peak, in decibels,
// rising at once and falling at 80 dB a second (the hold stays 0.8 s first), plus the highest peak since the
// last reset. Levels are computed when read.
template <AudioBuffer Buffer>
class LevelMeterKernel final : public LevelsProvider,
                               public OptionalNumChannelsProvider,
                               public ObservablePeakDBProvider
{
public:
    static constexpr float returnSpeedPerSec = 80.0f;
    static constexpr double peakHoldTimeSec = 0.8;

    // The provider must know its channel count and publish changes of it. Blocks reach the animators on the
    // main queue; the maximum peak is taken on the thread that publishes.
    explicit LevelMeterKernel(std::shared_ptr<AudioBufferProvider<Buffer>> provider,
                              std::shared_ptr<MainQueue> queue = MainQueue::messageThread(),
                              CurrentTimeProvider clock = getCurrentTime)
        : bufferProvider(std::move(provider)), maxPeak(std::make_shared<MaxPeak>(objectWillChange.sender()))
    {
        const auto counts = bufferProvider != nullptr ? bufferProvider->numChannelsPublisher() : std::nullopt;
        const auto count = bufferProvider != nullptr ? bufferProvider->numChannels() : std::nullopt;
        if (!counts || !count || *count < 0)
        {
            // A programming error that must not end the host's process.
            jassertfalse;
            throw std::logic_error("TamoUI/LevelMeterKernel: Fatal error");
        }
        const auto n = *count;
        const auto blocks = bufferProvider->audioBufferPublisher();
        const auto peakSource = blocks.map([](const Buffer& b) { return getPeaksDecibels(b); }).receiveOn(queue);
        const auto rmsSource = blocks.map([](const Buffer& b) { return getRMSDecibels(b); }).receiveOn(queue);
        constexpr float silence = -std::numeric_limits<float>::infinity();
        peaksAnimator = std::make_unique<ReturnMotionAnimator>(AnimationSourceBufferProvider{peakSource, *counts, n},
                                                               silence, returnSpeedPerSec, clock);
        rmsAnimator = std::make_unique<ReturnMotionAnimator>(AnimationSourceBufferProvider{rmsSource, *counts, n},
                                                             silence, returnSpeedPerSec, clock);
        peakHoldsHoldAnimator = std::make_unique<HoldAnimator>(AnimationSourceBufferProvider{peakSource, *counts, n},
                                                               silence, peakHoldTimeSec, clock);
        peakHoldsReturnMotionAnimator = std::make_unique<ReturnMotionAnimator>(
            AnimationSourceBufferProvider{peakHoldsHoldAnimator->updatePublisher(), *counts, n}, silence,
            returnSpeedPerSec, clock);
        // Holds the shared maximum, not the kernel: a block being measured when the kernel is released finishes
        // on what it holds.
        cancellable = blocks.sink(
            [shared = maxPeak](const Buffer& block)
            {
                const auto peaks = getPeaksDecibels(block);
                if (!peaks.empty())
                    shared->raise(*std::max_element(peaks.begin(), peaks.end()));
            });
    }

    ~LevelMeterKernel() override { cancellable.cancel(); }

    std::vector<float> peaksDB() const override { return peaksAnimator->current(); }
    std::vector<float> rmsDB() const override { return rmsAnimator->current(); }
    std::vector<float> peakHoldsDB() const override { return peakHoldsReturnMotionAnimator->current(); }

    std::optional<std::int64_t> numChannels() const override { return bufferProvider->numChannels(); }
    std::optional<AnyPublisher<std::int64_t>> numChannelsPublisher() const override
    {
        return bufferProvider->numChannelsPublisher();
    }

    float maxPeakDBAfterReset() const override { return maxPeak->value.load(); }
    void resetPeaks() override
    {
        objectWillChange.send();
        maxPeak->value.store(-std::numeric_limits<float>::infinity());
    }

    const std::shared_ptr<AudioBufferProvider<Buffer>> bufferProvider;

private:
    // The highest peak and the way to announce it, shared by the kernel and its publishing-thread callback.
    struct MaxPeak
    {
        explicit MaxPeak(std::function<void(const Void&)> announceChange) : announce(std::move(announceChange)) {}

        // Read and raised from the publishing thread while the window may reset it.
        void raise(float peak)
        {
            float seen = value.load();
            while (peak > seen)
            {
                announce(Void{});
                if (value.compare_exchange_weak(seen, peak))
                    return;
            }
        }

        std::atomic<float> value{-std::numeric_limits<float>::infinity()};
        const std::function<void(const Void&)> announce; // the kernel's objectWillChange
    };

    const std::shared_ptr<MaxPeak> maxPeak;
    std::unique_ptr<ReturnMotionAnimator> peaksAnimator;
    std::unique_ptr<ReturnMotionAnimator> rmsAnimator;
    std::unique_ptr<HoldAnimator> peakHoldsHoldAnimator;
    std::unique_ptr<ReturnMotionAnimator> peakHoldsReturnMotionAnimator;
    AnyCancellable cancellable;
};

} // namespace kelvora::ui
