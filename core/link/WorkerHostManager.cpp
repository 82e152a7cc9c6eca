#include "core/link/WorkerHostManager.h"

#include "core/link/LogText.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/WorkerHostGrpc.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/Logger.h"

#include <algorithm>
#include <juce_events/juce_events.h>
#include <thread>
#include <utility>

namespace kelvora
{

namespace
{
constexpr auto notAvailableText = "利用可能なサーバー情報ではありません";
constexpr auto notActiveHostPluginText = "アクティブサーバーのプラグイン情報ではありません";
constexpr auto unrecordedEditText =
    "A change to the rack was made on the device, but the rack could not be read back from it, so the change "
    "may not be saved with the project. Check the rack when the device is connected again.";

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

WorkerHostManager::WorkerHostManager(std::shared_ptr<StateManager> s, std::shared_ptr<ErrorManager> e, Discovery& d,
                                     SetUpRetry r)
    : discovery(d), stateManager(std::move(s)), errorManager(std::move(e)),
      logger(Logger::get_or_create("WorkerHostManager")), retry(r),
      reactions("hostConnectionThread",
                [this](const char* what) { logger->error("onConnectionStateChanged failed: {}", escapeForLog(what)); })
{
    // Devices attached before this instance existed are replayed here, on the constructing thread.
    discovery.addListener(this);
    stateManager->addListener(this);
}

WorkerHostManager::~WorkerHostManager()
{
    // First, before anything is waited for: a reaction, an operation of the window or a restore may be
    // in a remote call (removing the state-manager listener waits for a restore's rack send); ending the
    // sessions cancels it, so nothing keeps the host's thread waiting for a deadline.
    endSessions();

    // Once these return no discovery or state-manager call is running into this object.
    discovery.removeListener(this);
    stateManager->removeListener(this);
    reactions.stop();

    HostList doomed;
    {
        OperationLock lock(*this);
        setUps.clear();
        std::lock_guard hostsLock(hostsMutex);
        doomed.swap(hosts);
        activeWorkerHostId.clear();
        activeHost.reset();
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
    // Reactions not started yet are dropped, retries too; one in progress has its calls cancelled below.
    reactions.beginStop();
    for (auto& host : snapshotHosts())
        host->endSession();
}

bool WorkerHostManager::isClosing()
{
    return reactions.isStopping();
}

void WorkerHostManager::setActiveWorkerHost(std::string id)
{
    OperationLock lock(*this);
    logger->info("setActiveWorkerHost {}", escapeForLog(id));

    std::shared_ptr<IWorkerHost> next;
    for (auto& host : snapshotHosts())
        if (host->getConnectionState() == IWorkerHost::ConnectionState::Connected && host->getServerId() == id)
        {
            next = host;
            break;
        }
    const bool isActiveId = id == activeIdUnlocked();
    if (next == nullptr && !isActiveId)
        throw std::invalid_argument(notAvailableText);

    // The choice stands, also when it is the active worker host already: set-ups of other worker hosts,
    // and of older entries of this one, are not wanted any more.
    choose(id);
    setUps.erase(std::remove_if(setUps.begin(), setUps.end(), [&](auto& s) { return s->host.lock() != next; }),
                 setUps.end());
    // Nothing to do while the session that was set up lives, nor while there is no session to set up
    // (the active worker host is away; it is set up when it comes back). A newer session of the active
    // worker host, not set up yet, is set up here.
    if (next == nullptr || (isActiveId && liveActiveTarget()))
        return;

    setUpForCaller(setUpOf(next, next->getSession(), id), next);
}

void WorkerHostManager::setUpForCaller(const std::shared_ptr<SetUp>& setUp, const std::shared_ptr<IWorkerHost>& host)
{
    try
    {
        setUpSession(setUp, host);
    }
    catch (...)
    {
        // The caller tells the user (the window, the restore); its retries then tell nobody again.
        setUp->errorShown = true;
        throw;
    }
}

void WorkerHostManager::choose(const std::string& id)
{
    {
        std::lock_guard lock(hostsMutex);
        chosenWorkerHostId = id;
    }
    setUps.erase(std::remove_if(setUps.begin(), setUps.end(), [&](auto& s) { return s->serverId != id; }),
                 setUps.end());
    // Choosing another worker host than the one a restored rack waits for means working on that
    // worker host's rack from now on.
    if (stateManager->isRestoredRackPending() && stateManager->getRackState().serverId != id)
        stateManager->abandonRestoredRack();
}

void WorkerHostManager::workedOn(const std::string& id)
{
    // The user works on this worker host's rack: it is the choice from now on, also over a restore that
    // named a worker host that is away, and its rack is the project's, also when a restored rack still
    // waits to be taken.
    choose(id);
    stateManager->abandonRestoredRack();
    // A set-up of the active session owes it nothing but the rack, which is not wanted any more: it is
    // done, and the outage it told the user of is over.
    if (const auto live = liveActiveTarget())
        dropSetUpsOf(live->host, live->session);
}

void WorkerHostManager::recordEditedRack(const Target& target, const std::string& id)
{
    // The cache copies the rack only every few seconds, and a session's rack goes with the session: an
    // edit left to the cache is undone by a drop before its next turn.
    const IWorkerHost::SessionBinding bound(target.session);
    for (int attempt = 1;; ++attempt)
    {
        try
        {
            auto rack = target.host->getRackState();
            if (!stateManager->recordEditedRack(
                    {id, std::move(rack.workerPlugins), std::move(rack.modulationAssignments)}))
                logger->warn("A restored rack waits for its worker host; the edited rack of {} is not the project's.",
                             escapeForLog(id));
            return;
        }
        catch (const IWorkerHost::RPCError& e)
        {
            logger->warn("The rack of {} could not be read back after an edit. {}", escapeForLog(id),
                         escapeForLog(e.what()));
        }
        // The session keeps the edited rack while it lives, so a session that still answers is read once
        // more. The edit is not replayed on the stored rack: a delete or a move names positions, and the
        // stored rack may not be the device's.
        if (attempt > 1 || isClosing() || !target.host->checkSession(target.session))
            break;
    }
    reportUnrecordedEdit(target.session);
}

void WorkerHostManager::reportUnrecordedEdit(SessionNumber session)
{
    // The project keeps the rack of before the edit: a save writes it and the next session gets it, so the
    // user must hear of it now. Nobody is told while the plug-in closes, and a session's lost edits once.
    if (isClosing() || unrecordedEditReported == session)
        return;
    unrecordedEditReported = session;
    logger->warn("An edited rack could not be read back; the project keeps the rack of before the edit.");
    errorManager->addError(Error{unrecordedEditText, 1, juce::Uuid()});
}

bool WorkerHostManager::holdRackIfWanted(const std::string& serverId, SessionNumber session)
{
    // Under the lock that guards the choice, so that a choice made meanwhile either comes first and is
    // seen here, or comes after and abandons the rack held here.
    std::lock_guard lock(hostsMutex);
    if (!chosenWorkerHostId.empty() && chosenWorkerHostId != serverId)
        return false; // the user switched away from it
    const bool named = stateManager->holdRackFor(serverId, session);
    return named || chosenWorkerHostId == serverId;
}

bool WorkerHostManager::hasSetUp(const std::shared_ptr<IWorkerHost>& host, SessionNumber session) const
{
    return std::any_of(setUps.begin(), setUps.end(),
                       [&](const std::shared_ptr<SetUp>& s)
                       { return s->host.lock() == host && s->session == session; });
}

std::string WorkerHostManager::getActiveWorkerHost()
{
    return activeIdUnlocked();
}

std::vector<IWorkerHost::WorkerPluginDescriptor> WorkerHostManager::getActiveDevicePluginList()
{
    OperationLock lock(*this);
    const auto target = activeTarget();
    const IWorkerHost::SessionBinding bound(target.session);
    return target.host->getPluginList();
}

void WorkerHostManager::insertPlugin(IWorkerHost::WorkerPluginDescriptor descriptor)
{
    OperationLock lock(*this);
    if (descriptor.serverId != activeIdUnlocked())
        throw std::invalid_argument(notActiveHostPluginText);
    const auto listed = snapshotHosts();
    if (std::none_of(listed.begin(), listed.end(), [&](auto& h) { return h->getServerId() == descriptor.serverId; }))
        return;
    std::string activeId;
    const auto target = activeTarget(&activeId);
    const IWorkerHost::SessionBinding bound(target.session);
    target.host->insertPlugin(descriptor);
    workedOn(activeId);
    recordEditedRack(target, activeId);
}

void WorkerHostManager::movePlugin(int from, int to)
{
    OperationLock lock(*this);
    std::string activeId;
    const auto target = activeTarget(&activeId);
    const IWorkerHost::SessionBinding bound(target.session);
    target.host->movePlugin(from, to);
    workedOn(activeId);
    recordEditedRack(target, activeId);
}

void WorkerHostManager::deletePlugin(int index)
{
    OperationLock lock(*this);
    std::string activeId;
    const auto target = activeTarget(&activeId);
    const IWorkerHost::SessionBinding bound(target.session);
    target.host->deletePlugin(index);
    workedOn(activeId);
    recordEditedRack(target, activeId);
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
    const auto target = activeTarget();
    const IWorkerHost::SessionBinding bound(target.session);
    target.host->processAudio(channels, numSamples, numChannels, midi, playHead, modulation);
}

IWorkerHostManager::RackState WorkerHostManager::getRackState()
{
    const auto revisionBefore = stateManager->rackRevision();
    std::string activeId;
    const auto target = activeTarget(&activeId);
    // Outside the mutex, so the cache and the state save do not hold up the audio path. Bound to the
    // session that was set up: a newer one holds no rack of this instance yet.
    const IWorkerHost::SessionBinding bound(target.session);
    auto rack = target.host->getRackState();
    // A switch may have deleted this rack while the read was under way, and the worker host may have
    // answered after the deletion: that empty rack is no rack of the project's. So is a read overtaken
    // by another change of the project's rack (an edit's, a switch's); the stored one is newer.
    if (stateManager->rackRevision() != revisionBefore)
        throw RackChangedWhileReadError();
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
    return activeTarget().host->getWorkerPluginHostingState();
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
    const auto target = activeTarget();
    const IWorkerHost::SessionBinding bound(target.session);
    target.host->setWorkerPluginBypass(std::move(id), bypass);
}

void WorkerHostManager::showMyRack(std::optional<std::string> pluginInstanceId)
{
    OperationLock lock(*this);
    const auto target = activeTarget();
    const IWorkerHost::SessionBinding bound(target.session);
    target.host->showMyRack(pluginInstanceId);
}

void WorkerHostManager::setRackAppearance(IWorkerHost::RackAppearance appearance)
{
    OperationLock lock(*this);
    const IWorkerHost::SessionBinding unbound(std::nullopt);
    for (auto& host : snapshotHosts())
        host->setRackAppearance(appearance);
}

void WorkerHostManager::setTrackAppearance(IWorkerHost::TrackAppearance appearance)
{
    OperationLock lock(*this);
    const IWorkerHost::SessionBinding unbound(std::nullopt);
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
    // Read now, on the channel's thread, which holds the session in place while it reports: the new
    // session for a connection, the one that ended otherwise.
    const auto session = host.getSession();
    // A session that the stored rack waits for: from now until it has taken the rack, nothing read back
    // from a worker host replaces the project's rack, and whoever sets the session up gives it the rack.
    if (state == IWorkerHost::ConnectionState::Connected)
        holdRackIfWanted(host.getServerId(), session);
    reactions.post([this, reporting, state, session] { reactToConnectionState(reporting, state, session); });
}

void WorkerHostManager::reactToConnectionState(const std::weak_ptr<IWorkerHost>& reporting,
                                               IWorkerHost::ConnectionState state, SessionNumber session)
{
    // Declared before the lock: when this is the last reference, the host goes after the lock is released.
    const auto host = reporting.lock();
    OperationLock lock(*this);
    // The connection held the project's rack for its session. A session that is not being set up when
    // its reaction ends (it ended first, it was replaced, another worker host was chosen) never takes
    // it: its hold ends here, or the cache and the save would keep an old rack for good.
    struct HoldEnd
    {
        WorkerHostManager& manager;
        const std::shared_ptr<IWorkerHost>& host;
        SessionNumber session;
        ~HoldEnd()
        {
            if (host == nullptr || !manager.hasSetUp(host, session))
                manager.stateManager->releaseRackHold(session);
        }
    } holdEnd{*this, host, session};
    if (host == nullptr || !isListed(host))
        return; // replaced meanwhile

    logger->info("onConnectionStateChanged server:{} state:{}", escapeForLog(host->getServerName()),
                 static_cast<int>(state));
    const auto serverId = host->getServerId();
    if (state != IWorkerHost::ConnectionState::Connected)
    {
        // Only the end of the session that was set up ends the activation: an older session's end that
        // comes late leaves a newer session set up meanwhile active.
        if (isActiveSession(host, session))
            clearActiveSession();
        dropSetUpsOf(host, session);
    }
    else if (!host->isSessionOpen(session))
    {
        // That session ended before its turn came; the change that ended it is queued behind this one.
        logger->debug("The session of {} ended before it was activated.", escapeForLog(host->getServerName()));
    }
    else if (isActiveSession(host, session))
    {
        // Set up while this waited (chosen by the user, or by a restore): the rack, if it still waits
        // for this worker host, is all that may be owed. A newer entry's hold is that entry's: a late
        // reaction of an older session acts on what is owed to its own.
        if (stateManager->isRackOwedTo(session) && stateManager->getRackState().serverId == serverId)
            setUpInBackground(rackSetUpOf(host, session, serverId), host);
    }
    else
    {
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

        // A new session of the chosen worker host (reconnected, replugged, or a restarted daemon while the
        // older session still looked alive) starts with nothing: it gets the whole activation again, not
        // just the rack, whether or not the stored rack names it yet, and then the rack when it does.
        // Another worker host is left alone, also one the stored rack still names.
        if (holdRackIfWanted(serverId, session))
        {
            const auto setUp = setUpOf(host, session, serverId);
            setUpInBackground(setUp, host);
        }
    }

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        sendChangeMessage();
}

std::shared_ptr<WorkerHostManager::SetUp> WorkerHostManager::setUpOf(const std::shared_ptr<IWorkerHost>& host,
                                                                     SessionNumber session, const std::string& serverId)
{
    for (auto& setUp : setUps)
        if (setUp->host.lock() == host && setUp->session == session)
            return setUp;
    dropSetUpsOf(host, noSession);
    auto setUp = std::make_shared<SetUp>();
    setUp->stateManager = stateManager;
    setUp->host = host;
    setUp->session = session;
    setUp->serverId = serverId;
    setUp->nextRetry = retry.first;
    setUps.push_back(setUp);
    return setUp;
}

std::shared_ptr<WorkerHostManager::SetUp> WorkerHostManager::rackSetUpOf(const std::shared_ptr<IWorkerHost>& host,
                                                                         SessionNumber session,
                                                                         const std::string& serverId)
{
    auto setUp = setUpOf(host, session, serverId);
    setUp->stepsDone = stepCount;
    return setUp;
}

void WorkerHostManager::dropSetUpsOf(const std::shared_ptr<IWorkerHost>& host, SessionNumber session)
{
    setUps.erase(std::remove_if(setUps.begin(), setUps.end(),
                                [&](const std::shared_ptr<SetUp>& s)
                                {
                                    const auto owner = s->host.lock();
                                    return owner == nullptr ||
                                           (owner == host && (session == noSession || s->session == session));
                                }),
                 setUps.end());
}

void WorkerHostManager::setUpSession(const std::shared_ptr<SetUp>& setUp, const std::shared_ptr<IWorkerHost>& host)
{
    try
    {
        runSetUp(*setUp, host, setUp);
    }
    catch (const std::exception& e)
    {
        if (isClosing())
            throw;
        // A call can fail because the connection broke before the channel noticed (a daemon restarting):
        // the channel checks the session now, so that an outage it reports as the session's end is not
        // also reported as a failed set-up.
        if (!host->isSessionOpen(setUp->session) || !host->checkSession(setUp->session))
        {
            // A newer session, if any, is set up by its own reaction and takes the rack then.
            logger->info("The session of {} ended before its set-up was done: {}", escapeForLog(host->getServerName()),
                         escapeForLog(e.what()));
            dropSetUpsOf(host, setUp->session);
            throw;
        }
        // A retry already queued (this was a pick or a restore meanwhile) is the one that follows.
        if (!setUp->retryQueued)
        {
            setUp->retryQueued = true;
            setUp->queuedRetryWait = setUp->nextRetry;
            reactions.postAfter(setUp->nextRetry, [this, weak = std::weak_ptr<SetUp>(setUp)] { retrySetUp(weak); });
            setUp->nextRetry = std::min(setUp->nextRetry * 2, retry.longest);
        }
        logger->warn("Setting up the session of {} failed; it is tried again in {} ms. {}",
                     escapeForLog(host->getServerName()), setUp->queuedRetryWait.count(), escapeForLog(e.what()));
        throw;
    }
    // Set up: no other set-up is wanted any more, the active worker host is this one.
    setUps.clear();
}

void WorkerHostManager::runSetUp(SetUp& setUp, const std::shared_ptr<IWorkerHost>& host,
                                 const std::shared_ptr<SetUp>& self)
{
    if (setUp.stepsDone < stepCount)
    {
        {
            std::lock_guard lock(pushMutex);
            settingUp = self;
        }
        try
        {
            for (; setUp.stepsDone < stepCount; ++setUp.stepsDone)
                runStep(setUp, *host, static_cast<Step>(setUp.stepsDone));
        }
        catch (...)
        {
            std::lock_guard lock(pushMutex);
            settingUp.reset();
            throw;
        }
    }
    {
        // What was pushed meanwhile goes now, after the set-up's own calls, so the worker host ends with
        // the newest values; pushes that come later wait for these.
        std::lock_guard lock(pushMutex);
        settingUp.reset();
        for (const auto step : {sendAudioSetting, sendRackAppearance, sendTrackAppearance})
            if ((setUp.owed & (1 << step)) != 0)
            {
                runStep(setUp, *host, step);
                setUp.owed &= ~(1 << step);
            }
    }

    if (!isActiveSession(host, setUp.session))
    {
        setActiveSession(host, setUp.session, setUp.serverId);
        changed();
    }
    const bool fresh = std::exchange(setUp.rackCreated, false);
    if (!giveRackIfPending(setUp, *host, fresh) && fresh)
    {
        // Started on a fresh rack that the project's rack does not name: that empty rack is the project's
        // now, as a save would write it, so a return to the worker host switched away from finds nothing
        // of its old rack, however soon it comes.
        stateManager->cacheRackState({setUp.serverId, {}, {}});
    }
}

void WorkerHostManager::runStep(SetUp& setUp, IWorkerHost& host, Step step)
{
    if (step == deletePreviousRack)
    {
        // The worker host active before, while its session lives, deletes its rack first; not a session of
        // the same worker host (a replug), which is left as it is.
        if (const auto previous = liveActiveTarget();
            previous && previous->host.get() != &host && previous->host->getServerId() != setUp.serverId)
        {
            const IWorkerHost::SessionBinding bound(previous->session);
            // Before the call: a rack read answered after the deletion must not become the project's.
            stateManager->invalidateRackReads();
            previous->host->deleteRack();
            // Its rack is gone, so it no longer counts as set up: nothing goes to it meanwhile, and
            // choosing it again sets it up again.
            clearActiveSession();
            changed();
        }
        return;
    }
    const IWorkerHost::SessionBinding bound(setUp.session);
    switch (step)
    {
    case createRack:
        // A new rack for the worker host the project's rack names: that rack is what it must hold, and
        // from here until it has taken it nothing read back from a worker host replaces it.
        stateManager->holdRackFor(setUp.serverId, setUp.session);
        host.createRack();
        setUp.rackCreated = true;
        break;
    case sendAudioSetting:
        host.setAudioSetting(stateManager->getAudioSetting());
        break;
    case sendRackAppearance:
        host.setRackAppearance(stateManager->getRackAppearance());
        break;
    case sendTrackAppearance:
        host.setTrackAppearance(stateManager->getTrackAppearance());
        break;
    default:
        host.setMainPluginInfo(stateManager->getMainPluginInfo());
        break;
    }
}

bool WorkerHostManager::giveRackIfPending(const SetUp& setUp, IWorkerHost& host, bool onFreshRack)
{
    // The stored rack is the project's until a worker host takes it: a rack read back from a worker host
    // replaces it only once this worker host holds it.
    if (!stateManager->isRestoredRackPending())
        return false;
    const auto rack = stateManager->getRackState();
    if (rack.serverId != setUp.serverId)
        return false;
    // A fresh rack is an empty one already.
    if (!onFreshRack || !rack.workerPlugins.empty() || !rack.modulationAssignments.empty())
    {
        const IWorkerHost::SessionBinding bound(setUp.session);
        host.setRackState(toHostRack(rack));
    }
    stateManager->restoredRackTaken(rack);
    return true;
}

void WorkerHostManager::setUpInBackground(const std::shared_ptr<SetUp>& setUp, const std::shared_ptr<IWorkerHost>& host)
{
    try
    {
        setUpSession(setUp, host);
    }
    catch (...)
    {
        reportSetUpFailure(*setUp, host);
    }
}

void WorkerHostManager::reportSetUpFailure(SetUp& setUp, const std::shared_ptr<IWorkerHost>& host)
{
    // A call cancelled because the plug-in is closing, or cut short because its session ended, is no
    // failure the user must see; the rest is shown once per outage, not once per retry.
    if (isClosing() || !host->isSessionOpen(setUp.session) || setUp.errorShown)
        return;
    setUp.errorShown = true;
    errorManager->addError(Error{"An unexpected error occurred", 1, juce::Uuid()});
}

void WorkerHostManager::retrySetUp(const std::weak_ptr<SetUp>& weak)
{
    const auto setUp = weak.lock();
    if (setUp == nullptr)
        return;
    // Declared before the lock: when this is the last reference, the host goes after the lock is released.
    const auto host = setUp->host.lock();
    OperationLock lock(*this);
    setUp->retryQueued = false;
    if (std::find(setUps.begin(), setUps.end(), setUp) == setUps.end())
        return; // done or given up meanwhile
    if (host == nullptr || !isListed(host) || !host->isSessionOpen(setUp->session))
    {
        setUps.erase(std::find(setUps.begin(), setUps.end(), setUp));
        return;
    }
    setUpInBackground(setUp, host);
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
void WorkerHostManager::pushToConnectedHosts(const Value& value, const char* failureText, Step step, Send send)
{
    // No operation lock: the writer may be any thread, and a remote call of the audio path must not
    // hold up the window. The snapshot keeps each host alive for its call. Not bound to a session: every
    // connected session is told, set up or not.
    const IWorkerHost::SessionBinding unbound(std::nullopt);
    for (auto& host : snapshotHosts())
    {
        if (host->getConnectionState() != IWorkerHost::ConnectionState::Connected)
            continue;
        std::lock_guard lock(pushMutex);
        if (settingUp != nullptr && settingUp->host.lock() == host)
        {
            // Amid a set-up's calls this would break their order; the set-up sends it when they are done.
            settingUp->owed |= 1 << step;
            continue;
        }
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
    pushToConnectedHosts(appearance, "Unable to set rack appearance on {} due to \n {}", sendRackAppearance,
                         [](IWorkerHost& h, const auto& v) { h.setRackAppearance(v); });
}

void WorkerHostManager::onTrackAppearanceChanged(IWorkerHost::TrackAppearance appearance)
{
    pushToConnectedHosts(appearance, "Unable to set track appearance on {} due to \n {}", sendTrackAppearance,
                         [](IWorkerHost& h, const auto& v) { h.setTrackAppearance(v); });
}

void WorkerHostManager::onAudioSettingChanged(IWorkerHost::AudioSetting setting)
{
    pushToConnectedHosts(setting, "Unable to set audio setting on {} due to \n {}", sendAudioSetting,
                         [](IWorkerHost& h, const auto& v) { h.setAudioSetting(v); });
}

void WorkerHostManager::onRackStateChanged(RackState rackState)
{
    // Held through the decision, the set-up and the rack send, so no reaction changes the active session
    // in between, and the restore waits for its rack as a pick waits for its set-up.
    OperationLock lock(*this);
    if (isClosing())
        return;
    // Taken meanwhile by the set-up of its worker host, or replaced by a later restore.
    if (!rackState.serverId.empty() && !stateManager->isRestoredRackPending(rackState))
        return;
    // A restore chooses the worker host its rack names, connected or not, as a pick does.
    if (!rackState.serverId.empty())
        choose(rackState.serverId);

    Target target;
    const auto live = liveActiveTarget();
    const bool isActive = live && activeIdUnlocked() == rackState.serverId;
    if (isActive)
        target = *live;
    else
    {
        for (auto& host : snapshotHosts())
            if (host->getServerId() == rackState.serverId &&
                host->getConnectionState() == IWorkerHost::ConnectionState::Connected)
            {
                target = {host, host->getSession()};
                break;
            }
        if (target.host == nullptr)
        {
            // Kept in the state manager: the worker host gets it when it connects, or when the session it
            // is getting back is set up. So is one that is listed but not connected, or still in its
            // handshake: the connection's own set-up gives it the rack.
            logger->warn("WorkerPlugins was set but the corresponding host was not connected.");
            return;
        }
    }

    // The connection's own set-up of this session may have met the rack first and failed on it: the
    // user was told then, and is not told again for the same outage.
    const auto reported =
        std::any_of(setUps.begin(), setUps.end(),
                    [&](const std::shared_ptr<SetUp>& s)
                    { return s->host.lock() == target.host && s->session == target.session && s->errorShown; });
    try
    {
        if (isActive)
        {
            // Set up already: what is owed to the session is the rack, sent as the end of its set-up, so
            // that a failure is retried and reported as the set-up's.
            setUpForCaller(rackSetUpOf(target.host, target.session, rackState.serverId), target.host);
        }
        else
        {
            // Sets the worker host up and gives it the rack, which waits for it.
            setActiveWorkerHost(rackState.serverId);
        }
    }
    catch (const IWorkerHost::RPCError& e)
    {
        // A send cut short because the plug-in is closing, or because its session ended: the rack stays
        // and the next session of its worker host takes it when it is set up.
        if (isClosing() || !target.host->isSessionOpen(target.session))
        {
            logger->warn("The rack was not sent: its session ended. It goes to the worker host's next session. {}",
                         escapeForLog(e.what()));
            return;
        }
        if (reported)
        {
            logger->warn("The rack was refused again; the failure was reported already. {}", escapeForLog(e.what()));
            return;
        }
        throw;
    }
}

WorkerHostManager::Target WorkerHostManager::activeTarget(std::string* activeId)
{
    std::shared_ptr<IWorkerHost> host;
    SessionNumber session = noSession;
    std::string id;
    {
        std::lock_guard lock(hostsMutex);
        id = activeWorkerHostId;
        if (!id.empty())
        {
            host = activeHost.lock();
            session = activeSession;
            if (host != nullptr && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
                host = nullptr;
        }
    }
    if (host == nullptr || !host->isSessionOpen(session))
        throw NoActiveWorkerHostError();
    if (activeId != nullptr)
        *activeId = std::move(id);
    return {std::move(host), session};
}

std::optional<WorkerHostManager::Target> WorkerHostManager::liveActiveTarget()
{
    try
    {
        return activeTarget();
    }
    catch (const NoActiveWorkerHostError&)
    {
        return std::nullopt;
    }
}

bool WorkerHostManager::isActiveSession(const std::shared_ptr<IWorkerHost>& host, SessionNumber session) const
{
    std::lock_guard lock(hostsMutex);
    return !activeWorkerHostId.empty() && activeHost.lock() == host && activeSession == session;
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

void WorkerHostManager::setActiveSession(const std::shared_ptr<IWorkerHost>& host, SessionNumber session,
                                         std::string id)
{
    std::lock_guard lock(hostsMutex);
    // A worker host set up because the stored rack named it is the one worked toward from now on.
    if (chosenWorkerHostId.empty())
        chosenWorkerHostId = id;
    activeWorkerHostId = std::move(id);
    activeHost = host;
    activeSession = session;
    // A rack read from the session active before is no rack of this one.
    stateManager->invalidateRackReads();
}

void WorkerHostManager::clearActiveSession()
{
    std::lock_guard lock(hostsMutex);
    activeWorkerHostId.clear();
    activeHost.reset();
    activeSession = noSession;
    stateManager->invalidateRackReads();
}

void WorkerHostManager::changed()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        sendChangeMessage();
}

} // namespace kelvora
