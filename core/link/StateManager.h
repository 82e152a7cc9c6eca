#pragma once

#include "core/link/IWorkerHost.h"
#include "core/link/IWorkerHostManager.h"
#include "core/link/SessionNumber.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kelvora
{

// Listeners held by raw pointer and called from several threads. A listener that is removed is
// never called after remove() returns: a call already running on another thread is waited for, so
// the owner may destroy the listener right away. A listener may remove itself from inside its call.
template <typename Listener> class ListenerRegistry
{
public:
    // Appends; the same listener may be listed twice.
    void add(Listener* listener)
    {
        std::lock_guard lock(mutex);
        listeners.push_back(listener);
    }

    // Removes the first occurrence; nothing when absent.
    void remove(Listener* listener)
    {
        std::unique_lock lock(mutex);
        const auto it = std::find(listeners.begin(), listeners.end(), listener);
        if (it == listeners.end())
            return;
        listeners.erase(it);
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            return;
        const auto self = std::this_thread::get_id();
        idle.wait(lock,
                  [&]
                  {
                      return std::none_of(running.begin(), running.end(),
                                          [&](const RunningCall& c)
                                          { return c.listener == listener && c.thread != self; });
                  });
    }

    // Calls every listener in order of addition, without the lock held. Listeners removed meanwhile
    // are skipped. An exception ends the walk and propagates.
    template <typename Call> void forEach(Call&& call)
    {
        std::vector<Listener*> snapshot;
        {
            std::lock_guard lock(mutex);
            snapshot = listeners;
        }
        const auto self = std::this_thread::get_id();
        for (auto* listener : snapshot)
        {
            {
                std::lock_guard lock(mutex);
                if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
                    continue;
                running.push_back({listener, self});
            }
            const CallEnd end{*this, listener, self};
            call(*listener);
        }
    }

    size_t size() const
    {
        std::lock_guard lock(mutex);
        return listeners.size();
    }

private:
    struct RunningCall
    {
        Listener* listener;
        std::thread::id thread;
    };

    struct CallEnd
    {
        ListenerRegistry& registry;
        Listener* listener;
        std::thread::id thread;

        ~CallEnd()
        {
            std::lock_guard lock(registry.mutex);
            auto& r = registry.running;
            const auto it = std::find_if(
                r.begin(), r.end(), [&](const RunningCall& c) { return c.listener == listener && c.thread == thread; });
            if (it != r.end())
                r.erase(it);
            registry.idle.notify_all();
        }
    };

    mutable std::mutex mutex;     // guards listeners and running; never held while a listener runs
    std::condition_variable idle; // signalled whenever a call ends
    std::vector<Listener*> listeners;
    std::vector<RunningCall> running;
};

// The per-instance store of what every worker host must be told about this plug-in instance. Writers
// store a value and then tell the listeners on the writer's thread; cacheRackState tells nobody.
// Written and read from the message thread, the interop thread, prepareToPlay's thread and the
// rack-state cache's thread, so every value is reached under a lock.
class StateManager
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onRackAppearanceChanged(IWorkerHost::RackAppearance appearance) = 0;
        virtual void onTrackAppearanceChanged(IWorkerHost::TrackAppearance appearance) = 0;
        virtual void onAudioSettingChanged(IWorkerHost::AudioSetting setting) = 0;
        virtual void onRackStateChanged(IWorkerHostManager::RackState rackState) = 0;
    };

    IWorkerHost::RackAppearance getRackAppearance() const;
    // Stores, then tells every listener; an exception from a listener propagates with the value kept.
    void setRackAppearance(IWorkerHost::RackAppearance appearance);

    IWorkerHost::TrackAppearance getTrackAppearance() const;
    void setTrackAppearance(IWorkerHost::TrackAppearance appearance);

    IWorkerHost::AudioSetting getAudioSetting() const;
    void setAudioSetting(IWorkerHost::AudioSetting setting);

    IWorkerHostManager::RackState getRackState() const;
    // A restored rack: stored, then told to every listener. Until the worker host it names has taken
    // it (restoredRackTaken) it is the project's only copy, so nothing read back from a worker host
    // replaces it and the state save keeps it.
    void setRackState(IWorkerHostManager::RackState rackState);
    // Stores without telling anyone, so nothing is sent back to the worker host. Refused (false)
    // while a restored rack waits for its worker host.
    bool cacheRackState(IWorkerHostManager::RackState rackState);
    // The rack as the user's edit left it, stored without telling anyone. Refused (false) only while a
    // restored rack waits for its worker host: a session that holds the rack is to get this one.
    bool recordEditedRack(IWorkerHostManager::RackState rackState);
    // The stored rack's revision: it changes with every rack stored and whenever a rack read from a
    // worker host may no longer be the project's (see invalidateRackReads).
    std::uint64_t rackRevision() const;
    // cacheRackState for a rack read from a worker host since `revision` was taken: refused (false) as
    // well when the revision has changed meanwhile, so that a read overtaken by a switch, an edit or a
    // deletion of that rack never becomes the project's. The check and the store are one step.
    bool cacheRackStateReadAt(IWorkerHostManager::RackState rackState, std::uint64_t revision);
    // The active worker host changed, or its rack is about to be deleted: a rack read before now is not
    // to be stored.
    void invalidateRackReads();
    // True from a restore naming a worker host until that worker host has taken the rack, or the
    // user has chosen to work on a worker host's own rack instead; and while a session holds the rack.
    bool isRestoredRackPending() const;
    // Whether the stored rack is owed to that session: a restored rack waits, or the session holds it. Another
    // session's hold owes this one nothing.
    bool isRackOwedTo(SessionNumber session) const;
    // Whether rackState is still the stored rack and still waits for its worker host.
    bool isRestoredRackPending(const IWorkerHostManager::RackState& rackState) const;
    // A session of a worker host that the stored rack names is about to get the rack: until it has taken
    // it, or the hold is released, the rack is kept as a restored one is (nothing read back replaces
    // it). False when the stored rack names another worker host or none; nothing is held then.
    bool holdRackFor(const std::string& serverId, SessionNumber session);
    // The session will not take the rack (it ended, or is not to be set up): its hold ends. A restored
    // rack and the other sessions' holds still wait.
    void releaseRackHold(SessionNumber session);
    // The worker host took rackState; ends the wait, and every hold, if it is still the stored rack.
    void restoredRackTaken(const IWorkerHostManager::RackState& rackState);
    // The user edited a worker host's rack or chose another worker host: its rack is the project's now.
    void abandonRestoredRack();

    // Audio effect (0) in every build, for the instance's whole life: the worker host, which is not
    // ours, is told that kind when it is made active and may rely on it.
    IWorkerHost::MainPluginInfo getMainPluginInfo() const;

    // Not owned. Once removeListener returns the listener is not called again.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

private:
    bool isPendingUnlocked() const; // the caller holds mutex

    mutable std::mutex mutex; // guards the values below; never held while a listener runs
    IWorkerHost::RackAppearance rackAppearance{"Unavailable", 0xffaaaaaa};
    IWorkerHost::TrackAppearance trackAppearance{"Unavailable", 0xffaaaaaa};
    IWorkerHost::AudioSetting audioSetting{44100, 512, 2};
    IWorkerHostManager::RackState rackState;
    std::uint64_t revision = 0;
    bool restoredRackPending = false;    // a restore waits for its worker host
    std::set<SessionNumber> rackHolders; // sessions about to get the rack
    IWorkerHost::MainPluginInfo mainPluginInfo{0};

    ListenerRegistry<Listener> listeners;
};

} // namespace kelvora
