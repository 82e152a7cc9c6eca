/*
 * Holds the out-of-line parts of the mocks and feeds a spectrum view with random data.
 * makeMockWithRandomData wires one mock two ways: a handler answers readSpectrum with a fresh
 * array, and a repeating timer sends another through the publisher's subject. Both draw from
 * createRandomizedSpectrumArray separately, so a spectrum read is not the one last sent.
 */
#include "ui/basics/mocks/GeneratedMocks.h"

#include <juce_events/juce_events.h>
#include <random>

namespace kelvora::ui
{

namespace detail
{

void missingHandler(const char* text)
{
    // Active only in debug builds; the throw below runs in every build and keeps the noreturn
    // promise.
    jassertfalse;
    throw std::logic_error(text);
}

namespace
{

class RepeatingTimer final : public juce::Timer
{
public:
    explicit RepeatingTimer(std::function<void()> f) : tick(std::move(f)) {}
    // Stops the timer while tick still exists, so no callback reaches a destroyed function.
    ~RepeatingTimer() override { stopTimer(); }
    void timerCallback() override { tick(); }

private:
    const std::function<void()> tick;
};

} // namespace

} // namespace detail

AudioBufferProviderMock::AudioBufferProviderMock(std::optional<std::int64_t> numChannels,
                                                 std::optional<double> sampleRate, ChannelList currentAudioBuffer,
                                                 bool isActive)
    : _currentAudioBuffer(std::move(currentAudioBuffer))
{
    numChannelsValue = numChannels;
    sampleRateValue = sampleRate;
    isActiveValue = isActive;
}

// Defined here because the header only forward-declares juce::Timer, and unique_ptr needs the
// complete type to delete it.
SpectrumProviderWithPublisherMock::~SpectrumProviderWithPublisherMock() = default;

std::shared_ptr<SpectrumProviderWithPublisherMock>
SpectrumProviderWithPublisherMock::makeMockWithRandomData(std::int64_t binSize, std::optional<double> sampleRate,
                                                          std::chrono::milliseconds interval)
{
    auto mock = std::make_shared<SpectrumProviderWithPublisherMock>(binSize, 0, sampleRate, true);
    // binSize is captured by value: a later setBinSize does not change the array length.
    mock->readSpectrumHandler = [binSize] { return ChannelList{createRandomizedSpectrumArray(binSize)}; };
    // Holds the mock weakly: the mock owns the timer, and its destruction stops it.
    auto timer = std::make_unique<detail::RepeatingTimer>(
        [weak = std::weak_ptr<SpectrumProviderWithPublisherMock>(mock), binSize]
        {
            if (auto m = weak.lock())
                m->spectrumPublisherSubject->send(ChannelList{createRandomizedSpectrumArray(binSize)});
        });
    timer->startTimer(static_cast<int>(interval.count()));
    mock->timer = std::move(timer);
    return mock;
}

std::vector<float> createRandomizedSpectrumArray(std::int64_t binSize, ClosedRange<float> valueRange)
{
    if (binSize < 1)
        return {};
    // Each thread seeds its own generator once, so concurrent calls share no state and need no
    // lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    // Closed at the top as well: the distribution's upper end is exclusive.
    std::uniform_real_distribution<float> distribution(
        valueRange.lowerBound, std::nextafter(valueRange.upperBound, std::numeric_limits<float>::infinity()));
    std::vector<float> values(static_cast<std::size_t>(binSize));
    for (auto& v : values)
        v = distribution(generator);
    return values;
}

} // namespace kelvora::ui
