#pragma once

#include "ui/basics/AudioBuffer.h"
#include "ui/basics/AudioProcessorParameter.h"
#include "ui/basics/reactive/ObservableObject.h"
#include "ui/bridge/BridgedProtocols.h"
#include "ui/bridge/Factory.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Adapters that hand bridge objects to the UI kit through its provider protocols. They know no core class: every
// operation is sent to the bridge object they hold.
namespace kelvora::bridge
{

namespace detail
{

// A random-access iterator over positions 0..count of a collection that makes each element on access.
template <typename Collection> class IndexIterator
{
public:
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = typename Collection::value_type;
    using difference_type = std::ptrdiff_t;

    IndexIterator() = default;
    IndexIterator(const Collection* collection, difference_type position) : collection(collection), position(position)
    {
    }

    value_type operator*() const { return collection->elementAt(position); }
    value_type operator[](difference_type n) const { return collection->elementAt(position + n); }

    IndexIterator& operator++()
    {
        ++position;
        return *this;
    }
    IndexIterator operator++(int)
    {
        auto copy = *this;
        ++position;
        return copy;
    }
    IndexIterator& operator--()
    {
        --position;
        return *this;
    }
    IndexIterator operator--(int)
    {
        auto copy = *this;
        --position;
        return copy;
    }
    IndexIterator& operator+=(difference_type n)
    {
        position += n;
        return *this;
    }
    IndexIterator& operator-=(difference_type n)
    {
        position -= n;
        return *this;
    }
    friend IndexIterator operator+(IndexIterator i, difference_type n) { return i += n; }
    friend IndexIterator operator+(difference_type n, IndexIterator i) { return i += n; }
    friend IndexIterator operator-(IndexIterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) { return a.position - b.position; }
    friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.position == b.position; }
    friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.position <=> b.position; }

private:
    const Collection* collection = nullptr;
    difference_type position = 0;
};

} // namespace detail

// One channel of a bridged buffer: a collection of its samples, read through the channel's read address and
// written through its write address (which marks the native buffer as not clear).
class BridgedChannelAudioBufferWrapper
{
public:
    using value_type = float;

    BridgedChannelAudioBufferWrapper(std::shared_ptr<BridgedAudioBuffer> internalBuffer, std::int64_t channelNumber)
        : internalBuffer(std::move(internalBuffer)), channelNumber(channelNumber)
    {
    }

    // The sample count; 0 for a channel that the buffer does not have.
    std::int64_t size() const;
    bool empty() const { return size() == 0; }
    const float* begin() const { return samples().data(); }
    const float* end() const { return samples().data() + samples().size(); }

    // Sample p; 0 outside the channel.
    float operator[](std::int64_t p) const;
    // Stores the value at sample p; nothing outside the channel.
    void set(std::int64_t p, float value);
    // Reads sample p, changes it and writes it back.
    template <typename F> void modify(std::int64_t p, F&& change)
    {
        float value = (*this)[p];
        std::forward<F>(change)(value);
        set(p, value);
    }

    // The channel for vector routines: read-only from the read address, writable from the write address.
    std::span<const float> samples() const;
    std::span<float> mutableSamples();

    std::shared_ptr<BridgedAudioBuffer> internalBuffer;
    std::int64_t channelNumber;
};

// A bridged buffer as the kit's audio buffer: a collection of channels, each made anew on access.
class BridgedAudioBufferWrapper
{
public:
    using value_type = BridgedChannelAudioBufferWrapper;
    using Maker = std::function<std::shared_ptr<BridgedAudioBuffer>(std::int64_t numChannels, std::int64_t numSamples)>;

    explicit BridgedAudioBufferWrapper(std::shared_ptr<BridgedAudioBuffer> buffer) : buffer(std::move(buffer)) {}

    const std::shared_ptr<BridgedAudioBuffer>& internalBuffer() const { return buffer; }

    std::int64_t numChannels() const { return buffer->getNumChannels(); }
    std::int64_t numSamples() const { return buffer->getNumSamples(); }
    float getMagnitude(std::int64_t startSample, std::int64_t count) const
    {
        return buffer->getMagnitudeWithStartSample(startSample, count);
    }
    float getMagnitude(std::int64_t channel, std::int64_t startSample, std::int64_t count) const
    {
        return buffer->getMagnitudeWithChannel(channel, startSample, count);
    }
    float getRMSLevel(std::int64_t channel, std::int64_t startSample, std::int64_t count) const
    {
        return buffer->getRMSLevelWithChannel(channel, startSample, count);
    }
    void clear() { buffer->clear(); }

    // A buffer from the maker, zeroed (the object factory leaves new buffers uncleared).
    static BridgedAudioBufferWrapper makeAndClear(std::int64_t numChannels, std::int64_t numSamples,
                                                  const Maker& maker);

    // The counts, then the first six samples of the first two channels.
    std::string description() const;
    static std::string singleChannelDescription(const BridgedChannelAudioBufferWrapper& channel);

    std::int64_t size() const { return numChannels(); }
    bool empty() const { return size() == 0; }
    BridgedChannelAudioBufferWrapper elementAt(std::int64_t p) const { return {buffer, p}; }
    BridgedChannelAudioBufferWrapper operator[](std::int64_t p) const { return elementAt(p); }
    detail::IndexIterator<BridgedAudioBufferWrapper> begin() const { return {this, 0}; }
    detail::IndexIterator<BridgedAudioBufferWrapper> end() const { return {this, size()}; }

private:
    std::shared_ptr<BridgedAudioBuffer> buffer;
};

static_assert(ui::AudioBuffer<BridgedAudioBufferWrapper>);

// A listener from the factory installed when this is called (a precondition failure when none is).
std::function<std::shared_ptr<BridgedAudioProcessorParameterListener>()> defaultMakeListener();

// A bridged parameter for the kit's panels. It announces objectWillChange (on the message thread) each time the
// parameter's value changes; gestures are not followed. It is registered with its parameter for its whole life.
class BridgedAudioProcessorParameterWrapper : public virtual ui::ObservableAudioProcessorParameter
{
public:
    BridgedAudioProcessorParameterWrapper(std::shared_ptr<BridgedAudioProcessorParameter> parameter,
                                          std::shared_ptr<BridgedAudioProcessorParameterListener> listener);
    // Removes its listener from the parameter. Ends on the message thread, where its announcements run.
    ~BridgedAudioProcessorParameterWrapper() override;

    BridgedAudioProcessorParameterWrapper(const BridgedAudioProcessorParameterWrapper&) = delete;
    BridgedAudioProcessorParameterWrapper& operator=(const BridgedAudioProcessorParameterWrapper&) = delete;

    std::int64_t parameterIndex() const override { return internalAudioProcessorParameter->getParameterIndex(); }
    float defaultValue() const override { return internalAudioProcessorParameter->getDefaultValue(); }
    std::string currentValueAsText() const override { return internalAudioProcessorParameter->getCurrentValueAsText(); }
    std::string name() const override
    {
        return internalAudioProcessorParameter->getNameWithMaximumStringLength(maximumNameLength);
    }
    std::string label() const override { return internalAudioProcessorParameter->getLabel(); }
    void beginChangeGesture() override { internalAudioProcessorParameter->beginChangeGesture(); }
    void endChangeGesture() override { internalAudioProcessorParameter->endChangeGesture(); }
    void setValueNotifyingHost(float value) override { internalAudioProcessorParameter->setValueNotifyingHost(value); }
    void setValueToDefault() override
    {
        internalAudioProcessorParameter->setValueNotifyingHost(internalAudioProcessorParameter->getDefaultValue());
    }
    float normalizedValue() const override { return internalAudioProcessorParameter->getValue(); }
    std::int64_t numSteps() const override { return internalAudioProcessorParameter->getNumSteps(); }
    bool isDiscrete() const override { return internalAudioProcessorParameter->isDiscrete(); }
    bool isBoolean() const override { return internalAudioProcessorParameter->isBoolean(); }
    std::string getText(float normalisedValue) const override
    {
        return internalAudioProcessorParameter->getTextWithNormalisedValue(normalisedValue, maximumTextLength);
    }
    float getValueForText(const std::string& text) const override
    {
        return internalAudioProcessorParameter->getValueForText(text);
    }
    std::vector<std::string> allValueStrings() const override;

    static constexpr std::int64_t maximumNameLength = 50;
    static constexpr std::int64_t maximumTextLength = 100;

    const std::shared_ptr<BridgedAudioProcessorParameter> internalAudioProcessorParameter;
    const std::shared_ptr<BridgedAudioProcessorParameterListener> paramListener;

private:
    // Lets a change announced on the message thread find the adapter only while it lives.
    struct Anchor
    {
        BridgedAudioProcessorParameterWrapper* adapter;
    };
    std::shared_ptr<Anchor> anchor;
};

// A bridged float parameter; its ranged value goes through the float object that factoryFn makes per call.
class BridgedAudioParameterFloatWrapper : public BridgedAudioProcessorParameterWrapper,
                                          public virtual ui::ObservableAudioParameterFloat
{
public:
    using FactoryFn = std::function<std::shared_ptr<BridgedAudioParameterFloat>(
        const std::shared_ptr<BridgedAudioProcessorParameter>&)>;

    BridgedAudioParameterFloatWrapper(std::shared_ptr<BridgedAudioProcessorParameter> parameter, FactoryFn factoryFn,
                                      std::shared_ptr<BridgedAudioProcessorParameterListener> listener);
    // With the default factoryFn.
    BridgedAudioParameterFloatWrapper(std::shared_ptr<BridgedAudioProcessorParameter> parameter,
                                      std::shared_ptr<BridgedAudioProcessorParameterListener> listener);
    // Over another adapter's parameter, with a new listener and the default factoryFn.
    explicit BridgedAudioParameterFloatWrapper(const BridgedAudioProcessorParameterWrapper& other);

    float rangedValue() const override { return factoryFn(internalAudioProcessorParameter)->get(); }
    void setRangedValueNotifyingHost(float value) override { factoryFn(internalAudioProcessorParameter)->set(value); }

    // Sends makeBridgedAudioParameterFloat to the factory installed now (a precondition failure when none is).
    static FactoryFn defaultFactoryFn();

    const FactoryFn factoryFn;
};

// A bridged parameter group: one level of its tree.
class BridgedAudioProcessorParameterGroupWrapper
    : public ui::AudioProcessorParameterGroup<ui::ObservableAudioProcessorParameter,
                                              BridgedAudioProcessorParameterGroupWrapper>
{
public:
    using MakeListener = std::function<std::shared_ptr<BridgedAudioProcessorParameterListener>()>;

    explicit BridgedAudioProcessorParameterGroupWrapper(std::shared_ptr<BridgedAudioProcessorParameterGroup> group,
                                                        MakeListener makeListener = defaultMakeListener());

    // New adapters of the direct sub-groups, each with the default listener maker.
    std::vector<std::shared_ptr<BridgedAudioProcessorParameterGroupWrapper>> subGroups() const override
    {
        return bridgedSubGroupWrappers();
    }
    std::vector<std::shared_ptr<BridgedAudioProcessorParameterGroupWrapper>> bridgedSubGroupWrappers() const;
    // New adapters of the group's own parameters, each with a listener from makeListener.
    std::vector<std::shared_ptr<ui::ObservableAudioProcessorParameter>> parameters() const override;
    std::vector<std::shared_ptr<BridgedAudioProcessorParameterWrapper>> bridgedParameterWrappers() const;

    const std::shared_ptr<BridgedAudioProcessorParameterGroup> group;
    const MakeListener makeListener;
};

// A bridged processor for the kit's processor editors. It never announces a change itself.
template <typename Processor = BridgedAudioProcessor>
class BridgedAudioProcessorWrapper
    : public ui::AudioProcessor<ui::ObservableAudioProcessorParameter, BridgedAudioProcessorParameterGroupWrapper>,
      public ui::ObservableObject
{
public:
    using MakeListener = BridgedAudioProcessorParameterGroupWrapper::MakeListener;

    explicit BridgedAudioProcessorWrapper(std::shared_ptr<Processor> processor,
                                          MakeListener makeListener = defaultMakeListener())
        : processor(std::move(processor)), makeListener(std::move(makeListener))
    {
    }

    std::vector<std::shared_ptr<ui::ObservableAudioProcessorParameter>> processorParameters() const override
    {
        auto bridged = internalParameters();
        return {bridged.begin(), bridged.end()};
    }

    // A new group adapter with the default listener maker.
    std::shared_ptr<BridgedAudioProcessorParameterGroupWrapper> processorParameterTree() const override
    {
        return std::make_shared<BridgedAudioProcessorParameterGroupWrapper>(internalParameterTree());
    }

    const std::shared_ptr<Processor>& internalProcessor() const { return processor; }

    std::vector<std::shared_ptr<BridgedAudioProcessorParameterWrapper>> internalParameters() const
    {
        auto array = processor->getParameters();
        std::vector<std::shared_ptr<BridgedAudioProcessorParameterWrapper>> result;
        const auto count = array->size();
        for (std::int64_t i = 0; i < count; ++i)
            result.push_back(std::make_shared<BridgedAudioProcessorParameterWrapper>(array->at(i), makeListener()));
        return result;
    }

    std::shared_ptr<BridgedAudioProcessorParameterGroup> internalParameterTree() const
    {
        return processor->getParameterTree();
    }

private:
    std::shared_ptr<Processor> processor;
    MakeListener makeListener;
};

// Collections over the bridged arrays; the element count is asked for each time.
class BridgedAudioProcessorParameterArrayWrapper
{
public:
    using value_type = std::shared_ptr<BridgedAudioProcessorParameter>;
    explicit BridgedAudioProcessorParameterArrayWrapper(std::shared_ptr<BridgedAudioProcessorParameterArray> array)
        : internalArray(std::move(array))
    {
    }
    std::int64_t size() const { return internalArray->size(); }
    value_type elementAt(std::int64_t p) const { return internalArray->at(p); }
    value_type operator[](std::int64_t p) const { return elementAt(p); }
    detail::IndexIterator<BridgedAudioProcessorParameterArrayWrapper> begin() const { return {this, 0}; }
    detail::IndexIterator<BridgedAudioProcessorParameterArrayWrapper> end() const { return {this, size()}; }

    const std::shared_ptr<BridgedAudioProcessorParameterArray> internalArray;
};

class BridgedAudioProcessorParameterGroupArrayWrapper
{
public:
    using value_type = std::shared_ptr<BridgedAudioProcessorParameterGroup>;
    explicit BridgedAudioProcessorParameterGroupArrayWrapper(
        std::shared_ptr<BridgedAudioProcessorParameterGroupArray> array)
        : internalArray(std::move(array))
    {
    }
    std::int64_t size() const { return internalArray->size(); }
    value_type elementAt(std::int64_t p) const { return internalArray->at(p); }
    value_type operator[](std::int64_t p) const { return elementAt(p); }
    detail::IndexIterator<BridgedAudioProcessorParameterGroupArrayWrapper> begin() const { return {this, 0}; }
    detail::IndexIterator<BridgedAudioProcessorParameterGroupArrayWrapper> end() const { return {this, size()}; }

    const std::shared_ptr<BridgedAudioProcessorParameterGroupArray> internalArray;
};

class BridgedStringArrayWrapper
{
public:
    using value_type = std::string;
    explicit BridgedStringArrayWrapper(std::shared_ptr<BridgedStringArray> array) : internalArray(std::move(array)) {}
    std::int64_t size() const { return internalArray->size(); }
    value_type elementAt(std::int64_t p) const { return internalArray->at(p); }
    value_type operator[](std::int64_t p) const { return elementAt(p); }
    detail::IndexIterator<BridgedStringArrayWrapper> begin() const { return {this, 0}; }
    detail::IndexIterator<BridgedStringArrayWrapper> end() const { return {this, size()}; }

    const std::shared_ptr<BridgedStringArray> internalArray;
};

static_assert(std::ranges::random_access_range<const BridgedStringArrayWrapper>);

class BridgedUuidWrapper
{
public:
    explicit BridgedUuidWrapper(std::shared_ptr<BridgedUuid> uuid) : wrapped(std::move(uuid)) {}

    friend bool operator==(const BridgedUuidWrapper& a, const BridgedUuidWrapper& b)
    {
        return a.wrapped->equals(b.wrapped);
    }
    std::string description() const { return wrapped->toString(); }

    const std::shared_ptr<BridgedUuid> wrapped;
};

} // namespace kelvora::bridge
