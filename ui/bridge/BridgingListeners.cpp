/*
 * Passes events from JUCE objects on to the callbacks stored in the listener wrappers, and tracks
 * whether a core object still exists. Parameter events are posted to the message thread, while
 * tree, change and destruction events call back directly on the thread that raised them. A change
 * event also looks up the guard noted for its broadcaster, so that the wrapper given to the
 * callback knows about the owner's end. The guard itself uses a destruction listener from the same
 * family to learn of that end.
 */
#include "ui/bridge/BridgingListeners.h"

#include "ui/bridge/AudioObjectWrappers.h"
#include "ui/bridge/ValueWrappers.h"

#include <algorithm>

namespace kelvora::bridge
{

bool isMessageThreadOrNone()
{
    // Must not create the manager: JUCE takes the creating thread as the message thread, so a mere
    // question from another thread would settle it wrongly.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread();
}

void runOnMessageThread(std::function<void()> work)
{
    // The work may run before this returns or long after, so it must own what it captures and not
    // refer to the caller's locals.
    if (isMessageThreadOrNone())
        work();
    else
        juce::MessageManager::callAsync(std::move(work));
}

void BridgingDestructionListener::callback()
{
    // The wrapper may let go of its last reference from inside the callback.
    auto self = owner.weak_from_this().lock();
    // Calls a copy of the callback, with the slot's lock already released, so the callback can
    // replace or clear itself without deadlock.
    if (auto forward = owner.callback())
        forward();
}

namespace
{

// Posts a parameter event; the message thread delivers it only while the listener wrapper lives and its callback
// is set then.
template <typename Callback, typename Value>
void postParameterEvent(const std::weak_ptr<AudioProcessorParameterBridgingListenerWrapper>& weakOwner,
                        Callback (AudioProcessorParameterBridgingListenerWrapper::*read)(), int index, Value value)
{
    // Posts even when already on the message thread, so an event never overtakes one posted
    // earlier.
    juce::MessageManager::callAsync(
        [weakOwner, read, index, value]
        {
            // The strong reference lasts until the callback returns, so removing the listener from
            // inside it doesn't destroy the wrapper during the call.
            auto owner = weakOwner.lock();
            if (owner == nullptr)
                return;
            if (auto callback = ((*owner).*read)())
                callback(static_cast<std::int64_t>(index), value);
        });
}

} // namespace

void AudioProcessorParameterBridgingListener::parameterValueChanged(int parameterIndex, float newValue)
{
    // Reads the atomic flag and not the callback, because get() would take a lock on what may be
    // the audio thread. It also avoids a post that nobody would hear.
    if (!owner.valueChangedSlot.isSet())
        return;
    // The weak reference is empty unless a shared_ptr owns the wrapper; the event would then be
    // dropped at delivery.
    postParameterEvent(owner.weak_from_this(), &AudioProcessorParameterBridgingListenerWrapper::parameterValueChanged,
                       parameterIndex, newValue);
}

void AudioProcessorParameterBridgingListener::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    if (!owner.gestureChangedSlot.isSet())
        return;
    postParameterEvent(owner.weak_from_this(), &AudioProcessorParameterBridgingListenerWrapper::parameterGestureChanged,
                       parameterIndex, gestureIsStarting);
}

namespace
{

std::shared_ptr<BridgedValueTree> wrapTree(const juce::ValueTree& tree)
{
    return std::make_shared<JuceValueTreeWrapper>(&tree);
}

} // namespace

// Each forwarder holds its wrapper while the callback runs: a callback may remove the listener, dropping the
// last reference that the tree wrapper held.
void ValueTreeBridgingListener::valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property)
{
    auto self = owner.weak_from_this().lock();
    if (auto callback = owner.valueTreePropertyChanged())
        callback(wrapTree(tree), std::make_shared<JuceIdentifierWrapper>(&property));
}

void ValueTreeBridgingListener::valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child)
{
    auto self = owner.weak_from_this().lock();
    if (auto callback = owner.valueTreeChildAdded())
        callback(wrapTree(parent), wrapTree(child));
}

void ValueTreeBridgingListener::valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    // The removed child is no longer among the parent's children, so the index is the only trace
    // of where it was.
    auto self = owner.weak_from_this().lock();
    if (auto callback = owner.valueTreeChildRemoved())
        callback(wrapTree(parent), wrapTree(child), index);
}

void ValueTreeBridgingListener::valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex)
{
    auto self = owner.weak_from_this().lock();
    if (auto callback = owner.valueTreeChildOrderChanged())
        callback(wrapTree(parent), oldIndex, newIndex);
}

void ValueTreeBridgingListener::valueTreeParentChanged(juce::ValueTree& tree)
{
    auto self = owner.weak_from_this().lock();
    if (auto callback = owner.valueTreeParentChanged())
        callback(wrapTree(tree));
}

void ValueTreeBridgingListener::valueTreeRedirected(juce::ValueTree& tree)
{
    auto self = owner.weak_from_this().lock();
    if (auto callback = owner.valueTreeRedirected())
        callback(wrapTree(tree));
}

void BridgingChangeListener::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // Keeps the wrapper, and with it the list that guardOf reads, alive through the call.
    auto self = owner.weak_from_this().lock();
    if (auto callback = owner.changeListenerCallback())
        callback(std::make_shared<JuceChangeBroadcasterWrapper>(source, owner.guardOf(source)));
}

// Keeps one entry per address. If a broadcaster is later created where an older one was, its guard
// replaces the old one instead of being hidden behind it in the search.
void BridgingChangeListenerWrapper::noteGuard(const juce::ChangeBroadcaster* broadcaster,
                                              const std::shared_ptr<AvailabilityGuard>& guard)
{
    std::lock_guard lock(guardsLock);
    for (auto& [known, noted] : guards)
        if (known == broadcaster)
        {
            noted = guard;
            return;
        }
    guards.emplace_back(broadcaster, guard);
}

// Does nothing for a broadcaster that was not noted.
void BridgingChangeListenerWrapper::forgetGuard(const juce::ChangeBroadcaster* broadcaster)
{
    std::lock_guard lock(guardsLock);
    guards.erase(std::remove_if(guards.begin(), guards.end(), [&](const auto& g) { return g.first == broadcaster; }),
                 guards.end());
}

std::shared_ptr<AvailabilityGuard>
BridgingChangeListenerWrapper::guardOf(const juce::ChangeBroadcaster* broadcaster) const
{
    std::lock_guard lock(guardsLock);
    // The list holds guards weakly, so a listener doesn't prolong them. Null therefore means
    // either that none was noted or that the last owner has let it go.
    for (const auto& [known, noted] : guards)
        if (known == broadcaster)
            return noted.lock();
    return nullptr;
}

std::shared_ptr<AvailabilityGuard> AvailabilityGuard::watching(DestructionBroadcaster* broadcaster)
{
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<AvailabilityGuard> guard(new AvailabilityGuard(true));
    if (broadcaster == nullptr)
        return guard;
    guard->broadcaster = broadcaster;
    guard->_listener = std::make_shared<BridgingDestructionListenerWrapper>();
    // Refers to the guard without owning it: the guard owns the listener and removes it before it goes.
    guard->_listener->setCallback([raw = guard.get()]
                                  { raw->_internalIsAvailable.store(false, std::memory_order_release); });
    // Registered last, once the callback is set; a destruction reported earlier would find an
    // empty callback and leave the guard available.
    broadcaster->addDestructionListener(guard->_listener->getInternalPtr());
    return guard;
}

// With no broadcaster stored, the destructor has nothing to unregister.
std::shared_ptr<AvailabilityGuard> AvailabilityGuard::unavailable()
{
    return std::shared_ptr<AvailabilityGuard>(new AvailabilityGuard(false));
}

AvailabilityGuard::~AvailabilityGuard()
{
    // Both tests matter: a guard without a broadcaster still counts as available but has no
    // listener, and once the object has reported its end the stored pointer must not be used.
    if (broadcaster != nullptr && isAvailable())
        broadcaster->removeDestructionListener(_listener->getInternalPtr());
}

} // namespace kelvora::bridge
