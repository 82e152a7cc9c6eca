/*
 * Declares one small class per operation on the worker host, state, error and preference services,
 * and the UseCases struct that bundles them. A caller takes the object for the operation it needs
 * and calls its single method, which passes the request to the service behind it. The objects keep
 * nothing between calls except a shared pointer, so copies of a use case act on the same service
 * and keep it alive. Reading and changing the same data are separate classes, which meet only in
 * that shared service.
 */
#pragma once

#include "core/link/IWorkerHost.h"
#include "core/link/IWorkerHostManager.h"
#include "core/link/StateManager.h"

#include <juce_events/juce_events.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora
{

// Forward declarations are enough here, since these types appear only behind shared_ptr or as the
// element type of a declared return value. Code that constructs a use case from a new service, or
// calls listErrors, needs the full definitions.
class ErrorManager;
struct Error;
class UserPreferenceRepository;

// One worker host's row as the interop service carries it to the window.
struct ConnectivityInfoDTO
{
    // listConnectivity fills these fields by position, so their order is part of the contract: a
    // field added or moved here needs the same change there. A user-declared constructor would
    // also stop that brace initialization from being aggregate initialization.
    std::string id;
    std::string name;
    IWorkerHost::ConnectionState state = IWorkerHost::ConnectionState::Disconnected;
    bool isActive = false;
    bool isConnectedOnce = false;

    // Compares all the fields, so a field added later is included by itself. Two rows with the
    // same id and name still differ if only isActive differs. It also lets whole vectors of rows
    // be compared with ==.
    bool operator==(const ConnectivityInfoDTO&) const = default;
};

// Each use case holds the one service it acts on and forwards to it; exceptions propagate.

class SubscribeWorkerHostStateUseCase
{
public:
    // Explicit, here and in the other classes, so that a bare service pointer never turns into a
    // use case unnoticed when passed as an argument.
    explicit SubscribeWorkerHostStateUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // The listener is a raw pointer and is not owned, so it must be unsubscribed before it is
    // destroyed. A JUCE change callback names only its source and carries no data; the listener
    // reads the new rows through ListWorkerHostStateUseCase.
    void subscribe(juce::ChangeListener* listener) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class UnsubscribeWorkerHostStateUseCase
{
public:
    explicit UnsubscribeWorkerHostStateUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // Takes the very pointer given to subscribe.
    void unsubscribe(juce::ChangeListener* listener) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class ListWorkerHostStateUseCase
{
public:
    explicit ListWorkerHostStateUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // One row per known worker host, in the manager's order.
    std::vector<ConnectivityInfoDTO> listConnectivity() const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class ListPluginUseCase
{
public:
    explicit ListPluginUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // Returns a vector by value, so the caller may keep or change it without touching the manager.
    std::vector<IWorkerHost::WorkerPluginDescriptor> listPlugin() const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class InsertPluginUseCase
{
public:
    explicit InsertPluginUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // Taken by value so that a caller done with its descriptor can move it in; it is then moved on
    // to the manager without a copy.
    void insertPlugin(IWorkerHost::WorkerPluginDescriptor descriptor) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class MovePluginUseCase
{
public:
    explicit MovePluginUseCase(std::shared_ptr<IWorkerHostManager> manager);
    void movePlugin(int from, int to) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class DeletePluginUseCase
{
public:
    explicit DeletePluginUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // An index refers to the plugin order at the time of the call: after deleting index 1 of three
    // plugins, the former index 2 is no longer valid as such, so a caller deleting several has to
    // reckon with the shift.
    void deletePlugin(int index) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class ProcessAudioUseCase
{
public:
    explicit ProcessAudioUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // Channels, midi and playHead are open to change by the manager, while modulation is read
    // only. All of them must stay valid until the call returns.
    void processAudio(float* const* channels, int numSamples, int numChannels,
                      std::vector<IWorkerHost::MidiMessage>& midi, IWorkerHost::PlayHead& playHead,
                      const IWorkerHost::ModulationData& modulation) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class SetAudioSettingUseCase
{
public:
    explicit SetAudioSettingUseCase(std::shared_ptr<StateManager> stateManager);
    // Held by the state manager side, so it has no direct link to the manager used for
    // processAudio.
    void setAudioSetting(IWorkerHost::AudioSetting setting) const;

private:
    std::shared_ptr<StateManager> stateManager;
};

class SetActiveWorkerHostUseCase
{
public:
    explicit SetActiveWorkerHostUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // The id is a string as in ConnectivityInfoDTO::id, not a position in the list.
    void setActiveWorkerHost(std::string id) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

// The active worker host's rack, for the state save.
class GetRackStateUseCase
{
public:
    explicit GetRackStateUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // Asks the manager on each call and stores nothing here; an exception from it reaches the
    // caller, who can then turn to GetCachedRackStateUseCase.
    IWorkerHostManager::RackState getRackState() const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

// The rack last cached or restored, for a state save while the worker host cannot be reached.
class GetCachedRackStateUseCase
{
public:
    explicit GetCachedRackStateUseCase(std::shared_ptr<StateManager> stateManager);
    IWorkerHostManager::RackState getRackState() const;

private:
    std::shared_ptr<StateManager> stateManager;
};

// A restored rack: stored, then sent to the worker host it names.
class RestoreRackStateUseCase
{
public:
    explicit RestoreRackStateUseCase(std::shared_ptr<StateManager> stateManager);
    void setRackState(IWorkerHostManager::RackState rackState) const;

private:
    std::shared_ptr<StateManager> stateManager;
};

class SetWorkerPluginBypassUseCase
{
public:
    explicit SetWorkerPluginBypassUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // Addresses the plugin by id, unlike movePlugin and deletePlugin, which go by position. The
    // flag is the wanted state, not a toggle, so the caller must know which one it wants.
    void setWorkerPluginBypass(std::string id, bool bypass) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class ShowMyRackUseCase
{
public:
    explicit ShowMyRackUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // The id is optional: std::nullopt asks for the rack without naming a plugin.
    void showMyRack(std::optional<std::string> pluginInstanceId) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class SetRackAppearanceUseCase
{
public:
    explicit SetRackAppearanceUseCase(std::shared_ptr<StateManager> stateManager);
    // An empty name is stored and sent as "No Name"; a name of blanks stays as it is.
    void setRackAppearance(IWorkerHost::RackAppearance appearance) const;

private:
    std::shared_ptr<StateManager> stateManager;
};

class GetRackAppearanceUseCase
{
public:
    explicit GetRackAppearanceUseCase(std::shared_ptr<StateManager> stateManager);
    // Answers from the state manager that SetRackAppearanceUseCase writes to, so the name read
    // back may be the "No Name" put in for an empty one.
    IWorkerHost::RackAppearance getRackAppearance() const;

private:
    std::shared_ptr<StateManager> stateManager;
};

class SetTrackAppearanceUseCase
{
public:
    explicit SetTrackAppearanceUseCase(std::shared_ptr<StateManager> stateManager);
    // Unlike the rack setter, this one passes the appearance on unchanged, an empty name included.
    void setTrackAppearance(IWorkerHost::TrackAppearance appearance) const;

private:
    std::shared_ptr<StateManager> stateManager;
};

class GetTrackAppearanceUseCase
{
public:
    explicit GetTrackAppearanceUseCase(std::shared_ptr<StateManager> stateManager);
    IWorkerHost::TrackAppearance getTrackAppearance() const;

private:
    std::shared_ptr<StateManager> stateManager;
};

class AddWorkerPluginHostingStateListenerUseCase
{
public:
    explicit AddWorkerPluginHostingStateListenerUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // Not the juce::ChangeListener used for worker host state: this is the manager's own listener
    // interface. The pointer is not owned, so it must be removed before the listener goes away.
    void addListener(IWorkerHostManager::WorkerPluginHostingStateListener* listener) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class RemoveWorkerPluginHostingStateListenerUseCase
{
public:
    explicit RemoveWorkerPluginHostingStateListenerUseCase(std::shared_ptr<IWorkerHostManager> manager);
    void removeListener(IWorkerHostManager::WorkerPluginHostingStateListener* listener) const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

class GetWorkerPluginHostingStateUseCase
{
public:
    explicit GetWorkerPluginHostingStateUseCase(std::shared_ptr<IWorkerHostManager> manager);
    // Gives the states on request, for a caller that needs them without waiting for a listener
    // call.
    std::vector<IWorkerHost::WorkerPluginHostingState> getWorkerPluginHostingState() const;

private:
    std::shared_ptr<IWorkerHostManager> manager;
};

// The error use cases share ownership of the ErrorManager: the interop service's error stream is
// stopped after the application holder has let the ErrorManager go.
class SubscribeErrorsUseCase
{
public:
    explicit SubscribeErrorsUseCase(std::shared_ptr<ErrorManager> errorManager);
    // The change message carries no errors; the listener fetches them through ListErrorsUseCase.
    void subscribe(juce::ChangeListener* listener) const;

private:
    std::shared_ptr<ErrorManager> errorManager;
};

class UnsubscribeErrorsUseCase
{
public:
    explicit UnsubscribeErrorsUseCase(std::shared_ptr<ErrorManager> errorManager);
    void unsubscribe(juce::ChangeListener* listener) const;

private:
    std::shared_ptr<ErrorManager> errorManager;
};

class ClearErrorUseCase
{
public:
    explicit ClearErrorUseCase(std::shared_ptr<ErrorManager> errorManager);
    // Removes every entry whose id text equals idText, then sends a change message (also when none went).
    void clearError(const juce::String& idText) const;

private:
    std::shared_ptr<ErrorManager> errorManager;
};

class ListErrorsUseCase
{
public:
    explicit ListErrorsUseCase(std::shared_ptr<ErrorManager> errorManager);
    // Error is only declared in this header, so a caller has to include its definition to use the
    // result.
    std::vector<Error> listErrors() const;

private:
    std::shared_ptr<ErrorManager> errorManager;
};

class GetUserPreferenceUseCase
{
public:
    explicit GetUserPreferenceUseCase(std::shared_ptr<UserPreferenceRepository> repository);
    juce::var getPreference(const juce::Identifier& id) const;

private:
    std::shared_ptr<UserPreferenceRepository> repository;
};

class UpdateUserPreferenceUseCase
{
public:
    explicit UpdateUserPreferenceUseCase(std::shared_ptr<UserPreferenceRepository> repository);
    // Writes to the repository that GetUserPreferenceUseCase reads. The value is a juce::var, so
    // its type is not checked at compile time, and reader and writer of an id have to agree on it.
    void setPreference(const juce::Identifier& id, const juce::var& value) const;

private:
    std::shared_ptr<UserPreferenceRepository> repository;
};

// One use case per interop operation and processor path, built once per instance and shared by the
// application holder and the interop service.
struct UseCases
{
    // None of the four may be null, as the use cases do not check them. The two preference members
    // share one repository and the four error members one error manager, which is what makes their
    // reads and writes meet.
    UseCases(std::shared_ptr<IWorkerHostManager> manager, std::shared_ptr<StateManager> stateManager,
             std::shared_ptr<ErrorManager> errorManager, std::shared_ptr<UserPreferenceRepository> preferences);

    // Members carry the names of their operations, so a call reads
    // useCases.listPlugin.listPlugin(). They are constructed in the order declared here, whatever
    // the initializer list says; keep both in step when adding one, to avoid reorder warnings.
    SubscribeWorkerHostStateUseCase subscribeWorkerHostState;
    UnsubscribeWorkerHostStateUseCase unsubscribeWorkerHostState;
    ListWorkerHostStateUseCase listWorkerHostState;
    ListPluginUseCase listPlugin;
    InsertPluginUseCase insertPlugin;
    MovePluginUseCase movePlugin;
    DeletePluginUseCase deletePlugin;
    ProcessAudioUseCase processAudio;
    SetAudioSettingUseCase setAudioSetting;
    SetActiveWorkerHostUseCase setActiveWorkerHost;
    GetRackStateUseCase getRackState;
    GetCachedRackStateUseCase getCachedRackState;
    RestoreRackStateUseCase restoreRackState;
    SetWorkerPluginBypassUseCase setWorkerPluginBypass;
    ShowMyRackUseCase showMyRack;
    SetRackAppearanceUseCase setRackAppearance;
    GetRackAppearanceUseCase getRackAppearance;
    SetTrackAppearanceUseCase setTrackAppearance;
    GetTrackAppearanceUseCase getTrackAppearance;
    AddWorkerPluginHostingStateListenerUseCase addWorkerPluginHostingStateListener;
    RemoveWorkerPluginHostingStateListenerUseCase removeWorkerPluginHostingStateListener;
    GetWorkerPluginHostingStateUseCase getWorkerPluginHostingState;
    SubscribeErrorsUseCase subscribeErrors;
    UnsubscribeErrorsUseCase unsubscribeErrors;
    ClearErrorUseCase clearError;
    ListErrorsUseCase listErrors;
    GetUserPreferenceUseCase getUserPreference;
    UpdateUserPreferenceUseCase updateUserPreference;
};

} // namespace kelvora
