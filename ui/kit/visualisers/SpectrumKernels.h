#pragma once

#include "ui/basics/AudioBuffer.h"
#include "ui/basics/AudioBufferUtils.h"
#include "ui/basics/Decibels.h"
#include "ui/basics/Providers.h"
#include "ui/basics/reactive/Empty.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/kit/visualisers/ValueAnimators.h"

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kelvora::ui
{

namespace detail
{

// A published spectrum as one decibel curve: the channels' mean amplitude per bin.
template <AudioBuffer Buffer> std::vector<float> mixedSpectrumDecibels(const Buffer& spectrum)
{
    return Decibels::gainListToDecibels(AudioBufferUtils::sumChannels(spectrum));
}

// The two kernels differ in their fall speed and in where they take new spectra.
template <AudioBuffer Buffer> class SpectrumKernelBase : public SpectrumProvider<ChannelList>
{
public:
    using Source = SpectrumProviderWithPublisher<Buffer>;

    // One channel: the curve as it shows now.
    ChannelList readSpectrum() override { return {animator->current()}; }
    // The provider's own values; numChannels is its channel count although one curve is returned.
    std::int64_t binSize() const override { return provider->binSize(); }
    std::int64_t numChannels() const override { return provider->numChannels(); }
    std::optional<double> sampleRate() const override { return provider->sampleRate(); }
    bool isActive() const override { return provider->isActive(); }

    const std::shared_ptr<Source> provider;

protected:
    SpectrumKernelBase(std::shared_ptr<Source> source, std::shared_ptr<MainQueue> queue, float returnSpeedPerSec,
                       CurrentTimeProvider clock)
        : provider(std::move(source))
    {
        auto curves = provider->spectrumPublisher().map([](const Buffer& b) { return mixedSpectrumDecibels(b); });
        if (queue != nullptr)
            curves = curves.receiveOn(std::move(queue));
        animator = std::make_unique<ReturnMotionAnimator>(
            AnimationSourceBufferProvider{curves, Empty<std::int64_t>::make(),
                                          std::max<std::int64_t>(provider->binSize(), 0)},
            -std::numeric_limits<float>::infinity(), returnSpeedPerSec, std::move(clock));
    }

    std::unique_ptr<ReturnMotionAnimator> animator;
};

} // namespace detail

// The smoothed spectrum: a louder bin rises at once, a quieter one falls at 60 dB a second. New spectra are
// taken on the main queue.
template <AudioBuffer Buffer> class SpectrumAnalyzerKernel final : public detail::SpectrumKernelBase<Buffer>
{
public:
    explicit SpectrumAnalyzerKernel(std::shared_ptr<SpectrumProviderWithPublisher<Buffer>> provider,
                                    std::shared_ptr<MainQueue> queue = MainQueue::messageThread(),
                                    CurrentTimeProvider clock = getCurrentTime)
        : detail::SpectrumKernelBase<Buffer>(std::move(provider), std::move(queue), 60.0f, std::move(clock))
    {
    }
};

// The highest value of every bin since the kernel was made; it never falls. New spectra are taken on the
// thread that publishes them (the animator guards its values).
template <AudioBuffer Buffer> class SpectrumAnalyzerPeakHoldKernel final : public detail::SpectrumKernelBase<Buffer>
{
public:
    explicit SpectrumAnalyzerPeakHoldKernel(std::shared_ptr<SpectrumProviderWithPublisher<Buffer>> provider,
                                            CurrentTimeProvider clock = getCurrentTime)
        : detail::SpectrumKernelBase<Buffer>(std::move(provider), nullptr, 0.0f, std::move(clock))
    {
    }
};

} // namespace kelvora::ui
