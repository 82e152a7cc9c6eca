/*
 * Checks the gRPC client WorkerHostGrpc against a scriptable TestWorkerHost that records the calls
 * it receives. Most tests put the client on a DirectTamoChannel, whose connection state they move
 * by hand; they script a reply under a method name, call the client, then compare the recorded
 * request and the returned values. A table of operations feeds three checks that hold for each
 * row. The later tests use the USB session channel over a fake backend and look at how calls, lost
 * sessions and the closing Bye follow one another. Polls and callbacks may run on other threads,
 * so listeners store their values behind a lock and have to outlive the client.
 */
#include "core/link/WorkerHostGrpc.h"

#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "tests/link/TamoChannelTestKit.h"
#include "tests/support/DirectTamoChannel.h"
#include "tests/support/FakeUsbBackend.h"
#include "tests/support/TestWorkerHost.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace kelvora
{
namespace
{

namespace qo = kelvora::tamo::qo;
using namespace std::chrono_literals;
using test::TestWorkerHost;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using CS = IWorkerHost::ConnectionState;
using States = std::vector<IWorkerHost::WorkerPluginHostingState>;

// The text of the RPCError that fn throws, or "<no RPCError>".
std::string rpcErrorText(const std::function<void()>& fn)
{
    // Other exception types are let through on purpose. In a test body that is reported as a
    // failure; inside a std::thread it would end the process.
    try
    {
        fn();
    }
    catch (const IWorkerHost::RPCError& error)
    {
        return error.what();
    }
    return "<no RPCError>";
}

// Hands values from the thread that calls a listener to the test thread. One mutex guards the
// vector, and values are appended but not removed, so an index a test has once waited for stays
// valid for its later snapshots.
template <typename T> class Recorder
{
public:
    void add(T value)
    {
        std::lock_guard lock(mutex);
        values.push_back(std::move(value));
        changed.notify_all();
    }
    bool waitFor(size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before the first sleep, so values that came earlier count and
        // spurious wakeups do no harm. It asks for at least count values; a test that needs an
        // exact number compares the snapshot's size.
        return changed.wait_for(lock, timeout, [&] { return values.size() >= count; });
    }
    // Returns a copy, so the test can index and compare it while the polling thread goes on
    // adding.
    std::vector<T> snapshot()
    {
        std::lock_guard lock(mutex);
        return values;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<T> values;
};

// The callback only stores its list and returns, so it holds up the notifying thread for no longer
// than the append.
class HostingRecorder : public IWorkerHost::WorkerPluginHostingStateListener, public Recorder<States>
{
public:
    void onWorkerPluginHostingStateChanged(IWorkerHost&, States states) override { add(std::move(states)); }
};

class ConnectionRecorder : public IWorkerHost::ConnectionStateListener, public Recorder<CS>
{
public:
    void onConnectionStateChanged(IWorkerHost&, CS state) override { add(state); }
};

// Fails on each notification, to show that an exception from a listener does not end the polling
// thread that called it.
class ThrowingHostingListener : public IWorkerHost::WorkerPluginHostingStateListener
{
public:
    void onWorkerPluginHostingStateChanged(IWorkerHost&, States) override
    {
        throw std::runtime_error("listener failed");
    }
};

// The default server id is deliberately not the test host's, so a test can tell whether an id came
// from the caller's descriptor or from the channel.
IWorkerHost::WorkerPluginDescriptor descriptor(std::string serverId = "elsewhere")
{
    return {std::move(serverId), 0x61756678, 0x64656c79, 0x4b6c7672, "Delay", "Kelvora Labs"};
}

// A rack with one full plug-in and one made of empty values, plus an assignment to each. Used both
// as a request and as the value a round trip has to give back.
IWorkerHost::RackState sampleRack()
{
    IWorkerHost::RackState rack;
    // The state is binary: it starts with a zero byte, so the length 8 must be given. Built from
    // the literal alone, the string would end at that byte and be empty.
    rack.workerPlugins.emplace_back(PluginInstanceId{"inst-1"}, std::string("\x00\xff state", 8), descriptor(),
                                    std::vector<IWorkerHost::UserSpecifiedValue>{{"gain", 0.25f}, {"mix", -1.0f}});
    rack.workerPlugins.emplace_back(PluginInstanceId{"inst-2"}, "", IWorkerHost::WorkerPluginDescriptor{},
                                    std::vector<IWorkerHost::UserSpecifiedValue>{});
    rack.modulationAssignments.emplace_back("mod-a", 3, PluginInstanceId{"inst-1"}, "gain", 0.5f);
    rack.modulationAssignments.emplace_back("mod-b", 32, PluginInstanceId{"inst-2"}, "cutoff", -0.0f);
    return rack;
}

// Gives each test a running TestWorkerHost and a client that is built but not yet connected. A
// test scripts its replies first, then calls connect(); tests about polling call build() again
// with their own interval.
class WorkerHostGrpcTest : public ::testing::Test
{
protected:
    static constexpr const char* clientId = "client-7";

    // A long poll interval keeps polls out of the way of the operation tests; destruction wakes the wait.
    void build(std::chrono::milliseconds pollInterval = 1h, bool connectFirst = false)
    {
        // The old host goes first: it owns the previous channel and a polling thread, and both
        // should be gone before the raw channel pointer is replaced.
        host.reset();
        auto owned = std::make_unique<test::DirectTamoChannel>(server.port(), clientId);
        // The host takes ownership below, so this pointer is borrowed and is valid only as long as
        // that host lives.
        channel = owned.get();
        if (connectFirst)
        {
            // Connects before the host exists, so that the host's very first poll already has a
            // connection. Otherwise, with an interval of an hour, the next try would come an hour
            // later.
            ASSERT_TRUE(channel->connectBeforeListener());
        }
        host = std::make_unique<WorkerHostGrpc>(std::move(owned), pollInterval);
    }

    void SetUp() override { build(); }
    // Stops the client, and with it the polls and callbacks, before any other part of the fixture
    // is taken down.
    void TearDown() override { host.reset(); }

    void connect() { ASSERT_TRUE(channel->connect()); }

    // Declared first and therefore destroyed last, after the client that talks to it.
    TestWorkerHost server;
    // Listeners outlive the worker host that calls them.
    HostingRecorder hostingRecorder;
    ConnectionRecorder connectionRecorder;
    ThrowingHostingListener throwingListener;
    test::DirectTamoChannel* channel = nullptr;
    std::unique_ptr<WorkerHostGrpc> host;
};

// One row of the operation table: how to call the client, and what the worker host must then have
// seen. The same row serves the success, failure and not-connected checks, so a new client
// operation needs one row to get all three.
struct Operation
{
    const char* method;
    int number;                         // fixed number in the failure text
    std::chrono::milliseconds deadline; // as the client sets it
    std::function<void(IWorkerHost&)> invoke;
    std::function<void(const TestWorkerHost::Call&)> checkRequest;
    bool needsScriptedOk = false; // the test host's rack would refuse the arguments
};

// A protobuf message with no field set serialises to zero bytes, so an empty byte string shows
// that nothing was filled in.
void expectEmptyRequest(const TestWorkerHost::Call& call)
{
    EXPECT_TRUE(call.request.empty());
}

// Builds the table. Most rows use a deadline of 1 s; InsertPlugin has 10 s and SetWorkerPlugins 15
// s. The number in a row is the one its failure text must carry, such as "WorkerHostGrpc:107 ..."
// for InsertPlugin.
std::vector<Operation> operations()
{
    return {
        {"CreateRack", 33, 1s, [](IWorkerHost& h) { h.createRack(); }, expectEmptyRequest},
        {"DeleteRack", 47, 1s, [](IWorkerHost& h) { h.deleteRack(); }, expectEmptyRequest},
        {"SetAudioSetting", 65, 1s,
         [](IWorkerHost& h) {
             h.setAudioSetting({44100, 512, 2});
         },
         [](const TestWorkerHost::Call& call)
         {
             const auto request = call.requestAs<qo::AudioSetting>();
             EXPECT_EQ(request.samplerate(), 44100.0f);
             EXPECT_EQ(request.blocksize(), 512u);
             EXPECT_EQ(request.numchannels(), 2u);
         }},
        {"GetPluginList", 80, 1s, [](IWorkerHost& h) { (void)h.getPluginList(); }, expectEmptyRequest},
        {"InsertPlugin", 107, 10s, [](IWorkerHost& h) { h.insertPlugin(descriptor()); },
         [](const TestWorkerHost::Call& call)
         {
             // Only the identifier travels: not the server id, name or manufacturer name.
             qo::InsertPluginRequest expected;
             // The comparison is on serialised bytes rather than on fields: any further field set
             // by the client would lengthen the request and fail the check, even one this test
             // does not know of.
             expected.mutable_id()->set_type(0x61756678);
             expected.mutable_id()->set_subtype(0x64656c79);
             expected.mutable_id()->set_manufacturer(0x4b6c7672);
             EXPECT_EQ(call.request, expected.SerializeAsString());
         }},
        {"MovePlugin", 123, 1s, [](IWorkerHost& h) { h.movePlugin(3, 1); },
         [](const TestWorkerHost::Call& call)
         {
             // From and to differ, so an exchange of the two arguments would be noticed.
             const auto request = call.requestAs<qo::MovePluginRequest>();
             EXPECT_EQ(request.from(), 3u);
             EXPECT_EQ(request.to(), 1u);
         },
         true},
        {"DeletePlugin", 138, 1s, [](IWorkerHost& h) { h.deletePlugin(4); },
         [](const TestWorkerHost::Call& call) { EXPECT_EQ(call.requestAs<qo::DeletePluginRequest>().index(), 4u); },
         true},
        {"ProcessAudio", 198, 1s,
         [](IWorkerHost& h)
         {
             // Both buffers hold the 8 samples announced in the call, because the client reads
             // that many and writes as many back from the reply.
             std::vector<float> left(8, 1.0f), right(8, -1.0f);
             float* channels[] = {left.data(), right.data()};
             std::vector<IWorkerHost::MidiMessage> midi;
             IWorkerHost::PlayHead playHead;
             h.processAudio(channels, 8, 2, midi, playHead, {});
         },
         [](const TestWorkerHost::Call& call)
         { EXPECT_EQ(call.requestAs<qo::ProcessData>().audiodata().channels_size(), 2); }},
        {"GetWorkerPlugins", 226, 1s, [](IWorkerHost& h) { (void)h.getRackState(); }, expectEmptyRequest},
        {"SetWorkerPlugins", 299, 15s, [](IWorkerHost& h) { h.setRackState(sampleRack()); },
         [](const TestWorkerHost::Call& call) { EXPECT_EQ(call.requestAs<qo::RackState>().workerplugins_size(), 2); }},
        {"SetWorkerPluginBypass", 359, 1s, [](IWorkerHost& h) { h.setWorkerPluginBypass("inst-1", true); },
         [](const TestWorkerHost::Call& call)
         {
             const auto request = call.requestAs<qo::SetWorkerPluginBypassRequest>();
             EXPECT_EQ(request.id(), "inst-1");
             EXPECT_TRUE(request.bypass());
         },
         true},
        {"ShowMyRack", 377, 1s, [](IWorkerHost& h) { h.showMyRack("inst-2"); },
         [](const TestWorkerHost::Call& call)
         { EXPECT_EQ(call.requestAs<qo::ShowMyRackRequest>().plugin_instance_id_to_show(), "inst-2"); }},
        {"SetRackAppearance", 394, 1s,
         [](IWorkerHost& h) {
             // The colour has its top bit set, so it does not fit a signed 32-bit value; the check
             // expects it back as the same unsigned number.
             h.setRackAppearance({"Rack A", 0xFF112233});
         },
         [](const TestWorkerHost::Call& call)
         {
             const auto request = call.requestAs<qo::RackAppearance>();
             EXPECT_EQ(request.rackname(), "Rack A");
             EXPECT_EQ(request.rackcolor(), 0xFF112233u);
         }},
        {"SetTrackAppearance", 411, 1s,
         [](IWorkerHost& h) {
             h.setTrackAppearance({"Bass", 0x80FFFFFF});
         },
         [](const TestWorkerHost::Call& call)
         {
             const auto request = call.requestAs<qo::TrackAppearance>();
             EXPECT_EQ(request.trackname(), "Bass");
             EXPECT_EQ(request.trackcolor(), 0x80FFFFFFu);
         }},
        {"SetMainPluginInfo", 431, 1s, [](IWorkerHost& h) { h.setMainPluginInfo({2}); },
         [](const TestWorkerHost::Call& call)
         { EXPECT_EQ(call.requestAs<qo::MainPluginInfo>().mainplugintype(), qo::MainPluginInfo::MIDI_EFFECT); }},
    };
}

// Joins the fixture with the table: each TEST_P below runs once for each row, with a fresh server
// and client each time.
class EveryOperation : public WorkerHostGrpcTest, public ::testing::WithParamInterface<Operation>
{
};

TEST_P(EveryOperation, SendsOneCallWithPathSessionMetadataDeadlineAndRequest)
{
    const auto& op = GetParam();
    // An empty reply scripted in advance replaces the test host's own rack logic for rows whose
    // indexes or ids an empty rack does not contain.
    if (op.needsScriptedOk)
        server.setReply(op.method, qo::Empty());
    connect();

    ASSERT_NO_THROW(op.invoke(*host));

    const auto calls = server.calls(op.method);
    // Exactly one call: a retry would show up here as a second one.
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call.path, std::string("/kelvora.tamo.qo.Qo/") + op.method);
    // The id is compared with the channel's view and, next, with the session the server opened
    // last, so a stale id on either side is caught.
    EXPECT_EQ(call.metadataValue("session_id"), channel->getSessionId());
    EXPECT_EQ(call.metadataValue("session_id"), server.lastSessionId());
    EXPECT_EQ(call.metadataValue("client_id"), clientId);
    // Remaining time as the worker host saw it: a little under the deadline, well apart from the others.
    EXPECT_LE(call.deadlineRemaining, op.deadline + 100ms);
    // With the upper bound this gives each deadline its own window: 100 to 1100 ms for 1 s, 9100
    // to 10100 ms for 10 s, 14100 to 15100 ms for 15 s. The windows do not overlap, so a mixed-up
    // deadline fails, while a slow machine may use up 900 ms.
    EXPECT_GE(call.deadlineRemaining, op.deadline - 900ms);
    op.checkRequest(call);
}

TEST_P(EveryOperation, FailedCallThrowsFixedNumberAndStatusMessage)
{
    const auto& op = GetParam();
    connect();

    server.setStatus(op.method, grpc::StatusCode::INTERNAL, "worker host said no");
    // For the CreateRack row the whole text is "WorkerHostGrpc:33 worker host said no". It is
    // compared in full, so an added status code or prefix would fail.
    EXPECT_EQ(rpcErrorText([&] { op.invoke(*host); }),
              "WorkerHostGrpc:" + std::to_string(op.number) + " worker host said no");

    // An empty status message leaves the text ending in the blank; the code is never part of it.
    server.setStatus(op.method, grpc::StatusCode::UNAVAILABLE, "");
    EXPECT_EQ(rpcErrorText([&] { op.invoke(*host); }), "WorkerHostGrpc:" + std::to_string(op.number) + " ");
}

TEST_P(EveryOperation, WithoutAConnectionThrowsNotReadyAndSendsNothing)
{
    const auto& op = GetParam();
    const std::string notReady = "rpc stub is not ready";

    EXPECT_EQ(rpcErrorText([&] { op.invoke(*host); }), notReady) << "before the first connection";
    // The later two states are reached from a working connection, so the message shows that the
    // client let go of a stub it had, not merely that it had none yet.
    connect();
    channel->disconnect();
    EXPECT_EQ(rpcErrorText([&] { op.invoke(*host); }), notReady) << "after a lost connection";
    connect();
    channel->fail();
    EXPECT_EQ(rpcErrorText([&] { op.invoke(*host); }), notReady) << "after the error state";

    // Counted over all three attempts: the refusal has to come from the client before anything
    // goes out.
    EXPECT_EQ(server.callCount(op.method), 0u);
}

// The method name becomes the test name, so it must be unique within the table and made of
// characters that GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Qo, EveryOperation, ::testing::ValuesIn(operations()),
                         [](const auto& info) { return std::string(info.param.method); });

TEST_F(WorkerHostGrpcTest, ConnectionCallbacksSetTheStateAndTellListenersEveryTime)
{
    auto& recorder = connectionRecorder;
    host->addConnectionStateListener(&recorder);
    // The new listener is not told of this initial state: the sequence expected at the end begins
    // with Connected.
    EXPECT_EQ(host->getConnectionState(), CS::Disconnected);

    connect();
    EXPECT_EQ(host->getConnectionState(), CS::Connected);
    channel->disconnect();
    EXPECT_EQ(host->getConnectionState(), CS::Disconnected);
    // A second disconnect without a connection in between. The state does not change, yet
    // listeners are told again, which is why Disconnected stands twice in the expected list.
    channel->disconnect();
    connect();
    host->createRack(); // a new stub on the new session
    channel->fail();
    EXPECT_EQ(host->getConnectionState(), CS::Error);

    // Read without waiting, so the test relies on the listener calls having finished by the time
    // the channel's own methods return.
    EXPECT_EQ(recorder.snapshot(),
              (std::vector<CS>{CS::Connected, CS::Disconnected, CS::Disconnected, CS::Connected, CS::Error}));
    // The call after the reconnection has to carry the second session's id; a stub or id kept from
    // the first would differ.
    EXPECT_EQ(server.lastCall("CreateRack")->sessionId, server.lastSessionId());
}

TEST_F(WorkerHostGrpcTest, ConnectedWithoutAChannelObjectThrowsAndChangesNothing)
{
    auto& recorder = connectionRecorder;
    host->addConnectionStateListener(&recorder);

    // The exception travels back through the channel's callback to whoever reported the
    // connection. The checks that follow show that it is raised before the state changes or a
    // listener is told.
    EXPECT_EQ(rpcErrorText([&] { channel->reportConnectedWithoutChannel(); }), "Could not get the channel object.");
    EXPECT_EQ(host->getConnectionState(), CS::Disconnected);
    EXPECT_TRUE(recorder.snapshot().empty());
    EXPECT_EQ(rpcErrorText([&] { host->createRack(); }), "rpc stub is not ready");
}

TEST_F(WorkerHostGrpcTest, IdentityForwardsToTheChannelInEveryState)
{
    EXPECT_EQ(host->getServerId(), "unknown");
    EXPECT_FALSE(host->isConnectedOnce());
    connect();
    // The error state takes the stub away but not what the channel knows: id and name still
    // answer, and having been connected once stays true.
    channel->fail();
    EXPECT_EQ(host->getServerId(), server.options().serverId);
    EXPECT_EQ(host->getServerName(), server.options().serverName);
    EXPECT_TRUE(host->isConnectedOnce());
}

TEST_F(WorkerHostGrpcTest, PluginListTakesTheServerIdFromTheChannelAndZeroCodesWithoutIdentifier)
{
    qo::PluginList list;
    auto* full = list.add_pluginlist();
    full->mutable_id()->set_type(1);
    full->mutable_id()->set_subtype(2);
    full->mutable_id()->set_manufacturer(3);
    full->set_name("Reverb");
    full->set_manufacturername("Maker");
    // This entry has no identifier message at all. It must still be listed, with 0 for the three
    // codes and an empty manufacturer name, rather than be skipped.
    list.add_pluginlist()->set_name("No Identifier");
    server.setReply("GetPluginList", list);
    connect();

    const auto plugins = host->getPluginList();
    const auto serverId = server.options().serverId;
    EXPECT_EQ(plugins, (std::vector<IWorkerHost::WorkerPluginDescriptor>{{serverId, 1, 2, 3, "Reverb", "Maker"},
                                                                         {serverId, 0, 0, 0, "No Identifier", ""}}));

    // An empty reply is a valid answer and gives an empty list, not an error.
    server.setReply("GetPluginList", qo::PluginList());
    EXPECT_TRUE(host->getPluginList().empty());
}

TEST_F(WorkerHostGrpcTest, RackStateSentWithoutManufacturerNameAndReadBackWithTheChannelsServerId)
{
    connect();
    const auto rack = sampleRack();
    host->setRackState(rack);

    // Looks at the request itself before the round trip, because a field lost while sending could
    // be hidden by the same loss while reading.
    const auto request = *server.lastRequest<qo::RackState>("SetWorkerPlugins");
    ASSERT_EQ(request.workerplugins_size(), 2);
    const auto& first = request.workerplugins(0);
    EXPECT_EQ(first.id().type(), 0x61756678u);
    EXPECT_EQ(first.id().subtype(), 0x64656c79u);
    EXPECT_EQ(first.id().manufacturer(), 0x4b6c7672u);
    EXPECT_EQ(first.instanceid(), "inst-1");
    EXPECT_EQ(first.name(), "Delay");
    EXPECT_EQ(first.state(), std::string("\x00\xff state", 8));
    // The descriptor sent here names "Kelvora Labs", but the client leaves that field out of a
    // rack it restores.
    EXPECT_EQ(first.manufacturername(), "");
    ASSERT_EQ(first.userspecifiedvalues_size(), 2);
    EXPECT_EQ(first.userspecifiedvalues(1).parameterid(), "mix");
    EXPECT_EQ(first.userspecifiedvalues(1).userspecifiedvalue(), -1.0f);
    ASSERT_EQ(request.modulationassignments_size(), 2);
    const auto& assignment = request.modulationassignments(0);
    EXPECT_EQ(assignment.id(), "mod-a");
    EXPECT_EQ(assignment.modulationparameterid(), 3u);
    EXPECT_EQ(assignment.workerplugininstanceid(), "inst-1");
    EXPECT_EQ(assignment.workerpluginparameterid(), "gain");
    EXPECT_EQ(assignment.amount(), 0.5f);

    // The test host keeps the rack it was sent and answers it back.
    auto expected = rack;
    // Turns the sent rack into the one that should come back. The id "elsewhere" is replaced by
    // the channel's server id, and the manufacturer name is emptied because it was not sent.
    for (auto& plugin : expected.workerPlugins)
    {
        plugin.descriptor.serverId = server.options().serverId;
        plugin.descriptor.manufacturerName.clear();
    }
    EXPECT_EQ(host->getRackState(), expected);
}

// Complements the round trip above with a scripted reply, so that fields the client does not send,
// such as the manufacturer name, are checked in the reading direction as well.
TEST_F(WorkerHostGrpcTest, RackStateReplyMapsEveryField)
{
    qo::RackState reply;
    auto* plugin = reply.add_workerplugins();
    plugin->mutable_id()->set_type(7);
    plugin->mutable_id()->set_subtype(8);
    plugin->mutable_id()->set_manufacturer(9);
    plugin->set_name("Synth");
    plugin->set_manufacturername("Maker");
    // Three bytes with a zero in the middle. Mapping the state through a C string would cut it to
    // one byte.
    plugin->set_state(std::string("\x01\x00\x02", 3));
    plugin->set_instanceid("i-1");
    auto* value = plugin->add_userspecifiedvalues();
    value->set_parameterid("p");
    value->set_userspecifiedvalue(0.75f);
    // All other fields are absent: the plug-in must come back with zero codes and empty texts, but
    // still with the channel's server id.
    reply.add_workerplugins()->set_instanceid("i-2"); // no identifier
    auto* assignment = reply.add_modulationassignments();
    assignment->set_id("m");
    assignment->set_modulationparameterid(5);
    assignment->set_workerplugininstanceid("i-1");
    assignment->set_workerpluginparameterid("p");
    assignment->set_amount(-0.5f);
    server.setReply("GetWorkerPlugins", reply);
    connect();

    const auto serverId = server.options().serverId;
    IWorkerHost::RackState expected;
    expected.workerPlugins.emplace_back(PluginInstanceId{"i-1"}, std::string("\x01\x00\x02", 3),
                                        IWorkerHost::WorkerPluginDescriptor{serverId, 7, 8, 9, "Synth", "Maker"},
                                        std::vector<IWorkerHost::UserSpecifiedValue>{{"p", 0.75f}});
    expected.workerPlugins.emplace_back(PluginInstanceId{"i-2"}, "",
                                        IWorkerHost::WorkerPluginDescriptor{serverId, 0, 0, 0, "", ""},
                                        std::vector<IWorkerHost::UserSpecifiedValue>{});
    expected.modulationAssignments.emplace_back("m", 5, PluginInstanceId{"i-1"}, "p", -0.5f);
    EXPECT_EQ(host->getRackState(), expected);
}

TEST_F(WorkerHostGrpcTest, ShowMyRackTellsAbsentFromEmpty)
{
    connect();
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false}, {std::string(), true}, {std::string("inst-9"), true}};
    for (const auto& [id, present] : cases)
    {
        host->showMyRack(id);
        const auto request = *server.lastRequest<qo::ShowMyRackRequest>("ShowMyRack");
        // The presence flag is what separates the first two cases: with no id and with an empty
        // id, the text reads as "" either way.
        EXPECT_EQ(request.has_plugin_instance_id_to_show(), present);
        EXPECT_EQ(request.plugin_instance_id_to_show(), id.value_or(""));
    }
}

// One audio block with everything processAudio takes: two channels, MIDI, play head and modulation
// values. The contents are chosen so that a lost, moved or exchanged value changes a comparison.
struct Block
{
    static constexpr int samples = 64;
    std::vector<float> left = ramp(1.0f), right = ramp(-1.0f);
    // Points into the two vectors above, which must therefore be declared first. A copied Block
    // would still point at the original's samples, so tests build a fresh one for each call.
    float* channels[2] = {left.data(), right.data()};
    std::vector<IWorkerHost::MidiMessage> midi;
    // The beat, tempo and sample values differ from one another, so a mix-up between two of these
    // fields is noticed; the offset of -1 checks that a negative number survives.
    IWorkerHost::PlayHead playHead{120.0, 3.0, 4, 12.5, -1, 12.0, true, true, false, 48000.0, 8.0, 16.0};
    IWorkerHost::ModulationData modulation;

    Block()
    {
        const uint8_t noteOn[] = {0x90, 0x3C, 0x7F};
        // Longer than the three bytes of the note message and stamped 63, the last sample of a
        // 64-sample block, so both the variable length and the upper edge are covered.
        const uint8_t sysex[] = {0xF0, 0x7D, 0x01, 0xFF, 0xF7};
        midi.emplace_back(noteOn, 3, 5);
        midi.emplace_back(sysex, 5, 63);
        for (int i = 0; i < 32; ++i)
            modulation.modulationValues.push_back(static_cast<float>(i) / 32.0f);
    }
    // Counts 1 to 64, or -1 to -64. No sample is 0 and no two are equal, so a cleared, shifted or
    // swapped channel differs from the ramp.
    static std::vector<float> ramp(float sign)
    {
        std::vector<float> v(samples);
        for (int i = 0; i < samples; ++i)
            v[static_cast<size_t>(i)] = sign * static_cast<float>(i + 1);
        return v;
    }
    // Copies the bytes out of the events. processAudio replaces the events in place, so a
    // comparison with what was sent needs a copy that does not share their storage.
    std::vector<std::vector<uint8_t>> midiBytes() const
    {
        std::vector<std::vector<uint8_t>> bytes;
        for (const auto& m : midi)
            bytes.emplace_back(m.data.get(), m.data.get() + m.length);
        return bytes;
    }
};

TEST_F(WorkerHostGrpcTest, ProcessAudioSendsTheWholeBlockAndWritesTheReplyBack)
{
    connect();
    Block block;
    // Taken before the call, since the block's own MIDI and samples are overwritten by the reply.
    const auto sentMidi = block.midiBytes();
    const auto sentPlayHead = block.playHead;

    host->processAudio(block.channels, Block::samples, 2, block.midi, block.playHead, block.modulation);

    const auto request = *server.lastRequest<qo::ProcessData>("ProcessAudio");
    const auto& audio = request.audiodata();
    EXPECT_EQ(audio.numchannels(), 2u);
    EXPECT_EQ(audio.length(), 64u);
    ASSERT_EQ(audio.channels_size(), 2);
    EXPECT_THAT(audio.channels(0).samples(), ::testing::ElementsAreArray(Block::ramp(1.0f)));
    EXPECT_THAT(audio.channels(1).samples(), ::testing::ElementsAreArray(Block::ramp(-1.0f)));
    // The list-wide length field stays 0 although two events are sent; the number of events is
    // carried by the message list.
    EXPECT_EQ(request.mididata().length(), 0u);
    ASSERT_EQ(request.mididata().messages_size(), 2);
    EXPECT_EQ(request.mididata().messages(1).length(), 5u);
    EXPECT_EQ(request.mididata().messages(1).message(), std::string("\xF0\x7D\x01\xFF\xF7", 5));
    EXPECT_EQ(request.mididata().messages(1).timestamp(), 63u);
    const auto& head = request.playhead();
    EXPECT_EQ(head.bpm(), 120.0);
    EXPECT_EQ(head.timesignaturenumerator(), 3.0);
    EXPECT_EQ(head.timesignaturedenominator(), 4);
    EXPECT_EQ(head.currentbeatposition(), 12.5);
    EXPECT_EQ(head.sampleoffsettonextbeat(), -1);
    EXPECT_EQ(head.currentmeasuredownbeatposition(), 12.0);
    EXPECT_TRUE(head.cycling());
    EXPECT_TRUE(head.moving());
    EXPECT_FALSE(head.recording());
    EXPECT_EQ(head.currentsampleposition(), 48000.0);
    EXPECT_EQ(head.cyclestartbeatposition(), 8.0);
    EXPECT_EQ(head.cycleendbeatposition(), 16.0);
    EXPECT_THAT(request.modulationdata().modulationvalues(),
                ::testing::ElementsAreArray(block.modulation.modulationValues));

    // The test host halves the audio and echoes the MIDI.
    for (int i = 0; i < Block::samples; ++i)
    {
        // Sample 0 goes out as 1 and returns as 0.5, sample 63 goes out as 64 and returns as 32.
        // Halving is exact in binary floating point, so plain equality is enough.
        EXPECT_EQ(block.left[static_cast<size_t>(i)], 0.5f * static_cast<float>(i + 1));
        EXPECT_EQ(block.right[static_cast<size_t>(i)], -0.5f * static_cast<float>(i + 1));
    }
    EXPECT_EQ(block.midiBytes(), sentMidi);
    EXPECT_EQ(block.midi[0].timestamp, 5);
    EXPECT_EQ(block.midi[1].timestamp, 63);
    EXPECT_EQ(block.playHead, sentPlayHead);
}

// The length field is set apart from the bytes, so that a test can make the two disagree.
qo::MIDIMessage midiReply(std::string bytes, uint32_t timestamp, uint32_t lengthField)
{
    qo::MIDIMessage message;
    message.set_message(std::move(bytes));
    message.set_timestamp(timestamp);
    message.set_length(lengthField);
    return message;
}

TEST_F(WorkerHostGrpcTest, ProcessAudioWithoutChannelsOrMidiStillSendsEveryPartAndTakesTheReplysMidi)
{
    server.setHandler<qo::ProcessData, qo::ProcessData>("ProcessAudio",
                                                        [](const qo::ProcessData&, qo::ProcessData& reply)
                                                        {
                                                            *reply.mutable_mididata()->add_messages() =
                                                                midiReply("\xB0\x07\x64", 10, 3);
                                                            return grpc::Status::OK;
                                                        });
    connect();
    std::vector<IWorkerHost::MidiMessage> midi;
    IWorkerHost::PlayHead playHead;

    // A null channel array is allowed together with 0 channels. The block still lasts 64 samples:
    // that length is sent, and the reply's event at sample 10 falls inside it.
    host->processAudio(nullptr, 64, 0, midi, playHead, {});

    const auto request = *server.lastRequest<qo::ProcessData>("ProcessAudio");
    EXPECT_TRUE(request.has_audiodata());
    EXPECT_EQ(request.audiodata().channels_size(), 0);
    EXPECT_EQ(request.audiodata().length(), 64u);
    EXPECT_TRUE(request.has_mididata());
    EXPECT_EQ(request.mididata().messages_size(), 0);
    EXPECT_TRUE(request.has_playhead());
    EXPECT_TRUE(request.has_modulationdata());
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(midi[0].data.get()), 3), "\xB0\x07\x64");
    EXPECT_EQ(midi[0].timestamp, 10);

    server.clearScript("ProcessAudio"); // the default echoes no MIDI back for none sent
    // midi still holds the event from the first reply, so this request carries one message. After
    // the clear further down nothing is sent, and nothing comes back.
    host->processAudio(nullptr, 64, 0, midi, playHead, {});
    EXPECT_EQ(server.lastRequest<qo::ProcessData>("ProcessAudio")->mididata().messages_size(), 1);
    midi.clear();
    host->processAudio(nullptr, 64, 0, midi, playHead, {});
    EXPECT_TRUE(midi.empty());
}

TEST_F(WorkerHostGrpcTest, ProcessAudioTakesMidiLengthFromTheBytesAndDropsEventsStampedOutsideTheBlock)
{
    // Opened before the first call, so that the single warning of the session is captured no
    // matter which case sets it off.
    test::LogCapture log("WorkerHostGrpc");
    struct Case
    {
        int numSamples;
        uint32_t timestamp;
        bool kept; // at its own position
    };
    // An event is kept when its stamp is below the block length: 63 of 64 stays, 64 goes, and a
    // block of 0 samples keeps none. The two largest stamps would turn negative if read as signed
    // 32-bit numbers, and would then slip past a check for the upper end alone.
    const std::vector<Case> cases = {
        {64, 0, true},
        {64, 63, true},
        {64, 64, false},
        {64, 1064, false},
        {64, 0x80000000u, false},
        {64, 0xFFFFFFFFu, false},
        {1, 0, true},
        {1, 5, false},
        {0, 0, false},
    };
    for (const auto& c : cases)
    {
        // The case is captured by value, because the handler stays installed until the next one
        // replaces it, beyond the iteration that made it.
        server.setHandler<qo::ProcessData, qo::ProcessData>(
            "ProcessAudio",
            [c](const qo::ProcessData& request, qo::ProcessData& reply)
            {
                *reply.mutable_audiodata() = request.audiodata();
                // A length field that disagrees with the bytes: the
                // bytes win.
                *reply.mutable_mididata()->add_messages() = midiReply(std::string("\x80\x3C\x00", 3), c.timestamp, 7);
                *reply.mutable_mididata()->add_messages() = midiReply(std::string("\x90\x3C\x40", 3), 0, 3);
                return grpc::Status::OK;
            });
        // Connects in the first iteration only. The cases have to share one session, because the
        // warning is counted per session further down.
        if (host->getConnectionState() != CS::Connected)
            connect();
        // One sample more than the block, so that the case with 0 samples still has a real buffer
        // to point at.
        std::vector<float> samples(static_cast<size_t>(c.numSamples) + 1, 0.25f);
        float* channels[] = {samples.data()};
        std::vector<IWorkerHost::MidiMessage> midi;
        IWorkerHost::PlayHead playHead;

        host->processAudio(channels, c.numSamples, 1, midi, playHead, {});

        SCOPED_TRACE(std::to_string(c.numSamples) + " samples, reply at " + std::to_string(c.timestamp));
        // The event at 0 that follows is kept wherever the block has a sample 0.
        ASSERT_EQ(midi.size(), (c.kept ? 1u : 0u) + (c.numSamples > 0 ? 1u : 0u));
        if (c.kept)
        {
            // The reply claimed a length of 7 for three bytes; the event must take its length from
            // the bytes.
            EXPECT_EQ(midi[0].length, 3);
            EXPECT_EQ(midi[0].data[0], 0x80);
            EXPECT_EQ(midi[0].timestamp, static_cast<int32_t>(c.timestamp));
        }
        if (c.numSamples > 0)
        {
            // The second event of the reply, at sample 0, shows that dropping one event does not
            // drop those after it.
            EXPECT_EQ(midi.back().data[0], 0x90);
            EXPECT_EQ(midi.back().timestamp, 0);
        }
    }

    // Once per session, not once per block.
    const auto outside = [&]
    {
        // Counts on a part of the text, so that warnings for different samples or block lengths
        // are counted alike.
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const auto& l) {
                                 return l.level == spdlog::level::warn &&
                                        l.text.find("events outside the block are dropped") != std::string::npos;
                             });
    };
    // Six of the cases drop at least one event, yet one line is logged. It names sample 64 of 64
    // because that case is the first to be out of range.
    EXPECT_EQ(outside(), 1);
    EXPECT_TRUE(log.has(spdlog::level::warn, "ProcessAudio reply holds a MIDI event at sample 64 of a block of 64 "
                                             "samples; events outside the block are dropped."));
    // A new session allows the warning once more: the event at sample 16 of a block of 16 is one
    // past the end and brings the count to two.
    channel->disconnect();
    connect();
    server.setHandler<qo::ProcessData, qo::ProcessData>("ProcessAudio",
                                                        [](const qo::ProcessData& request, qo::ProcessData& reply)
                                                        {
                                                            *reply.mutable_audiodata() = request.audiodata();
                                                            *reply.mutable_mididata()->add_messages() =
                                                                midiReply(std::string("\x80\x3C\x00", 3), 16, 3);
                                                            return grpc::Status::OK;
                                                        });
    std::vector<float> samples(64, 0.0f);
    float* channels[] = {samples.data()};
    std::vector<IWorkerHost::MidiMessage> midi;
    IWorkerHost::PlayHead playHead;
    // The buffer has 64 samples but the block has 16. The range check must go by the length passed
    // here.
    host->processAudio(channels, 16, 1, midi, playHead, {});
    EXPECT_EQ(outside(), 2);
}

TEST_F(WorkerHostGrpcTest, ProcessAudioCopiesOnlyTheSentSamplesOfALongerReply)
{
    server.setHandler<qo::ProcessData, qo::ProcessData>("ProcessAudio",
                                                        [](const qo::ProcessData&, qo::ProcessData& reply)
                                                        {
                                                            // Three channels of 100 samples answer a block of
                                                            // two channels with 64. The extra channel and the
                                                            // extra samples must be ignored, not written past
                                                            // the buffers.
                                                            for (int c = 0; c < 3; ++c)
                                                            {
                                                                auto* ch = reply.mutable_audiodata()->add_channels();
                                                                for (int i = 0; i < 100; ++i)
                                                                    ch->add_samples(9.0f);
                                                            }
                                                            return grpc::Status::OK;
                                                        });
    connect();
    std::vector<float> left(65, 1.0f), right(65, 1.0f); // one guard sample past the block
    float* channels[] = {left.data(), right.data()};
    std::vector<IWorkerHost::MidiMessage> midi;
    IWorkerHost::PlayHead playHead;

    host->processAudio(channels, 64, 2, midi, playHead, {});

    // Exactly the 64 samples of the block are replaced; the one behind them keeps its 1.0.
    EXPECT_EQ(std::count(left.begin(), left.end(), 9.0f), 64);
    EXPECT_EQ(left[64], 1.0f);
    EXPECT_EQ(right[64], 1.0f);
}

// A way to make an otherwise complete audio reply too small for the block that was sent.
struct ShortReply
{
    const char* name;
    std::function<void(qo::ProcessData&)> shorten;
};

TEST_F(WorkerHostGrpcTest, ProcessAudioWithAShortReplyFailsAndLeavesTheBlockAlone)
{
    const std::vector<ShortReply> cases = {
        {"no audio at all", [](qo::ProcessData& reply) { reply.clear_audiodata(); }},
        {"one channel of two",
         [](qo::ProcessData& reply) { reply.mutable_audiodata()->mutable_channels()->RemoveLast(); }},
        {"second channel one sample short", [](qo::ProcessData& reply)
         { reply.mutable_audiodata()->mutable_channels(1)->mutable_samples()->RemoveLast(); }},
        {"empty channels",
         [](qo::ProcessData& reply)
         {
             for (auto& channel : *reply.mutable_audiodata()->mutable_channels())
                 channel.clear_samples();
         }},
    };
    connect();
    for (const auto& c : cases)
    {
        server.setHandler<qo::ProcessData, qo::ProcessData>("ProcessAudio",
                                                            [&c](const qo::ProcessData& request, qo::ProcessData& reply)
                                                            {
                                                                // Starts from a reply of full size, silences it and
                                                                // removes its MIDI, and only then shortens it.
                                                                // Anything the client copied before noticing the
                                                                // shortage would show as zeros or as lost events.
                                                                reply = request;
                                                                for (auto& ch :
                                                                     *reply.mutable_audiodata()->mutable_channels())
                                                                    for (auto& s : *ch.mutable_samples())
                                                                        s = 0.0f;
                                                                reply.mutable_mididata()->clear_messages();
                                                                c.shorten(reply);
                                                                return grpc::Status::OK;
                                                            });
        Block block;
        const auto sentMidi = block.midiBytes();

        EXPECT_THAT(rpcErrorText(
                        [&] {
                            host->processAudio(block.channels, Block::samples, 2, block.midi, block.playHead,
                                               block.modulation);
                        }),
                    StartsWith("WorkerHostGrpc:198 "))
            << c.name;
        // The third case is the telling one: its first channel is complete, so the left side stays
        // as it was only if the whole reply is measured before the first sample is written.
        EXPECT_EQ(block.left, Block::ramp(1.0f)) << c.name;
        EXPECT_EQ(block.right, Block::ramp(-1.0f)) << c.name;
        EXPECT_EQ(block.midiBytes(), sentMidi) << c.name;
    }
}

// One unusable answer: the method it is scripted for, the number expected in the error, and the
// script that produces it.
struct BadReply
{
    const char* name;
    const char* method;
    int number;
    std::function<void(TestWorkerHost&)> script;
};

// Replies the client cannot use end as an RPCError with the operation's number: never a crash, never a
// hang past the deadline, and a failed audio call leaves the block as it was.
TEST_F(WorkerHostGrpcTest, BadRepliesEndAsRpcErrorWithinTheDeadline)
{
    // 0xC3 opens a two-byte UTF-8 character, but 0x28 cannot continue one. A proto3 string field
    // must hold valid UTF-8, so the reply fails to parse.
    const std::string invalidUtf8("\xC3\x28", 2);
    const std::vector<BadReply> cases = {
        {"malformed rack (invalid UTF-8 name)", "GetWorkerPlugins", 226,
         [&](TestWorkerHost& s)
         {
             qo::RackState rack;
             rack.add_workerplugins()->set_name(invalidUtf8);
             s.setReply("GetWorkerPlugins", rack);
         }},
        {"rack over 4 MiB", "GetWorkerPlugins", 226,
         [](TestWorkerHost& s)
         {
             qo::RackState rack;
             // One byte over 4 MiB in the state alone, which puts the message above gRPC's default
             // limit for received messages.
             rack.add_workerplugins()->set_state(std::string(4 * 1024 * 1024 + 1, 'x'));
             s.setReply("GetWorkerPlugins", rack);
         }},
        {"plug-in list that never comes", "GetPluginList", 80,
         [](TestWorkerHost& s) { s.setDelay("GetPluginList", 30s); }},
        {"audio over 4 MiB", "ProcessAudio", 198,
         [](TestWorkerHost& s)
         {
             qo::ProcessData reply;
             // Two channels of 600000 floats are 4.8 million bytes, more than the 4194304 that
             // make up 4 MiB.
             for (int c = 0; c < 2; ++c)
                 reply.mutable_audiodata()->add_channels()->mutable_samples()->Resize(600000, 0.0f);
             s.setReply("ProcessAudio", reply);
         }},
        {"audio that never comes", "ProcessAudio", 198, [](TestWorkerHost& s) { s.setDelay("ProcessAudio", 30s); }},
    };
    connect();
    for (const auto& c : cases)
    {
        // Removes the previous case's script, so that a delay meant for one method does not carry
        // over into the next case.
        server.clearScripts();
        c.script(server);
        Block block;
        const auto sentMidi = block.midiBytes();
        const auto started = std::chrono::steady_clock::now();

        const auto text = rpcErrorText(
            [&]
            {
                if (std::string(c.method) == "GetWorkerPlugins")
                    (void)host->getRackState();
                else if (std::string(c.method) == "GetPluginList")
                    (void)host->getPluginList();
                else
                    host->processAudio(block.channels, Block::samples, 2, block.midi, block.playHead, block.modulation);
            });

        EXPECT_THAT(text, StartsWith("WorkerHostGrpc:" + std::to_string(c.number) + " ")) << c.name;
        // The delayed answers would take 30 s, while these calls have a deadline of 1 s. Ending
        // within 10 s means that the deadline ended the call, with ample room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
        EXPECT_EQ(block.left, Block::ramp(1.0f)) << c.name;
        EXPECT_EQ(block.midiBytes(), sentMidi) << c.name;
    }
    server.clearScripts();
    EXPECT_NO_THROW(host->createRack()) << "the worker host stays usable after bad replies";
}

TEST_F(WorkerHostGrpcTest, CallInFlightKeepsItsStubWhenTheConnectionDropsIt)
{
    // Keeps the call open for 300 ms, still inside its deadline of 1 s, so that the connection can
    // be dropped in the middle of it.
    server.setDelay("CreateRack", 300ms);
    connect();
    std::atomic<bool> succeeded{false};
    std::thread caller(
        [&]
        {
            host->createRack();
            succeeded = true;
        });
    // Waits until the worker host has the call. Disconnecting earlier could beat the call to the
    // stub, and it would then fail as not ready.
    ASSERT_TRUE(server.waitForCalls("CreateRack", 1));
    channel->disconnect();
    // The call has to run to its end on the stub it started with, although the client has let go
    // of that stub. A throw in the thread would end the process, so reaching the next line already
    // means there was none.
    caller.join();

    EXPECT_TRUE(succeeded);
    EXPECT_EQ(rpcErrorText([&] { host->createRack(); }), "rpc stub is not ready");
}

// Sets one flag in each entry and leaves the other at its default: the first is available, the
// second bypassed. Exchanging the two flags would therefore break the comparison with
// expectedHosting.
qo::WorkerPluginHostingStateList hostingList()
{
    qo::WorkerPluginHostingStateList list;
    auto* first = list.add_states();
    first->set_id("inst-1");
    first->set_name("Delay");
    first->set_available(true);
    auto* second = list.add_states();
    second->set_id("inst-2");
    second->set_name("Synth");
    second->set_bypass(true);
    return list;
}

const States expectedHosting = {{"inst-1", "Delay", true, false}, {"inst-2", "Synth", false, true}};

TEST_F(WorkerHostGrpcTest, PollingNotifiesOnChangeOnlyAndStoresAnEmptyListAfterEachKindOfFailedPoll)
{
    server.setReply("GetWorkerPluginHostingState", hostingList());
    // Rebuilt with a 5 ms interval after the reply was scripted, and the listener is added before
    // connecting, so the first list that differs from the empty one cannot be missed.
    build(5ms);
    auto& recorder = hostingRecorder;
    host->addWorkerPluginHostingStateListener(&recorder);
    connect();

    // Before the connection every poll stored an empty list over an empty one: nobody was told.
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.snapshot()[0], expectedHosting);
    EXPECT_EQ(host->getWorkerPluginHostingState(), expectedHosting);
    const auto poll = *server.lastCall("GetWorkerPluginHostingState");
    EXPECT_EQ(poll.metadataValue("session_id"), server.lastSessionId());
    EXPECT_EQ(poll.metadataValue("client_id"), clientId);
    EXPECT_LE(poll.deadlineRemaining, 1100ms);

    // Several unchanged polls tell nobody.
    ASSERT_TRUE(
        server.waitForCalls("GetWorkerPluginHostingState", server.callCount("GetWorkerPluginHostingState") + 3));
    // The three further polls brought the same list, so the first notification is still the only
    // one.
    EXPECT_EQ(recorder.snapshot().size(), 1u);

    // Three ways for a poll to fail: the server answers with an error, the reply does not parse,
    // or there is no connection. Each must turn the stored list into an empty one, so that stale
    // plug-ins are not shown.
    const std::vector<std::pair<const char*, std::function<void()>>> failures = {
        {"error status", [&] { server.setStatus("GetWorkerPluginHostingState", grpc::StatusCode::UNAVAILABLE); }},
        {"malformed reply",
         [&]
         {
             auto list = hostingList();
             list.mutable_states(0)->set_name(std::string("\xFF\xFE", 2));
             server.setReply("GetWorkerPluginHostingState", list);
         }},
        {"lost connection", [&] { channel->disconnect(); }},
    };
    // Counts the notifications handled so far. Each round adds two: the empty list at index seen,
    // then the restored list at seen + 1. The rounds thus use indexes 1 and 2, 3 and 4, 5 and 6.
    size_t seen = 1;
    for (const auto& [name, fail] : failures)
    {
        fail();
        // Waiting for a number of notifications, not for a time, keeps the test independent of how
        // many polls the failure lasts.
        ASSERT_TRUE(recorder.waitFor(seen + 1)) << name;
        EXPECT_EQ(recorder.snapshot()[seen], States{}) << name;

        // The failure is cleared before the good reply is scripted, so the next successful poll
        // differs from the empty list and is announced.
        server.clearScript("GetWorkerPluginHostingState");
        server.setReply("GetWorkerPluginHostingState", hostingList());
        // Only the lost connection needs this; after the other two failures the client is still
        // connected.
        if (host->getConnectionState() != CS::Connected)
            connect();
        ASSERT_TRUE(recorder.waitFor(seen + 2)) << name;
        EXPECT_EQ(recorder.snapshot()[seen + 1], expectedHosting) << name;
        seen += 2;
    }
}

TEST_F(WorkerHostGrpcTest, PollingSurvivesAListenerThatThrows)
{
    server.setReply("GetWorkerPluginHostingState", hostingList());
    build(5ms);
    auto& recorder = hostingRecorder;
    // Added ahead of the recorder. The exception is thrown on the first changed list, which comes
    // with the first successful poll.
    host->addWorkerPluginHostingStateListener(&throwingListener);
    host->addWorkerPluginHostingStateListener(&recorder);
    connect();

    // Even if no poll has arrived by now, three more include at least two after the first one,
    // whose result made the listener throw. They arrive only if the polling thread is still
    // running.
    const auto before = server.callCount("GetWorkerPluginHostingState");
    EXPECT_TRUE(server.waitForCalls("GetWorkerPluginHostingState", before + 3)) << "the polling thread ended";
}

TEST_F(WorkerHostGrpcTest, DestructionDuringThePollWaitReturnsAtOnce)
{
    server.setReply("GetWorkerPluginHostingState", hostingList());
    build(1h, true);
    auto& recorder = hostingRecorder;
    host->addWorkerPluginHostingStateListener(&recorder);
    // The first poll ran with the connection; the thread now sits in its hour-long wait.
    ASSERT_TRUE(recorder.waitFor(1));

    const auto started = std::chrono::steady_clock::now();
    // The destructor has to wake the waiting thread. If it sat out the interval, it would take
    // close to an hour instead of staying within the 5 s allowed.
    host.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(WorkerHostGrpcTest, DestructionWaitsForAPollInFlight)
{
    // Shorter than the poll's own deadline of 1 s, so the poll that is in flight during the
    // destruction can still be answered.
    server.setDelay("GetWorkerPluginHostingState", 600ms);
    build(1h, true);
    ASSERT_TRUE(server.waitForCalls("GetWorkerPluginHostingState", 1));

    const auto started = std::chrono::steady_clock::now();
    // The polling thread is inside a call at this point, not in its wait, so waking the wait is
    // not enough to end it. The destructor has to cope with the open call within the bound.
    host.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Once through the product's session channel over the fake USB side: the client follows the channel's
// reconnection and every call carries the session of the moment.
TEST(WorkerHostGrpcUsbTest, FollowsTheSessionChannelThroughALostSession)
{
    // The order of declaration matters: server, USB side and recorders come before the client's
    // scope, so they still exist while the client shuts down and calls them for the last time.
    TestWorkerHost server;
    test::FakeUsbBackend usbFake{server.port()};
    UsbMuxHelper usb(usbFake.backend());
    ConnectionRecorder connection;
    HostingRecorder hosting;
    server.setReply("GetWorkerPluginHostingState", hostingList());

    {
        // The client runs on the real session channel for device 7, with health checks every 20 ms
        // and a call deadline of 1000 ms, so a lost session is noticed quickly. The inner scope
        // ends the client before the Bye is looked for.
        WorkerHostGrpc host(std::make_unique<TamoChannelGrpcUsb>(7, usb, TamoChannelGrpcUsb::Timing{20ms, 1000ms}),
                            20ms);
        host.addConnectionStateListener(&connection);
        host.addWorkerPluginHostingStateListener(&hosting);
        // This channel connects on its own, so the test waits for the report instead of calling
        // connect().
        ASSERT_TRUE(connection.waitFor(1));
        EXPECT_EQ(connection.snapshot()[0], CS::Connected);
        ASSERT_TRUE(hosting.waitFor(1));
        EXPECT_EQ(hosting.snapshot()[0], expectedHosting);

        Block block;
        host.processAudio(block.channels, Block::samples, 2, block.midi, block.playHead, block.modulation);
        EXPECT_EQ(block.left[0], 0.5f);
        const auto firstSession = server.lastCall("ProcessAudio")->sessionId;
        EXPECT_EQ(firstSession, server.lastSessionId());

        // The worker host forgets the session: the health check fails, the channel reconnects.
        server.dropSession(firstSession);
        // Three reports in all: the first connection, its loss, and the new connection. The next
        // block is sent only after the third, when a session is open again.
        ASSERT_TRUE(connection.waitFor(3));
        EXPECT_EQ(connection.snapshot()[1], CS::Disconnected);
        EXPECT_EQ(connection.snapshot()[2], CS::Connected);

        // A fresh block, because the first one was overwritten with the halved reply.
        Block again;
        host.processAudio(again.channels, Block::samples, 2, again.midi, again.playHead, again.modulation);
        const auto secondSession = server.lastCall("ProcessAudio")->sessionId;
        EXPECT_NE(secondSession, firstSession);
        EXPECT_EQ(secondSession, server.lastSessionId());
    }
    // The channel said farewell on the way out.
    EXPECT_TRUE(server.waitForCalls("Bye", 1));
}

// The calls that reached the worker host with the id of a session that had already said Bye. A call the
// client had cancelled before the host took it up left the client before its cancellation, which comes
// before the Bye; with the host's threads all busy it may still be taken up after the Bye.
std::vector<std::string> callsAfterTheirBye(const TestWorkerHost& server)
{
    // Walks the calls in the order the server recorded them and remembers the sessions that have
    // ended. For ProcessAudio, Bye, CreateRack of one session "a" it returns the single entry
    // "CreateRack of a"; calls of other sessions are not affected.
    std::set<std::string> ended;
    std::vector<std::string> late;
    for (const auto& call : server.calls())
    {
        if (call.method == "Bye")
            ended.insert(call.sessionId);
        else if (ended.count(call.sessionId) > 0 && !call.cancelledOnArrival)
            late.push_back(call.method + " of " + call.sessionId);
    }
    return late;
}

// A health check that fails makes the channel end its session while the audio thread sends block after
// block: the block in flight and the session's end must agree, so that no block of a session reaches the
// worker host after the session's Bye. Every session of this worker host ends so, and the channel
// reconnects at once each time (with no healthy check it never gives up). The check fails by the worker
// host's answer, well inside its deadline, not by a short deadline: that deadline is the handshake's too,
// and a handshake that overran it on a busy machine would end the channel for good.
TEST(WorkerHostGrpcUsbTest, NoCallOfASessionFollowsItsByeWhileBlocksAreInFlight)
{
    TestWorkerHost server;
    server.setDelay("HealthCheck", 200ms); // each session lasts as long as with the short deadline
    server.setStatus("HealthCheck", grpc::StatusCode::UNAVAILABLE, "not now");
    test::FakeUsbBackend usbFake{server.port()};
    UsbMuxHelper usb(usbFake.backend());
    // Counted on the audio thread and checked at the end, so that the test cannot pass without a
    // single block having been processed.
    std::atomic<int> processed{0};
    {
        // The scope ends the client before the records are read, so the last session's calls and
        // its Bye are part of them.
        WorkerHostGrpc host(std::make_unique<TamoChannelGrpcUsb>(7, usb, TamoChannelGrpcUsb::Timing{5ms, 1000ms}), 5ms);
        std::atomic<bool> stop{false};
        std::thread audio(
            [&]
            {
                while (!stop)
                {
                    // Built anew on each turn: after a successful call the block holds the reply's
                    // samples and no longer the ramp.
                    Block block;
                    try
                    {
                        host.processAudio(block.channels, Block::samples, 2, block.midi, block.playHead,
                                          block.modulation);
                        ++processed;
                    }
                    catch (const IWorkerHost::RPCError&)
                    {
                        // Between sessions: the block stays dry.
                    }
                }
            });
        // Each session lasts at least the 200 ms of its failing health check, so 30 of them need
        // about 6 s at best. The limit of 180 s is there for a busy machine.
        const bool enough = test::eventually([&] { return server.callCount("Bye") >= 30; }, 180s);
        // The thread is stopped and joined before the assertion is made. Leaving the test with a
        // thread still joinable would end the whole process.
        stop = true;
        audio.join();
        ASSERT_TRUE(enough) << server.callCount("Bye") << " sessions ended";
    }

    // Guards against an empty success: if hardly any session carried audio, no block could have
    // collided with a session's end and the check below would prove nothing.
    std::set<std::string> sessionsWithAudio;
    for (const auto& call : server.calls("ProcessAudio"))
        sessionsWithAudio.insert(call.sessionId);
    EXPECT_GE(sessionsWithAudio.size(), 20u) << "blocks were in flight in most sessions";
    EXPECT_GT(processed, 0);
    const auto late = callsAfterTheirBye(server);
    // The message reads the first entry only when the expectation fails, and then the list has
    // one.
    EXPECT_TRUE(late.empty()) << late.size() << " call(s) after their session's Bye, the first: " << late.front();
}

// A call that the worker host holds does not hold the session's end for its own deadline: once the
// channel's call deadline has passed it is cancelled, and Bye follows. The worker host sees the held call
// end before the Bye.
TEST(WorkerHostGrpcUsbTest, ACallStillHeldWhenTheSessionEndsIsCancelledBeforeTheBye)
{
    TestWorkerHost server;
    test::FakeUsbBackend usbFake{server.port()};
    UsbMuxHelper usb(usbFake.backend());
    ConnectionRecorder connection;
    // Far beyond any deadline in this test, so the worker host does not answer by itself and the
    // call can only end on the client's side.
    server.setDelay("SetWorkerPlugins", 600s);
    // Set up before the client exists, so that the order of the held call's end and the Bye is
    // observed from the first session on.
    const auto bye = server.watchByes({"SetWorkerPlugins"});
    {
        WorkerHostGrpc host(std::make_unique<TamoChannelGrpcUsb>(7, usb, TamoChannelGrpcUsb::Timing{20ms, 1000ms}), 1h);
        host.addConnectionStateListener(&connection);
        ASSERT_TRUE(connection.waitFor(1));
        std::string failure;
        // The call blocks, so it needs its own thread. The text is written there and read only
        // after the join, which makes a lock unnecessary.
        std::thread restore([&] { failure = rpcErrorText([&] { host.setRackState(sampleRack()); }); });
        ASSERT_TRUE(server.waitForCalls("SetWorkerPlugins", 1));
        const auto started = std::chrono::steady_clock::now();
        // From here on a health check gets no answer and fails after the channel's 1000 ms, which
        // makes the channel end its session while the rack call is still held.
        server.setDelay("HealthCheck", 600s); // the next health check fails at its deadline
        restore.join();
        // The rack call's own deadline is 15 s. Returning within 10 s shows that the session's end
        // cancelled it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "not the call's own 15 s";
        EXPECT_THAT(failure, StartsWith("WorkerHostGrpc:299 "));
        ASSERT_TRUE(connection.waitFor(2));
        EXPECT_EQ(connection.snapshot()[1], CS::Disconnected);
        ASSERT_TRUE(server.waitForCalls("Bye", 1));
        // The delays are lifted before the client goes, so its shutdown does not meet a worker
        // host that holds calls for 600 s.
        server.clearScripts();
    }
    EXPECT_TRUE(bye->heldCallsEndedFirst);
    EXPECT_THAT(callsAfterTheirBye(server), ::testing::IsEmpty());
}

// Closing the plug-in ends the session at once: the calls in flight are cancelled (not left to their 10-
// and 15-s deadlines), they end before the Bye, and nothing is admitted afterwards.
TEST(WorkerHostGrpcUsbTest, EndingTheSessionCancelsTheCallsInFlightBeforeTheBye)
{
    TestWorkerHost server;
    test::FakeUsbBackend usbFake{server.port()};
    UsbMuxHelper usb(usbFake.backend());
    ConnectionRecorder connection;
    // Both held methods have long deadlines of their own, 15 s and 10 s, so a session end that
    // waited for them instead of cancelling would exceed the 5 s allowed below.
    server.setDelay("SetWorkerPlugins", 600s);
    server.setDelay("InsertPlugin", 600s);
    const auto bye = server.watchByes({"SetWorkerPlugins", "InsertPlugin"});
    // No health check in flight as the session ends: one that the end cancels may still be taken up by the
    // worker host after the Bye, which takes up the calls of one connection in any order, and would read as
    // a call after it.
    WorkerHostGrpc host(std::make_unique<TamoChannelGrpcUsb>(7, usb, TamoChannelGrpcUsb::Timing{1h, 1000ms}), 1h);
    host.addConnectionStateListener(&connection);
    ASSERT_TRUE(connection.waitFor(1));

    std::string rackFailure, insertFailure;
    // One thread for each call, because both block until the session ends. Having two in flight
    // shows that the end cancels more than the latest one.
    std::thread rack([&] { rackFailure = rpcErrorText([&] { host.setRackState(sampleRack()); }); });
    std::thread insert(
        [&] {
            insertFailure = rpcErrorText([&] { host.insertPlugin({"device", 1, 2, 3, "Fx", "Maker"}); });
        });
    // Both calls must have reached the worker host before the session ends; otherwise one could be
    // refused at admission and fail with the not-ready text instead of its number.
    ASSERT_TRUE(server.waitForCalls("SetWorkerPlugins", 1));
    ASSERT_TRUE(server.waitForCalls("InsertPlugin", 1));

    const auto ending = std::chrono::steady_clock::now();
    host.endSession();
    rack.join();
    insert.join();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 5s) << "not the calls' own deadlines";

    EXPECT_THAT(rackFailure, StartsWith("WorkerHostGrpc:299 "));
    EXPECT_THAT(insertFailure, StartsWith("WorkerHostGrpc:107 "));
    // Checked without waiting, so the Bye must have been sent by the time endSession has returned
    // and the two calls have ended.
    EXPECT_EQ(bye->byes.load(), 1);
    EXPECT_TRUE(bye->heldCallsEndedFirst);
    // The session is closed for good: a later call is refused as if there had been no connection.
    EXPECT_EQ(rpcErrorText([&] { host.createRack(); }), "rpc stub is not ready");
    EXPECT_THAT(callsAfterTheirBye(server), ::testing::IsEmpty());
    // The one report is the connection at the start. An end asked for by the owner is not
    // announced as a loss.
    EXPECT_EQ(connection.snapshot().size(), 1u) << "no listener is told of the end";
}

// A session channel that admits every call and counts those that have not ended; its client id cannot be
// read, as when copying it runs out of memory after the call was admitted.
class AdmissionCountingChannel : public ITamoChannel<grpc::Channel>
{
public:
    // The counter belongs to the test and is held by reference, because the client destroys this
    // channel before the test reads the result.
    AdmissionCountingChannel(std::shared_ptr<grpc::Channel> channel, std::atomic<int>& unended)
        : channel(std::move(channel)), admitted(unended)
    {
    }

    int getState() override { return 0; }
    std::string getSessionId() override { return "session"; }
    SessionNumber getSession() override { return 1; }
    bool isSessionOpen(SessionNumber session) override { return session == getSession(); }
    std::string getServerId() override { return "device"; }
    std::string getServerName() override { return "Device"; }
    // Throws between the admission and the sending of a call, at the point where the client
    // collects its metadata.
    std::string getClientId() override { throw std::bad_alloc(); }
    bool isConnectedOnce() override { return true; }
    std::weak_ptr<grpc::Channel> getChannelObject() override { return channel; }
    std::optional<Admission> beginCall(grpc::ClientContext&) override
    {
        // Raised here and lowered in endCall, so the counter holds the admissions that have not
        // been matched by an end. Several threads may call at once, hence the atomic.
        ++admitted;
        return Admission{getSession(), getSessionId()};
    }
    void endCall(grpc::ClientContext&) override { --admitted; }
    void endSession() override {}
    // Reports a connection as soon as a listener is set, so the client is ready once constructed.
    // A null pointer removes the listener and must not be called.
    void setListener(Listener* listener) override
    {
        if (listener != nullptr)
            listener->onConnected();
    }

private:
    std::shared_ptr<grpc::Channel> channel;
    std::atomic<int>& admitted;
};

// An admitted call ends even when preparing it fails, or the session's end would wait for it forever.
TEST(WorkerHostGrpcAdmissionTest, ACallThatFailsAfterItsAdmissionStillEnds)
{
    TestWorkerHost server;
    std::atomic<int> unended{0};
    {
        WorkerHostGrpc host(std::make_unique<AdmissionCountingChannel>(server.connectChannel(), unended), 1h);
        // The exception reaches the caller under its own type instead of being turned into an
        // RPCError.
        EXPECT_THROW(host.createRack(), std::bad_alloc);
    }
    // The hosting-state poll, stopped with the host, went the same way.
    EXPECT_EQ(unended.load(), 0);
    // The failure comes before anything is sent, so the worker host must not have seen the call.
    EXPECT_EQ(server.callCount("CreateRack"), 0u);
}

} // namespace
} // namespace kelvora
