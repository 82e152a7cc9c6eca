/*
 * Keeps the values under one mutex and decides when a rack may replace the stored one. The setters
 * store under the lock and call listeners after releasing it, with a copy, so a listener may call
 * back into this class. Two things protect the rack: a pending state, made of the restore flag and
 * the sessions' holds, and a revision that exposes outdated reads. A reader takes rackRevision
 * first, then reads the rack from the worker host, then offers it to cacheRackStateReadAt.
 */
#include "core/link/StateManager.h"

namespace kelvora
{

namespace
{
// Returns by value, so the copy is complete before the lock is released.
template <typename T> T read(std::mutex& mutex, const T& field)
{
    std::lock_guard lock(mutex);
    return field;
}

// Stores the value and returns a copy of what was stored, for the listeners.
template <typename T> T store(std::mutex& mutex, T& field, T value)
{
    std::lock_guard lock(mutex);
    field = std::move(value);
    return field;
}
} // namespace

IWorkerHost::RackAppearance StateManager::getRackAppearance() const
{
    return read(mutex, rackAppearance);
}

void StateManager::setRackAppearance(IWorkerHost::RackAppearance appearance)
{
    const auto stored = store(mutex, rackAppearance, std::move(appearance));
    listeners.forEach([&](Listener& l) { l.onRackAppearanceChanged(stored); });
}

IWorkerHost::TrackAppearance StateManager::getTrackAppearance() const
{
    return read(mutex, trackAppearance);
}

void StateManager::setTrackAppearance(IWorkerHost::TrackAppearance appearance)
{
    const auto stored = store(mutex, trackAppearance, std::move(appearance));
    listeners.forEach([&](Listener& l) { l.onTrackAppearanceChanged(stored); });
}

IWorkerHost::AudioSetting StateManager::getAudioSetting() const
{
    return read(mutex, audioSetting);
}

void StateManager::setAudioSetting(IWorkerHost::AudioSetting setting)
{
    const auto stored = store(mutex, audioSetting, setting);
    listeners.forEach([&](Listener& l) { l.onAudioSettingChanged(stored); });
}

IWorkerHostManager::RackState StateManager::getRackState() const
{
    return read(mutex, rackState);
}

void StateManager::setRackState(IWorkerHostManager::RackState state)
{
    IWorkerHostManager::RackState stored;
    {
        // The rack, its revision and its pending state change under one lock, so no other thread
        // can cache a rack between the store and the start of the wait.
        std::lock_guard lock(mutex);
        rackState = std::move(state);
        ++revision;
        // A rack that names no worker host has nobody to wait for. The holds were for the rack replaced.
        restoredRackPending = !rackState.serverId.empty();
        rackHolders.clear();
        stored = rackState;
    }
    listeners.forEach([&](Listener& l) { l.onRackStateChanged(stored); });
}

bool StateManager::cacheRackState(IWorkerHostManager::RackState state)
{
    std::lock_guard lock(mutex);
    // A restored rack or any session's hold is enough to refuse.
    if (isPendingUnlocked())
        return false;
    rackState = std::move(state);
    ++revision;
    return true;
}

bool StateManager::recordEditedRack(IWorkerHostManager::RackState state)
{
    std::lock_guard lock(mutex);
    // Tests the flag alone, unlike cacheRackState: holds do not refuse an edit, and they stay in
    // place for the edited rack.
    if (restoredRackPending)
        return false;
    rackState = std::move(state);
    ++revision;
    return true;
}

std::uint64_t StateManager::rackRevision() const
{
    std::lock_guard lock(mutex);
    return revision;
}

bool StateManager::cacheRackStateReadAt(IWorkerHostManager::RackState state, std::uint64_t readAt)
{
    std::lock_guard lock(mutex);
    // If a read began at revision 7 and an edit has since made it 8, the rack read is refused,
    // even when nothing is pending.
    if (isPendingUnlocked() || revision != readAt)
        return false;
    rackState = std::move(state);
    // Of two reads begun at the same revision only the first to arrive is stored, since this makes
    // the second outdated.
    ++revision;
    return true;
}

void StateManager::invalidateRackReads()
{
    std::lock_guard lock(mutex);
    ++revision;
}

bool StateManager::isRestoredRackPending() const
{
    std::lock_guard lock(mutex);
    return isPendingUnlocked();
}

bool StateManager::isRackOwedTo(SessionNumber session) const
{
    std::lock_guard lock(mutex);
    return restoredRackPending || rackHolders.count(session) > 0;
}

bool StateManager::isRestoredRackPending(const IWorkerHostManager::RackState& state) const
{
    std::lock_guard lock(mutex);
    // Compares the contents, so a caller can tell whether the rack it was given earlier has been
    // replaced since.
    return isPendingUnlocked() && rackState == state;
}

bool StateManager::holdRackFor(const std::string& serverId, SessionNumber session)
{
    std::lock_guard lock(mutex);
    // The empty id is refused first, as it would otherwise match a stored rack that names no
    // worker host.
    if (serverId.empty() || rackState.serverId != serverId)
        return false;
    // A set, so holding twice for one session still takes a single release.
    rackHolders.insert(session);
    return true;
}

void StateManager::releaseRackHold(SessionNumber session)
{
    std::lock_guard lock(mutex);
    // The rack has not changed, so the revision stays; a session without a hold is ignored.
    rackHolders.erase(session);
}

void StateManager::restoredRackTaken(const IWorkerHostManager::RackState& taken)
{
    std::lock_guard lock(mutex);
    // A later restore may have replaced the rack meanwhile; that one still waits.
    if (rackState == taken)
    {
        restoredRackPending = false;
        rackHolders.clear();
        // A read begun before the worker host took the rack may hold its rack of before.
        ++revision;
    }
}

void StateManager::abandonRestoredRack()
{
    // The stored rack itself stays until another is stored; only its protection ends. The new
    // revision turns away reads begun before this point.
    std::lock_guard lock(mutex);
    restoredRackPending = false;
    rackHolders.clear();
    ++revision;
}

bool StateManager::isPendingUnlocked() const
{
    return restoredRackPending || !rackHolders.empty();
}

IWorkerHost::MainPluginInfo StateManager::getMainPluginInfo() const
{
    return read(mutex, mainPluginInfo);
}

void StateManager::addListener(Listener* listener)
{
    listeners.add(listener);
}

void StateManager::removeListener(Listener* listener)
{
    // May block until a call to this listener on another thread has returned, so the caller must
    // not hold a lock which that call needs.
    listeners.remove(listener);
}

} // namespace kelvora
