#pragma once

#include "ui/bridge/BridgedProtocols.h"
#include "ui/bridge/BridgingListeners.h"
#include "ui/bridge/ValueWrappers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <memory>
#include <mutex>
#include <vector>

// Wrappers over the core's audio objects. The owning ones hold a copy; the others point at a core object that
// they do not own and, where the object tells of its destruction, follow its life through an AvailabilityGuard:
// once it is gone they answer 0, false, empty texts or objects that wrap nothing, and call nothing.
namespace kelvora::bridge
{

namespace detail
{

// Listener wrappers registered through one wrapper, held so that none is freed while its broadcaster can still
// call it. Locked: registering and removing may happen on different threads.
template <typename ListenerWrapper> class Registrations
{
public:
    bool insert(const std::shared_ptr<ListenerWrapper>& listener)
    {
        std::lock_guard lock(mutex);
        if (contains(listener))
            return false;
        items.push_back(listener);
        return true;
    }

    bool erase(const std::shared_ptr<ListenerWrapper>& listener)
    {
        std::lock_guard lock(mutex);
        for (auto it = items.begin(); it != items.end(); ++it)
            if (*it == listener)
            {
                items.erase(it);
                return true;
            }
        return false;
    }

    bool isRegistered(const std::shared_ptr<ListenerWrapper>& listener) const
    {
        std::lock_guard lock(mutex);
        return contains(listener);
    }

    std::vector<std::shared_ptr<ListenerWrapper>> takeAll()
    {
        std::lock_guard lock(mutex);
        return std::exchange(items, {});
    }

private:
    bool contains(const std::shared_ptr<ListenerWrapper>& listener) const
    {
        for (const auto& item : items)
            if (item == listener)
                return true;
        return false;
    }

    mutable std::mutex mutex; // guards items
    std::vector<std::shared_ptr<ListenerWrapper>> items;
};

} // namespace detail

class JuceAudioSampleBufferWrapper final : public BridgedAudioBuffer
{
public:
    // A copy of the buffer (a cleared buffer when the source is marked clear).
    explicit JuceAudioSampleBufferWrapper(const juce::AudioBuffer<float>* buffer)
        : _internal(std::make_unique<juce::AudioBuffer<float>>(*buffer))
    {
    }
    // Adopts a buffer made for this wrapper.
    explicit JuceAudioSampleBufferWrapper(std::unique_ptr<juce::AudioBuffer<float>> buffer)
        : _internal(std::move(buffer))
    {
    }

    // None for a channel outside the buffer.
    const float* getReadPointerWithChannelNumber(std::int64_t channelNumber) override;
    // Marks the buffer as not clear. None for a channel outside the buffer.
    float* getWritePointerWithChannelNumber(std::int64_t channelNumber) override;
    void clear() override { _internal->clear(); }
    std::int64_t getNumChannels() override { return _internal->getNumChannels(); }
    std::int64_t getNumSamples() override { return _internal->getNumSamples(); }
    // Ranges are cut to the buffer; a channel outside it measures 0.
    float getMagnitudeWithChannel(std::int64_t channel, std::int64_t startSample, std::int64_t numSamples) override;
    float getMagnitudeWithStartSample(std::int64_t startSample, std::int64_t numSamples) override;
    float getRMSLevelWithChannel(std::int64_t channel, std::int64_t startSample, std::int64_t numSamples) override;

    juce::AudioBuffer<float>* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<juce::AudioBuffer<float>> _internal;
};

class JuceUndoManagerWrapper final : public BridgedUndoManager
{
public:
    explicit JuceUndoManagerWrapper(juce::UndoManager* undoManager) : _internal(undoManager) {}
    juce::UndoManager* getInternalPtr() const { return _internal; }

private:
    juce::UndoManager* _internal; // not owned
};

class JuceAudioProcessorParameterWrapper : public virtual BridgedAudioProcessorParameter
{
public:
    // Follows the parameter's life when it has a destruction broadcaster. ownerGuard follows whatever owns the
    // parameter (its processor) when the wrapper comes from the owner's lists; none means no owner is watched.
    explicit JuceAudioProcessorParameterWrapper(juce::AudioProcessorParameter* parameter,
                                                std::shared_ptr<AvailabilityGuard> ownerGuard = nullptr);
    // Removes its listeners from the parameter while it lives.
    ~JuceAudioProcessorParameterWrapper() override;

    float getValue() override;
    // A value that is not a number is ignored: it would reach the host and the worker host as it is.
    void setValueNotifyingHost(float value) override;
    void beginChangeGesture() override;
    void endChangeGesture() override;
    float getDefaultValue() override;
    std::string getNameWithMaximumStringLength(std::int64_t maximumStringLength) override;
    std::string getLabel() override;
    std::int64_t getNumSteps() override;
    bool isDiscrete() override;
    bool isBoolean() override;
    std::string getTextWithNormalisedValue(float normalisedValue, std::int64_t length) override;
    float getValueForText(const std::string& text) override;
    std::int64_t getParameterIndex() override;
    void addListener(const std::shared_ptr<BridgedAudioProcessorParameterListener>& listener) override;
    // On the calling thread: the parameter's own lock guards its list.
    void removeListener(const std::shared_ptr<BridgedAudioProcessorParameterListener>& listener) override;
    std::string getCurrentValueAsText() override;
    std::shared_ptr<BridgedStringArray> getAllValueStrings() override;

    // The parameter while it lives, else none.
    juce::AudioProcessorParameter* getInternalPtr() const { return isAvailable() ? _internal : nullptr; }
    bool isAvailable() const;
    const std::shared_ptr<AvailabilityGuard>& getOwnerGuard() const { return ownerGuard; }

protected:
    juce::AudioProcessorParameter* const _internal; // not owned; none when the wrapper wraps nothing

private:
    std::shared_ptr<AvailabilityGuard> guard;      // the parameter's own life
    std::shared_ptr<AvailabilityGuard> ownerGuard; // its processor's, when known
    detail::Registrations<AudioProcessorParameterBridgingListenerWrapper> registrations;
};

class JuceAudioParameterFloatWrapper final : public JuceAudioProcessorParameterWrapper,
                                             public BridgedAudioParameterFloat
{
public:
    explicit JuceAudioParameterFloatWrapper(juce::AudioParameterFloat* parameter,
                                            std::shared_ptr<AvailabilityGuard> ownerGuard = nullptr)
        : JuceAudioProcessorParameterWrapper(parameter, std::move(ownerGuard)), floatParameter(parameter)
    {
    }

    float get() override;
    // Nothing happens when the value is approximately the current one.
    void set(float value) override;

private:
    juce::AudioParameterFloat* const floatParameter; // the same object as _internal
};

// JUCE's approximate equality as newer JUCE versions define it: exact when either value is not finite, else a
// difference of at most the smallest normal float or of the float epsilon times the larger magnitude.
bool approximatelyEqual(float a, float b);

class JuceAudioProcessorParameterArrayWrapper final : public BridgedAudioProcessorParameterArray
{
public:
    JuceAudioProcessorParameterArrayWrapper(const juce::Array<juce::AudioProcessorParameter*>* array,
                                            std::shared_ptr<AvailabilityGuard> ownerGuard = nullptr)
        : _internal(std::make_unique<juce::Array<juce::AudioProcessorParameter*>>(*array)),
          ownerGuard(std::move(ownerGuard))
    {
    }

    // A wrapper of no parameter for an index out of range or once the owner is gone.
    std::shared_ptr<BridgedAudioProcessorParameter> at(std::int64_t index) override;
    // 0 once the owner is gone.
    std::int64_t size() override;

    juce::Array<juce::AudioProcessorParameter*>* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<juce::Array<juce::AudioProcessorParameter*>> _internal; // the parameters are not owned
    std::shared_ptr<AvailabilityGuard> ownerGuard;
};

class JuceAudioProcessorParameterGroupArrayWrapper final : public BridgedAudioProcessorParameterGroupArray
{
public:
    JuceAudioProcessorParameterGroupArrayWrapper(const juce::Array<const juce::AudioProcessorParameterGroup*>* array,
                                                 std::shared_ptr<AvailabilityGuard> ownerGuard = nullptr)
        : _internal(std::make_unique<juce::Array<const juce::AudioProcessorParameterGroup*>>(*array)),
          ownerGuard(std::move(ownerGuard))
    {
    }

    // A wrapper of no group for an index out of range or once the owner is gone.
    std::shared_ptr<BridgedAudioProcessorParameterGroup> at(std::int64_t index) override;
    // 0 once the owner is gone.
    std::int64_t size() override;

    juce::Array<const juce::AudioProcessorParameterGroup*>* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<juce::Array<const juce::AudioProcessorParameterGroup*>> _internal; // groups not owned
    std::shared_ptr<AvailabilityGuard> ownerGuard;
};

class JuceAudioProcessorParameterGroupWrapper final : public BridgedAudioProcessorParameterGroup
{
public:
    // group may be none (the parent of a top-level group): the wrapper then wraps nothing.
    explicit JuceAudioProcessorParameterGroupWrapper(const juce::AudioProcessorParameterGroup* group,
                                                     std::shared_ptr<AvailabilityGuard> ownerGuard = nullptr)
        : _internal(group), ownerGuard(std::move(ownerGuard))
    {
    }

    std::string getID() override;
    std::string getName() override;
    std::string getSeparator() override;
    std::shared_ptr<BridgedAudioProcessorParameterGroup> getParent() override;
    std::shared_ptr<BridgedAudioProcessorParameterGroupArray> getSubgroupsWithRecursive(bool recursive) override;
    std::shared_ptr<BridgedAudioProcessorParameterArray> getParametersWithRecursive(bool recursive) override;
    std::shared_ptr<BridgedAudioProcessorParameterGroupArray>
    getGroupsForParameter(const std::shared_ptr<BridgedAudioProcessorParameter>& parameter) override;

    const juce::AudioProcessorParameterGroup* getInternalPtr() const { return live(); }

private:
    const juce::AudioProcessorParameterGroup* live() const;

    const juce::AudioProcessorParameterGroup* const _internal; // not owned
    std::shared_ptr<AvailabilityGuard> ownerGuard;
};

class JuceAudioProcessorWrapper final : public BridgedAudioProcessor
{
public:
    // Follows the processor's life when it has a destruction broadcaster; its parameter tree and lists follow
    // it too.
    explicit JuceAudioProcessorWrapper(juce::AudioProcessor* processor);

    std::shared_ptr<BridgedAudioProcessorParameterArray> getParameters() override;
    std::shared_ptr<BridgedAudioProcessorParameterGroup> getParameterTree() override;
    double getSampleRate() override;
    std::int64_t getBlockSize() override;

    juce::AudioProcessor* getInternalPtr() const { return guard->isAvailable() ? _internal : nullptr; }

private:
    juce::AudioProcessor* const _internal; // not owned
    std::shared_ptr<AvailabilityGuard> guard;
};

class JuceChangeBroadcasterWrapper final : public BridgedChangeBroadcaster,
                                           public std::enable_shared_from_this<JuceChangeBroadcasterWrapper>
{
public:
    // A broadcaster that tells nobody of its end takes the guard of the object it belongs to, when given.
    explicit JuceChangeBroadcasterWrapper(juce::ChangeBroadcaster* broadcaster,
                                          std::shared_ptr<AvailabilityGuard> ownerGuard = nullptr);
    // Removes its listeners, on the message thread.
    ~JuceChangeBroadcasterWrapper() override;

    // JUCE changes its change-listener lists on the message thread only: both operations act there at once, and
    // from any other thread are posted there. The wrapper keeps a listener alive until it is removed.
    void addChangeListener(const std::shared_ptr<BridgedChangeListener>& listener) override;
    void removeChangeListener(const std::shared_ptr<BridgedChangeListener>& listener) override;

    juce::ChangeBroadcaster* getInternalPtr() const { return guard->isAvailable() ? _internal : nullptr; }

private:
    juce::ChangeBroadcaster* const _internal; // not owned
    std::shared_ptr<AvailabilityGuard> guard;
    detail::Registrations<BridgingChangeListenerWrapper> registrations;
};

class JuceDestructionBroadcasterWrapper final : public BridgedDestructionBroadcaster
{
public:
    explicit JuceDestructionBroadcasterWrapper(DestructionBroadcaster* broadcaster);
    // Removes its listeners while the broadcaster lives, on the message thread.
    ~JuceDestructionBroadcasterWrapper() override;

    void addDestructionListener(const std::shared_ptr<BridgedDestructionListener>& listener) override;
    // Acts on the message thread; from any other thread it is posted there. The listener stays alive until then.
    void removeDestructionListener(const std::shared_ptr<BridgedDestructionListener>& listener) override;

    DestructionBroadcaster* getInternalPtr() const { return guard->isAvailable() ? _internal : nullptr; }

private:
    DestructionBroadcaster* const _internal; // not owned
    std::shared_ptr<AvailabilityGuard> guard;
    detail::Registrations<BridgingDestructionListenerWrapper> registrations;
};

} // namespace kelvora::bridge
