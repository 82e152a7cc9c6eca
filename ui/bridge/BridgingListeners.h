#pragma once

#include "ui/bridge/BridgedProtocols.h"
#include "ui/bridge/DestructionBroadcaster.h"

#include <atomic>
#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kelvora::bridge
{

// A listener's callback property. Window code replaces it while the core may be notifying on another thread
// (the audio thread for parameters), so the value is copied under a small lock and "is it set" is a flag that
// the audio thread reads without the lock.
template <typename F> class CallbackSlot
{
public:
    F get() const
    {
        std::lock_guard lock(mutex);
        return value;
    }

    void set(F newValue)
    {
        F old;
        {
            std::lock_guard lock(mutex);
            old = std::exchange(value, std::move(newValue));
            isSetFlag.store(static_cast<bool>(value), std::memory_order_release);
        }
        // old is released here, outside the lock: what it captured may reach back into this listener.
    }

    bool isSet() const { return isSetFlag.load(std::memory_order_acquire); }

private:
    mutable std::mutex mutex; // guards value
    F value;
    std::atomic<bool> isSetFlag{false};
};

// True on JUCE's message thread, and also when there is no message manager at all (then nothing else can be
// the message thread, and work has nowhere to be posted).
bool isMessageThreadOrNone();

// Runs the work now on the message thread, otherwise posts it there. Posted work runs in posting order.
void runOnMessageThread(std::function<void()> work);

class BridgingDestructionListenerWrapper;

// Tells its wrapper's callback that a core object is going away.
class BridgingDestructionListener final : public DestructionListener
{
public:
    explicit BridgingDestructionListener(BridgingDestructionListenerWrapper& owner) : owner(owner) {}
    void callback() override;

private:
    BridgingDestructionListenerWrapper& owner; // owns this listener
    JUCE_DECLARE_WEAK_REFERENCEABLE(BridgingDestructionListener)
};

class BridgingDestructionListenerWrapper final : public BridgedDestructionListener,
                                                 public std::enable_shared_from_this<BridgingDestructionListenerWrapper>
{
public:
    BridgingDestructionListenerWrapper() : _internal(std::make_unique<BridgingDestructionListener>(*this)) {}

    Callback callback() override { return callbackSlot.get(); }
    void setCallback(Callback newCallback) override { callbackSlot.set(std::move(newCallback)); }

    BridgingDestructionListener* getInternalPtr() const { return _internal.get(); }

private:
    CallbackSlot<Callback> callbackSlot;
    std::unique_ptr<BridgingDestructionListener> _internal;
};

class AudioProcessorParameterBridgingListenerWrapper;

// Forwards a parameter's events to the message thread: the notifying thread may be the host's audio thread, so
// it only checks the callback and posts.
class AudioProcessorParameterBridgingListener final : public juce::AudioProcessorParameter::Listener
{
public:
    explicit AudioProcessorParameterBridgingListener(AudioProcessorParameterBridgingListenerWrapper& owner)
        : owner(owner)
    {
    }
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

private:
    AudioProcessorParameterBridgingListenerWrapper& owner; // owns this listener
    JUCE_DECLARE_WEAK_REFERENCEABLE(AudioProcessorParameterBridgingListener)
};

class AudioProcessorParameterBridgingListenerWrapper final
    : public BridgedAudioProcessorParameterListener,
      public std::enable_shared_from_this<AudioProcessorParameterBridgingListenerWrapper>
{
public:
    AudioProcessorParameterBridgingListenerWrapper()
        : _internal(std::make_unique<AudioProcessorParameterBridgingListener>(*this))
    {
    }

    ValueChanged parameterValueChanged() override { return valueChangedSlot.get(); }
    void setParameterValueChanged(ValueChanged callback) override { valueChangedSlot.set(std::move(callback)); }
    GestureChanged parameterGestureChanged() override { return gestureChangedSlot.get(); }
    void setParameterGestureChanged(GestureChanged callback) override { gestureChangedSlot.set(std::move(callback)); }

    AudioProcessorParameterBridgingListener* getInternalPtr() const { return _internal.get(); }

private:
    friend class AudioProcessorParameterBridgingListener;
    CallbackSlot<ValueChanged> valueChangedSlot;
    CallbackSlot<GestureChanged> gestureChangedSlot;
    std::unique_ptr<AudioProcessorParameterBridgingListener> _internal;
};

class ValueTreeBridgingListenerWrapper;

// Forwards a tree's events, on the changing thread, with new wrappers of the trees and identifiers concerned.
class ValueTreeBridgingListener final : public juce::ValueTree::Listener
{
public:
    explicit ValueTreeBridgingListener(ValueTreeBridgingListenerWrapper& owner) : owner(owner) {}
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void valueTreeParentChanged(juce::ValueTree& tree) override;
    void valueTreeRedirected(juce::ValueTree& tree) override;

private:
    ValueTreeBridgingListenerWrapper& owner; // owns this listener
    JUCE_DECLARE_WEAK_REFERENCEABLE(ValueTreeBridgingListener)
};

class ValueTreeBridgingListenerWrapper final : public BridgedValueTreeListener,
                                               public std::enable_shared_from_this<ValueTreeBridgingListenerWrapper>
{
public:
    ValueTreeBridgingListenerWrapper() : _internal(std::make_unique<ValueTreeBridgingListener>(*this)) {}

    PropertyChanged valueTreePropertyChanged() override { return propertyChanged.get(); }
    void setValueTreePropertyChanged(PropertyChanged callback) override { propertyChanged.set(std::move(callback)); }
    ChildAdded valueTreeChildAdded() override { return childAdded.get(); }
    void setValueTreeChildAdded(ChildAdded callback) override { childAdded.set(std::move(callback)); }
    ChildRemoved valueTreeChildRemoved() override { return childRemoved.get(); }
    void setValueTreeChildRemoved(ChildRemoved callback) override { childRemoved.set(std::move(callback)); }
    ChildOrderChanged valueTreeChildOrderChanged() override { return childOrderChanged.get(); }
    void setValueTreeChildOrderChanged(ChildOrderChanged callback) override
    {
        childOrderChanged.set(std::move(callback));
    }
    ParentChanged valueTreeParentChanged() override { return parentChanged.get(); }
    void setValueTreeParentChanged(ParentChanged callback) override { parentChanged.set(std::move(callback)); }
    Redirected valueTreeRedirected() override { return redirected.get(); }
    void setValueTreeRedirected(Redirected callback) override { redirected.set(std::move(callback)); }

    ValueTreeBridgingListener* getInternalPtr() const { return _internal.get(); }

private:
    CallbackSlot<PropertyChanged> propertyChanged;
    CallbackSlot<ChildAdded> childAdded;
    CallbackSlot<ChildRemoved> childRemoved;
    CallbackSlot<ChildOrderChanged> childOrderChanged;
    CallbackSlot<ParentChanged> parentChanged;
    CallbackSlot<Redirected> redirected;
    std::unique_ptr<ValueTreeBridgingListener> _internal;
};

class AvailabilityGuard;
class BridgingChangeListenerWrapper;

// Forwards a change message, on the thread JUCE delivers it (the message thread), with a new broadcaster wrapper.
class BridgingChangeListener final : public juce::ChangeListener
{
public:
    explicit BridgingChangeListener(BridgingChangeListenerWrapper& owner) : owner(owner) {}
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    BridgingChangeListenerWrapper& owner; // owns this listener
    JUCE_DECLARE_WEAK_REFERENCEABLE(BridgingChangeListener)
};

class BridgingChangeListenerWrapper final : public BridgedChangeListener,
                                            public std::enable_shared_from_this<BridgingChangeListenerWrapper>
{
public:
    BridgingChangeListenerWrapper() : _internal(std::make_unique<BridgingChangeListener>(*this)) {}

    Callback changeListenerCallback() override { return callbackSlot.get(); }
    void setChangeListenerCallback(Callback callback) override { callbackSlot.set(std::move(callback)); }

    BridgingChangeListener* getInternalPtr() const { return _internal.get(); }

    // The guard of the object a broadcaster belongs to, noted by the wrapper that registers this listener with
    // it: a broadcaster that tells nobody of its own end (a tap's channel-count broadcaster) is handed to the
    // callback with the guard that knows when its owner is gone.
    void noteGuard(const juce::ChangeBroadcaster* broadcaster, const std::shared_ptr<AvailabilityGuard>& guard);
    void forgetGuard(const juce::ChangeBroadcaster* broadcaster);
    std::shared_ptr<AvailabilityGuard> guardOf(const juce::ChangeBroadcaster* broadcaster) const;

private:
    CallbackSlot<Callback> callbackSlot;
    mutable std::mutex guardsLock; // guards guards: registrations may come from any thread
    std::vector<std::pair<const juce::ChangeBroadcaster*, std::weak_ptr<AvailabilityGuard>>> guards;
    std::unique_ptr<BridgingChangeListener> _internal;
};

// Follows one core object's life through its destruction broadcaster: available from construction until the
// object reports its destruction, never again after. Shared by every wrapper of the object and of what it
// owns (a processor's parameter tree and lists), so that all of them turn neutral together.
class AvailabilityGuard
{
public:
    // Watches the broadcaster. None gives a guard that nothing turns unavailable: the object's owner then
    // promises that it outlives every wrapper.
    static std::shared_ptr<AvailabilityGuard> watching(DestructionBroadcaster* broadcaster);
    // The guard of a wrapper that wraps no object.
    static std::shared_ptr<AvailabilityGuard> unavailable();

    // Removes the destruction listener while the object lives.
    ~AvailabilityGuard();

    bool isAvailable() const { return _internalIsAvailable.load(std::memory_order_acquire); }

    AvailabilityGuard(const AvailabilityGuard&) = delete;
    AvailabilityGuard& operator=(const AvailabilityGuard&) = delete;

private:
    explicit AvailabilityGuard(bool available) : _internalIsAvailable(available) {}

    DestructionBroadcaster* broadcaster = nullptr;
    std::shared_ptr<BridgingDestructionListenerWrapper> _listener;
    // Written by the destroying thread, read by every caller of the wrappers.
    std::atomic<bool> _internalIsAvailable;
};

// A core object's address that is handed out only while its guard says the object lives. Posted work keeps this
// rather than the bare address, and asks for the object where it runs: on the message thread, where the core
// objects are destroyed, so that the object cannot go between the answer and its use.
template <typename T> class GuardedPointer
{
public:
    GuardedPointer(T* object, std::shared_ptr<AvailabilityGuard> guard) : object(object), guard(std::move(guard)) {}

    // None once the object is gone.
    T* get() const { return object != nullptr && guard != nullptr && guard->isAvailable() ? object : nullptr; }

private:
    T* object;
    std::shared_ptr<AvailabilityGuard> guard;
};

// The destruction broadcaster mixed into a core object, when it has one.
template <typename T> DestructionBroadcaster* destructionBroadcasterOf(T* object)
{
    if constexpr (std::is_polymorphic_v<T>)
        return dynamic_cast<DestructionBroadcaster*>(object);
    else
        return nullptr;
}

} // namespace kelvora::bridge
