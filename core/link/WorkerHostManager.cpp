#include "core/link/WorkerHostManager.h"

#include "core/link/LogText.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/WorkerHostGrpc.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/Logger.h"

#include <algorithm>
#include <juce_events/juce_events.h>
#include <thread>

namespace kelvora
{

namespace
{
constexpr auto notAvailableText = "利用可能なサーバー情報ではありません";
constexpr auto notActiveHostPluginText = "アクティブサーバーのプラグイン情報ではありません";

IWorkerHost::RackState toHostRack(const IWorkerHostManager::RackState& rack)
{
    return {rack.workerPlugins, rack.modulationAssignments};
}
} // namespace

WorkerHostManager::OperationLock::OperationLock(WorkerHostManager& m) : manager(m)
{
    manager.mutex.lock();
    ++manager.lockDepth;
}

WorkerHostManager::OperationLock::OperationLock(WorkerHostManager& m, std::chrono::microseconds wait) : manager(m)
{
    // Polled rather than a timed lock: the operations hold the mutex for milliseconds at least, and
    // a plain try-lock is understood by every tool that checks the locking.
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    while (!(held = manager.mutex.try_lock()) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (held)
        ++manager.lockDepth;
}

WorkerHostManager::OperationLock::~OperationLock()
{
    if (!held)
        return;
    HostList doomed;
    if (--manager.lockDepth == 0)
        doomed.swap(manager.retired);
    manager.mutex.unlock();
    // doomed goes here, outside the mutex: destroying a worker host joins its threads.
}

WorkerHostManager::WorkerHostManager(std::shared_ptr<StateManager> s, std::shared_ptr<ErrorManager> e)
    : WorkerHostManager(std::move(s), std::move(e), TamoChannelGrpcUsb::Discovery::get_instance())
{
}

WorkerHostManager::WorkerHostManager(std::shared_ptr<StateManager> s, std::shared_ptr<ErrorManager> e, Discovery& d)
    : discovery(d), stateManager(std::move(s)), errorManager(std::move(e)),
      logger(Logger::get_or_create("WorkerHostManager")),
      reactions("hostConnectionThread",
                [this](const char* what) { logger->error("onConnectionStateChanged failed: {}", escapeForLog(what)); })
{
    // Devices attached before this instance existed are replayed here, on the constructing thread.
    discovery.addListener(this);
    stateManager->addListener(this);
}

WorkerHostManager::~WorkerHostManager()
{
    // Once these return no discovery or state-manager call is running into this object.
    discovery.removeListener(this);
    stateManager->removeListener(this);

    // A reaction or an operation of the window may be in a remote call while it holds the operation
    // lock: ending the sessions cancels it, so neither the lock nor the reaction thread keeps the host's
    // thread waiting for a deadline.
    endSessions();
    reactions.stop();

    HostList doomed;
    {
        OperationLock lock(*this);
        std::lock_guard hostsLock(hostsMutex);
        doomed.swap(hosts);
        activeWorkerHostId.clear();
    }
    // Last first, outside the mutex: a host's channel threads may be waiting for it, and its
    // callbacks find it no longer listed.
    while (!doomed.empty())
        doomed.pop_back();
}

void WorkerHostManager::endSessions()
{
    {
        std::lock_guard lock(discoveryMutex);
        sessionsEnded = true;
    }
    // Reactions not started yet are dropped; one in progress has its calls cancelled below.
    reactions.beginStop();
    for (auto& host : snapshotHosts())
        host->endSession();
}

void WorkerHostManager::setActiveWorkerHost(std::string id)
{
    OperationLock lock(*this);
    logger->info("setActiveWorkerHost {}", escapeForLog(id));
    if (id == activeWorkerHostId)
        return;

    std::shared_ptr<IWorkerHost> next;
    std::shared_ptr<IWorkerHost> previous;
    for (auto& host : snapshotHosts())
    {
        if (host->getConnectionState() != IWorkerHost::ConnectionState::Connected)
            continue;
        const auto serverId = host->getServerId();
        if (next == nullptr && serverId == id)
            next = host;
        if (previous == nullptr && !activeWorkerHostId.empty() && serverId == activeWorkerHostId)
            previous = host;
    }
    if (next == nullptr)
        throw std::invalid_argument(notAvailableText);

    if (previous != nullptr)
        previous->deleteRack();
    next->createRack();
    next->setAudioSetting(stateManager->getAudioSetting());
    next->setRackAppearance(stateManager->getRackAppearance());
    next->setTrackAppearance(stateManager->getTrackAppearance());
    next->setMainPluginInfo(stateManager->getMainPluginInfo());

    // Choosing another worker host than the one a restored rack waits for means working on that
    // worker host's rack from now on.
    if (stateManager->isRestoredRackPending() && stateManager->getRackState().serverId != id)
        stateManager->abandonRestoredRack();
    activatedHost = next;
    setActiveId(std::move(id));
    changed();
}

std::string WorkerHostManager::getActiveWorkerHost()
{
    return activeIdUnlocked();
}

std::vector<IWorkerHost::WorkerPluginDescriptor> WorkerHostManager::getActiveDevicePluginList()
{
    OperationLock lock(*this);
    return activeHostLocked().getPluginList();
}

void WorkerHostManager::insertPlugin(IWorkerHost::WorkerPluginDescriptor descriptor)
{
    OperationLock lock(*this);
    if (descriptor.serverId != activeWorkerHostId)
        throw std::invalid_argument(notActiveHostPluginText);
    for (auto& host : snapshotHosts())
        if (host->getServerId() == descriptor.serverId)
        {
            host->insertPlugin(descriptor);
            // An edit of the active rack by the user makes the worker host's rack the project's, also
            // when a restored rack still waits to be taken (likewise for a move and a delete).
            stateManager->abandonRestoredRack();
            return;
        }
}

void WorkerHostManager::movePlugin(int from, int to)
{
    OperationLock lock(*this);
    activeHostLocked().movePlugin(from, to);
    stateManager->abandonRestoredRack();
}

void WorkerHostManager::deletePlugin(int index)
{
    OperationLock lock(*this);
    activeHostLocked().deletePlugin(index);
    stateManager->abandonRestoredRack();
}

void WorkerHostManager::processAudio(float* const* channels, int numSamples, int numChannels,
                                     std::vector<IWorkerHost::MidiMessage>& midi, IWorkerHost::PlayHead& playHead,
                                     const IWorkerHost::ModulationData& modulation)
{
    // Another operation may hold the manager through a remote call of many seconds. Waiting for it
    // longer than the block lasts would let the buffer thread fall behind real time and stall the
    // host's audio thread once the latency is used up; the block goes through unprocessed instead.
    const auto setting = stateManager->getAudioSetting();
    const auto blockDuration =
        setting.sampleRate > 0
            ? std::chrono::microseconds(static_cast<int64_t>(numSamples) * 1000000 / setting.sampleRate)
            : std::chrono::microseconds(10000);
    OperationLock lock(*this, blockDuration);
    if (!lock.owns())
        throw BusyError();
    activeHostLocked().processAudio(channels, numSamples, numChannels, midi, playHead, modulation);
}

IWorkerHostManager::RackState WorkerHostManager::getRackState()
{
    std::string activeId;
    const auto host = activeHostUnlocked(&activeId);
    // Outside the mutex, so the cache and the state save do not hold up the audio path.
    auto rack = host->getRackState();
    return {std::move(activeId), std::move(rack.workerPlugins), std::move(rack.modulationAssignments)};
}

std::vector<IWorkerHostManager::WorkerHostState> WorkerHostManager::listConnectivity()
{
    // Not the operation lock: the window asks for this on the message thread whenever a connection
    // changes, and a reaction may hold the lock through a rack send of many seconds. The rows need only
    // the list and the active id as they stand, and the hosts' own getters.
    HostList listed;
    std::string activeId;
    {
        std::lock_guard lock(hostsMutex);
        listed = hosts;
        activeId = activeWorkerHostId;
    }
    std::vector<WorkerHostState> rows;
    rows.reserve(listed.size());
    for (auto& host : listed)
        rows.push_back({host->getServerId(), host->getServerName(), host->getConnectionState(),
                        host->getServerId() == activeId, host->isConnectedOnce()});
    return rows;
}

std::vector<IWorkerHost::WorkerPluginHostingState> WorkerHostManager::getRackPluginState()
{
    OperationLock lock(*this);
    return activeHostLocked().getWorkerPluginHostingState();
}

void WorkerHostManager::addWorkerPluginHostingStateListener(IWorkerHostManager::WorkerPluginHostingStateListener* l)
{
    hostingStateListeners.add(l);
}

void WorkerHostManager::removeWorkerPluginHostingStateListener(IWorkerHostManager::WorkerPluginHostingStateListener* l)
{
    hostingStateListeners.remove(l);
}

void WorkerHostManager::setWorkerPluginBypass(std::string id, bool bypass)
{
    activeHostUnlocked()->setWorkerPluginBypass(std::move(id), bypass);
}

void WorkerHostManager::showMyRack(std::optional<std::string> pluginInstanceId)
{
    OperationLock lock(*this);
    activeHostLocked().showMyRack(pluginInstanceId);
}

void WorkerHostManager::setRackAppearance(IWorkerHost::RackAppearance appearance)
{
    OperationLock lock(*this);
    for (auto& host : snapshotHosts())
        host->setRackAppearance(appearance);
}

void WorkerHostManager::setTrackAppearance(IWorkerHost::TrackAppearance appearance)
{
    OperationLock lock(*this);
    for (auto& host : snapshotHosts())
        host->setTrackAppearance(appearance);
}

void WorkerHostManager::onServerDiscovered(std::shared_ptr<Discovery::Result> result)
{
    // Declared before the lock: a host that fails half-built is destroyed after it is released.
    std::shared_ptr<IWorkerHost> host;
    try
    {
        // Not the operation lock: a reaction may hold it through a rack send of many seconds, and this
        // runs on the USB queue, which every instance's connections go through.
        std::lock_guard lock(discoveryMutex);
        if (sessionsEnded)
            return;
        if (const auto known = hostByDevice.find(result->id); known != hostByDevice.end())
            if (const auto existing = known->second.lock(); existing != nullptr && isListed(existing))
            {
                logger->debug("Device {} is already being served; its repeated announcement is ignored.", result->id);
                return;
            }
        host = std::make_shared<WorkerHostGrpc>(result->createChannel());
        // Listed before it is listened to: a channel that connected at once has its change told to the
        // first connection listener, here on this thread, and the host must then already be ours.
        {
            std::lock_guard hostsLock(hostsMutex);
            hosts.push_back(host);
        }
        hostByDevice[result->id] = host;
        // Hosting states first, so none is missed by an activation the connection listener may start.
        host->addWorkerPluginHostingStateListener(this);
        host->addConnectionStateListener(this);
        changed();
    }
    catch (const std::exception& e)
    {
        // Called on the discovery's thread, which must never see an exception.
        logger->error("Unable to add the worker host of device {} due to \n {}", result->id, escapeForLog(e.what()));
    }
}

void WorkerHostManager::onServerLost(std::shared_ptr<Discovery::Result> result)
{
    // The host stays listed: its channel retries and ends in Error, or a new host replaces it. The
    // device's next announcement is a replug and gets a host of its own.
    std::lock_guard lock(discoveryMutex);
    hostByDevice.erase(result->id);
}

void WorkerHostManager::onConnectionStateChanged(IWorkerHost& host, IWorkerHost::ConnectionState state)
{
    std::weak_ptr<IWorkerHost> reporting;
    {
        std::lock_guard lock(hostsMutex);
        const auto self = std::find_if(hosts.begin(), hosts.end(), [&](auto& h) { return h.get() == &host; });
        if (self == hosts.end())
            return; // replaced or being destroyed: no longer ours to report
        reporting = *self;
    }
    reactions.post([this, reporting, state] { reactToConnectionState(reporting, state); });
}

void WorkerHostManager::reactToConnectionState(const std::weak_ptr<IWorkerHost>& reporting,
                                               IWorkerHost::ConnectionState state)
{
    // Declared before the lock: when this is the last reference, the host goes after the lock is released.
    const auto host = reporting.lock();
    if (host == nullptr)
        return;
    OperationLock lock(*this);
    if (!isListed(host))
        return; // replaced meanwhile

    logger->info("onConnectionStateChanged server:{} state:{}", escapeForLog(host->getServerName()),
                 static_cast<int>(state));
    const auto serverId = host->getServerId();
    if (state != IWorkerHost::ConnectionState::Connected)
    {
        if (serverId == activeWorkerHostId)
            setActiveId({});
    }
    else if (host->getConnectionState() != IWorkerHost::ConnectionState::Connected)
    {
        // That session ended before its turn came; the change that ended it is queued behind this one.
        logger->debug("The session of {} ended before it was activated.", escapeForLog(host->getServerName()));
    }
    else
    {
        const auto rack = stateManager->getRackState();

        // The same worker host seen through an older device entry (a replug): replace it.
        {
            std::lock_guard hostsLock(hostsMutex);
            const auto older = std::find_if(hosts.begin(), hosts.end(),
                                            [&](auto& h) { return h != host && h->getServerId() == serverId; });
            if (older != hosts.end())
            {
                retired.push_back(*older);
                hosts.erase(older);
            }
        }

        // A new session of the active worker host (replugged, or a restarted daemon, while the older
        // session still looked alive) starts with nothing: it gets the whole activation again, not
        // just the rack, whether or not the cached rack names it. A host made active on this very
        // session while its connection waited here (a lost session clears the active id first) has it.
        const bool activeAgain =
            !activeWorkerHostId.empty() && serverId == activeWorkerHostId && activatedHost.lock() != host;
        if (activeAgain)
            setActiveId({});
        if (activeAgain || serverId == rack.serverId)
        {
            try
            {
                setActiveWorkerHost(serverId);
                if (serverId == rack.serverId)
                {
                    host->setRackState(toHostRack(rack));
                    stateManager->restoredRackTaken(rack);
                }
            }
            catch (...)
            {
                // A call cancelled because the plug-in is closing is no failure the user must see.
                if (!reactions.isStopping())
                    errorManager->addError(Error{"An unexpected error occurred", 1, juce::Uuid()});
            }
        }
    }

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        sendChangeMessage();
}

void WorkerHostManager::onWorkerPluginHostingStateChanged(IWorkerHost& host,
                                                          std::vector<IWorkerHost::WorkerPluginHostingState>)
{
    if (host.getServerId() != activeIdUnlocked())
        return;
    hostingStateListeners.forEach([](IWorkerHostManager::WorkerPluginHostingStateListener& l)
                                  { l.onWorkerPluginHostingStateChanged(); });
}

template <typename Value, typename Send>
void WorkerHostManager::pushToConnectedHosts(const Value& value, const char* failureText, Send send)
{
    // No operation lock: the writer may be any thread, and a remote call of the audio path must not
    // hold up the window. The snapshot keeps each host alive for its call.
    for (auto& host : snapshotHosts())
    {
        if (host->getConnectionState() != IWorkerHost::ConnectionState::Connected)
            continue;
        try
        {
            send(*host, value);
        }
        catch (const IWorkerHost::RPCError& e)
        {
            logger->error(fmt::runtime(failureText), escapeForLog(host->getServerId()), escapeForLog(e.what()));
        }
    }
}

void WorkerHostManager::onRackAppearanceChanged(IWorkerHost::RackAppearance appearance)
{
    pushToConnectedHosts(appearance, "Unable to set rack appearance on {} due to \n {}",
                         [](IWorkerHost& h, const auto& v) { h.setRackAppearance(v); });
}

void WorkerHostManager::onTrackAppearanceChanged(IWorkerHost::TrackAppearance appearance)
{
    pushToConnectedHosts(appearance, "Unable to set track appearance on {} due to \n {}",
                         [](IWorkerHost& h, const auto& v) { h.setTrackAppearance(v); });
}

void WorkerHostManager::onAudioSettingChanged(IWorkerHost::AudioSetting setting)
{
    pushToConnectedHosts(setting, "Unable to set audio setting on {} due to \n {}",
                         [](IWorkerHost& h, const auto& v) { h.setAudioSetting(v); });
}

void WorkerHostManager::onRackStateChanged(RackState rackState)
{
    if (!rackState.serverId.empty() && rackState.serverId == activeIdUnlocked())
    {
        activeHostUnlocked()->setRackState(toHostRack(rackState));
        stateManager->restoredRackTaken(rackState);
        return;
    }

    const auto snapshot = snapshotHosts();
    const bool known =
        std::any_of(snapshot.begin(), snapshot.end(), [&](auto& h) { return h->getServerId() == rackState.serverId; });
    if (!known)
    {
        // Kept in the state manager: the host gets it when it connects.
        logger->warn("WorkerPlugins was set but the corresponding host was not connected.");
        return;
    }
    setActiveWorkerHost(rackState.serverId);
    activeHostUnlocked()->setRackState(toHostRack(rackState));
    stateManager->restoredRackTaken(rackState);
}

IWorkerHost& WorkerHostManager::activeHostLocked()
{
    std::lock_guard hostsLock(hostsMutex);
    if (!activeWorkerHostId.empty())
        for (auto& host : hosts)
            if (host->getServerId() == activeWorkerHostId)
                return *host;
    throw NoActiveWorkerHostError();
}

std::shared_ptr<IWorkerHost> WorkerHostManager::activeHostUnlocked(std::string* activeId)
{
    HostList snapshot;
    std::string id;
    {
        std::lock_guard lock(hostsMutex);
        snapshot = hosts;
        id = activeWorkerHostId;
    }
    if (!id.empty())
        for (auto& host : snapshot)
            if (host->getServerId() == id)
            {
                if (activeId != nullptr)
                    *activeId = id;
                return host;
            }
    throw NoActiveWorkerHostError();
}

bool WorkerHostManager::isListed(const std::shared_ptr<IWorkerHost>& host) const
{
    std::lock_guard lock(hostsMutex);
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

WorkerHostManager::HostList WorkerHostManager::snapshotHosts() const
{
    std::lock_guard lock(hostsMutex);
    return hosts;
}

std::string WorkerHostManager::activeIdUnlocked() const
{
    std::lock_guard lock(hostsMutex);
    return activeWorkerHostId;
}

void WorkerHostManager::setActiveId(std::string id)
{
    std::lock_guard lock(hostsMutex);
    activeWorkerHostId = std::move(id);
}

void WorkerHostManager::changed()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        sendChangeMessage();
}

} // namespace kelvora
