#include "core/link/StateManager.h"

namespace kelvora
{

namespace
{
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
    const auto stored = store(mutex, rackState, std::move(state));
    listeners.forEach([&](Listener& l) { l.onRackStateChanged(stored); });
}

void StateManager::cacheRackState(IWorkerHostManager::RackState state)
{
    store(mutex, rackState, std::move(state));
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
    listeners.remove(listener);
}

} // namespace kelvora
