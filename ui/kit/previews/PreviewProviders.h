#pragma once

#include "ui/basics/Providers.h"
#include "ui/basics/mocks/MockValue.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/ObservableObject.h"
#include "ui/basics/reactive/PassthroughSubject.h"
#include "ui/kit/visualisers/PeakDBProvider.h"
#include "ui/kit/visualisers/ValueAnimators.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvora::ui
{

// Starts a repeating tick every `intervalSeconds`; the tick stops when the returned cancellable goes.
using RepeatingScheduler = std::function<AnyCancellable(double intervalSeconds, std::function<void()> tick)>;

// The product's scheduler: a timer on JUCE's message thread.
RepeatingScheduler messageThreadScheduler();

// Generated data for showing the meters, the peak text and the spectrum without audio. Each ticks on an
// injected scheduler and stops ticking when it is destroyed.

// One mock for both peak protocols, so that each is its own type; the observable one announces nothing, as
// none of its properties is published.
template <typename Protocol> class PeakDBProviderMockOf final : public Protocol
{
public:
    PeakDBProviderMockOf() = default;
    explicit PeakDBProviderMockOf(float maxPeakDBAfterReset) { maxPeakDBAfterResetValue = maxPeakDBAfterReset; }

    KELVORA_MOCK_VALUE(float, maxPeakDBAfterReset, MaxPeakDBAfterReset, 0.0f)

    std::int64_t resetPeaksCallCount() const { return resetPeaksCalls; }
    std::function<void()> resetPeaksHandler;
    void resetPeaks() override
    {
        ++resetPeaksCalls;
        if (resetPeaksHandler)
            resetPeaksHandler();
    }

private:
    std::int64_t resetPeaksCalls = 0;
};

using PeakDBProviderMock = PeakDBProviderMockOf<PeakDBProvider>;
using ObservablePeakDBProviderMock = PeakDBProviderMockOf<ObservablePeakDBProvider>;

// Four channels that switch between all ones and all zeros (a 0.4 Hz square wave), a new block every 50 ms,
// keeping the shape of whatever buffer it holds.
class AudioBufferProviderMockWithBinaryValues final : public ObservableObject, public AudioBufferProvider<ChannelList>
{
public:
    static constexpr double tickInterval = 0.05;

    explicit AudioBufferProviderMockWithBinaryValues(RepeatingScheduler scheduler = messageThreadScheduler(),
                                                     CurrentTimeProvider clock = getCurrentTime);

    std::optional<AnyCancellable> cancellable;
    double freqHz = 0.4;
    std::optional<double> sampleRateValue = 48000.0;
    Published<ChannelList> currentBuffer{*this, ChannelList(4, std::vector<float>(1, 0.0f))};
    bool isActiveValue = true;

    std::optional<double> sampleRate() const override { return sampleRateValue; }
    bool isActive() const override { return isActiveValue; }
    ChannelList currentAudioBuffer() const override { return currentBuffer.get(); }
    AnyPublisher<ChannelList> audioBufferPublisher() const override { return currentBuffer.publisher(); }
    // The channel count of the current buffer.
    std::optional<std::int64_t> numChannels() const override;
    // A new publisher at each read: the current count once, then done.
    std::optional<AnyPublisher<std::int64_t>> numChannelsPublisher() const override;

    // One tick's work: a new buffer of the same shape, each sample 1 or 0 by the clock at that sample.
    void tick();

private:
    const CurrentTimeProvider clock;
};

// Random peaks (0 to 12 dB) and RMS levels (-60 to 0 dB) every second, with holds that only rise.
class LevelsProviderMockWithRandomizedValues final : public LevelsProvider, public OptionalNumChannelsProvider
{
public:
    static constexpr double tickInterval = 1.0;

    explicit LevelsProviderMockWithRandomizedValues(std::int64_t numChannels,
                                                    const RepeatingScheduler& scheduler = messageThreadScheduler());

    std::vector<float> peaksDB() const override { return peaks; }
    std::vector<float> rmsDB() const override { return rms; }
    std::vector<float> peakHoldsDB() const override { return holds; }
    std::optional<std::int64_t> numChannels() const override { return channels; }
    // Present, and never sends.
    std::optional<AnyPublisher<std::int64_t>> numChannelsPublisher() const override
    {
        return numChannelsPublisherSubject.eraseToAnyPublisher();
    }

    void randomizeValue();

    PassthroughSubject<std::int64_t> numChannelsPublisherSubject;

private:
    std::vector<float> peaks;
    std::vector<float> rms;
    std::vector<float> holds;
    const std::optional<std::int64_t> channels;
    AnyCancellable timer;
};

// One stored random spectrum, returned as a single channel whatever numChannels says.
class SpectrumProviderWithMockWithRandomData final : public SpectrumProviderWithPublisher<ChannelList>
{
public:
    SpectrumProviderWithMockWithRandomData(std::int64_t binSize, std::optional<double> sampleRate,
                                           std::int64_t numChannels);

    std::vector<float> spectrumArray;
    std::int64_t binSizeValue;
    std::int64_t numChannelsValue;
    std::optional<double> sampleRateValue;
    bool isActiveValue = true;
    PassthroughSubject<ChannelList> spectrumPublisherSubject;

    ChannelList readSpectrum() override { return {spectrumArray}; }
    std::int64_t binSize() const override { return binSizeValue; }
    std::int64_t numChannels() const override { return numChannelsValue; }
    std::optional<double> sampleRate() const override { return sampleRateValue; }
    bool isActive() const override { return isActiveValue; }
    AnyPublisher<ChannelList> spectrumPublisher() const override
    {
        return spectrumPublisherSubject.eraseToAnyPublisher();
    }
};

} // namespace kelvora::ui
