#pragma once

#include "proto/qo.pb.h"
#include "proto/tamo.pb.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::test
{

// A stand-in worker host for tests, tools and the demo (never the product): one gRPC server on 127.0.0.1
// serving both "kelvora.tamo.Tamo" and "kelvora.tamo.qo.Qo".
//
// Starting: the constructor starts listening at once (port 0 in the options picks a free port; see port()).
// stop() shuts the server down (running calls are cancelled, open connections close, sessions are forgotten,
// new connections are refused); start() listens again on the same port; restart() does both. Several
// instances with different server ids may run at once.
//
// Sessions: Hello answers accepted=true with the options' server id, name and version and hands out a fresh
// session id (or the options' fixed one) in its initial metadata under "session_id". Every other call (HelloAck,
// HealthCheck, Bye and all Qo calls) must carry a known session id as "session_id" metadata, else it fails with
// UNAUTHENTICATED "unknown session". Bye ends its session. refuseHello(), setOmitSessionId() and dropSession() script
// the unhappy paths.
//
// Scripting, by method name ("ProcessAudio", "Hello"), safe while calls run, kept until cleared:
//   setDelay   - the call waits this long first (cut short when the client gives up or the server stops),
//   setStatus  - the call answers with this status,
//   setHandler - a function computes the reply (and status) from the request,
//   setReply   - the call answers OK with this message,
//   failNext   - the next calls (one by default) answer with this failure, later ones as scripted.
// A call runs: its script taken, record, delay, session check, pending failNext, scripted status, handler, reply, else
// the default below.
//
// Defaults:
//   ProcessAudio   - the request's audio with every sample times kProcessGain (same channel count and length)
//                    and its MIDI echoed unchanged; nothing else.
//   GetPluginList  - defaultPluginList().
//   The rack       - one in-memory rack per session (each plug-in instance has its own): CreateRack gives
//                    the session an empty one and DeleteRack takes it away; InsertPlugin appends an entry (name
//                    from the plug-in list, a fresh "instance-N" id unique on the host); MovePlugin takes the
//                    entry at `from` out and puts it back before the gap `to`, counted before the move (an
//                    entry moved down to gap g ends at g - 1; `to` equal to the count is the end); DeletePlugin
//                    removes one; SetWorkerPlugins replaces the rack, GetWorkerPlugins returns it;
//                    SetWorkerPluginBypass sets the flag of one instance id; GetWorkerPluginHostingState gives
//                    one entry per rack plug-in (its instance id and name, available=true, bypass as set), none
//                    without a rack. A position or id that is not in the rack answers OUT_OF_RANGE or NOT_FOUND.
//                    A session without a rack works on an empty one, unless requireCreateRack is set: then every
//                    rack call but CreateRack, DeleteRack and GetWorkerPluginHostingState answers
//                    FAILED_PRECONDITION "no rack for this session".
//   Everything else answers Empty, OK.
//
// Limits: the server keeps gRPC's defaults, so a request over 4194304 bytes fails with RESOURCE_EXHAUSTED
// before any handler sees it (and is not recorded); replies are not limited on this side.
//
// Recording: every call is recorded on arrival (before its delay or session check) with its path, metadata,
// deadline, request bytes and session id; waitForCalls() waits for them without sleeping blind.
class TestWorkerHost
{
public:
    // The default ProcessAudio reply is the request's audio times this, so processed audio is told from dry.
    static constexpr float kProcessGain = 0.5f;

    struct Options
    {
        std::string serverId = "test-worker-host";
        std::string serverName = "Test Worker Host";
        std::uint32_t serverVersion = 1;
        int port = 0; // 0 picks a free port
        bool checkSessions = true;
        // As a worker host that keeps a rack only for a session that asked for one with CreateRack.
        bool requireCreateRack = false;
        // As a worker host that hands out the same session id to every Hello: its sessions then share
        // the id and its rack, and a Bye ends one of them.
        std::optional<std::string> fixedSessionId;
    };

    struct Call
    {
        std::string method; // "ProcessAudio"
        std::string path;   // "/kelvora.tamo.qo.Qo/ProcessAudio"
        std::multimap<std::string, std::string> metadata;
        std::string sessionId; // the first "session_id" metadata value, empty when there is none
        // The client's address: one per connection, so it tells sessions apart also when their ids repeat.
        std::string peer;
        // The client's deadline; absent when the call has none (then deadlineRemaining is max()). gRPC rounds
        // the timeout up on the wire, so a 1 s deadline arrives as up to about 1.01 s.
        std::optional<std::chrono::system_clock::time_point> deadline;
        std::chrono::milliseconds deadlineRemaining{std::chrono::milliseconds::max()};
        std::chrono::steady_clock::time_point arrivedAt;
        // When its handling ended (answered, refused, or given up because the client cancelled); absent
        // while it is still being handled.
        std::optional<std::chrono::steady_clock::time_point> endedAt;
        std::string request;      // the serialised request
        std::uint64_t serial = 0; // order of arrival over the host's life
        // The client had cancelled the call before it was handled here. The host's threads take calls in
        // turn, so such a call can be recorded after calls that left the client later than it did.
        bool cancelledOnArrival = false;

        template <class Message> Message requestAs() const
        {
            Message message;
            message.ParseFromString(request);
            return message;
        }
        std::optional<std::string> metadataValue(const std::string& key) const;
    };

    // Computes a reply; request and response are the method's generated types.
    using Handler = std::function<grpc::Status(const Call& call, const google::protobuf::Message& request,
                                               google::protobuf::Message& response)>;

    // Starts listening; throws std::runtime_error when it cannot.
    TestWorkerHost();
    explicit TestWorkerHost(Options options);
    ~TestWorkerHost();
    TestWorkerHost(const TestWorkerHost&) = delete;
    TestWorkerHost& operator=(const TestWorkerHost&) = delete;

    int port() const;
    std::string address() const; // "127.0.0.1:<port>"
    const Options& options() const;

    void stop();
    void start(); // throws std::runtime_error when the port cannot be taken again
    void restart();
    bool isRunning() const;

    void setDelay(const std::string& method, std::chrono::milliseconds delay);
    void setStatus(const std::string& method, grpc::StatusCode code, std::string message = {});
    void setHandler(const std::string& method, Handler handler);
    // Typed form: handler(const Request&, Response&) returns a grpc::Status.
    template <class Request, class Response, class F> void setHandler(const std::string& method, F handler)
    {
        setHandler(method,
                   Handler([handler = std::move(handler)](const Call&, const google::protobuf::Message& in,
                                                          google::protobuf::Message& out)
                           { return handler(static_cast<const Request&>(in), static_cast<Response&>(out)); }),
                   Request::descriptor(), Response::descriptor());
    }
    void setReply(const std::string& method, const google::protobuf::Message& reply);
    // The next `times` calls that pass the session check answer with this status (not OK); clearScript
    // drops the ones left.
    void failNext(const std::string& method, grpc::StatusCode code, std::string message = {}, int times = 1);
    void clearScript(const std::string& method);
    void clearScripts();

    void refuseHello(std::string reason); // Hello answers accepted=false with this reason
    void acceptHello();
    void setOmitSessionId(bool omit); // Hello accepts but hands out no session id
    std::vector<std::string> sessions() const;
    std::string lastSessionId() const; // the last one handed out, empty before the first
    void dropSession(const std::string& sessionId);
    void dropAllSessions();

    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& method) const;
    std::size_t callCount(const std::string& method) const;
    std::optional<Call> lastCall(const std::string& method) const;
    template <class Request> std::optional<Request> lastRequest(const std::string& method) const
    {
        if (auto call = lastCall(method))
            return call->requestAs<Request>();
        return std::nullopt;
    }
    // True once at least `count` calls of the method have arrived (all calls for an empty method name).
    bool waitForCalls(const std::string& method, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clearCalls();
    // True once every call of the method that has arrived has also ended.
    bool waitUntilEnded(const std::string& method, std::chrono::milliseconds timeout) const;

    // What the Byes found of calls that were held when their session ended.
    struct ByeWatch
    {
        std::atomic<int> byes{0};
        // Whether every call of the watched methods had ended when the first Bye arrived.
        std::atomic<bool> heldCallsEndedFirst{false};
    };
    // From now on each Bye is answered after looking whether every call of the methods has ended. It looks
    // for up to 500 ms: room for this host's poll to notice a cancelled call, yet well inside the Bye's own
    // 1-s deadline, after which a client that did not cancel would shut the socket under the held call.
    std::shared_ptr<const ByeWatch> watchByes(std::vector<std::string> methods);
    // Called on the serving thread for every call as it arrives (after recording, outside the host's lock).
    void setCallObserver(std::function<void(const Call&)> observer);

    // The rack of the newest session (empty when it has none), or of the given one.
    kelvora::tamo::qo::RackState rack() const;
    kelvora::tamo::qo::RackState rack(const std::string& sessionId) const;
    // Every session's rack, by session id, ended sessions included.
    std::map<std::string, kelvora::tamo::qo::RackState> racks() const;
    // Gives the newest session, or the given one, this rack.
    void setRack(const kelvora::tamo::qo::RackState& rack);
    void setRack(const std::string& sessionId, const kelvora::tamo::qo::RackState& rack);
    static kelvora::tamo::qo::PluginList defaultPluginList();

    // A TCP socket connected to the server, owned by the caller; -1 on failure.
    int connectSocket() const;
    // A gRPC channel over such a socket, made as the product makes its channels (empty target, no arguments).
    std::shared_ptr<grpc::Channel> connectChannel() const;
    // Hello and HelloAck over the channel: the session id, or empty when the handshake failed.
    static std::string openSession(const std::shared_ptr<grpc::Channel>& channel,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void setHandler(const std::string& method, Handler handler, const google::protobuf::Descriptor* request,
                    const google::protobuf::Descriptor* response);

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Options of a worker host known by its server id and name, as tests with several devices need.
inline TestWorkerHost::Options workerHostOptions(std::string id, std::string name)
{
    TestWorkerHost::Options options;
    options.serverId = std::move(id);
    options.serverName = std::move(name);
    return options;
}

} // namespace kelvora::test
