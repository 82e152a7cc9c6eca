#pragma once

#include "core/link/ITamoServerDiscovery.h"
#include "core/link/IWorkerHost.h"
#include "core/link/IWorkerHostManager.h"
#include "core/link/SerialTaskThread.h"
#include "core/link/StateManager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvora
{

class ErrorManager;
class TamoChannelGrpcUsb;

// When a failed set-up of a session is tried again: after `first`, then after twice the wait before, up
// to `longest`; injectable so that tests need not wait real seconds.
struct WorkerHostSetUpRetry
{
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30000};
};

// Owns a worker host per discovered device and keeps the one active worker host. Operations are
// serialised by one recursive mutex, remote calls included; changes of the state manager are pushed
// to the connected worker hosts, and a worker host that connects again gets back its cached rack.
// The reaction to a connection (activation, then the rack) runs on the manager's own thread
// "hostConnectionThread": its remote calls take up to 15 seconds, and the threads that report
// connections are shared by every instance in the process (the USB queue) or hold the channel's lock.
//
// Activation is per session: the active worker host is the session that was set up (CreateRack, the
// settings, the main-plugin info), and every rack call and audio block is bound to that session, so
// none reaches a newer session of the same channel before its own set-up. Sessions are the channel's
// own numbers, never the worker host's ids, which may repeat. A reaction acts on the session it
// reports, however late it runs. A set-up that fails is retried on its session, backing off, until it
// succeeds or the session ends.
//
// The worker host chosen last, by the user's pick, by a restore or by the user's edit of its rack, is the
// one the manager works toward: only its sessions are set up, and no late event (a reconnection, a retry,
// a rack that still names another worker host) sets up another. While nothing has been chosen, a worker
// host that the stored rack names is set up when it connects. Whatever starts a set-up, a worker host
// that gets a new rack gets the project's rack when that names it, and starts empty otherwise.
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
    using SetUpRetry = WorkerHostSetUpRetry;

    // Registers with the given discovery, which must outlive the manager.
    WorkerHostManager(std::shared_ptr<StateManager> stateManager, std::shared_ptr<ErrorManager> errorManager,
                      Discovery& discovery, SetUpRetry retry = {});
    // Ends every session at once, before it waits for anything (a restore's rack send in flight, a
    // reaction), cancelling the remote calls in flight (a rack being sent, an insertion, an audio block),
    // so that closing the plug-in never waits for their deadlines; then destroys the worker hosts, each
    // of which says Bye.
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

    // For tests that order the reactions to connections (and the retries of a set-up) against other
    // operations: pause them, let them run one at a time, wait until none is queued or running.
    SerialTaskThread& reactionQueue() { return reactions; }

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
    // On hostConnectionThread, in the order the changes were reported; `session` is the session the
    // change concerns: the new one for a connection, the one that ended otherwise.
    void reactToConnectionState(const std::weak_ptr<IWorkerHost>& reporting, IWorkerHost::ConnectionState state,
                                SessionNumber session);
    void onWorkerPluginHostingStateChanged(IWorkerHost& host,
                                           std::vector<IWorkerHost::WorkerPluginHostingState> states) override;

    // A session of the active worker host: the host and the session its calls are bound to.
    struct Target
    {
        std::shared_ptr<IWorkerHost> host;
        SessionNumber session = noSession;
    };
    // The session that was set up for the active id, while it lives; NoActiveWorkerHostError otherwise
    // (no id, or its session ended, or a newer session of the worker host is not set up yet). Calls made
    // for it are bound to the session, so a session that changes meanwhile is never reached.
    Target activeTarget(std::string* activeId = nullptr);
    std::optional<Target> liveActiveTarget();
    bool isActiveSession(const std::shared_ptr<IWorkerHost>& host, SessionNumber session) const;

    // The steps of a session's set-up, in the order the worker host must see them.
    enum Step
    {
        deletePreviousRack, // switching worker hosts: the one active before deletes its rack
        createRack,
        sendAudioSetting,
        sendRackAppearance,
        sendTrackAppearance,
        sendMainPluginInfo,
        stepCount
    };

    // The set-up of one session, in progress or waiting for its retry. Guarded by mutex, but `owed`,
    // which is guarded by pushMutex. Activation, the step after the last, is done once the active
    // session is this one.
    struct SetUp
    {
        SetUp() = default;
        SetUp(const SetUp&) = delete;
        SetUp& operator=(const SetUp&) = delete;
        // A session whose set-up is done, dropped or given up no longer waits for the project's rack.
        ~SetUp()
        {
            if (stateManager != nullptr)
                stateManager->releaseRackHold(session);
        }

        std::shared_ptr<StateManager> stateManager;
        std::weak_ptr<IWorkerHost> host;
        SessionNumber session = noSession;
        std::string serverId;
        int stepsDone = 0;
        bool errorShown = false;  // the user was told once of this outage
        bool rackCreated = false; // CreateRack succeeded and the set-up has not reached its rack yet
        bool retryQueued = false;
        std::chrono::milliseconds queuedRetryWait{0}; // the wait of the retry queued
        std::chrono::milliseconds nextRetry{0};
        // Bit 1 << step of each setting pushed while the set-up's calls were under way, sent once they are done.
        int owed = 0;
    };

    // With the operation lock held: the set-up of this session, kept or new; a set-up kept for another
    // session of the same host is dropped, its session has ended.
    std::shared_ptr<SetUp> setUpOf(const std::shared_ptr<IWorkerHost>& host, SessionNumber session,
                                   const std::string& serverId);
    // With the operation lock held: sets the session up from where its set-up stands (the previous
    // worker host's rack deleted, CreateRack, the settings, the main-plugin info, activation, then the
    // rack when it waits for this worker host). On failure the set-up is kept, its retry queued unless
    // its session ended, the failure logged, and the exception rethrown.
    void setUpSession(const std::shared_ptr<SetUp>& setUp, const std::shared_ptr<IWorkerHost>& host);
    void runSetUp(SetUp& setUp, const std::shared_ptr<IWorkerHost>& host, const std::shared_ptr<SetUp>& self);
    void runStep(SetUp& setUp, IWorkerHost& host, Step step);
    // The rack, when the stored one waits for this worker host, to the set-up's session; with the
    // operation lock. Whether it was given (an empty one to a fresh rack without a call).
    bool giveRackIfPending(const SetUp& setUp, IWorkerHost& host, bool onFreshRack);
    // With the operation lock held: the set-up of a session that is set up already, where only the rack
    // can be owed.
    std::shared_ptr<SetUp> rackSetUpOf(const std::shared_ptr<IWorkerHost>& host, SessionNumber session,
                                       const std::string& serverId);
    // setUpSession for a pick or a restore, whose caller tells the user of a failure: the set-up's
    // retries then tell nobody again.
    void setUpForCaller(const std::shared_ptr<SetUp>& setUp, const std::shared_ptr<IWorkerHost>& host);
    // setUpSession for a reaction or a retry, which nobody waits for: a failure is told to the user.
    void setUpInBackground(const std::shared_ptr<SetUp>& setUp, const std::shared_ptr<IWorkerHost>& host);
    // Tells the user once per outage, unless the session ended or the manager is closing.
    void reportSetUpFailure(SetUp& setUp, const std::shared_ptr<IWorkerHost>& host);
    void retrySetUp(const std::weak_ptr<SetUp>& setUp);
    // noSession drops every set-up of the host.
    void dropSetUpsOf(const std::shared_ptr<IWorkerHost>& host, SessionNumber session);
    // With the operation lock held: the user or a restore chose this worker host. Set-ups of any other
    // are dropped, and a restored rack that waits for another is the project's no longer.
    void choose(const std::string& id);
    // With the operation lock held: the user edited the active rack of this worker host.
    void workedOn(const std::string& id);
    // Whether a session of this worker host that connects is to be set up: it is the one chosen, or
    // nothing is chosen and the stored rack names it. The rack, when it names the worker host, is held
    // for the session from now on: nothing read back from a worker host replaces it until the session
    // has taken it, or its hold is released.
    bool holdRackIfWanted(const std::string& serverId, SessionNumber session);
    bool hasSetUp(const std::shared_ptr<IWorkerHost>& host, SessionNumber session) const;
    // With the operation lock held, after the user's edit of the active rack went through: the rack as
    // the edit left it, read back from the session it went to, is the project's at once. A read that fails
    // is made once more while the session still answers; when the rack cannot be read back, the user is
    // told, once per session, that the edit may not be the project's.
    void recordEditedRack(const Target& target, const std::string& id);
    void reportUnrecordedEdit(SessionNumber session);
    bool isClosing();

    HostList snapshotHosts() const;
    bool isListed(const std::shared_ptr<IWorkerHost>& host) const;
    std::string activeIdUnlocked() const;
    void setActiveSession(const std::shared_ptr<IWorkerHost>& host, SessionNumber session, std::string id);
    void clearActiveSession();
    void changed();

    template <typename Value, typename Send>
    void pushToConnectedHosts(const Value& value, const char* failureText, Step step, Send send);

    Discovery& discovery;
    std::shared_ptr<StateManager> stateManager;
    std::shared_ptr<ErrorManager> errorManager;
    std::shared_ptr<spdlog::logger> logger;

    // Serialises the operations, remote calls included, as the audio path and the window expect; the
    // reactions and the set-ups run under it too.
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

    // Guards hosts, activeWorkerHostId, activeSession and chosenWorkerHostId; every read and write of
    // them takes it, and it is held only across those reads and writes (and the state manager's brief
    // lock), never across a call of a worker host. A discovered host is added under it alone; hosts
    // leave the list, and the active id, session and choice change, only with the operation lock held
    // as well.
    mutable std::mutex hostsMutex;
    HostList hosts; // discovery order
    std::string activeWorkerHostId;
    // The session the active id was set up on; calls for the active worker host are bound to it.
    std::weak_ptr<IWorkerHost> activeHost;
    SessionNumber activeSession = noSession;
    // The worker host chosen last, by the user (a pick or an edit) or by a restore; empty while nothing
    // has been chosen.
    std::string chosenWorkerHostId;

    const SetUpRetry retry;
    std::vector<std::shared_ptr<SetUp>> setUps; // guarded by mutex: set-ups not completed yet
    // Guarded by mutex: the last session whose edit could not be read back, of which the user was told.
    SessionNumber unrecordedEditReported = noSession;

    // Held by a push of a setting to a worker host through its call, and by a set-up while it marks
    // itself under way and while it sends the settings owed to it, so that a push never lands amid a
    // set-up's calls: a push to the session being set up is owed to it instead. Guards settingUp and
    // each set-up's `owed`. Never held while waiting for the operation lock.
    std::mutex pushMutex;
    std::shared_ptr<SetUp> settingUp;

    ListenerRegistry<IWorkerHostManager::WorkerPluginHostingStateListener> hostingStateListeners;

    // Stopped first in the destructor.
    SerialTaskThread reactions;
};

} // namespace kelvora
