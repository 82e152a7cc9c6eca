/*
 * Carries calls to four shared services: the worker host manager, the state manager, the error
 * manager and the user preference repository. Nearly every method is a single call that hands its
 * arguments on and returns the service's answer as it is; the connectivity listing, which rebuilds
 * rows as DTOs, and the rack appearance setter, which fills in an empty name, do more. Nothing is
 * kept here but the service pointers, so range checks, locking and the order of effects rest with
 * the services. The UseCases constructor at the end hands the same four instances to all the
 * objects.
 */
#include "core/link/UseCases.h"

#include "core/storage/ErrorManager.h"
#include "core/storage/UserPreferenceRepository.h"

namespace kelvora
{

// The pointer arrives by value and is moved into the member, which spares a second change of the
// reference count; the other use case constructors do the same. It is stored unchecked and
// dereferenced on the first call, so it must not be null.
SubscribeWorkerHostStateUseCase::SubscribeWorkerHostStateUseCase(std::shared_ptr<IWorkerHostManager> m)
    : manager(std::move(m))
{
}

// Const covers the pointer held here, not the manager behind it: the call still changes the
// manager's listeners. The same goes for the other const methods that set or remove something.
void SubscribeWorkerHostStateUseCase::subscribe(juce::ChangeListener* listener) const
{
    manager->addChangeListener(listener);
}

UnsubscribeWorkerHostStateUseCase::UnsubscribeWorkerHostStateUseCase(std::shared_ptr<IWorkerHostManager> m)
    : manager(std::move(m))
{
}

// Undoes a subscribe only if it reaches the same manager with the same listener pointer. UseCases
// ensures the first by giving both objects one manager; the second is up to the caller.
void UnsubscribeWorkerHostStateUseCase::unsubscribe(juce::ChangeListener* listener) const
{
    manager->removeChangeListener(listener);
}

ListWorkerHostStateUseCase::ListWorkerHostStateUseCase(std::shared_ptr<IWorkerHostManager> m) : manager(std::move(m)) {}

std::vector<ConnectivityInfoDTO> ListWorkerHostStateUseCase::listConnectivity() const
{
    std::vector<ConnectivityInfoDTO> rows;
    // Two hosts from the manager give two rows, and none gives an empty vector. The loop variable
    // is a non-const reference so that the strings can be moved instead of copied. That leaves the
    // source elements without their text, so the manager has to return a list made for this call,
    // not a reference to rows it keeps. The braces fill ConnectivityInfoDTO by position: the last
    // two values are both bool, and swapping them would still compile.
    for (auto& state : manager->listConnectivity())
        rows.push_back(
            {std::move(state.id), std::move(state.name), state.state, state.isActive, state.isConnectedOnce});
    return rows;
}

ListPluginUseCase::ListPluginUseCase(std::shared_ptr<IWorkerHostManager> m) : manager(std::move(m)) {}

std::vector<IWorkerHost::WorkerPluginDescriptor> ListPluginUseCase::listPlugin() const
{
    // No host id is passed, so the manager alone decides which worker host is the active one.
    return manager->getActiveDevicePluginList();
}

InsertPluginUseCase::InsertPluginUseCase(std::shared_ptr<IWorkerHostManager> m) : manager(std::move(m)) {}

void InsertPluginUseCase::insertPlugin(IWorkerHost::WorkerPluginDescriptor descriptor) const
{
    manager->insertPlugin(std::move(descriptor));
}

MovePluginUseCase::MovePluginUseCase(std::shared_ptr<IWorkerHostManager> m) : manager(std::move(m)) {}

// Both positions go on unchecked and in this order. As both are int, swapping them would compile
// and ask for the opposite move: (0, 2) would become (2, 0).
void MovePluginUseCase::movePlugin(int from, int to) const
{
    manager->movePlugin(from, to);
}

DeletePluginUseCase::DeletePluginUseCase(std::shared_ptr<IWorkerHostManager> m) : manager(std::move(m)) {}

void DeletePluginUseCase::deletePlugin(int index) const
{
    manager->deletePlugin(index);
}

ProcessAudioUseCase::ProcessAudioUseCase(std::shared_ptr<IWorkerHostManager> m) : manager(std::move(m)) {}

void ProcessAudioUseCase::processAudio(float* const* channels, int numSamples, int numChannels,
                                       std::vector<IWorkerHost::MidiMessage>& midi, IWorkerHost::PlayHead& playHead,
                                       const IWorkerHost::ModulationData& modulation) const
{
    // Buffers, MIDI list, play head and modulation are passed by pointer or reference, so this
    // layer adds no copy and no allocation to the audio path. Samples come before channels here,
    // and both are int, so the compiler would not notice a swap.
    manager->processAudio(channels, numSamples, numChannels, midi, playHead, modulation);
}

SetAudioSettingUseCase::SetAudioSettingUseCase(std::shared_ptr<StateManager> s) : stateManager(std::move(s)) {}

void SetAudioSettingUseCase::setAudioSetting(IWorkerHost::AudioSetting setting) const
{
    // Goes to the state manager, although processAudio goes to the worker host manager: the
    // setting and the audio blocks take different routes from here.
    stateManager->setAudioSetting(setting);
}

SetActiveWorkerHostUseCase::SetActiveWorkerHostUseCase(std::shared_ptr<IWorkerHostManager> m) : manager(std::move(m)) {}

void SetActiveWorkerHostUseCase::setActiveWorkerHost(std::string id) const
{
    manager->setActiveWorkerHost(std::move(id));
}

GetRackStateUseCase::GetRackStateUseCase(std::shared_ptr<IWorkerHostManager> m) : manager(std::move(m)) {}

IWorkerHostManager::RackState GetRackStateUseCase::getRackState() const
{
    return manager->getRackState();
}

GetCachedRackStateUseCase::GetCachedRackStateUseCase(std::shared_ptr<StateManager> s) : stateManager(std::move(s)) {}

// Has the same method name and return type as GetRackStateUseCase, but asks the state manager. A
// caller picks between the live and the cached rack by the object it calls, not by an argument.
IWorkerHostManager::RackState GetCachedRackStateUseCase::getRackState() const
{
    return stateManager->getRackState();
}

RestoreRackStateUseCase::RestoreRackStateUseCase(std::shared_ptr<StateManager> s) : stateManager(std::move(s)) {}

void RestoreRackStateUseCase::setRackState(IWorkerHostManager::RackState rackState) const
{
    // Moved because a rack state is taken by value and not needed here afterwards.
    stateManager->setRackState(std::move(rackState));
}

SetWorkerPluginBypassUseCase::SetWorkerPluginBypassUseCase(std::shared_ptr<IWorkerHostManager> m)
    : manager(std::move(m))
{
}

void SetWorkerPluginBypassUseCase::setWorkerPluginBypass(std::string id, bool bypass) const
{
    manager->setWorkerPluginBypass(std::move(id), bypass);
}

ShowMyRackUseCase::ShowMyRackUseCase(std::shared_ptr<IWorkerHostManager> m) : manager(std::move(m)) {}

void ShowMyRackUseCase::showMyRack(std::optional<std::string> pluginInstanceId) const
{
    // An empty optional is handed on as such and stays distinct from an optional holding an empty
    // string.
    manager->showMyRack(std::move(pluginInstanceId));
}

SetRackAppearanceUseCase::SetRackAppearanceUseCase(std::shared_ptr<StateManager> s) : stateManager(std::move(s)) {}

// The appearance is taken by value, so replacing the name changes only this copy and never the
// caller's object.
void SetRackAppearanceUseCase::setRackAppearance(IWorkerHost::RackAppearance appearance) const
{
    // The worker host shows the rack by this name; it must never be empty.
    if (appearance.name.empty())
        appearance.name = "No Name";
    stateManager->setRackAppearance(std::move(appearance));
}

GetRackAppearanceUseCase::GetRackAppearanceUseCase(std::shared_ptr<StateManager> s) : stateManager(std::move(s)) {}

IWorkerHost::RackAppearance GetRackAppearanceUseCase::getRackAppearance() const
{
    return stateManager->getRackAppearance();
}

SetTrackAppearanceUseCase::SetTrackAppearanceUseCase(std::shared_ptr<StateManager> s) : stateManager(std::move(s)) {}

void SetTrackAppearanceUseCase::setTrackAppearance(IWorkerHost::TrackAppearance appearance) const
{
    stateManager->setTrackAppearance(std::move(appearance));
}

GetTrackAppearanceUseCase::GetTrackAppearanceUseCase(std::shared_ptr<StateManager> s) : stateManager(std::move(s)) {}

IWorkerHost::TrackAppearance GetTrackAppearanceUseCase::getTrackAppearance() const
{
    return stateManager->getTrackAppearance();
}

AddWorkerPluginHostingStateListenerUseCase::AddWorkerPluginHostingStateListenerUseCase(
    std::shared_ptr<IWorkerHostManager> m)
    : manager(std::move(m))
{
}

void AddWorkerPluginHostingStateListenerUseCase::addListener(
    IWorkerHostManager::WorkerPluginHostingStateListener* listener) const
{
    // The manager receives the bare pointer; nothing here keeps the listener alive.
    manager->addWorkerPluginHostingStateListener(listener);
}

RemoveWorkerPluginHostingStateListenerUseCase::RemoveWorkerPluginHostingStateListenerUseCase(
    std::shared_ptr<IWorkerHostManager> m)
    : manager(std::move(m))
{
}

void RemoveWorkerPluginHostingStateListenerUseCase::removeListener(
    IWorkerHostManager::WorkerPluginHostingStateListener* listener) const
{
    manager->removeWorkerPluginHostingStateListener(listener);
}

GetWorkerPluginHostingStateUseCase::GetWorkerPluginHostingStateUseCase(std::shared_ptr<IWorkerHostManager> m)
    : manager(std::move(m))
{
}

std::vector<IWorkerHost::WorkerPluginHostingState>
GetWorkerPluginHostingStateUseCase::getWorkerPluginHostingState() const
{
    // The manager's method has another name, getRackPluginState; look there for how the states are
    // gathered.
    return manager->getRackPluginState();
}

SubscribeErrorsUseCase::SubscribeErrorsUseCase(std::shared_ptr<ErrorManager> e) : errorManager(std::move(e)) {}

void SubscribeErrorsUseCase::subscribe(juce::ChangeListener* listener) const
{
    // This is the error manager's listener list, separate from the worker host manager's: a
    // listener that wants both kinds of change has to subscribe through both use cases.
    errorManager->addChangeListener(listener);
}

UnsubscribeErrorsUseCase::UnsubscribeErrorsUseCase(std::shared_ptr<ErrorManager> e) : errorManager(std::move(e)) {}

void UnsubscribeErrorsUseCase::unsubscribe(juce::ChangeListener* listener) const
{
    errorManager->removeChangeListener(listener);
}

ClearErrorUseCase::ClearErrorUseCase(std::shared_ptr<ErrorManager> e) : errorManager(std::move(e)) {}

void ClearErrorUseCase::clearError(const juce::String& idText) const
{
    errorManager->clearError(idText);
}

ListErrorsUseCase::ListErrorsUseCase(std::shared_ptr<ErrorManager> e) : errorManager(std::move(e)) {}

std::vector<Error> ListErrorsUseCase::listErrors() const
{
    return errorManager->getErrors();
}

GetUserPreferenceUseCase::GetUserPreferenceUseCase(std::shared_ptr<UserPreferenceRepository> r)
    : repository(std::move(r))
{
}

juce::var GetUserPreferenceUseCase::getPreference(const juce::Identifier& id) const
{
    return repository->getPreference(id);
}

UpdateUserPreferenceUseCase::UpdateUserPreferenceUseCase(std::shared_ptr<UserPreferenceRepository> r)
    : repository(std::move(r))
{
}

void UpdateUserPreferenceUseCase::setPreference(const juce::Identifier& id, const juce::var& value) const
{
    repository->setPreference(id, value);
}

// Each pointer is copied into its use cases, not moved, because it is needed several times: moving
// manager into the first one would leave null for all that follow. Afterwards every use case
// co-owns its service, so a service lives at least as long as this object.
UseCases::UseCases(std::shared_ptr<IWorkerHostManager> manager, std::shared_ptr<StateManager> stateManager,
                   std::shared_ptr<ErrorManager> errorManager, std::shared_ptr<UserPreferenceRepository> preferences)
    : subscribeWorkerHostState(manager), unsubscribeWorkerHostState(manager), listWorkerHostState(manager),
      listPlugin(manager), insertPlugin(manager), movePlugin(manager), deletePlugin(manager), processAudio(manager),
      setAudioSetting(stateManager), setActiveWorkerHost(manager), getRackState(manager),
      getCachedRackState(stateManager), restoreRackState(stateManager), setWorkerPluginBypass(manager),
      showMyRack(manager), setRackAppearance(stateManager), getRackAppearance(stateManager),
      setTrackAppearance(stateManager), getTrackAppearance(stateManager), addWorkerPluginHostingStateListener(manager),
      removeWorkerPluginHostingStateListener(manager), getWorkerPluginHostingState(manager),
      subscribeErrors(errorManager), unsubscribeErrors(errorManager), clearError(errorManager),
      listErrors(errorManager), getUserPreference(preferences), updateUserPreference(preferences)
{
}

} // namespace kelvora
