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
    // The list's lock serialises adding, removing and the notice of the end against each other, so wrappers may
    // register and remove on their own threads while the object lives, and a listener may remove itself (or
    // another) when told: the lock is recursive. It does not keep the object alive: a call that reaches the
    // broadcaster after its destructor has begun uses an object that is going or gone. A caller must know that
    // the object is still there, through the guard that hears its end, and ask on the thread where the owner
    // destroys it (the message thread), which is why wrappers post their removals there.
    juce::ListenerList<DestructionListener, juce::Array<DestructionListener*, juce::CriticalSection>> listeners;
};

} // namespace kelvora
