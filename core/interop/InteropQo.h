#pragma once

#include "core/interop/IInteropQoInterop.h"
#include "core/interop/StreamGate.h"
#include "core/link/IWorkerHostManager.h"
#include "core/link/UseCases.h"
#include "core/storage/MessageThreadHandover.h"

#include <chrono>
#include <functional>
#include <juce_events/juce_events.h>
#include <map>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>
#include <utility>
#include <vector>

namespace kelvora::tamo::qo::interop
{

// A change listener that forwards every change callback to a function.
class CustomChangeListener : public juce::ChangeListener
{
public:
    explicit CustomChangeListener(std::function<void(juce::ChangeBroadcaster*)> callback);
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    const std::function<void(juce::ChangeBroadcaster*)> callback;
};

// The interop service of one plug-in instance: the window's operations on the instance's services, and three
// change streams. Made with std::make_shared only.
//
// Worker-host-state and error streams follow change broadcasts, delivered on the message thread; the
// hosting-state stream is told on the active worker host's polling thread. Once a stop returns, that stream's
// callback is not called again and no call of it is still running elsewhere, so its owner may free it.
//
// Preference reads and writes and the broadcast subscriptions touch what belongs to the message thread (the
// settings tree, the broadcasters' listener lists); called from another thread they are handed to it.
class InteropQo : public IInteropQoInterop,
                  public IWorkerHostManager::WorkerPluginHostingStateListener,
                  public std::enable_shared_from_this<InteropQo>
{
public:
    // Registers as the manager's hosting-state listener for the object's whole life.
    // handoverTimeout bounds the wait for the message thread to take work handed to it.
    explicit InteropQo(std::shared_ptr<UseCases> useCases,
                       std::chrono::milliseconds handoverTimeout = messageThreadHandoverTimeout);
    ~InteropQo() override;

    InteropQo(const InteropQo&) = delete;
    InteropQo& operator=(const InteropQo&) = delete;

    void SubscribeWorkerHostState(const Empty& request, StreamCallback* callback) override;
    void stopSubscribeWorkerHostStateCallback(StreamCallback* callback) override;
    ListWorkerHostStateResult ListWorkerHostState(const Empty& request) override;
    PluginList ListPlugin(const Empty& request) override;
    Empty SetActiveWorkerHost(const SetActiveWorkerHostRequest& request) override;
    Empty InsertPlugin(const PluginIdentifier& request) override;
    Empty MovePlugin(const MovePluginRequest& request) override;
    Empty DeletePlugin(const DeletePluginRequest& request) override;
    void SubscribeWorkerPluginHostingState(const Empty& request, StreamCallback* callback) override;
    void stopSubscribeWorkerPluginHostingStateCallback(StreamCallback* callback) override;
    WorkerPluginHostingStateList GetWorkerPluginHostingState(const Empty& request) override;
    Empty SetWorkerPluginBypass(const SetWorkerPluginBypassRequest& request) override;
    Empty ShowMyRack(const ShowMyRackRequest& request) override;
    Empty SetRackAppearance(const RackAppearance& request) override;
    RackAppearance GetRackAppearance(const Empty& request) override;
    TrackAppearance GetTrackAppearance(const Empty& request) override;
    ErrorList ListErrors(const Empty& request) override;
    void SubscribeErrors(const Empty& request, StreamCallback* callback) override;
    void stopSubscribeErrorsCallback(StreamCallback* callback) override;
    Empty ClearError(const ClearErrorRequest& request) override;
    ListUserPreferenceMetadataResponse ListUserPreferenceMetadata(const Empty& request) override;
    UserPreference GetUserPreference(const GetUserPreferenceRequest& request) override;
    Empty UpdateUserPreference(const UserPreference& request) override;

    void onWorkerPluginHostingStateChanged() override;

private:
    enum class Source
    {
        WorkerHosts,
        Errors
    };

    struct BroadcastStream
    {
        Source source;
        std::shared_ptr<StreamGate> gate;
        std::unique_ptr<CustomChangeListener> listener;
    };

    struct HostingStateStream
    {
        StreamCallback* callback;
        std::shared_ptr<StreamGate> gate;
    };

    void subscribeBroadcast(Source source, StreamCallback* callback);
    void stopBroadcast(Source source, StreamCallback* callback);
    // Takes the listener off the broadcaster it was added to; message thread only.
    void unregister(BroadcastStream& stream);
    void unregisterRetired();

    // Keyed by source as well as callback, so that a stop for one stream never takes another stream's
    // listener, and a callback subscribed twice keeps both listeners.
    std::multimap<std::pair<Source, StreamCallback*>, BroadcastStream> streamListeners;
    // Closed by a stop off the message thread, still registered until the message thread takes them off.
    std::vector<BroadcastStream> retiredListeners;
    std::mutex streamListenersMutex; // guards streamListeners and retiredListeners

    std::vector<HostingStateStream> hostingStateCallbacks; // order of subscription
    std::mutex hostingStateMutex; // guards hostingStateCallbacks; never held while a callback runs

    std::shared_ptr<spdlog::logger> logger;
    std::chrono::milliseconds handoverTimeout;
    std::shared_ptr<UseCases> useCases;
};

} // namespace kelvora::tamo::qo::interop
