/*
 * Turns the operations on a remote rack into blocking gRPC calls and keeps a fresh copy of the
 * plug-ins' hosting states. An operation copies the shared stub, fills a request and goes through
 * call(), where a SessionCall gets the channel's admission, adds the session metadata and
 * deadline, and ends the call on leaving scope. The channel's callbacks replace or drop the stub
 * under stubMutex and then publish the connection state. A thread of its own polls the hosting
 * states until the destructor joins it, which must happen before the stub and the channel go.
 * Failures reach the caller as RPCError.
 */
#include "core/link/WorkerHostGrpc.h"

#include "core/processor/MidiEvents.h"
#include "core/storage/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kelvora
{

namespace qo = kelvora::tamo::qo;

namespace
{

// One second, against ten for inserting a plug-in and fifteen for sending a whole rack. The
// deadline is the longest a caller's thread blocks on the reply, and it also bounds how long the
// destructor waits for a poll in flight.
constexpr std::chrono::microseconds callDeadline{1000000};
constexpr std::chrono::microseconds insertPluginDeadline{10000000};
constexpr std::chrono::microseconds setRackStateDeadline{15000000};

// The failure texts carry a fixed number per operation (not the source line): the window shows them
// and support matches them, so they must not move when this file is edited.
constexpr int createRackLine = 33;
constexpr int deleteRackLine = 47;
constexpr int setAudioSettingLine = 65;
constexpr int getPluginListLine = 80;
constexpr int insertPluginLine = 107;
constexpr int movePluginLine = 123;
constexpr int deletePluginLine = 138;
// Used for a refused call and for both refused replies in processAudio, so the number alone does
// not tell which of them happened; the text after it does.
constexpr int processAudioLine = 198;
constexpr int getRackStateLine = 226;
constexpr int setRackStateLine = 299;
constexpr int setWorkerPluginBypassLine = 359;
constexpr int showMyRackLine = 377;
constexpr int setRackAppearanceLine = 394;
constexpr int setTrackAppearanceLine = 411;
constexpr int setMainPluginInfoLine = 431;

// With createRackLine and the message "gone" the text is "WorkerHostGrpc:33 gone".
IWorkerHost::RPCError callError(int line, const std::string& message)
{
    return IWorkerHost::RPCError("WorkerHostGrpc:" + std::to_string(line) + " " + message);
}

// The braces fill the descriptor by position, so the order here must follow the order of its
// fields. The server id is an argument because the wire messages do not carry it.
IWorkerHost::WorkerPluginDescriptor toDescriptor(std::string serverId, const qo::PluginIdentifier& id,
                                                 const std::string& name, const std::string& manufacturerName)
{
    return {std::move(serverId), id.type(), id.subtype(), id.manufacturer(), name, manufacturerName};
}

// One call admitted by the channel for its current session, ended when it goes out of scope: until
// then the session's Bye waits for it, so the call cannot follow the Bye. Not admitted (the session is
// over or being torn down), it throws as when there is no stub.
class SessionCall
{
public:
    // The context is registered with the channel first and filled afterwards, but before the call
    // starts, since gRPC sends the metadata and applies the deadline as they stand at that moment.
    SessionCall(ITamoChannel<grpc::Channel>& owner, std::chrono::microseconds deadline) : channel(owner)
    {
        const auto admission = channel.beginCall(context);
        if (!admission)
            throw IWorkerHost::RPCError("rpc stub is not ready");
        // Admitted: from here it must end whatever happens, or the session's teardown waits for it forever.
        try
        {
            // Checked against the session the channel admitted it for, so no newer session slips in
            // between a caller's look at the session and its call.
            if (const auto& bound = IWorkerHost::SessionBinding::current(); bound && *bound != admission->session)
                throw IWorkerHost::RPCError("the session has ended");
            context.AddMetadata("session_id", admission->sessionId);
            context.AddMetadata("client_id", channel.getClientId());
            // gRPC takes a point in time, not a duration. It is computed after the admission, so
            // time spent in beginCall does not shorten the call.
            context.set_deadline(std::chrono::system_clock::now() + deadline);
        }
        catch (...)
        {
            // A destructor does not run for an object whose constructor threw, so the admission
            // has to be given back here.
            channel.endCall(context);
            throw;
        }
    }

    ~SessionCall() { channel.endCall(context); }

    // A copy would end the same admission a second time.
    SessionCall(const SessionCall&) = delete;
    SessionCall& operator=(const SessionCall&) = delete;

    // A ClientContext serves a single RPC, so each call needs a SessionCall of its own. The
    // destructor's body runs before the members go, so endCall still gets a live context.
    grpc::ClientContext context;

private:
    ITamoChannel<grpc::Channel>& channel;
};

} // namespace

WorkerHostGrpc::WorkerHostGrpc(std::unique_ptr<ITamoChannel<grpc::Channel>> channelToOwn,
                               std::chrono::milliseconds interval)
    : channel(std::move(channelToOwn)), pollInterval(interval), logger(Logger::get_or_create("WorkerHostGrpc"))
{
    channel->setListener(this);
    // The function must be set before the thread starts. Starting is the last step, so the loop
    // finds the other members ready; until a stub exists, its polls fail and store an empty list.
    stateCheckThread.runFunction = [this](juce::Thread& thread) { pollLoop(thread); };
    stateCheckThread.startThread(juce::Thread::Priority::normal);
}

WorkerHostGrpc::~WorkerHostGrpc()
{
    // Detached before anything is taken down, so that the channel is not left with a listener that
    // is being destroyed.
    channel->setListener(nullptr);
    // The wake-up ends the poll interval at once; a poll in flight ends within its own deadline. Never
    // killed: the loop uses the stub and the channel until it returns.
    stateCheckThread.stopAndJoin();
    {
        std::lock_guard lock(stubMutex);
        stub.reset();
    }
    channel.reset();
}

// The stub is left alone: it goes when the channel reports the change. Until then SessionCall
// turns calls away, because the channel admits none for a session that is over.
void WorkerHostGrpc::endSession()
{
    channel->endSession();
}

std::string WorkerHostGrpc::getServerId()
{
    return channel->getServerId();
}

SessionNumber WorkerHostGrpc::getSession()
{
    return channel->getSession();
}

bool WorkerHostGrpc::isSessionOpen(SessionNumber session)
{
    return channel->isSessionOpen(session);
}

bool WorkerHostGrpc::checkSession(SessionNumber session)
{
    return channel->checkSession(session);
}

std::string WorkerHostGrpc::getServerName()
{
    return channel->getServerName();
}

bool WorkerHostGrpc::isConnectedOnce()
{
    return channel->isConnectedOnce();
}

// The stub is in place before the state is published, so a listener that reacts to Connected with
// a call finds it. When createStub throws, neither the stub nor the state has changed. The stub is
// built outside the mutex, which then covers only the swap.
void WorkerHostGrpc::onConnected()
{
    // A new session: its first faulty reply is logged again.
    nonFiniteLogged = false;
    tooManyEventsLogged = false;
    malformedEventLogged = false;
    outsideBlockLogged = false;
    auto newStub = createStub();
    {
        std::lock_guard lock(stubMutex);
        stub = std::move(newStub);
    }
    setConnectionState(ConnectionState::Connected);
}

// The stub is dropped before the state is published, so a listener that calls back gets "rpc stub
// is not ready". A call already running holds its own reference and is not cut off by the reset.
// onError keeps the same order.
void WorkerHostGrpc::onDisconnected()
{
    {
        std::lock_guard lock(stubMutex);
        stub.reset();
    }
    setConnectionState(ConnectionState::Disconnected);
}

void WorkerHostGrpc::onError()
{
    {
        std::lock_guard lock(stubMutex);
        stub.reset();
    }
    setConnectionState(ConnectionState::Error);
}

std::shared_ptr<WorkerHostGrpc::Stub> WorkerHostGrpc::createStub()
{
    // The channel hands out a weak reference, which is turned into an owning one for as long as
    // the stub is being made. An expired one means there is no connection to build on.
    auto channelObject = channel->getChannelObject().lock();
    if (!channelObject)
        throw RPCError("Could not get the channel object.");
    return std::shared_ptr<Stub>(qo::Qo::NewStub(channelObject, grpc::StubOptions()));
}

// The mutex is held for the copy only, not through the remote call, so a call that blocks for
// seconds does not hold up the connection callbacks.
std::shared_ptr<WorkerHostGrpc::Stub> WorkerHostGrpc::requireStub()
{
    std::lock_guard lock(stubMutex);
    if (!stub)
        throw RPCError("rpc stub is not ready");
    return stub;
}

// Request and Reply are deduced from the generated stub method, so a mismatched message type does
// not compile. A deadline that runs out comes back as a status like other failures and is thrown
// with the operation's number; the caller then never gets to read the reply. The SessionCall ends
// on both ways out.
template <typename Request, typename Reply>
void WorkerHostGrpc::call(const std::shared_ptr<Stub>& stubRef,
                          grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                          const Request& request, Reply& reply, int line, std::chrono::microseconds deadline)
{
    SessionCall session(*channel, deadline);
    const auto status = ((*stubRef).*method)(&session.context, request, &reply);
    if (!status.ok())
        throw callError(line, status.error_message());
}

void WorkerHostGrpc::createRack()
{
    auto stubRef = requireStub();
    qo::Empty request, reply;
    call(stubRef, &Stub::CreateRack, request, reply, createRackLine, callDeadline);
}

void WorkerHostGrpc::deleteRack()
{
    auto stubRef = requireStub();
    qo::Empty request, reply;
    call(stubRef, &Stub::DeleteRack, request, reply, deleteRackLine, callDeadline);
}

void WorkerHostGrpc::setAudioSetting(AudioSetting setting)
{
    auto stubRef = requireStub();
    qo::AudioSetting request;
    // A float holds whole numbers exactly up to 16777216, so a rate such as 192000 survives the
    // cast.
    request.set_samplerate(static_cast<float>(setting.sampleRate));
    request.set_blocksize(setting.blockSize);
    request.set_numchannels(setting.numChannels);
    qo::Empty reply;
    call(stubRef, &Stub::SetAudioSetting, request, reply, setAudioSettingLine, callDeadline);
}

std::vector<IWorkerHost::WorkerPluginDescriptor> WorkerHostGrpc::getPluginList()
{
    auto stubRef = requireStub();
    qo::Empty request;
    qo::PluginList reply;
    call(stubRef, &Stub::GetPluginList, request, reply, getPluginListLine, callDeadline);

    std::vector<WorkerPluginDescriptor> result;
    result.reserve(static_cast<size_t>(reply.pluginlist_size()));
    // Each entry is stamped with this channel's server id. WorkerHostManager::insertPlugin
    // compares that id with the active one and refuses a descriptor that came from another worker
    // host.
    for (const auto& entry : reply.pluginlist())
        result.push_back(toDescriptor(channel->getServerId(), entry.id(), entry.name(), entry.manufacturername()));
    return result;
}

// Only the three identifier parts are sent. The descriptor's name, manufacturer name and server id
// play no part in the call.
void WorkerHostGrpc::insertPlugin(WorkerPluginDescriptor descriptor)
{
    auto stubRef = requireStub();
    qo::InsertPluginRequest request;
    auto* id = request.mutable_id();
    id->set_type(descriptor.type);
    id->set_subtype(descriptor.subType);
    id->set_manufacturer(descriptor.manufacturer);
    qo::Empty reply;
    call(stubRef, &Stub::InsertPlugin, request, reply, insertPluginLine, insertPluginDeadline);
}

// Positions are unsigned on the wire, so both must be zero or more: -1 would go out as 4294967295.
// deletePlugin has the same precondition.
void WorkerHostGrpc::movePlugin(int from, int to)
{
    auto stubRef = requireStub();
    qo::MovePluginRequest request;
    request.set_from(static_cast<uint32_t>(from));
    request.set_to(static_cast<uint32_t>(to));
    qo::Empty reply;
    call(stubRef, &Stub::MovePlugin, request, reply, movePluginLine, callDeadline);
}

void WorkerHostGrpc::deletePlugin(int index)
{
    auto stubRef = requireStub();
    qo::DeletePluginRequest request;
    request.set_index(static_cast<uint32_t>(index));
    qo::Empty reply;
    call(stubRef, &Stub::DeletePlugin, request, reply, deletePluginLine, callDeadline);
}

// Works in four stages: copy the block into a request, make the call, check the whole reply, and
// only then write to the caller's buffers. The midi vector is both input and output, so on success
// the returned events replace the sent ones. The calling thread blocks until the reply or the
// deadline.
void WorkerHostGrpc::processAudio(float* const* channels, int numSamples, int numChannels,
                                  std::vector<MidiMessage>& midi, PlayHead& playHead, const ModulationData& modulation)
{
    auto stubRef = requireStub();
    // With zero samples the channel pointers are not touched, neither for sending nor for
    // receiving. Every returned MIDI event then lies outside the block, so midi ends up empty.
    const int samples = std::max(numSamples, 0);

    qo::ProcessData request;
    auto* audio = request.mutable_audiodata();
    audio->set_length(static_cast<uint32_t>(numSamples));
    audio->set_numchannels(static_cast<uint32_t>(numChannels));
    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = audio->add_channels()->mutable_samples();
        // Gives the field its full size first, because memcpy writes into it without growing it. A
        // block of 512 samples copies 2048 bytes per channel.
        out->Resize(samples, 0.0f);
        if (samples > 0)
            std::memcpy(out->mutable_data(), channels[c], static_cast<size_t>(samples) * sizeof(float));
    }

    auto* midiData = request.mutable_mididata();
    for (const auto& event : midi)
    {
        auto* message = midiData->add_messages();
        message->set_length(static_cast<uint32_t>(event.length));
        // Both are tested because set_message reads exactly that many bytes from the pointer.
        if (event.length > 0 && event.data)
            message->set_message(reinterpret_cast<const char*>(event.data.get()), static_cast<size_t>(event.length));
        message->set_timestamp(static_cast<uint32_t>(event.timestamp));
    }

    // The play head is only read. What the reply holds in this field is not copied back, although
    // the parameter is not const.
    auto* head = request.mutable_playhead();
    head->set_bpm(playHead.bpm);
    head->set_timesignaturenumerator(playHead.timeSignatureNumerator);
    head->set_timesignaturedenominator(playHead.timeSignatureDenominator);
    head->set_currentbeatposition(playHead.currentBeatPosition);
    head->set_sampleoffsettonextbeat(playHead.sampleOffsetToNextBeat);
    head->set_currentmeasuredownbeatposition(playHead.currentMeasureDownbeatPosition);
    head->set_cycling(playHead.cycling);
    head->set_moving(playHead.moving);
    head->set_recording(playHead.recording);
    head->set_currentsampleposition(playHead.currentSamplePosition);
    head->set_cyclestartbeatposition(playHead.cycleStartBeatPosition);
    head->set_cycleendbeatposition(playHead.cycleEndBeatPosition);

    request.mutable_modulationdata()->mutable_modulationvalues()->Add(modulation.modulationValues.begin(),
                                                                      modulation.modulationValues.end());

    qo::ProcessData reply;
    call(stubRef, &Stub::ProcessAudio, request, reply, processAudioLine, callDeadline);

    // A short reply must not be copied past its end, and half a block is no block: the call fails and
    // the caller's buffers stay as they were. So does a reply with a sample that is not a number or
    // infinite: the host would hear it as a constant or a full-scale square wave.
    const auto& replyAudio = reply.audiodata();
    // A block without channels or samples has no audio to check, but the MIDI part of the reply is
    // still handled below.
    if (numChannels > 0 && samples > 0)
    {
        // A larger reply is accepted and its surplus ignored. For 2 channels of 512 samples sent,
        // a reply of 2 by 480 fails, while one of 4 by 1024 passes and its first 2 by 512 are
        // used. This must precede the loop below, which reads that many samples through a raw
        // pointer.
        bool whole = replyAudio.channels_size() >= numChannels;
        for (int c = 0; whole && c < numChannels; ++c)
            whole = replyAudio.channels(c).samples_size() >= samples;
        if (!whole)
            throw callError(processAudioLine, "ProcessAudio reply holds fewer channels or samples than sent");
        // All channels are checked before the first one is written. Checking and copying in one
        // loop would leave channel 0 processed and channel 1 not when the second one fails.
        for (int c = 0; c < numChannels; ++c)
        {
            const auto* data = replyAudio.channels(c).samples().data();
            if (!std::all_of(data, data + samples, [](float x) { return std::isfinite(x); }))
            {
                // exchange returns the old value, so just one caller logs even when two threads
                // get here together. The throw below still happens for each such block.
                if (!nonFiniteLogged.exchange(true))
                    logger->error("ProcessAudio reply holds a sample that is not finite; such blocks go out "
                                  "unprocessed.");
                throw callError(processAudioLine, "ProcessAudio reply holds a sample that is not finite");
            }
        }
    }

    // Built before anything is written, so a failure here still leaves the caller's data alone. An
    // event stamped outside the block is dropped: moved into it, a note-on or note-off would sound at
    // another time than meant (a note-on without its note-off hangs), and the returned MIDI would no
    // longer be exactly one latency late. A message that does not fit its status byte is dropped, and
    // a flood keeps its first events.
    std::vector<MidiMessage> returned;
    const auto& replyMidi = reply.mididata().messages();
    // Capped, so the reply's event count cannot make this reserve more than the limit.
    returned.reserve(static_cast<size_t>(std::min(replyMidi.size(), maxMidiEventsPerBlock)));
    for (const auto& message : replyMidi)
    {
        // In a block of 512 samples, 511 is kept and 512 is dropped. Passing this test also means
        // the timestamp fits the signed type it is cast to further down.
        if (message.timestamp() >= static_cast<uint32_t>(samples))
        {
            if (!outsideBlockLogged.exchange(true))
                logger->warn("ProcessAudio reply holds a MIDI event at sample {} of a block of {} samples; events "
                             "outside the block are dropped.",
                             message.timestamp(), samples);
            continue;
        }
        // Counts the events kept, so dropped ones do not use up the limit. The test runs before an
        // event is added: a reply with exactly the limit's number of good events and nothing more
        // ends without a warning.
        if (static_cast<int>(returned.size()) == maxMidiEventsPerBlock)
        {
            if (!tooManyEventsLogged.exchange(true))
                logger->warn("ProcessAudio reply holds {} MIDI events; the first {} are kept.", replyMidi.size(),
                             maxMidiEventsPerBlock);
            break;
        }
        // The size is taken from the bytes that arrived; the length field of the reply's message
        // is not consulted.
        const auto& bytes = message.message();
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        if (!isWellFormedMidiMessage(data, bytes.size()))
        {
            if (!malformedEventLogged.exchange(true))
                logger->warn("ProcessAudio reply holds a MIDI message of {} byte(s) that does not fit its status "
                             "byte; it is dropped.",
                             bytes.size());
            continue;
        }
        returned.emplace_back(data, static_cast<int32_t>(bytes.size()), static_cast<int32_t>(message.timestamp()));
    }

    // The first write to the caller's buffers; a reply that has to be refused has thrown by now.
    // The copy is sized by the block sent, not by the reply, so a longer reply cannot run past the
    // buffers.
    if (numChannels > 0 && samples > 0)
        for (int c = 0; c < numChannels; ++c)
            std::memcpy(channels[c], replyAudio.channels(c).samples().data(),
                        static_cast<size_t>(samples) * sizeof(float));

    // Popping keeps the vector's capacity, so putting the returned events in allocates only when
    // more come back than it has room for.
    while (!midi.empty())
        midi.pop_back();
    for (auto& event : returned)
        midi.push_back(std::move(event));
}

// The rack comes in one reply and keeps its order, which matters because movePlugin and
// deletePlugin name plug-ins by position. WorkerHostManager::getRackState calls this without its
// operation mutex, so it can run beside another operation.
IWorkerHost::RackState WorkerHostGrpc::getRackState()
{
    auto stubRef = requireStub();
    qo::Empty request;
    qo::RackState reply;
    call(stubRef, &Stub::GetWorkerPlugins, request, reply, getRackStateLine, callDeadline);

    RackState result;
    result.workerPlugins.reserve(static_cast<size_t>(reply.workerplugins_size()));
    for (const auto& plugin : reply.workerplugins())
    {
        auto descriptor = toDescriptor(channel->getServerId(), plugin.id(), plugin.name(), plugin.manufacturername());
        std::vector<UserSpecifiedValue> values;
        values.reserve(static_cast<size_t>(plugin.userspecifiedvalues_size()));
        for (const auto& value : plugin.userspecifiedvalues())
            values.push_back({value.parameterid(), value.userspecifiedvalue()});
        result.workerPlugins.emplace_back(PluginInstanceId{plugin.instanceid()}, plugin.state(), std::move(descriptor),
                                          std::move(values));
    }
    result.modulationAssignments.reserve(static_cast<size_t>(reply.modulationassignments_size()));
    // An assignment names its plug-in by instance id rather than by position, so it does not
    // depend on the order of the list above.
    for (const auto& assignment : reply.modulationassignments())
        result.modulationAssignments.emplace_back(assignment.id(), assignment.modulationparameterid(),
                                                  PluginInstanceId{assignment.workerplugininstanceid()},
                                                  assignment.workerpluginparameterid(), assignment.amount());
    return result;
}

// Sends the rack as one message, with the plug-ins in vector order. The instance ids go along with
// them because the modulation assignments refer to them. The rack state carries no server id here;
// WorkerHostManager has matched it to this worker host before.
void WorkerHostGrpc::setRackState(RackState rackState)
{
    auto stubRef = requireStub();
    qo::RackState request;
    for (const auto& plugin : rackState.workerPlugins)
    {
        auto* message = request.add_workerplugins();
        auto* id = message->mutable_id();
        id->set_type(plugin.descriptor.type);
        id->set_subtype(plugin.descriptor.subType);
        id->set_manufacturer(plugin.descriptor.manufacturer);
        message->set_instanceid(plugin.instanceId.value);
        message->set_name(plugin.descriptor.name);
        message->set_state(plugin.state);
        // manufacturerName stays empty on the wire: the identifier names the plug-in.
        for (const auto& value : plugin.userSpecifiedValues)
        {
            auto* parameter = message->add_userspecifiedvalues();
            parameter->set_parameterid(value.parameterId);
            parameter->set_userspecifiedvalue(value.userSpecifiedValue);
        }
    }
    for (const auto& assignment : rackState.modulationAssignments)
    {
        auto* message = request.add_modulationassignments();
        message->set_id(assignment.id);
        message->set_modulationparameterid(assignment.modulationParameterId);
        message->set_workerplugininstanceid(assignment.workerPluginInstanceId.value);
        message->set_workerpluginparameterid(assignment.workerPluginParameterId);
        message->set_amount(assignment.amount);
    }
    qo::Empty reply;
    call(stubRef, &Stub::SetWorkerPlugins, request, reply, setRackStateLine, setRackStateDeadline);
}

// Addressed by instance id, so unlike a position it still names the same plug-in after a move.
void WorkerHostGrpc::setWorkerPluginBypass(std::string instanceId, bool bypass)
{
    auto stubRef = requireStub();
    qo::SetWorkerPluginBypassRequest request;
    request.set_id(std::move(instanceId));
    request.set_bypass(bypass);
    qo::Empty reply;
    call(stubRef, &Stub::SetWorkerPluginBypass, request, reply, setWorkerPluginBypassLine, callDeadline);
}

void WorkerHostGrpc::showMyRack(std::optional<std::string> instanceId)
{
    auto stubRef = requireStub();
    qo::ShowMyRackRequest request;
    // Absent and empty are different requests: the field has presence.
    if (instanceId)
        request.set_plugin_instance_id_to_show(std::move(*instanceId));
    qo::Empty reply;
    call(stubRef, &Stub::ShowMyRack, request, reply, showMyRackLine, callDeadline);
}

// WorkerHostManager calls this in two ways: bound to a session as a step of its set-up, where
// SessionCall refuses a different session, and unbound as a push, where that comparison is
// skipped.
void WorkerHostGrpc::setRackAppearance(RackAppearance appearance)
{
    auto stubRef = requireStub();
    qo::RackAppearance request;
    request.set_rackname(std::move(appearance.name));
    request.set_rackcolor(appearance.color);
    qo::Empty reply;
    call(stubRef, &Stub::SetRackAppearance, request, reply, setRackAppearanceLine, callDeadline);
}

void WorkerHostGrpc::setTrackAppearance(TrackAppearance appearance)
{
    auto stubRef = requireStub();
    qo::TrackAppearance request;
    request.set_trackname(std::move(appearance.name));
    request.set_trackcolor(appearance.color);
    qo::Empty reply;
    call(stubRef, &Stub::SetTrackAppearance, request, reply, setTrackAppearanceLine, callDeadline);
}

void WorkerHostGrpc::setMainPluginInfo(MainPluginInfo info)
{
    auto stubRef = requireStub();
    qo::MainPluginInfo request;
    // Converted by number, so the values of the two types must stay in step.
    request.set_mainplugintype(static_cast<qo::MainPluginInfo_MainPluginType>(info.mainPluginType));
    qo::Empty reply;
    call(stubRef, &Stub::SetMainPluginInfo, request, reply, setMainPluginInfoLine, callDeadline);
}

// Does not go through call(), so its error carries no operation number; pollLoop catches it and
// does not log it.
std::vector<IWorkerHost::WorkerPluginHostingState> WorkerHostGrpc::pollHostingState()
{
    auto stubRef = requireStub();
    SessionCall session(*channel, callDeadline);
    qo::Empty request;
    qo::WorkerPluginHostingStateList reply;
    if (!stubRef->GetWorkerPluginHostingState(&session.context, request, &reply).ok())
        throw RPCError("hosting-state poll failed");

    std::vector<WorkerPluginHostingState> states;
    states.reserve(static_cast<size_t>(reply.states_size()));
    for (const auto& state : reply.states())
        states.push_back({state.id(), state.name(), state.available(), state.bypass()});
    return states;
}

// Polls first and waits afterwards, so the interval is the pause between polls and not their
// period. With the default of 500 ms and a call that runs into its one-second deadline, a round
// takes about 1.5 seconds. Without a stub the poll fails at once and the loop just ticks.
void WorkerHostGrpc::pollLoop(juce::Thread& thread)
{
    while (!thread.threadShouldExit())
    {
        try
        {
            setWorkerPluginHostingState(pollHostingState());
        }
        catch (const std::exception&)
        {
            // A failed poll stores an empty list. A listener that throws again must not end the thread:
            // an exception escaping it would end the host's process.
            try
            {
                setWorkerPluginHostingState({});
            }
            catch (const std::exception&)
            {
            }
        }
        // In JUCE a negative time waits until the thread is notified, so the interval must not be
        // negative.
        thread.wait(static_cast<int>(pollInterval.count()));
    }
}

} // namespace kelvora
