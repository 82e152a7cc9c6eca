#pragma once

#include "ui/basics/AudioProcessorParameter.h"
#include "ui/basics/Clamped.h"
#include "ui/basics/Providers.h"
#include "ui/basics/mocks/MockValue.h"
#include "ui/basics/reactive/PassthroughSubject.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace juce
{
class Timer;
}

namespace kelvora::ui
{

// Substitutes for the providers, to show a view without a live feed (previews, tests). Whoever makes one sets
// its values, installs handlers for the answers it wants and reads afterwards how the mock was used: each
// assignment of a property counts (also of an equal value; an in-place change counts once; constructors do not
// count), and each method call is counted and its argument recorded before its handler runs, so the handler
// sees its own call. No locks: one mock is used from one thread at a time.

class AudioBufferProviderMock final : public AudioBufferProvider<ChannelList>
{
public:
    AudioBufferProviderMock() = default;
    AudioBufferProviderMock(std::optional<std::int64_t> numChannels, std::optional<double> sampleRate,
                            ChannelList currentAudioBuffer, bool isActive);

    KELVORA_MOCK_VALUE(std::optional<std::int64_t>, numChannels, NumChannels, std::nullopt)

    std::optional<AnyPublisher<std::int64_t>> numChannelsPublisher() const override
    {
        return numChannelsPublisherSubject->eraseToAnyPublisher();
    }
    std::shared_ptr<PassthroughSubject<std::int64_t>> numChannelsPublisherSubject =
        std::make_shared<PassthroughSubject<std::int64_t>>();

    KELVORA_MOCK_VALUE(std::optional<double>, sampleRate, SampleRate, std::nullopt)

    AnyPublisher<ChannelList> audioBufferPublisher() const override
    {
        return audioBufferPublisherSubject->eraseToAnyPublisher();
    }
    std::shared_ptr<PassthroughSubject<ChannelList>> audioBufferPublisherSubject =
        std::make_shared<PassthroughSubject<ChannelList>>();

    std::int64_t currentAudioBufferSetCallCount() const { return currentAudioBufferSetCalls; }
    // Before a buffer was stored there is none: it reads as a buffer without channels.
    ChannelList currentAudioBuffer() const override { return _currentAudioBuffer.value_or(ChannelList{}); }
    void setCurrentAudioBuffer(ChannelList buffer)
    {
        _currentAudioBuffer = std::move(buffer);
        ++currentAudioBufferSetCalls;
    }
    bool hasCurrentAudioBuffer() const { return _currentAudioBuffer.has_value(); }

    KELVORA_MOCK_VALUE(bool, isActive, IsActive, false)

private:
    std::int64_t currentAudioBufferSetCalls = 0;
    std::optional<ChannelList> _currentAudioBuffer;
};

namespace detail
{

// Asserts and throws std::logic_error with the text.
[[noreturn]] void missingHandler(const char* text);

// The members the two spectrum mocks share.
template <typename Interface> class SpectrumMockMembers : public Interface
{
public:
    SpectrumMockMembers() = default;
    SpectrumMockMembers(std::int64_t binSize, std::int64_t numChannels, std::optional<double> sampleRate, bool isActive)
    {
        binSizeValue = binSize;
        numChannelsValue = numChannels;
        sampleRateValue = sampleRate;
        isActiveValue = isActive;
    }

    std::int64_t readSpectrumCallCount() const { return readSpectrumCalls; }
    std::function<ChannelList()> readSpectrumHandler;
    // A spectrum has no default answer: without a handler the call is a programming error, reported by a throw
    // rather than by ending the host's process.
    ChannelList readSpectrum() override
    {
        ++readSpectrumCalls;
        if (!readSpectrumHandler)
            missingHandler("readSpectrumHandler returns can't have a default value thus its handler must be set");
        return readSpectrumHandler();
    }

    KELVORA_MOCK_VALUE(std::int64_t, binSize, BinSize, 0)
    KELVORA_MOCK_VALUE(std::int64_t, numChannels, NumChannels, 0)
    KELVORA_MOCK_VALUE(std::optional<double>, sampleRate, SampleRate, std::nullopt)
    KELVORA_MOCK_VALUE(bool, isActive, IsActive, false)

private:
    std::int64_t readSpectrumCalls = 0;
};

} // namespace detail

class SpectrumProviderMock final : public detail::SpectrumMockMembers<SpectrumProvider<ChannelList>>
{
public:
    using SpectrumMockMembers::SpectrumMockMembers;
};

class SpectrumProviderWithPublisherMock final
    : public detail::SpectrumMockMembers<SpectrumProviderWithPublisher<ChannelList>>
{
public:
    using SpectrumMockMembers::SpectrumMockMembers;
    ~SpectrumProviderWithPublisherMock() override;

    AnyPublisher<ChannelList> spectrumPublisher() const override
    {
        return spectrumPublisherSubject->eraseToAnyPublisher();
    }
    std::shared_ptr<PassthroughSubject<ChannelList>> spectrumPublisherSubject =
        std::make_shared<PassthroughSubject<ChannelList>>();

    // A mock that answers and sends one channel of binSize random values, a new spectrum every interval. The
    // timer is the mock's own and stops with it.
    static std::shared_ptr<SpectrumProviderWithPublisherMock>
    makeMockWithRandomData(std::int64_t binSize, std::optional<double> sampleRate,
                           std::chrono::milliseconds interval = std::chrono::seconds(1));

private:
    std::unique_ptr<juce::Timer> timer;
};

// binSize values drawn uniformly from the closed range (none when binSize is below 1).
std::vector<float> createRandomizedSpectrumArray(std::int64_t binSize, ClosedRange<float> valueRange = {0.0f, 1.0f});

class LevelsProviderMock final : public LevelsProvider
{
public:
    LevelsProviderMock() = default;
    LevelsProviderMock(std::vector<float> peaksDB, std::vector<float> rmsDB, std::vector<float> peakHoldsDB)
    {
        peaksDBValue = std::move(peaksDB);
        rmsDBValue = std::move(rmsDB);
        peakHoldsDBValue = std::move(peakHoldsDB);
    }

    KELVORA_MOCK_VALUE(std::vector<float>, peaksDB, PeaksDB, {})
    KELVORA_MOCK_VALUE(std::vector<float>, rmsDB, RmsDB, {})
    KELVORA_MOCK_VALUE(std::vector<float>, peakHoldsDB, PeakHoldsDB, {})
};

namespace detail
{

// The members the three parameter mocks share, in the protocol's order.
template <typename Interface> class ParameterMockMembers : public Interface
{
public:
    ParameterMockMembers() = default;
    ParameterMockMembers(std::int64_t parameterIndex, float defaultValue, std::string currentValueAsText,
                         std::string name, std::string label, float normalizedValue, std::int64_t numSteps,
                         bool isDiscrete, bool isBoolean, std::vector<std::string> allValueStrings)
    {
        parameterIndexValue = parameterIndex;
        defaultValueValue = defaultValue;
        currentValueAsTextValue = std::move(currentValueAsText);
        nameValue = std::move(name);
        labelValue = std::move(label);
        normalizedValueValue = normalizedValue;
        numStepsValue = numSteps;
        isDiscreteValue = isDiscrete;
        isBooleanValue = isBoolean;
        allValueStringsValue = std::move(allValueStrings);
    }

    KELVORA_MOCK_VALUE(std::int64_t, parameterIndex, ParameterIndex, 0)
    KELVORA_MOCK_VALUE(float, defaultValue, DefaultValue, 0.0f)
    KELVORA_MOCK_VALUE(std::string, currentValueAsText, CurrentValueAsText, {})
    KELVORA_MOCK_VALUE(std::string, name, Name, {})
    KELVORA_MOCK_VALUE(std::string, label, Label, {})

    std::int64_t beginChangeGestureCallCount() const { return beginChangeGestureCalls; }
    std::function<void()> beginChangeGestureHandler;
    void beginChangeGesture() override
    {
        ++beginChangeGestureCalls;
        if (beginChangeGestureHandler)
            beginChangeGestureHandler();
    }

    std::int64_t endChangeGestureCallCount() const { return endChangeGestureCalls; }
    std::function<void()> endChangeGestureHandler;
    void endChangeGesture() override
    {
        ++endChangeGestureCalls;
        if (endChangeGestureHandler)
            endChangeGestureHandler();
    }

    std::int64_t setValueNotifyingHostCallCount() const { return setValueNotifyingHostCalls; }
    std::vector<float> setValueNotifyingHostArgValues;
    std::function<void(float)> setValueNotifyingHostHandler;
    // The value does not reach normalizedValue: the mock only records the call.
    void setValueNotifyingHost(float value) override
    {
        ++setValueNotifyingHostCalls;
        setValueNotifyingHostArgValues.push_back(value);
        if (setValueNotifyingHostHandler)
            setValueNotifyingHostHandler(value);
    }

    std::int64_t setValueToDefaultCallCount() const { return setValueToDefaultCalls; }
    std::function<void()> setValueToDefaultHandler;
    void setValueToDefault() override
    {
        ++setValueToDefaultCalls;
        if (setValueToDefaultHandler)
            setValueToDefaultHandler();
    }

    KELVORA_MOCK_VALUE(float, normalizedValue, NormalizedValue, 0.0f)
    KELVORA_MOCK_VALUE(std::int64_t, numSteps, NumSteps, 0)
    KELVORA_MOCK_VALUE(bool, isDiscrete, IsDiscrete, false)
    KELVORA_MOCK_VALUE(bool, isBoolean, IsBoolean, false)

    std::int64_t getTextCallCount() const { return getTextCalls; }
    // Recorded by const calls too: a view holds the parameter as const and still counts.
    mutable std::vector<float> getTextArgValues;
    std::function<std::string(float)> getTextHandler;
    std::string getText(float normalisedValue) const override
    {
        ++getTextCalls;
        getTextArgValues.push_back(normalisedValue);
        return getTextHandler ? getTextHandler(normalisedValue) : std::string();
    }

    std::int64_t getValueForTextCallCount() const { return getValueForTextCalls; }
    mutable std::vector<std::string> getValueForTextArgValues;
    std::function<float(const std::string&)> getValueForTextHandler;
    float getValueForText(const std::string& text) const override
    {
        ++getValueForTextCalls;
        getValueForTextArgValues.push_back(text);
        return getValueForTextHandler ? getValueForTextHandler(text) : 0.0f;
    }

    KELVORA_MOCK_VALUE(std::vector<std::string>, allValueStrings, AllValueStrings, {})

private:
    std::int64_t beginChangeGestureCalls = 0;
    std::int64_t endChangeGestureCalls = 0;
    std::int64_t setValueNotifyingHostCalls = 0;
    std::int64_t setValueToDefaultCalls = 0;
    mutable std::int64_t getTextCalls = 0;
    mutable std::int64_t getValueForTextCalls = 0;
};

} // namespace detail

class AudioProcessorParameterMock final : public detail::ParameterMockMembers<AudioProcessorParameter>
{
public:
    using ParameterMockMembers::ParameterMockMembers;
};

// Its properties are not published: assigning them announces nothing on objectWillChange.
class ObservableAudioProcessorParameterMock final
    : public detail::ParameterMockMembers<ObservableAudioProcessorParameter>
{
public:
    using ParameterMockMembers::ParameterMockMembers;
};

class ObservableAudioParameterFloatMock final : public detail::ParameterMockMembers<ObservableAudioParameterFloat>
{
public:
    ObservableAudioParameterFloatMock() = default;
    ObservableAudioParameterFloatMock(std::int64_t parameterIndex, float defaultValue, std::string currentValueAsText,
                                      std::string name, std::string label, float normalizedValue, std::int64_t numSteps,
                                      bool isDiscrete, bool isBoolean, std::vector<std::string> allValueStrings,
                                      float rangedValue)
        : ParameterMockMembers(parameterIndex, defaultValue, std::move(currentValueAsText), std::move(name),
                               std::move(label), normalizedValue, numSteps, isDiscrete, isBoolean,
                               std::move(allValueStrings))
    {
        rangedValueValue = rangedValue;
    }

    KELVORA_MOCK_VALUE(float, rangedValue, RangedValue, 0.0f)

    std::int64_t setRangedValueNotifyingHostCallCount() const { return setRangedValueNotifyingHostCalls; }
    std::vector<float> setRangedValueNotifyingHostArgValues;
    std::function<void(float)> setRangedValueNotifyingHostHandler;
    // The value does not reach rangedValue: the mock only records the call.
    void setRangedValueNotifyingHost(float value) override
    {
        ++setRangedValueNotifyingHostCalls;
        setRangedValueNotifyingHostArgValues.push_back(value);
        if (setRangedValueNotifyingHostHandler)
            setRangedValueNotifyingHostHandler(value);
    }

private:
    std::int64_t setRangedValueNotifyingHostCalls = 0;
};

class AudioProcessorParameterGroupMock final
    : public AudioProcessorParameterGroup<ObservableAudioProcessorParameterMock, AudioProcessorParameterGroupMock>
{
public:
    using Groups = std::vector<std::shared_ptr<AudioProcessorParameterGroupMock>>;
    using Parameters = std::vector<std::shared_ptr<ObservableAudioProcessorParameterMock>>;

    AudioProcessorParameterGroupMock() = default;
    AudioProcessorParameterGroupMock(Groups subGroups, Parameters parameters)
    {
        subGroupsValue = std::move(subGroups);
        parametersValue = std::move(parameters);
    }

    KELVORA_MOCK_VALUE(Groups, subGroups, SubGroups, {})
    KELVORA_MOCK_VALUE(Parameters, parameters, Parameters, {})
};

class AudioProcessorMock final
    : public AudioProcessor<ObservableAudioProcessorParameterMock, AudioProcessorParameterGroupMock>
{
public:
    using Parameters = std::vector<std::shared_ptr<ObservableAudioProcessorParameterMock>>;

    AudioProcessorMock() = default;
    AudioProcessorMock(Parameters processorParameters,
                       std::shared_ptr<AudioProcessorParameterGroupMock> processorParameterTree)
    {
        processorParametersValue = std::move(processorParameters);
        _processorParameterTree = std::move(processorParameterTree);
    }

    KELVORA_MOCK_VALUE(Parameters, processorParameters, ProcessorParameters, {})

    std::int64_t processorParameterTreeSetCallCount() const { return processorParameterTreeSetCalls; }
    // Null until a tree was stored.
    std::shared_ptr<AudioProcessorParameterGroupMock> processorParameterTree() const override
    {
        return _processorParameterTree;
    }
    void setProcessorParameterTree(std::shared_ptr<AudioProcessorParameterGroupMock> tree)
    {
        _processorParameterTree = std::move(tree);
        ++processorParameterTreeSetCalls;
    }

private:
    std::int64_t processorParameterTreeSetCalls = 0;
    std::shared_ptr<AudioProcessorParameterGroupMock> _processorParameterTree;
};

} // namespace kelvora::ui
