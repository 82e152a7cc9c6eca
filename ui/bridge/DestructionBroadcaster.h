#pragma once

#include <juce_core/juce_core.h>

namespace kelvora
{

// Told, from the broadcaster's destructor, that the object is going away. The derived parts of
// the object are already destroyed by then, so a listener must not use it.
class DestructionListener
{
public:
    virtual ~DestructionListener() = default;
    virtual void callback() = 0;
};

// A base that tells its listeners of its destruction, last added first. Debian's JUCE has no
// such base in ChangeBroadcaster or AudioProcessorParameter, so our own classes mix it in
// as their first base.
class DestructionBroadcaster
{
public:
    DestructionBroadcaster() = default;
    DestructionBroadcaster(const DestructionBroadcaster&) = delete;
    DestructionBroadcaster& operator=(const DestructionBroadcaster&) = delete;

    ~DestructionBroadcaster()
    {
        listeners.call([](DestructionListener& l) { l.callback(); });
    }

    void addDestructionListener(DestructionListener* listener)
    {
        if (listener != nullptr)
            listeners.add(listener); // ListenerList ignores a listener already listed
    }

    void removeDestructionListener(DestructionListener* listener)
    {
        if (listener != nullptr)
            listeners.remove(listener); // a running notification moves back past a removed entry
    }

    int getNumDestructionListeners() const { return listeners.size(); }

private:
    // Wrappers register and release on whichever thread holds them, while the owner may destroy the object on
    // its own: the list's lock serialises them (recursive, so a listener may remove itself when told).
    juce::ListenerList<DestructionListener, juce::Array<DestructionListener*, juce::CriticalSection>> listeners;
};

} // namespace kelvora
