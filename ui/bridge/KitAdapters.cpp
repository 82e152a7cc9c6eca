/*
 * Forwards the kit's requests to bridge objects and turns their answers into spans, strings and
 * vectors. Buffer views hold only a shared buffer and a channel number, and ask for the count and
 * address again on each access. Parameter adapters register a listener when built and remove it
 * when destroyed, and the listener's callback reaches the adapter through a weak anchor. Group
 * adapters build new child adapters on each call, so a caller must keep the result for as long as
 * it wants change announcements.
 */
#include "ui/bridge/KitAdapters.h"

#include <algorithm>
#include <cstdio>
#include <juce_events/juce_events.h>

namespace kelvora::bridge
{

namespace
{

bool hasChannel(BridgedAudioBuffer& buffer, std::int64_t channel)
{
    return channel >= 0 && channel < buffer.getNumChannels();
}

} // namespace

std::int64_t BridgedChannelAudioBufferWrapper::size() const
{
    // A view can be made for any index, so the channel is checked here, before the other methods
    // ask for an address. A negative sample count becomes 0, which keeps the later cast to size_t
    // valid.
    return hasChannel(*internalBuffer, channelNumber) ? std::max<std::int64_t>(internalBuffer->getNumSamples(), 0) : 0;
}

std::span<const float> BridgedChannelAudioBufferWrapper::samples() const
{
    const auto count = size();
    if (count == 0)
        return {};
    const float* first = internalBuffer->getReadPointerWithChannelNumber(channelNumber);
    if (first == nullptr)
        return {};
    return {first, static_cast<std::size_t>(count)};
}

std::span<float> BridgedChannelAudioBufferWrapper::mutableSamples()
{
    const auto count = size();
    if (count == 0)
        return {};
    // Reached only when there are samples to write, so an empty or missing channel never has its
    // write address requested.
    float* first = internalBuffer->getWritePointerWithChannelNumber(channelNumber);
    if (first == nullptr)
        return {};
    return {first, static_cast<std::size_t>(count)};
}

float BridgedChannelAudioBufferWrapper::operator[](std::int64_t p) const
{
    if (p < 0 || p >= size())
        return 0.0f;
    // Count and address are fetched again for each sample; a loop over many samples is cheaper
    // through samples().
    const float* first = internalBuffer->getReadPointerWithChannelNumber(channelNumber);
    return first != nullptr ? first[p] : 0.0f;
}

void BridgedChannelAudioBufferWrapper::set(std::int64_t p, float value)
{
    if (p < 0 || p >= size())
        return;
    if (float* first = internalBuffer->getWritePointerWithChannelNumber(channelNumber))
        first[p] = value;
}

BridgedAudioBufferWrapper BridgedAudioBufferWrapper::makeAndClear(std::int64_t numChannels, std::int64_t numSamples,
                                                                  const Maker& maker)
{
    BridgedAudioBufferWrapper adapter(maker(numChannels, numSamples));
    adapter.buffer->clear();
    return adapter;
}

std::string BridgedAudioBufferWrapper::singleChannelDescription(const BridgedChannelAudioBufferWrapper& channel)
{
    std::string text = "[";
    const auto samples = channel.samples();
    const auto shown = std::min<std::size_t>(samples.size(), 6);
    for (std::size_t i = 0; i < shown; ++i)
    {
        // The longest finite float needs 47 characters here: sign, 39 digits, point, 4 decimals,
        // comma and space. 64 bytes therefore hold it with its terminator.
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%.4f, ", static_cast<double>(samples[i]));
        text += formatted;
    }
    // The dots are added even when nothing was left out: samples 0.5 and 0.25 give "[0.5000,
    // 0.2500, ...]", and an empty channel gives "[...]".
    return text + "...]";
}

std::string BridgedAudioBufferWrapper::description() const
{
    std::string text =
        "numChannels: " + std::to_string(numChannels()) + ", numSamples: " + std::to_string(numSamples()) + "\n";
    const auto shown = std::min<std::int64_t>(numChannels(), 2);
    for (std::int64_t c = 0; c < shown; ++c)
        text += singleChannelDescription(elementAt(c)) + "\n";
    return text;
}

std::function<std::shared_ptr<BridgedAudioProcessorParameterListener>()> defaultMakeListener()
{
    // The capture is evaluated now, so a missing factory fails here rather than when the first
    // listener is made, and a later setShared does not affect this maker.
    return [factory = Factory::requireShared()] { return factory->makeBridgedAudioProcessorParameterListener(); };
}

BridgedAudioProcessorParameterWrapper::BridgedAudioProcessorParameterWrapper(
    std::shared_ptr<BridgedAudioProcessorParameter> parameter,
    std::shared_ptr<BridgedAudioProcessorParameterListener> listener)
    : internalAudioProcessorParameter(std::move(parameter)), paramListener(std::move(listener)),
      anchor(std::make_shared<Anchor>(Anchor{this}))
{
    // The callback is in place before addListener, so a change arriving right after registration
    // is not lost. It captures the anchor weakly; a strong capture would keep the anchor, and its
    // raw adapter pointer, reachable after the adapter's end.
    paramListener->setParameterValueChanged(
        [weakAnchor = std::weak_ptr<Anchor>(anchor)](std::int64_t, float)
        {
            // Locking holds the anchor, not the adapter, so this is sound only while the
            // destructor runs on the same thread as the callback.
            if (auto live = weakAnchor.lock())
                live->adapter->objectWillChange.send();
        });
    internalAudioProcessorParameter->addListener(paramListener);
}

BridgedAudioProcessorParameterWrapper::~BridgedAudioProcessorParameterWrapper()
{
    // Dropped before the listener is removed, so an announcement still waiting to run finds no
    // anchor and does nothing.
    anchor.reset();
    internalAudioProcessorParameter->removeListener(paramListener);
}

std::vector<std::string> BridgedAudioProcessorParameterWrapper::allValueStrings() const
{
    auto strings = internalAudioProcessorParameter->getAllValueStrings();
    std::vector<std::string> result;
    const auto count = strings->size();
    for (std::int64_t i = 0; i < count; ++i)
        result.push_back(strings->at(i));
    return result;
}

BridgedAudioParameterFloatWrapper::FactoryFn BridgedAudioParameterFloatWrapper::defaultFactoryFn()
{
    // The factory is captured once, but each call of the function makes another float object for
    // the given parameter.
    return [factory = Factory::requireShared()](const std::shared_ptr<BridgedAudioProcessorParameter>& parameter)
    { return factory->makeBridgedAudioParameterFloat(parameter); };
}

BridgedAudioParameterFloatWrapper::BridgedAudioParameterFloatWrapper(
    std::shared_ptr<BridgedAudioProcessorParameter> parameter, FactoryFn factoryFn,
    std::shared_ptr<BridgedAudioProcessorParameterListener> listener)
    : BridgedAudioProcessorParameterWrapper(std::move(parameter), std::move(listener)), factoryFn(std::move(factoryFn))
{
}

// The default function is obtained before the base is constructed, so with no factory installed
// this throws before any listener is registered.
BridgedAudioParameterFloatWrapper::BridgedAudioParameterFloatWrapper(
    std::shared_ptr<BridgedAudioProcessorParameter> parameter,
    std::shared_ptr<BridgedAudioProcessorParameterListener> listener)
    : BridgedAudioParameterFloatWrapper(std::move(parameter), defaultFactoryFn(), std::move(listener))
{
}

// Both adapters share one parameter but need separate listeners, because each constructor sets its
// own callback and each destructor removes its own listener.
BridgedAudioParameterFloatWrapper::BridgedAudioParameterFloatWrapper(const BridgedAudioProcessorParameterWrapper& other)
    : BridgedAudioParameterFloatWrapper(other.internalAudioProcessorParameter,
                                        Factory::requireShared()->makeBridgedAudioProcessorParameterListener())
{
}

BridgedAudioProcessorParameterGroupWrapper::BridgedAudioProcessorParameterGroupWrapper(
    std::shared_ptr<BridgedAudioProcessorParameterGroup> group, MakeListener makeListener)
    : group(std::move(group)), makeListener(std::move(makeListener))
{
}

std::vector<std::shared_ptr<BridgedAudioProcessorParameterGroupWrapper>>
BridgedAudioProcessorParameterGroupWrapper::bridgedSubGroupWrappers() const
{
    auto array = group->getSubgroupsWithRecursive(false);
    std::vector<std::shared_ptr<BridgedAudioProcessorParameterGroupWrapper>> result;
    const auto count = array->size();
    // The omitted argument calls defaultMakeListener() for each child, so a custom makeListener is
    // not handed down, and a factory must be installed as soon as there is one sub-group.
    for (std::int64_t i = 0; i < count; ++i)
        result.push_back(std::make_shared<BridgedAudioProcessorParameterGroupWrapper>(array->at(i)));
    return result;
}

std::vector<std::shared_ptr<BridgedAudioProcessorParameterWrapper>>
BridgedAudioProcessorParameterGroupWrapper::bridgedParameterWrappers() const
{
    auto array = group->getParametersWithRecursive(false);
    std::vector<std::shared_ptr<BridgedAudioProcessorParameterWrapper>> result;
    const auto count = array->size();
    // makeListener must return a different listener each time, since the adapter's constructor
    // sets that listener's callback to announce for itself.
    for (std::int64_t i = 0; i < count; ++i)
        result.push_back(std::make_shared<BridgedAudioProcessorParameterWrapper>(array->at(i), makeListener()));
    return result;
}

std::vector<std::shared_ptr<ui::ObservableAudioProcessorParameter>>
BridgedAudioProcessorParameterGroupWrapper::parameters() const
{
    auto bridged = bridgedParameterWrappers();
    // The iterators select the range constructor, which converts each pointer to the kit's base
    // type while sharing ownership of the same adapter.
    return {bridged.begin(), bridged.end()};
}

} // namespace kelvora::bridge
