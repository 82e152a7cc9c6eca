#pragma once

#include "core/link/ITamoServerDiscovery.h"
#include "core/link/IWorkerHost.h"
#include "core/link/IWorkerHostManager.h"
#include "core/link/SerialTaskThread.h"
#include "core/link/StateManager.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvora
{

class ErrorManager;
class TamoChannelGrpcUsb;

// Owns a worker host per discovered device and keeps the one active worker host. Operations are
// serialised by one recursive mutex, remote calls included; changes of the state manager are pushed
// to the connected worker hosts, and a worker host that connects again gets back its cached rack.
// The reaction to a connection (activation, then the rack) runs on the manager's own thread
// "hostConnectionThread": its remote calls take up to 15 seconds, and the threads that report
// connections are shared by every instance in the process (the USB queue) or hold the channel's lock.
class WorkerHostManager : public IWorkerHostManager,
                          public ITamoServerDiscovery<TamoChannelGrpcUsb>::Listener,
                          public StateManager::Listener,
                          private IWorkerHost::ConnectionStateListener,
                          private IWorkerHost::WorkerPluginHostingStateListener
{
public:
    using Discovery = ITamoServerDiscovery<TamoChannelGrpcUsb>;

    class NoActiveWorkerHostError : public std::logic_error
    {
    public:
        NoActiveWorkerHostError() : std::logic_error("NoActiveWorkerHostError") {}
    };

    // The audio block found the manager held by another operation for longer than the block lasts.
    class BusyError : public std::runtime_error
    {
    public:
        BusyError() : std::runtime_error("WorkerHostManager is busy") {}
    };

    // Registers with the process-wide USB discovery.
    WorkerHostManager(std::shared_ptr<StateManager> stateManager, std::shared_ptr<ErrorManager> errorManager);
    // Registers with the given discovery, which must outlive the manager.
    WorkerHostManager(std::shared_ptr<StateManager> stateManager, std::shared_ptr<ErrorManager> errorManager,
                      Discovery& discovery);
    // Ends every session at once, cancelling the remote calls in flight (a rack being sent, an insertion,
    // an audio block), so that closing the plug-in never waits for their deadlines; then destroys the
    // worker hosts, each of which says Bye.
    ~WorkerHostManager() override;

    // The start of closing, which the destructor does too: no device or connection is acted on any more,
    // and every session ends at once, cancelling the remote calls in flight (a rack being sent, an
    // insertion, an audio block), so that closing the plug-in never waits for their deadlines. Each
    // connected session says Bye. Later operations fail as without a connection. Idempotent.
    void endSessions();

    WorkerHostManager(const WorkerHostManager&) = delete;
    WorkerHostManager& operator=(const WorkerHostManager&) = delete;

    void setActiveWorkerHost(std::string id) override;
    std::string getActiveWorkerHost() override;
    std::vector<IWorkerHost::WorkerPluginDescriptor> getActiveDevicePluginList() override;
    void insertPlugin(IWorkerHost::WorkerPluginDescriptor descriptor) override;
    void movePlugin(int from, int to) override;
    void deletePlugin(int index) override;
    void processAudio(float* const* channels, int numSamples, int numChannels,
                      std::vector<IWorkerHost::MidiMessage>& midi, IWorkerHost::PlayHead& playHead,
                      const IWorkerHost::ModulationData& modulation) override;
    RackState getRackState() override;
    std::vector<WorkerHostState> listConnectivity() override;
    std::vector<IWorkerHost::WorkerPluginHostingState> getRackPluginState() override;
    void addWorkerPluginHostingStateListener(IWorkerHostManager::WorkerPluginHostingStateListener* l) override;
    void removeWorkerPluginHostingStateListener(IWorkerHostManager::WorkerPluginHostingStateListener* l) override;
    void setWorkerPluginBypass(std::string id, bool bypass) override;
    void showMyRack(std::optional<std::string> pluginInstanceId) override;
    void setRackAppearance(IWorkerHost::RackAppearance appearance) override;
    void setTrackAppearance(IWorkerHost::TrackAppearance appearance) override;

    void onServerDiscovered(std::shared_ptr<Discovery::Result> result) override;
    void onServerLost(std::shared_ptr<Discovery::Result> result) override;

    void onRackAppearanceChanged(IWorkerHost::RackAppearance appearance) override;
    void onTrackAppearanceChanged(IWorkerHost::TrackAppearance appearance) override;
    void onAudioSettingChanged(IWorkerHost::AudioSetting setting) override;
    void onRackStateChanged(RackState rackState) override;

private:
    using HostList = std::vector<std::shared_ptr<IWorkerHost>>;

    // Takes the recursive mutex. A worker host retired while it is held is destroyed only after the
    // outermost hold is released: its threads may be waiting for the mutex.
    class OperationLock
    {
    public:
        explicit OperationLock(WorkerHostManager& manager);
        // Gives up after wait; owns() then says false and nothing is held.
        OperationLock(WorkerHostManager& manager, std::chrono::microseconds wait);
        ~OperationLock();
        OperationLock(const OperationLock&) = delete;
        OperationLock& operator=(const OperationLock&) = delete;

        bool owns() const { return held; }

    private:
        WorkerHostManager& manager;
        bool held = true;
    };

    void onConnectionStateChanged(IWorkerHost& host, IWorkerHost::ConnectionState state) override;
    // On hostConnectionThread, in the order the changes were reported.
    void reactToConnectionState(const std::weak_ptr<IWorkerHost>& reporting, IWorkerHost::ConnectionState state);
    void onWorkerPluginHostingStateChanged(IWorkerHost& host,
                                           std::vector<IWorkerHost::WorkerPluginHostingState> states) override;

    // With the operation lock held: the first listed host whose server id is the active id. Hosts leave
    // the list only under the operation lock, so the reference holds until it is released.
    IWorkerHost& activeHostLocked();
    // Without it: the same host, kept alive for a remote call made after the lookup; also its id.
    std::shared_ptr<IWorkerHost> activeHostUnlocked(std::string* activeId = nullptr);
    HostList snapshotHosts() const;
    bool isListed(const std::shared_ptr<IWorkerHost>& host) const;
    std::string activeIdUnlocked() const;
    void setActiveId(std::string id);
    void changed();

    template <typename Value, typename Send>
    void pushToConnectedHosts(const Value& value, const char* failureText, Send send);

    Discovery& discovery;
    std::shared_ptr<StateManager> stateManager;
    std::shared_ptr<ErrorManager> errorManager;
    std::shared_ptr<spdlog::logger> logger;

    // Serialises the operations, remote calls included, as the audio path and the window expect.
    std::recursive_mutex mutex;
    int lockDepth = 0; // guarded by mutex
    HostList retired;  // guarded by mutex; destroyed after the outermost unlock

    // Held through each discovery event, which never waits for the operation lock: the USB queue that
    // delivers them is shared by every instance in the process. Guards hostByDevice: the host built for
    // each device since that device was last lost. A device attached while this manager registers is
    // both listed and announced; the second result is the same device, not a replug, and must not build
    // a second host.
    std::mutex discoveryMutex;
    std::map<std::string, std::weak_ptr<IWorkerHost>> hostByDevice;
    bool sessionsEnded = false; // guarded by discoveryMutex: no device gets a host any more

    // Guards hosts and activeWorkerHostId; every read and write of either takes it. A discovered host is
    // added under it alone; hosts leave the list, and the active id changes, only with the operation
    // lock held as well. Never held while a worker host is called.
    mutable std::mutex hostsMutex;
    HostList hosts; // discovery order
    std::string activeWorkerHostId;
    // Guarded by mutex: the host on which the active id was last activated.
    std::weak_ptr<IWorkerHost> activatedHost;

    ListenerRegistry<IWorkerHostManager::WorkerPluginHostingStateListener> hostingStateListeners;

    // Stopped first in the destructor.
    SerialTaskThread reactions;
};

} // namespace kelvora
