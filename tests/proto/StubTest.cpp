/*
 * Runs the generated Qo and Tamo stubs against real gRPC servers and checks what crosses the wire:
 * request paths, metadata, status codes and the size of a reply that still gets through. A table
 * pairs the path of each method with a type-erased call, so two tests can loop over both services
 * without knowing the message types. Most tests share a fixture that starts a worker host, opens a
 * session on one channel and then clears the recorded calls, so later counts start from zero. One
 * test uses a plain server with the unmodified generated service classes instead.
 */
#include "proto/qo.grpc.pb.h"
#include "proto/tamo.grpc.pb.h"
#include "tests/proto/ProtoTestUtil.h"
#include "tests/support/TestWorkerHost.h"

#include <functional>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kelvora::test
{
namespace
{

namespace qo = kelvora::tamo::qo;
namespace tamo = kelvora::tamo;

struct Stubs
{
    // Both stubs are built on the same channel, so a session opened on that channel's server is
    // valid for calls through either of them.
    explicit Stubs(const std::shared_ptr<grpc::Channel>& channel)
        : qo(qo::Qo::NewStub(channel)), tamo(tamo::Tamo::NewStub(channel))
    {
    }
    std::unique_ptr<qo::Qo::Stub> qo;
    std::unique_ptr<tamo::Tamo::Stub> tamo;
};

// One row of the method table. The path is the full gRPC form with package, service and method,
// which is compared character for character with what the server saw.
struct MethodCase
{
    const char* path;
    // std::function hides the request and response types, which differ from method to method, so
    // that all rows fit in one array.
    std::function<grpc::Status(Stubs&, grpc::ClientContext&)> call;
};

// Request and Response are deduced from the member pointer, so a table row only has to name the
// stub method.
template <class Request, class Response>
std::function<grpc::Status(Stubs&, grpc::ClientContext&)>
viaQo(grpc::Status (qo::Qo::Stub::*method)(grpc::ClientContext*, const Request&, Response*))
{
    // Only the method pointer is captured. Stubs and context come in with the call, which lets the
    // same static table serve different servers.
    return [method](Stubs& stubs, grpc::ClientContext& context)
    {
        // The request stays empty and the response is dropped with the lambda's scope: callers
        // look at the status and at what the host recorded, not at the payload.
        Request request;
        Response response;
        // unique_ptr has no operator for calling through a member pointer, hence the raw pointer
        // from get().
        return (stubs.qo.get()->*method)(&context, request, &response);
    };
}

// A separate template is needed for Tamo because the class is part of a member pointer's type, and
// because the call has to pick the other stub.
template <class Request, class Response>
std::function<grpc::Status(Stubs&, grpc::ClientContext&)>
viaTamo(grpc::Status (tamo::Tamo::Stub::*method)(grpc::ClientContext*, const Request&, Response*))
{
    return [method](Stubs& stubs, grpc::ClientContext& context)
    {
        Request request;
        Response response;
        return (stubs.tamo.get()->*method)(&context, request, &response);
    };
}

using QS = qo::Qo::Stub;
using TS = tamo::Tamo::Stub;

// Every method of both services, with the path the worker host must see.
const MethodCase kMethods[] = {
    {"/kelvora.tamo.qo.Qo/CreateRack", viaQo(&QS::CreateRack)},
    {"/kelvora.tamo.qo.Qo/DeleteRack", viaQo(&QS::DeleteRack)},
    {"/kelvora.tamo.qo.Qo/GetPluginList", viaQo(&QS::GetPluginList)},
    {"/kelvora.tamo.qo.Qo/InsertPlugin", viaQo(&QS::InsertPlugin)},
    {"/kelvora.tamo.qo.Qo/MovePlugin", viaQo(&QS::MovePlugin)},
    {"/kelvora.tamo.qo.Qo/DeletePlugin", viaQo(&QS::DeletePlugin)},
    {"/kelvora.tamo.qo.Qo/SetAudioSetting", viaQo(&QS::SetAudioSetting)},
    {"/kelvora.tamo.qo.Qo/ProcessAudio", viaQo(&QS::ProcessAudio)},
    {"/kelvora.tamo.qo.Qo/GetWorkerPlugins", viaQo(&QS::GetWorkerPlugins)},
    {"/kelvora.tamo.qo.Qo/SetWorkerPlugins", viaQo(&QS::SetWorkerPlugins)},
    {"/kelvora.tamo.qo.Qo/GetWorkerPluginHostingState", viaQo(&QS::GetWorkerPluginHostingState)},
    {"/kelvora.tamo.qo.Qo/SetWorkerPluginBypass", viaQo(&QS::SetWorkerPluginBypass)},
    {"/kelvora.tamo.qo.Qo/ShowMyRack", viaQo(&QS::ShowMyRack)},
    {"/kelvora.tamo.qo.Qo/SetRackAppearance", viaQo(&QS::SetRackAppearance)},
    {"/kelvora.tamo.qo.Qo/SetTrackAppearance", viaQo(&QS::SetTrackAppearance)},
    {"/kelvora.tamo.qo.Qo/SetMainPluginInfo", viaQo(&QS::SetMainPluginInfo)},
    {"/kelvora.tamo.Tamo/Hello", viaTamo(&TS::Hello)},
    {"/kelvora.tamo.Tamo/HelloAck", viaTamo(&TS::HelloAck)},
    {"/kelvora.tamo.Tamo/HealthCheck", viaTamo(&TS::HealthCheck)},
    {"/kelvora.tamo.Tamo/Bye", viaTamo(&TS::Bye)},
};

// Gives the short name that the host's lookup functions expect: "/kelvora.tamo.Tamo/Bye" becomes
// "Bye". Without a slash, rfind returns npos, adding 1 wraps to 0, and the whole string comes
// back.
std::string methodName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// gRPC deadlines are absolute points in time, so this has to be evaluated anew for each call
// rather than once for a whole loop.
std::chrono::system_clock::time_point inSeconds(int seconds)
{
    return std::chrono::system_clock::now() + std::chrono::seconds(seconds);
}

// Gives each test its own host, session and stubs. A failed ASSERT in SetUp keeps the test body
// from running, so the tests use the stubs without checking them.
class StubToWorkerHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        channel = host.connectChannel();
        ASSERT_NE(channel, nullptr);
        sessionId = TestWorkerHost::openSession(channel);
        ASSERT_FALSE(sessionId.empty());
        stubs = std::make_unique<Stubs>(channel);
        // Forgets whatever opening the session recorded; otherwise the total call count could not
        // be compared with the size of the table.
        host.clearCalls();
    }

    // Declared first and therefore destroyed last, after the channel and the stubs that talk to
    // it.
    TestWorkerHost host;
    std::shared_ptr<grpc::Channel> channel;
    std::string sessionId;
    std::unique_ptr<Stubs> stubs;
};

// The order of the table matters here. Bye ends the session it is called with, so it has to stay
// the last row; a row after it that needs the session would be refused as unauthenticated.
TEST_F(StubToWorkerHost, EveryMethodArrivesUnderItsExactPath)
{
    for (const auto& method : kMethods)
    {
        SCOPED_TRACE(method.path);
        // A ClientContext can carry only one call, so each row gets a new one.
        grpc::ClientContext context;
        context.set_deadline(inSeconds(5));
        context.AddMetadata("session_id", sessionId);
        const auto status = method.call(*stubs, context);
        // Empty requests are fine everywhere except the rack positions, which the empty rack does not have.
        EXPECT_TRUE(status.ok() || status.error_code() == grpc::StatusCode::OUT_OF_RANGE ||
                    status.error_code() == grpc::StatusCode::NOT_FOUND)
            << status.error_code() << " " << status.error_message();
        const auto call = host.lastCall(methodName(method.path));
        // Stops before the optional is dereferenced when nothing was recorded under that name.
        ASSERT_TRUE(call.has_value());
        EXPECT_EQ(call->path, method.path);
    }
    // One recorded call for each row, so no stub method sent a second request along with its own.
    EXPECT_EQ(host.calls().size(), std::size(kMethods));
}

TEST_F(StubToWorkerHost, StubAddsNoMetadataOfItsOwn)
{
    // gRPC's own headers reach the server as "user-agent" and reserved "grpc-" keys; nothing else may.
    auto gRpcOwn = [](const std::string& key) { return key == "user-agent" || key.rfind("grpc-", 0) == 0; };

    grpc::ClientContext bare;
    bare.set_deadline(inSeconds(5));
    qo::Empty empty;
    // The status is ignored on purpose: without a session the host refuses the call, but it still
    // records the metadata it received.
    stubs->qo->CreateRack(&bare, empty, &empty);
    auto call = host.lastCall("CreateRack");
    ASSERT_TRUE(call.has_value());
    for (const auto& [key, value] : call->metadata)
        EXPECT_TRUE(gRpcOwn(key)) << key << ": " << value;

    grpc::ClientContext withSession;
    withSession.set_deadline(inSeconds(5));
    withSession.AddMetadata("session_id", sessionId);
    withSession.AddMetadata("client_id", "c");
    ASSERT_TRUE(stubs->qo->CreateRack(&withSession, empty, &empty).ok());
    call = host.lastCall("CreateRack");
    ASSERT_TRUE(call.has_value());
    // The multimap sorts by key, so arrival order does not matter, and it keeps duplicates, so a
    // key sent twice would make the comparison fail.
    std::multimap<std::string, std::string> ours;
    for (const auto& [key, value] : call->metadata)
        if (!gRpcOwn(key))
            ours.emplace(key, value);
    EXPECT_EQ(ours, (std::multimap<std::string, std::string>{{"client_id", "c"}, {"session_id", sessionId}}));
}

// The generated base classes answer each method they define with UNIMPLEMENTED and an empty
// message. Seeing that for each row pins the status a client gets from a service that overrides
// nothing.
TEST(StubToBareSkeleton, EveryMethodAnswersUnimplementedWithNoMessage)
{
    // The builder only stores pointers to the services, so both must outlive the server; being
    // declared before it, they are destroyed after it.
    qo::Qo::Service qoSkeleton;
    tamo::Tamo::Service tamoSkeleton;
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system choose a free one. The chosen number is written to port during
    // BuildAndStart, so it must not be read before that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&qoSkeleton);
    builder.RegisterService(&tamoSkeleton);
    auto server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    Stubs stubs(grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));

    for (const auto& method : kMethods)
    {
        SCOPED_TRACE(method.path);
        grpc::ClientContext context;
        context.set_deadline(inSeconds(5));
        const auto status = method.call(stubs, context);
        // Compared as a number, so that the value itself is pinned and not just the name of the
        // enum constant.
        EXPECT_EQ(int(status.error_code()), 12);
        EXPECT_EQ(status.error_message(), "");
    }
    // A deadline of now cancels calls still in progress instead of waiting for them.
    server->Shutdown(std::chrono::system_clock::now());
}

TEST_F(StubToWorkerHost, DefaultReceiveLimitIsFourMebibytes)
{
    // 4 * 1024 * 1024 bytes. The cases sit directly around it: 4194303 and 4194304 arrive, 4194305
    // does not, so the limit itself is still allowed.
    constexpr std::size_t limit = 4194304;
    struct Case
    {
        std::size_t size;
        bool arrives;
    } cases[] = {{limit - 1, true}, {limit, true}, {limit + 1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        const auto rack = rackOfSize(c.size);
        // One byte decides the outcome, so the helper's result is checked before it is used.
        ASSERT_EQ(rack.ByteSizeLong(), c.size);
        host.setReply("GetWorkerPlugins", rack);

        grpc::ClientContext context;
        // More time than elsewhere, because megabytes are serialized and sent; a timeout would be
        // mistaken for the size limit.
        context.set_deadline(inSeconds(20));
        context.AddMetadata("session_id", sessionId);
        qo::RackState received;
        const auto status = stubs->qo->GetWorkerPlugins(&context, qo::Empty(), &received);
        EXPECT_EQ(status.ok(), c.arrives) << status.error_code() << " " << status.error_message();
        if (c.arrives)
            EXPECT_EQ(received.ByteSizeLong(), c.size);
        else
            EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    }
}

} // namespace
} // namespace kelvora::test
