/*
 * Tests the scriptable worker host that other tests rely on, by driving it with real gRPC clients.
 * A typical test starts a host, connects a Client and calls open(), after which context() attaches
 * the session id to the client's calls. What the client receives is then compared with what the
 * host reports directly, such as its recorded calls, sessions and racks. The tests cover sessions,
 * deadlines, scripted delays and answers, audio processing, rack edits and restarting, and the
 * rack tests share a fixture that opens the session for them.
 */
#include "tests/support/TestWorkerHost.h"

#include "proto/qo.grpc.pb.h"
#include "proto/tamo.grpc.pb.h"
#include "tests/proto/ProtoTestUtil.h"

#include <atomic>
#include <chrono>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace kelvora::test
{
namespace
{

namespace qo = kelvora::tamo::qo;
namespace tamo = kelvora::tamo;
using namespace std::chrono_literals;

// One plug-in instance's view of a worker host: a channel over a TCP socket and, once greeted, a session.
struct Client
{
    // Connecting does not greet: the session id stays empty until open() is called. If there is no
    // channel, the stubs stay null too.
    explicit Client(const TestWorkerHost& host) : channel(host.connectChannel())
    {
        if (channel)
        {
            qoStub = qo::Qo::NewStub(channel);
            tamoStub = tamo::Tamo::NewStub(channel);
        }
    }

    // Makes a new context for each call, as gRPC requires. The timeout is counted from this
    // moment, so the context should be made right where the call is.
    std::unique_ptr<grpc::ClientContext> context(std::chrono::milliseconds timeout = 5s) const
    {
        auto c = std::make_unique<grpc::ClientContext>();
        c->set_deadline(std::chrono::system_clock::now() + timeout);
        // With an empty id the key is left out altogether instead of being sent with an empty
        // value. That is how a test makes a call without a session.
        if (!sessionId.empty())
            c->AddMetadata("session_id", sessionId);
        return c;
    }

    // Replaces any earlier session id, also on failure, when it becomes empty and later calls go
    // out without one.
    bool open()
    {
        sessionId = TestWorkerHost::openSession(channel);
        return !sessionId.empty();
    }

    // The cheapest call that needs a session, used to probe whether one is still valid. It returns
    // the status unchecked because many tests expect it to fail.
    grpc::Status healthCheck(std::chrono::milliseconds timeout = 5s) const
    {
        tamo::HealthCheckResponse response;
        return tamoStub->HealthCheck(context(timeout).get(), tamo::HealthCheckRequest(), &response);
    }

    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<qo::Qo::Stub> qoStub;
    std::unique_ptr<tamo::Tamo::Stub> tamoStub;
    std::string sessionId;
};

TEST(TestWorkerHost, HelloHandsOutASessionInInitialMetadataAndNames)
{
    TestWorkerHost host({.serverId = "device-a", .serverName = "Device A", .serverVersion = 7});
    Client client(host);
    ASSERT_NE(client.channel, nullptr);

    // Built by hand because the session id is read from this context after the call; a temporary
    // from client.context() would already be gone.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 5s);
    tamo::HelloResponse response;
    ASSERT_TRUE(client.tamoStub->Hello(&context, tamo::HelloRequest(), &response).ok());
    EXPECT_TRUE(response.accepted());
    EXPECT_EQ(response.server_id(), "device-a");
    EXPECT_EQ(response.server_name(), "Device A");
    EXPECT_EQ(response.server_version(), 7u);

    const auto& metadata = context.GetServerInitialMetadata();
    auto it = metadata.find("session_id");
    ASSERT_NE(it, metadata.end());
    // The metadata value is a view into memory owned by the context and is not null-terminated, so
    // it is copied with its explicit size.
    const std::string sessionId(it->second.data(), it->second.size());
    EXPECT_EQ(host.lastSessionId(), sessionId);
    EXPECT_EQ(host.sessions(), std::vector<std::string>{sessionId});

    // A second greeting gets a session of its own.
    Client other(host);
    ASSERT_TRUE(other.open());
    EXPECT_NE(other.sessionId, sessionId);
    EXPECT_EQ(host.sessions().size(), 2u);
}

// Sends three different calls with each kind of session id, so the check is shown to cover both
// services and not a single method.
TEST(TestWorkerHost, CallsNeedAKnownSession)
{
    TestWorkerHost host;
    Client client(host);
    ASSERT_TRUE(client.open());
    // Copied now, because the loop overwrites client.sessionId for each case.
    const auto valid = client.sessionId;
    // A second client supplies an id that was once handed out, which makes the dropped case
    // different from an id that never existed.
    Client stale(host);
    ASSERT_TRUE(stale.open());
    host.dropSession(stale.sessionId);

    struct Case
    {
        const char* what;
        std::string sessionId;
        bool ok;
    } cases[] = {
        {"valid", valid, true},
        {"missing", "", false},
        {"unknown", "no-such-session", false},
        {"dropped", stale.sessionId, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // context() reads this field, so changing it is enough to make the next three calls claim
        // another session.
        client.sessionId = c.sessionId;
        const auto health = client.healthCheck();
        qo::ProcessData reply;
        const auto audio = client.qoStub->ProcessAudio(client.context().get(), qo::ProcessData(), &reply);
        tamo::HelloAckResponse ackReply;
        const auto ack = client.tamoStub->HelloAck(client.context().get(), tamo::HelloAckRequest(), &ackReply);
        for (const auto& status : {health, audio, ack})
        {
            EXPECT_EQ(status.ok(), c.ok);
            if (!c.ok)
            {
                EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
                EXPECT_EQ(status.error_message(), "unknown session");
            }
        }
    }
    // Even refused calls are recorded, with the session they claimed.
    EXPECT_EQ(host.calls("HealthCheck").size(), std::size(cases));
    // The dropped session is the last case, so its id must be on the newest record.
    EXPECT_EQ(host.calls("HealthCheck").back().sessionId, stale.sessionId);
}

TEST(TestWorkerHost, ByeEndsItsSession)
{
    TestWorkerHost host;
    Client client(host);
    ASSERT_TRUE(client.open());
    tamo::ByeResponse bye;
    ASSERT_TRUE(client.tamoStub->Bye(client.context().get(), tamo::ByeRequest(), &bye).ok());
    // Bye carries no session in its request; the host must find the one to end through the call's
    // metadata.
    EXPECT_TRUE(host.sessions().empty());
    EXPECT_EQ(client.healthCheck().error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

TEST(TestWorkerHost, RefusedAndSessionlessGreetings)
{
    TestWorkerHost host;
    host.refuseHello("busy");
    Client client(host);
    grpc::ClientContext refused;
    refused.set_deadline(std::chrono::system_clock::now() + 5s);
    tamo::HelloResponse response;
    // A refusal is an ordinary reply with accepted set to false, not a gRPC error, so the call
    // itself must still succeed.
    ASSERT_TRUE(client.tamoStub->Hello(&refused, tamo::HelloRequest(), &response).ok());
    EXPECT_FALSE(response.accepted());
    EXPECT_EQ(response.reason(), "busy");
    EXPECT_EQ(refused.GetServerInitialMetadata().count("session_id"), 0u);
    EXPECT_TRUE(host.sessions().empty());

    // The refusal has to be lifted first, otherwise the next greeting would not reach the case of
    // being accepted without a session.
    host.acceptHello();
    host.setOmitSessionId(true);
    grpc::ClientContext sessionless;
    sessionless.set_deadline(std::chrono::system_clock::now() + 5s);
    // The response object can be reused: parsing a reply clears it, so the earlier refusal does
    // not linger.
    ASSERT_TRUE(client.tamoStub->Hello(&sessionless, tamo::HelloRequest(), &response).ok());
    EXPECT_TRUE(response.accepted());
    EXPECT_EQ(sessionless.GetServerInitialMetadata().count("session_id"), 0u);
    EXPECT_TRUE(host.sessions().empty());

    host.setOmitSessionId(false);
    EXPECT_TRUE(client.open());
}

TEST(TestWorkerHost, RecordsDeadlinesAsTheClientSetThem)
{
    TestWorkerHost host;
    Client client(host);
    ASSERT_TRUE(client.open());
    for (auto deadline : {1000ms, 10000ms, 15000ms})
    {
        SCOPED_TRACE(deadline.count());
        ASSERT_TRUE(client.healthCheck(deadline).ok());
        const auto call = host.lastCall("HealthCheck");
        ASSERT_TRUE(call.has_value());
        ASSERT_TRUE(call->deadline.has_value());
        // gRPC rounds the timeout up on the wire (about 1%); transit on a loaded machine eats into it.
        EXPECT_LE(call->deadlineRemaining, deadline + deadline / 50 + 5ms);
        // Allows up to half a second of delay on the way. For 1000ms the accepted range is 500ms
        // to 1025ms, for 15000ms it is 14500ms to 15305ms.
        EXPECT_GE(call->deadlineRemaining, deadline - 500ms);
    }

    // Also built by hand, since client.context() puts a deadline on each context it makes.
    grpc::ClientContext noDeadline;
    noDeadline.AddMetadata("session_id", client.sessionId);
    tamo::HealthCheckResponse response;
    ASSERT_TRUE(client.tamoStub->HealthCheck(&noDeadline, tamo::HealthCheckRequest(), &response).ok());
    EXPECT_FALSE(host.lastCall("HealthCheck")->deadline.has_value());
}

TEST(TestWorkerHost, DelayOutlastsTheDeadlineAndEndsWithIt)
{
    TestWorkerHost host;
    Client client(host);
    ASSERT_TRUE(client.open());
    // Far longer than any test runs: the call must end because the client gave up, not because the delay ran out.
    host.setDelay("HealthCheck", 600s);
    // The client gives up after 200ms although the scripted delay has ten minutes to run.
    EXPECT_EQ(client.healthCheck(200ms).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
    // The call counts although it never got its answer, so it is recorded independently of the
    // delay's outcome.
    EXPECT_EQ(host.callCount("HealthCheck"), 1u);

    // A delay of zero takes the script back; the same client and session work again.
    host.setDelay("HealthCheck", 0ms);
    EXPECT_TRUE(client.healthCheck().ok());
}

// Goes through the ways to script an answer on one host: a fixed status, a fixed reply, and a
// handler that computes the reply from the request.
TEST(TestWorkerHost, StatusHandlerAndReplyScripts)
{
    TestWorkerHost host;
    Client client(host);
    ASSERT_TRUE(client.open());

    host.setStatus("GetPluginList", grpc::StatusCode::UNAVAILABLE, "gone");
    qo::PluginList list;
    auto status = client.qoStub->GetPluginList(client.context().get(), qo::Empty(), &list);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(status.error_message(), "gone");

    qo::PluginList scripted;
    scripted.add_pluginlist()->set_name("Only");
    // Set back to OK so that the next call tests the scripted reply instead of the scripted
    // failure.
    host.setStatus("GetPluginList", grpc::StatusCode::OK);
    host.setReply("GetPluginList", scripted);
    ASSERT_TRUE(client.qoStub->GetPluginList(client.context().get(), qo::Empty(), &list).ok());
    ASSERT_EQ(list.pluginlist_size(), 1);
    EXPECT_EQ(list.pluginlist(0).name(), "Only");

    // Back to the default answer. Protobuf messages have no equality operator, so the serialized
    // bytes are compared.
    host.clearScript("GetPluginList");
    ASSERT_TRUE(client.qoStub->GetPluginList(client.context().get(), qo::Empty(), &list).ok());
    EXPECT_EQ(list.SerializeAsString(), TestWorkerHost::defaultPluginList().SerializeAsString());

    // The reply depends on the request: a length of 8 comes back as 9. A constant or an echo could
    // not produce that, so the handler must have run with the real message.
    host.setHandler<qo::ProcessData, qo::ProcessData>("ProcessAudio",
                                                      [](const qo::ProcessData& in, qo::ProcessData& out)
                                                      {
                                                          out.mutable_audiodata()->set_length(in.audiodata().length() +
                                                                                              1);
                                                          return grpc::Status::OK;
                                                      });
    qo::ProcessData block;
    block.mutable_audiodata()->set_length(8);
    qo::ProcessData reply;
    ASSERT_TRUE(client.qoStub->ProcessAudio(client.context().get(), block, &reply).ok());
    EXPECT_EQ(reply.audiodata().length(), 9u);
}

// A wrong name or message type throws when the script is set, so a typing mistake shows up there
// and not as a call that quietly keeps its default answer.
TEST(TestWorkerHost, ScriptingMistakesAreRefusedAtOnce)
{
    TestWorkerHost host;
    // Differs from "HealthCheck" only in the case of one letter, so names are matched
    // case-sensitively.
    EXPECT_THROW(host.setDelay("Healthcheck", 1s), std::invalid_argument);
    // GetWorkerPlugins answers with a RackState, so a PluginList does not fit.
    EXPECT_THROW(host.setReply("GetWorkerPlugins", qo::PluginList()), std::invalid_argument);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the template arguments.
    EXPECT_THROW((host.setHandler<qo::Empty, qo::Empty>("ProcessAudio",
                                                        [](const qo::Empty&, qo::Empty&) { return grpc::Status::OK; })),
                 std::invalid_argument);
}

TEST(TestWorkerHost, DefaultProcessingScalesAudioAndEchoesMidi)
{
    TestWorkerHost host;
    Client client(host);
    ASSERT_TRUE(client.open());

    qo::ProcessData block;
    auto& audio = *block.mutable_audiodata();
    audio.set_numchannels(2);
    audio.set_length(3);
    // The channels become 1, 2, 3 and -2, -4, -6. With six different values, swapped channels,
    // shifted samples or a lost sign would show.
    for (float base : {1.0f, -2.0f})
    {
        auto& channel = *audio.add_channels();
        for (int i = 0; i < 3; ++i)
            channel.add_samples(base * float(i + 1));
    }
    auto& midi = *block.mutable_mididata();
    midi.set_length(1);
    auto& note = *midi.add_messages();
    note.set_length(3);
    // The length is given explicitly, so the raw bytes are taken as they are rather than as text.
    note.set_message(std::string("\x90\x3C\x7F", 3));
    note.set_timestamp(2);
    // Playhead and modulation data are sent only to show further down that they are absent from
    // the reply.
    block.mutable_playhead()->set_bpm(120);
    block.mutable_modulationdata()->add_modulationvalues(0.25f);

    qo::ProcessData reply;
    ASSERT_TRUE(client.qoStub->ProcessAudio(client.context().get(), block, &reply).ok());
    ASSERT_EQ(reply.audiodata().numchannels(), 2u);
    ASSERT_EQ(reply.audiodata().length(), 3u);
    ASSERT_EQ(reply.audiodata().channels_size(), 2);
    for (int c = 0; c < 2; ++c)
    {
        ASSERT_EQ(reply.audiodata().channels(c).samples_size(), 3);
        // Samples are compared exactly, without a tolerance, so the host's scaling has to match
        // this single multiplication bit for bit.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(reply.audiodata().channels(c).samples(i),
                      audio.channels(c).samples(i) * TestWorkerHost::kProcessGain);
    }
    EXPECT_EQ(reply.mididata().SerializeAsString(), midi.SerializeAsString());
    EXPECT_FALSE(reply.has_playhead());
    EXPECT_FALSE(reply.has_modulationdata());

    // The record must equal the original block in full, including the parts the reply leaves out,
    // so processing may not alter what was recorded.
    const auto recorded = host.lastRequest<qo::ProcessData>("ProcessAudio");
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->SerializeAsString(), block.SerializeAsString());
}

// Starts each test with an open session and an empty rack. The helpers return the raw status, so
// tests can check refused edits as well as successful ones.
class RackOnHost : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(client.open()); }

    // Appends a plug-in; the argument is its position in the default plug-in list, not its place
    // in the rack.
    grpc::Status insert(int offered)
    {
        qo::InsertPluginRequest request;
        *request.mutable_id() = TestWorkerHost::defaultPluginList().pluginlist(offered).id();
        qo::Empty reply;
        return client.qoStub->InsertPlugin(client.context().get(), request, &reply);
    }
    // Both numbers refer to the rack before the move: from names an entry, to names a gap between
    // entries.
    grpc::Status move(std::uint32_t from, std::uint32_t to)
    {
        qo::MovePluginRequest request;
        request.set_from(from);
        request.set_to(to);
        qo::Empty reply;
        return client.qoStub->MovePlugin(client.context().get(), request, &reply);
    }
    grpc::Status remove(std::uint32_t index)
    {
        qo::DeletePluginRequest request;
        request.set_index(index);
        qo::Empty reply;
        return client.qoStub->DeletePlugin(client.context().get(), request, &reply);
    }
    // Finds the entry by instance id rather than by index, so the caller need not know where it
    // has moved to.
    grpc::Status bypass(const std::string& id, bool on)
    {
        qo::SetWorkerPluginBypassRequest request;
        request.set_id(id);
        request.set_bypass(on);
        qo::Empty reply;
        return client.qoStub->SetWorkerPluginBypass(client.context().get(), request, &reply);
    }
    // Reads through the client and not from the host object, so a test also sees that the edit is
    // visible over the wire. A failed read is reported and gives an empty list.
    std::vector<std::string> names()
    {
        qo::RackState rack;
        EXPECT_TRUE(client.qoStub->GetWorkerPlugins(client.context().get(), qo::Empty(), &rack).ok());
        std::vector<std::string> result;
        for (const auto& plugin : rack.workerplugins())
            result.push_back(plugin.name());
        return result;
    }
    qo::WorkerPluginHostingStateList hosting()
    {
        qo::WorkerPluginHostingStateList list;
        EXPECT_TRUE(client.qoStub->GetWorkerPluginHostingState(client.context().get(), qo::Empty(), &list).ok());
        return list;
    }

    // Must stay before the client, which connects to it during construction and is destroyed
    // before it.
    TestWorkerHost host;
    Client client{host};
};

TEST_F(RackOnHost, EditsKeepRackAndHostingStateConsistent)
{
    EXPECT_TRUE(names().empty());
    ASSERT_TRUE(insert(0).ok());
    ASSERT_TRUE(insert(1).ok());
    ASSERT_TRUE(insert(2).ok());
    EXPECT_EQ(names(), (std::vector<std::string>{"Test Delay", "Test Reverb", "Test Synth"}));

    // Taken before the move, while the delay is still at index 0.
    const auto delayId = host.rack().workerplugins(0).instanceid();
    ASSERT_TRUE(bypass(delayId, true).ok());
    ASSERT_TRUE(move(0, 3).ok()); // to the end
    EXPECT_EQ(names(), (std::vector<std::string>{"Test Reverb", "Test Synth", "Test Delay"}));

    auto states = hosting();
    ASSERT_EQ(states.states_size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        // Both lists must have the same order, so a client may match them by position as well as
        // by id.
        EXPECT_EQ(states.states(i).id(), host.rack().workerplugins(i).instanceid());
        EXPECT_TRUE(states.states(i).available());
        // The bypass was set while the entry was at index 0 and must have followed it to index 2.
        EXPECT_EQ(states.states(i).bypass(), i == 2) << i;
    }

    ASSERT_TRUE(remove(0).ok());
    EXPECT_EQ(names(), (std::vector<std::string>{"Test Synth", "Test Delay"}));

    // The edits run while this array is being built, one after the other, on a rack of two
    // entries. Valid entries are then 0 and 1 and valid gaps 0 to 2, so the indexes 2, 3 and 2 are
    // each the first value out of range.
    struct Case
    {
        const char* what;
        grpc::Status status;
        grpc::StatusCode code;
    } refused[] = {
        {"move from past the end", move(2, 0), grpc::StatusCode::OUT_OF_RANGE},
        {"move to past the end", move(0, 3), grpc::StatusCode::OUT_OF_RANGE},
        {"delete past the end", remove(2), grpc::StatusCode::OUT_OF_RANGE},
        {"bypass unknown instance", bypass("nobody", true), grpc::StatusCode::NOT_FOUND},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.status.error_code(), c.code) << c.what;
    // Four refused calls later the rack is the same, so a refusal may not leave a half-made edit.
    EXPECT_EQ(names(), (std::vector<std::string>{"Test Synth", "Test Delay"}));

    qo::Empty empty;
    ASSERT_TRUE(client.qoStub->DeleteRack(client.context().get(), empty, &empty).ok());
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(hosting().states_size(), 0);
}

// The target counts gaps in the rack as it was before the move. Taking the entry out shifts
// everything after it up, so it lands at to - 1 when to is greater than from, and at to otherwise.
// Moving 0 to gap 2 puts the first entry at index 1: Reverb, Delay, Synth. An entry's own gap and
// the one just below it both leave the order unchanged.
TEST_F(RackOnHost, AMovedEntryLandsBeforeTheGapCountedBeforeTheMove)
{
    struct Case
    {
        const char* what;
        std::uint32_t from, to;
        std::vector<std::string> order;
    } cases[] = {
        {"first to the end", 0, 3, {"Test Reverb", "Test Synth", "Test Delay"}},
        {"first one place down", 0, 2, {"Test Reverb", "Test Delay", "Test Synth"}},
        {"middle to the end", 1, 3, {"Test Delay", "Test Synth", "Test Reverb"}},
        {"last to the top", 2, 0, {"Test Synth", "Test Delay", "Test Reverb"}},
        {"last one place up", 2, 1, {"Test Delay", "Test Synth", "Test Reverb"}},
        {"onto its own gap", 1, 1, {"Test Delay", "Test Reverb", "Test Synth"}},
        {"onto the gap below it", 1, 2, {"Test Delay", "Test Reverb", "Test Synth"}},
    };
    ASSERT_TRUE(insert(0).ok());
    ASSERT_TRUE(insert(1).ok());
    ASSERT_TRUE(insert(2).ok());
    // A copy of the three-entry rack, so that later moves do not change the starting point.
    const auto start = host.rack();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case begins with the same order; without this, its result would depend on the moves
        // before it.
        host.setRack(start);
        ASSERT_TRUE(move(c.from, c.to).ok());
        EXPECT_EQ(names(), c.order);
    }
    host.setRack(start);
    // Three entries have the gaps 0 to 3, so 4 is the first invalid target, while 3 in the next
    // call is the first invalid entry.
    EXPECT_EQ(move(0, 4).error_code(), grpc::StatusCode::OUT_OF_RANGE);
    EXPECT_EQ(move(3, 0).error_code(), grpc::StatusCode::OUT_OF_RANGE);
    EXPECT_EQ(names(), (std::vector<std::string>{"Test Delay", "Test Reverb", "Test Synth"}));
}

TEST_F(RackOnHost, SetWorkerPluginsIsWhatGetWorkerPluginsReturns)
{
    qo::RackState rack;
    auto& plugin = *rack.add_workerplugins();
    plugin.set_name("Saved");
    plugin.set_instanceid("saved-1");
    // Starts with a zero byte, so the length must be given. It also shows that binary plug-in
    // state is not cut off at a null.
    plugin.set_state(std::string("\0\1\2", 3));
    rack.add_modulationassignments()->set_id("m");
    qo::Empty empty;
    ASSERT_TRUE(client.qoStub->SetWorkerPlugins(client.context().get(), rack, &empty).ok());

    qo::RackState read;
    ASSERT_TRUE(client.qoStub->GetWorkerPlugins(client.context().get(), qo::Empty(), &read).ok());
    // Comparing the whole message covers the state bytes and the modulation assignment, not just
    // the plug-in's name.
    EXPECT_EQ(read.SerializeAsString(), rack.SerializeAsString());
    // The host keeps the instance id supplied by the client and does not assign a new one, so the
    // entry can be addressed by it.
    ASSERT_TRUE(bypass("saved-1", true).ok());
    EXPECT_TRUE(hosting().states(0).bypass());
}

TEST_F(RackOnHost, AFailureScriptedOnceAnswersOneCallThenTheRackWorksAsBefore)
{
    qo::RackState rack;
    rack.add_workerplugins()->set_instanceid("saved-1");
    qo::Empty empty;
    host.failNext("SetWorkerPlugins", grpc::StatusCode::INTERNAL, "refused once");

    const auto failed = client.qoStub->SetWorkerPlugins(client.context().get(), rack, &empty);
    EXPECT_EQ(failed.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(failed.error_message(), "refused once");
    // The failed call must not have stored the rack it carried.
    EXPECT_EQ(host.rack().workerplugins_size(), 0);

    ASSERT_TRUE(client.qoStub->SetWorkerPlugins(client.context().get(), rack, &empty).ok());
    EXPECT_EQ(host.rack().workerplugins_size(), 1);
    // The scripted failure counts as a call too.
    EXPECT_EQ(host.callCount("SetWorkerPlugins"), 2u);
    // OK is not a failure, so it is rejected as a scripting mistake.
    EXPECT_THROW(host.failNext("SetWorkerPlugins", grpc::StatusCode::OK), std::invalid_argument);
}

TEST_F(RackOnHost, RequestOverTheDefaultLimitNeverReachesTheRack)
{
    qo::Empty empty;
    // One byte over the limit. gRPC turns the message away on the server before any handler sees
    // it, so the host has neither a record of the call nor a changed rack.
    const auto status = client.qoStub->SetWorkerPlugins(client.context(20s).get(), rackOfSize(4194304 + 1), &empty);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(host.callCount("SetWorkerPlugins"), 0u);
    EXPECT_EQ(host.rack().workerplugins_size(), 0);
}

// Stops a host while one call is in progress, then restarts it and checks what survives: the port
// does, the sessions do not.
TEST(TestWorkerHost, StopCutsConnectionsAndRefusesUntilStartedAgainOnTheSamePort)
{
    TestWorkerHost host;
    const int port = host.port();
    Client client(host);
    ASSERT_TRUE(client.open());

    // A call hanging in a delay must not hold the shutdown up.
    host.setDelay("GetWorkerPlugins", 600s);
    // -1 is not a gRPC status code; it only marks that the thread has not stored a result yet.
    std::atomic<int> hangingCode{-1};
    std::thread hanging(
        [&]
        {
            qo::RackState rack;
            // The deadline of 60s is there as a backstop. It is far longer than a prompt stop
            // needs, so the call should end through the shutdown.
            hangingCode =
                int(client.qoStub->GetWorkerPlugins(client.context(60s).get(), qo::Empty(), &rack).error_code());
        });
    // Makes sure the call has reached the host; otherwise stop() could run first and nothing would
    // be hanging.
    ASSERT_TRUE(host.waitForCalls("GetWorkerPlugins", 1));
    host.stop();
    // The code is read only after the join, when the thread has certainly stored it.
    hanging.join();
    EXPECT_NE(hangingCode.load(), int(grpc::StatusCode::OK));
    EXPECT_FALSE(host.isRunning());
    EXPECT_TRUE(host.sessions().empty());

    // The old channel has no server behind it now, so even a client that was connected gets an
    // error.
    EXPECT_FALSE(client.healthCheck().ok());
    // A plain socket is refused as well, which shows that the port itself is closed.
    EXPECT_EQ(host.connectSocket(), -1);

    host.clearScripts();
    host.start();
    EXPECT_EQ(host.port(), port);
    // The old session died with the old server; a new connection greets afresh.
    Client again(host);
    ASSERT_TRUE(again.open());
    EXPECT_TRUE(again.healthCheck().ok());
    // Puts the old id on the new, working connection, so the refusal can only come from the
    // session and not from the channel.
    again.sessionId = client.sessionId;
    EXPECT_EQ(again.healthCheck().error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

// Each host must have its own port, options and call records, so tests can run several in one
// process.
TEST(TestWorkerHost, SeveralHostsRunSideBySide)
{
    TestWorkerHost first({.serverId = "first"});
    TestWorkerHost second({.serverId = "second"});
    EXPECT_NE(first.port(), second.port());
    // The list holds pointers because a braced list of the hosts themselves would have to copy
    // them.
    for (auto* host : {&first, &second})
    {
        Client client(*host);
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 5s);
        tamo::HelloResponse response;
        ASSERT_TRUE(client.tamoStub->Hello(&context, tamo::HelloRequest(), &response).ok());
        EXPECT_EQ(response.server_id(), host->options().serverId);
        // Exactly one, although both hosts are greeted in this loop: a shared counter would give 2
        // on the second pass.
        EXPECT_EQ(host->callCount("Hello"), 1u);
    }
}

TEST(TestWorkerHost, WaitForCallsWaitsForCallsFromOtherThreads)
{
    TestWorkerHost host;
    Client client(host);
    ASSERT_TRUE(client.open());
    // Atomic because the observer may run on one of the server's threads while the test reads the
    // value.
    std::atomic<int> seen{0};
    host.setCallObserver(
        [&](const TestWorkerHost::Call& call)
        {
            if (call.method == "HealthCheck")
                ++seen;
        });
    // No health check has been made yet, so the wait has to give up after 20ms and return false.
    EXPECT_FALSE(host.waitForCalls("HealthCheck", 1, 20ms));
    std::thread caller(
        [&]
        {
            for (int i = 0; i < 3; ++i)
                client.healthCheck();
        });
    // Waits for the total to reach three, whether the calls come before or during the wait, so it
    // does not matter how far the thread has got.
    EXPECT_TRUE(host.waitForCalls("HealthCheck", 3));
    caller.join();
    // The observer was told of each health check once, and filtering by method keeps other calls
    // out of the count.
    EXPECT_EQ(seen.load(), 3);
    EXPECT_TRUE(host.waitForCalls("", 3));
}

} // namespace
} // namespace kelvora::test
