/*
 * Puts JUCE buffers, parameters, parameter groups, processors and broadcasters behind the bridge's
 * interfaces, checking 64-bit sizes and indexes before they shrink to JUCE's int. A processor
 * wrapper passes its guard to the parameter list and group tree it returns, and those hand it on
 * to the wrappers they make, so the end of the processor silences the whole family. Parameter
 * calls fetch the core object through getInternalPtr() and answer with a default when that gives
 * null. Listeners are recorded per wrapper, and the wrapper's destructor detaches what it
 * recorded.
 */
#include "ui/bridge/AudioObjectWrappers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvora::bridge
{

namespace
{

// A text length as JUCE's int, cut to its range (JUCE reads 0 and below as "no limit" where it has one).
int toJuceLength(std::int64_t length)
{
    // A plain cast would wrap: 3000000000 would become -1294967296, which JUCE could take as no
    // limit. The clamp gives 2147483647 instead.
    return static_cast<int>(
        std::clamp<std::int64_t>(length, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The part of [start, start + count) inside a channel of size samples; empty when none of it is.
juce::Range<int> sampleRange(std::int64_t start, std::int64_t count, int size)
{
    if (count <= 0 || start >= size)
        return {};
    // A range that starts before the channel loses the samples before 0. With start -10, count 30
    // and size 512, first is 0 and end is 20, so 20 samples remain, not 30.
    const auto first = std::max<std::int64_t>(start, 0);
    // start + count without overflow: a negative start cannot overflow it, a positive one is checked.
    const bool pastAnyEnd = start > 0 && count > std::numeric_limits<std::int64_t>::max() - start;
    const auto end = pastAnyEnd ? std::int64_t{size} : std::min<std::int64_t>(size, start + count);
    if (end <= first)
        return {};
    return {static_cast<int>(first), static_cast<int>(end)};
}

bool isChannel(const juce::AudioBuffer<float>& buffer, std::int64_t channel)
{
    // Compared at 64 bits, before callers cast: 4294967296 would otherwise turn into channel 0.
    return channel >= 0 && channel < buffer.getNumChannels();
}

} // namespace

const float* JuceAudioSampleBufferWrapper::getReadPointerWithChannelNumber(std::int64_t channelNumber)
{
    if (!isChannel(*_internal, channelNumber))
        return nullptr;
    return _internal->getReadPointer(static_cast<int>(channelNumber));
}

// Fetch this pointer again after clear(). JUCE marks the buffer clear there and drops the mark on
// a call like this one, so samples written through an older pointer would still be measured as
// silence.
float* JuceAudioSampleBufferWrapper::getWritePointerWithChannelNumber(std::int64_t channelNumber)
{
    if (!isChannel(*_internal, channelNumber))
        return nullptr;
    return _internal->getWritePointer(static_cast<int>(channelNumber));
}

float JuceAudioSampleBufferWrapper::getMagnitudeWithChannel(std::int64_t channel, std::int64_t startSample,
                                                            std::int64_t numSamples)
{
    // The range is cut before the call because JUCE checks it only with debug assertions and would
    // read past the channel in a release build.
    const auto range = sampleRange(startSample, numSamples, _internal->getNumSamples());
    if (!isChannel(*_internal, channel) || range.isEmpty())
        return 0.0f;
    return _internal->getMagnitude(static_cast<int>(channel), range.getStart(), range.getLength());
}

float JuceAudioSampleBufferWrapper::getMagnitudeWithStartSample(std::int64_t startSample, std::int64_t numSamples)
{
    float peak = 0.0f;
    for (int channel = 0; channel < _internal->getNumChannels(); ++channel)
        peak = std::max(peak, getMagnitudeWithChannel(channel, startSample, numSamples));
    return peak;
}

float JuceAudioSampleBufferWrapper::getRMSLevelWithChannel(std::int64_t channel, std::int64_t startSample,
                                                           std::int64_t numSamples)
{
    // The mean is taken over the samples left after the cut, not over numSamples: 100 samples from
    // 500 in a 512-sample buffer are averaged over 12.
    const auto range = sampleRange(startSample, numSamples, _internal->getNumSamples());
    if (!isChannel(*_internal, channel) || range.isEmpty())
        return 0.0f;
    return _internal->getRMSLevel(static_cast<int>(channel), range.getStart(), range.getLength());
}

bool approximatelyEqual(float a, float b)
{
    // Subtracting equal infinities gives NaN, which would fail the test below, so these are
    // compared directly: infinity equals itself and NaN equals nothing.
    if (!std::isfinite(a) || !std::isfinite(b))
        return a == b;
    const float difference = std::abs(a - b);
    // The tolerance grows with the values: around 1000 it is about 0.00012, around 1 about
    // 0.00000012. Next to zero the scaled part shrinks to nothing and the fixed first test takes
    // over, so 0 and 1e-39 count as equal.
    return difference <= std::numeric_limits<float>::min() ||
           difference <= std::numeric_limits<float>::epsilon() * std::max(std::abs(a), std::abs(b));
}

// guard is set on both paths because isAvailable() uses it without a null check; only ownerGuard
// may be null.
JuceAudioProcessorParameterWrapper::JuceAudioProcessorParameterWrapper(juce::AudioProcessorParameter* parameter,
                                                                       std::shared_ptr<AvailabilityGuard> ownerGuard)
    : _internal(parameter),
      guard(parameter != nullptr ? AvailabilityGuard::watching(destructionBroadcasterOf(parameter))
                                 : AvailabilityGuard::unavailable()),
      ownerGuard(std::move(ownerGuard))
{
}

JuceAudioProcessorParameterWrapper::~JuceAudioProcessorParameterWrapper()
{
    auto listeners = registrations.takeAll();
    if (auto* parameter = getInternalPtr())
        for (const auto& listener : listeners)
            parameter->removeListener(listener->getInternalPtr());
}

bool JuceAudioProcessorParameterWrapper::isAvailable() const
{
    // A missing ownerGuard means that no owner is watched, not that the owner is gone. When given,
    // both guards must agree.
    return _internal != nullptr && guard->isAvailable() && (ownerGuard == nullptr || ownerGuard->isAvailable());
}

float JuceAudioProcessorParameterWrapper::getValue()
{
    auto* parameter = getInternalPtr();
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

void JuceAudioProcessorParameterWrapper::setValueNotifyingHost(float value)
{
    if (auto* parameter = getInternalPtr(); parameter != nullptr && !std::isnan(value))
        parameter->setValueNotifyingHost(value);
}

void JuceAudioProcessorParameterWrapper::beginChangeGesture()
{
    if (auto* parameter = getInternalPtr())
        parameter->beginChangeGesture();
}

void JuceAudioProcessorParameterWrapper::endChangeGesture()
{
    if (auto* parameter = getInternalPtr())
        parameter->endChangeGesture();
}

float JuceAudioProcessorParameterWrapper::getDefaultValue()
{
    auto* parameter = getInternalPtr();
    return parameter != nullptr ? parameter->getDefaultValue() : 0.0f;
}

std::string JuceAudioProcessorParameterWrapper::getNameWithMaximumStringLength(std::int64_t maximumStringLength)
{
    auto* parameter = getInternalPtr();
    // A limit of 0 or less means no text here. Passed on, it could reach JUCE as no limit and
    // bring back the full name.
    if (parameter == nullptr || maximumStringLength <= 0)
        return {};
    return fromJuce(parameter->getName(toJuceLength(maximumStringLength)));
}

std::string JuceAudioProcessorParameterWrapper::getLabel()
{
    auto* parameter = getInternalPtr();
    return parameter != nullptr ? fromJuce(parameter->getLabel()) : std::string();
}

std::int64_t JuceAudioProcessorParameterWrapper::getNumSteps()
{
    auto* parameter = getInternalPtr();
    return parameter != nullptr ? parameter->getNumSteps() : 0;
}

bool JuceAudioProcessorParameterWrapper::isDiscrete()
{
    auto* parameter = getInternalPtr();
    return parameter != nullptr && parameter->isDiscrete();
}

bool JuceAudioProcessorParameterWrapper::isBoolean()
{
    auto* parameter = getInternalPtr();
    return parameter != nullptr && parameter->isBoolean();
}

std::string JuceAudioProcessorParameterWrapper::getTextWithNormalisedValue(float normalisedValue, std::int64_t length)
{
    auto* parameter = getInternalPtr();
    return parameter != nullptr ? fromJuce(parameter->getText(normalisedValue, toJuceLength(length))) : std::string();
}

float JuceAudioProcessorParameterWrapper::getValueForText(const std::string& text)
{
    auto* parameter = getInternalPtr();
    return parameter != nullptr ? parameter->getValueForText(toJuce(text)) : 0.0f;
}

std::int64_t JuceAudioProcessorParameterWrapper::getParameterIndex()
{
    auto* parameter = getInternalPtr();
    // The fallback 0 is also the index of a processor's first parameter; JUCE itself uses -1 for a
    // parameter that has no processor.
    return parameter != nullptr ? parameter->getParameterIndex() : 0;
}

void JuceAudioProcessorParameterWrapper::addListener(
    const std::shared_ptr<BridgedAudioProcessorParameterListener>& listener)
{
    auto native = cast<AudioProcessorParameterBridgingListenerWrapper>(listener);
    auto* parameter = getInternalPtr();
    if (native == nullptr || parameter == nullptr)
        return;
    // insert() comes first for two reasons: it refuses a listener already recorded, so the
    // parameter gets it once, and it holds the listener before the parameter has a raw pointer to
    // it.
    if (registrations.insert(native))
        parameter->addListener(native->getInternalPtr());
}

void JuceAudioProcessorParameterWrapper::removeListener(
    const std::shared_ptr<BridgedAudioProcessorParameterListener>& listener)
{
    auto native = cast<AudioProcessorParameterBridgingListenerWrapper>(listener);
    auto* parameter = getInternalPtr();
    if (native == nullptr || parameter == nullptr)
        return;
    // Only a listener added through this very wrapper is found. It is detached before its record
    // goes, so the record covers the whole time in which the parameter can call it.
    if (registrations.isRegistered(native))
    {
        parameter->removeListener(native->getInternalPtr());
        registrations.erase(native);
    }
}

std::string JuceAudioProcessorParameterWrapper::getCurrentValueAsText()
{
    auto* parameter = getInternalPtr();
    return parameter != nullptr ? fromJuce(parameter->getCurrentValueAsText()) : std::string();
}

std::shared_ptr<BridgedStringArray> JuceAudioProcessorParameterWrapper::getAllValueStrings()
{
    auto* parameter = getInternalPtr();
    const auto strings = parameter != nullptr ? parameter->getAllValueStrings() : juce::StringArray();
    return std::make_shared<JuceStringArrayWrapper>(&strings);
}

float JuceAudioParameterFloatWrapper::get()
{
    // getInternalPtr() serves only as the check for life; floatParameter is the same object under
    // the type that has get().
    return getInternalPtr() != nullptr ? floatParameter->get() : 0.0f;
}

void JuceAudioParameterFloatWrapper::set(float value)
{
    // A control that writes back the value it has just read stops here and sends nothing to the
    // host.
    if (getInternalPtr() == nullptr || std::isnan(value) || approximatelyEqual(value, floatParameter->get()))
        return;
    // Converts from the parameter's own units to the normalised value: in a linear range from 0 to
    // 200, 50 becomes 0.25.
    floatParameter->setValueNotifyingHost(floatParameter->convertTo0to1(value));
}

std::shared_ptr<BridgedAudioProcessorParameter> JuceAudioProcessorParameterArrayWrapper::at(std::int64_t index)
{
    const bool ownerLives = ownerGuard == nullptr || ownerGuard->isAvailable();
    // The owner is checked before the array is read, since its raw pointers dangle once the
    // processor is gone. The 64-bit comparison makes the cast below exact.
    if (!ownerLives || index < 0 || index >= _internal->size())
        return std::make_shared<JuceAudioProcessorParameterWrapper>(nullptr);
    // Each call makes a new wrapper with its own registrations. A listener added through the
    // result stays attached only while that wrapper lives and can be removed only through it, so
    // keep the wrapper, not the index.
    return std::make_shared<JuceAudioProcessorParameterWrapper>((*_internal)[static_cast<int>(index)], ownerGuard);
}

std::int64_t JuceAudioProcessorParameterArrayWrapper::size()
{
    return ownerGuard == nullptr || ownerGuard->isAvailable() ? _internal->size() : 0;
}

std::shared_ptr<BridgedAudioProcessorParameterGroup>
JuceAudioProcessorParameterGroupArrayWrapper::at(std::int64_t index)
{
    const bool ownerLives = ownerGuard == nullptr || ownerGuard->isAvailable();
    if (!ownerLives || index < 0 || index >= _internal->size())
        return std::make_shared<JuceAudioProcessorParameterGroupWrapper>(nullptr, AvailabilityGuard::unavailable());
    return std::make_shared<JuceAudioProcessorParameterGroupWrapper>((*_internal)[static_cast<int>(index)], ownerGuard);
}

std::int64_t JuceAudioProcessorParameterGroupArrayWrapper::size()
{
    return ownerGuard == nullptr || ownerGuard->isAvailable() ? _internal->size() : 0;
}

// A group is followed through its owner's guard alone. Without one, the creator must keep the
// group alive longer than the wrapper.
const juce::AudioProcessorParameterGroup* JuceAudioProcessorParameterGroupWrapper::live() const
{
    return ownerGuard == nullptr || ownerGuard->isAvailable() ? _internal : nullptr;
}

std::string JuceAudioProcessorParameterGroupWrapper::getID()
{
    const auto* group = live();
    return group != nullptr ? fromJuce(group->getID()) : std::string();
}

std::string JuceAudioProcessorParameterGroupWrapper::getName()
{
    const auto* group = live();
    return group != nullptr ? fromJuce(group->getName()) : std::string();
}

std::string JuceAudioProcessorParameterGroupWrapper::getSeparator()
{
    const auto* group = live();
    return group != nullptr ? fromJuce(group->getSeparator()) : std::string();
}

std::shared_ptr<BridgedAudioProcessorParameterGroup> JuceAudioProcessorParameterGroupWrapper::getParent()
{
    const auto* group = live();
    // The result is never null: above the top-level group it is a wrapper of nothing. A loop up
    // the tree must therefore test getInternalPtr() to find its end.
    return std::make_shared<JuceAudioProcessorParameterGroupWrapper>(group != nullptr ? group->getParent() : nullptr,
                                                                     ownerGuard);
}

std::shared_ptr<BridgedAudioProcessorParameterGroupArray>
JuceAudioProcessorParameterGroupWrapper::getSubgroupsWithRecursive(bool recursive)
{
    const auto* group = live();
    const auto groups =
        group != nullptr ? group->getSubgroups(recursive) : juce::Array<const juce::AudioProcessorParameterGroup*>();
    // The address of a local is enough: the array wrapper copies the list in its constructor. The
    // groups in it are not copied, hence the guard.
    return std::make_shared<JuceAudioProcessorParameterGroupArrayWrapper>(&groups, ownerGuard);
}

std::shared_ptr<BridgedAudioProcessorParameterArray>
JuceAudioProcessorParameterGroupWrapper::getParametersWithRecursive(bool recursive)
{
    const auto* group = live();
    const auto parameters =
        group != nullptr ? group->getParameters(recursive) : juce::Array<juce::AudioProcessorParameter*>();
    return std::make_shared<JuceAudioProcessorParameterArrayWrapper>(&parameters, ownerGuard);
}

std::shared_ptr<BridgedAudioProcessorParameterGroupArray>
JuceAudioProcessorParameterGroupWrapper::getGroupsForParameter(
    const std::shared_ptr<BridgedAudioProcessorParameter>& parameter)
{
    const auto* group = live();
    auto native = cast<JuceAudioProcessorParameterWrapper>(parameter);
    // A parameter that is gone becomes null here and gives an empty list, so JUCE is not asked
    // about a dangling pointer.
    auto* core = native != nullptr ? native->getInternalPtr() : nullptr;
    const auto groups = group != nullptr && core != nullptr ? group->getGroupsForParameter(core)
                                                            : juce::Array<const juce::AudioProcessorParameterGroup*>();
    return std::make_shared<JuceAudioProcessorParameterGroupArrayWrapper>(&groups, ownerGuard);
}

JuceAudioProcessorWrapper::JuceAudioProcessorWrapper(juce::AudioProcessor* processor)
    : _internal(processor),
      guard(processor != nullptr ? AvailabilityGuard::watching(destructionBroadcasterOf(processor))
                                 : AvailabilityGuard::unavailable())
{
}

std::shared_ptr<BridgedAudioProcessorParameterArray> JuceAudioProcessorWrapper::getParameters()
{
    auto* processor = getInternalPtr();
    const auto parameters =
        processor != nullptr ? processor->getParameters() : juce::Array<juce::AudioProcessorParameter*>();
    return std::make_shared<JuceAudioProcessorParameterArrayWrapper>(&parameters, guard);
}

std::shared_ptr<BridgedAudioProcessorParameterGroup> JuceAudioProcessorWrapper::getParameterTree()
{
    auto* processor = getInternalPtr();
    // Points at the processor's own tree rather than a copy, so the guard must stop later calls
    // once the processor is gone.
    return std::make_shared<JuceAudioProcessorParameterGroupWrapper>(
        processor != nullptr ? &processor->getParameterTree() : nullptr, guard);
}

double JuceAudioProcessorWrapper::getSampleRate()
{
    auto* processor = getInternalPtr();
    return processor != nullptr ? processor->getSampleRate() : 0.0;
}

std::int64_t JuceAudioProcessorWrapper::getBlockSize()
{
    auto* processor = getInternalPtr();
    return processor != nullptr ? processor->getBlockSize() : 0;
}

namespace
{

// A broadcaster that tells of its own end is watched; one that does not follows the object it belongs to, when
// that is known, else its owner promises that it outlives the wrapper.
std::shared_ptr<AvailabilityGuard> guardFor(juce::ChangeBroadcaster* broadcaster,
                                            std::shared_ptr<AvailabilityGuard> ownerGuard)
{
    if (broadcaster == nullptr)
        return AvailabilityGuard::unavailable();
    // The broadcaster's own notice wins over ownerGuard, because the broadcaster may end before
    // the object it belongs to.
    if (auto* own = destructionBroadcasterOf(broadcaster); own != nullptr || ownerGuard == nullptr)
        return AvailabilityGuard::watching(own);
    return ownerGuard;
}

} // namespace

JuceChangeBroadcasterWrapper::JuceChangeBroadcasterWrapper(juce::ChangeBroadcaster* broadcaster,
                                                           std::shared_ptr<AvailabilityGuard> ownerGuard)
    : _internal(broadcaster), guard(guardFor(broadcaster, std::move(ownerGuard)))
{
}

JuceChangeBroadcasterWrapper::~JuceChangeBroadcasterWrapper()
{
    for (auto& listener : registrations.takeAll())
    {
        listener->forgetGuard(_internal);
        // The posted work may run after this wrapper is destroyed, so it does not capture this. It
        // holds the listener itself and asks target again when it runs, by when the broadcaster
        // may be gone.
        runOnMessageThread(
            [target = GuardedPointer(_internal, guard), listener]
            {
                if (auto* broadcaster = target.get())
                    broadcaster->removeChangeListener(listener->getInternalPtr());
            });
    }
}

void JuceChangeBroadcasterWrapper::addChangeListener(const std::shared_ptr<BridgedChangeListener>& listener)
{
    auto native = cast<BridgingChangeListenerWrapper>(listener);
    // insert() stands last because it changes the list: a listener turned away by the earlier
    // tests leaves no record.
    if (native == nullptr || !guard->isAvailable() || !registrations.insert(native))
        return;
    native->noteGuard(_internal, guard);
    if (isMessageThreadOrNone())
    {
        _internal->addChangeListener(native->getInternalPtr());
        return;
    }
    // Posted: by the time it runs the wrapper may be gone, or the listener removed again.
    juce::MessageManager::callAsync(
        [weakSelf = weak_from_this(), native]
        {
            // weak_from_this() needs the wrapper to be held by a shared_ptr. Otherwise the lock
            // gives null and a posted listener is never attached.
            auto self = weakSelf.lock();
            // An add and a remove made on another thread before this runs cancel out: the erased
            // record makes this step do nothing.
            if (self != nullptr && self->guard->isAvailable() && self->registrations.isRegistered(native))
                self->_internal->addChangeListener(native->getInternalPtr());
        });
}

void JuceChangeBroadcasterWrapper::removeChangeListener(const std::shared_ptr<BridgedChangeListener>& listener)
{
    auto native = cast<BridgingChangeListenerWrapper>(listener);
    // The record goes first, unlike for parameters, so that an add still waiting for the message
    // thread finds it gone. The captured native keeps the listener alive until it is detached.
    if (native == nullptr || !registrations.erase(native))
        return;
    native->forgetGuard(_internal);
    runOnMessageThread(
        [target = GuardedPointer(_internal, guard), native]
        {
            if (auto* broadcaster = target.get())
                broadcaster->removeChangeListener(native->getInternalPtr());
        });
}

JuceDestructionBroadcasterWrapper::JuceDestructionBroadcasterWrapper(DestructionBroadcaster* broadcaster)
    : _internal(broadcaster),
      guard(broadcaster != nullptr ? AvailabilityGuard::watching(broadcaster) : AvailabilityGuard::unavailable())
{
}

JuceDestructionBroadcasterWrapper::~JuceDestructionBroadcasterWrapper()
{
    for (auto& listener : registrations.takeAll())
        runOnMessageThread(
            [target = GuardedPointer(_internal, guard), listener]
            {
                if (auto* broadcaster = target.get())
                    broadcaster->removeDestructionListener(listener->getInternalPtr());
            });
}

void JuceDestructionBroadcasterWrapper::addDestructionListener(
    const std::shared_ptr<BridgedDestructionListener>& listener)
{
    auto native = cast<BridgingDestructionListenerWrapper>(listener);
    if (native == nullptr || !guard->isAvailable() || !registrations.insert(native))
        return;
    _internal->addDestructionListener(native->getInternalPtr());
}

void JuceDestructionBroadcasterWrapper::removeDestructionListener(
    const std::shared_ptr<BridgedDestructionListener>& listener)
{
    auto native = cast<BridgingDestructionListenerWrapper>(listener);
    // Once the broadcaster is gone nothing is detached, and the record stays until the destructor
    // releases it.
    if (native == nullptr || !guard->isAvailable() || !registrations.isRegistered(native))
        return;
    registrations.erase(native);
    runOnMessageThread(
        [target = GuardedPointer(_internal, guard), native]
        {
            if (auto* broadcaster = target.get())
                broadcaster->removeDestructionListener(native->getInternalPtr());
        });
}

} // namespace kelvora::bridge
