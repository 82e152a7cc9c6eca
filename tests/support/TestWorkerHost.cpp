/*
 * Runs two gRPC services on a loopback port inside the test process, answers as the test scripts
 * it and records each call. The service methods all go through Impl::handle, which copies the
 * method's script, records the call, and then tries delay, session check, failures, handler and
 * reply before the built-in behaviour. Hello opens a session and sends its id in the initial
 * metadata; later calls carry that id back, and it selects the rack they work on. Serving threads
 * and the test thread share this state under one mutex, and a condition variable wakes waiting
 * tests when calls arrive or end. Stopping ends the sessions, while scripts, records and racks
 * last into the next start.
 */
#include "tests/support/TestWorkerHost.h"

#include "proto/qo.grpc.pb.h"
#include "proto/tamo.grpc.pb.h"

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/server_interceptor.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvora::test
{

namespace qo = kelvora::tamo::qo;
namespace tamo = kelvora::tamo;
using google::protobuf::Message;

namespace
{

// Full schema names, used both to look methods up in the descriptor pool and to build a call's
// path when none was registered.
constexpr const char* kTamoService = "kelvora.tamo.Tamo";
constexpr const char* kQoService = "kelvora.tamo.qo.Qo";
// Hello sends the session id under this key and clients send it back under the same one. gRPC
// metadata keys must be lower case.
constexpr const char* kSessionKey = "session_id";

// The method of either service with this name; the two services share no method name.
const google::protobuf::MethodDescriptor* findMethod(const std::string& name)
{
    // The generated pool holds the schemas linked into this process, so names can be checked
    // whether or not the server is running.
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const char* service : {kTamoService, kQoService})
        if (const auto* descriptor = pool->FindServiceByName(service))
            if (const auto* method = descriptor->FindMethodByName(name))
                return method;
    return nullptr;
}

// Throws std::invalid_argument for an unknown name. Callers run it before they lock the mutex or
// touch a script, so a bad name changes nothing.
const google::protobuf::MethodDescriptor& requireMethod(const std::string& name)
{
    // A misspelt method name in a test would otherwise script nothing and pass silently.
    if (const auto* method = findMethod(name))
        return *method;
    throw std::invalid_argument("TestWorkerHost: no method named " + name);
}

std::uint32_t fourCc(const char (&code)[5])
{
    // Each character passes through uint8_t first; a negative char would otherwise be
    // sign-extended and fill the higher bytes with ones.
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

bool sameIdentifier(const qo::PluginIdentifier& a, const qo::PluginIdentifier& b)
{
    // All three codes count: the test delay and the test reverb differ in the subtype alone.
    return a.type() == b.type() && a.subtype() == b.subtype() && a.manufacturer() == b.manufacturer();
}

// What a test has set for one method. A default-constructed script changes nothing, so the call
// reaches the built-in behaviour. handle works on a copy, except for the failure count, which
// takeNextFailure reads and lowers in the stored script.
struct Script
{
    std::chrono::milliseconds delay{0};
    // Answers each call until it is cleared, unlike nextFailure, which is used up.
    std::optional<grpc::Status> status;
    grpc::Status nextFailure;
    int nextFailures = 0; // calls still to answer with nextFailure
    TestWorkerHost::Handler handler;
    // Kept as bytes, so one field can hold a reply of any message type; replyType tells handle
    // whether they fit the response at hand.
    std::optional<std::string> reply; // serialised
    std::string replyType;            // full name of the reply's message type
};

// The path each running call arrived under, as the client put it on the wire.
class PathRegistry
{
public:
    // The context's address is the key. It identifies the call only while the call lives, so the
    // entry must go before the address can be used again.
    void add(const grpc::ServerContextBase* context, std::string path)
    {
        std::lock_guard lock(mutex);
        paths[context] = std::move(path);
    }
    void remove(const grpc::ServerContextBase* context)
    {
        std::lock_guard lock(mutex);
        paths.erase(context);
    }
    // Returns a copy, since the entry may be removed as soon as the lock is released. Empty when
    // the context is not registered.
    std::string find(const grpc::ServerContextBase* context) const
    {
        std::lock_guard lock(mutex);
        auto it = paths.find(context);
        return it == paths.end() ? std::string() : it->second;
    }

private:
    // Guards paths: interceptors run on every serving thread.
    mutable std::mutex mutex;
    std::map<const grpc::ServerContextBase*, std::string> paths;
};

// Lives exactly as long as its call, so the registry entry does too.
class PathInterceptor final : public grpc::experimental::Interceptor
{
public:
    PathInterceptor(PathRegistry& registry, grpc::experimental::ServerRpcInfo& info)
        : registry(registry), context(info.server_context())
    {
        // Registering in the constructor puts the path in place before the service method runs and
        // record looks it up.
        registry.add(context, info.method());
    }
    ~PathInterceptor() override { registry.remove(context); }
    // An interceptor must let every batch go on; without Proceed the call would hang.
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override { methods->Proceed(); }

private:
    PathRegistry& registry;
    const grpc::ServerContextBase* context;
};

class PathInterceptorFactory final : public grpc::experimental::ServerInterceptorFactoryInterface
{
public:
    explicit PathInterceptorFactory(PathRegistry& registry) : registry(registry) {}
    // gRPC takes ownership of the returned interceptor and deletes it with the call, hence the
    // plain new.
    grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override
    {
        return new PathInterceptor(registry, *info);
    }

private:
    PathRegistry& registry;
};

} // namespace

std::optional<std::string> TestWorkerHost::Call::metadataValue(const std::string& key) const
{
    // A key that was not sent gives nullopt, which keeps it apart from one sent with an empty
    // value.
    auto it = metadata.find(key);
    if (it == metadata.end())
        return std::nullopt;
    return it->second;
}

// The state and built-in behaviour behind both services. The mutex is not recursive and the
// methods here lock it themselves, so call them without holding it; rackOf is the exception and
// needs it held.
struct TestWorkerHost::Impl
{
    class TamoService;
    class QoService;

    // options is declared before port and so is already built when port is read from it.
    explicit Impl(Options o) : options(std::move(o)), port(options.port) {}

    // Constant after construction, so it is read without the mutex.
    const Options options;
    // Has its own mutex. Interceptors refer to it, so it must outlive the server, which is
    // declared further down and therefore destroyed earlier.
    PathRegistry paths;

    // Guards everything below: scripts, records, sessions and the rack are touched by the serving threads
    // and the test thread at once.
    mutable std::mutex mutex;
    // Signals new calls (waitForCalls) and stopping (delayed calls).
    mutable std::condition_variable changed;

    // The port asked for until start() stores the one actually bound. A request for port 0 thus
    // turns into a fixed port that a restart listens on again.
    int port;
    bool stopping = false;
    std::map<std::string, Script> scripts;
    // A deque, which grows without moving a record: a vector moved every earlier record under this lock when it
    // grew (at 1025, 2049, 4097... calls), holding the call being recorded and every other handler up with it.
    std::deque<Call> calls;
    // Not reset by clearCalls, so a call that ends after a clear cannot be mistaken for a newer
    // record with the same serial.
    std::uint64_t callCounter = 0;
    std::function<void(const Call&)> observer;

    // Unset means that Hello is accepted.
    std::optional<std::string> refuseReason;
    bool omitSessionId = false;
    // Open sessions. With a fixed id the same string can stand here several times, once for each
    // Hello: bye removes one of them, dropSession all.
    std::vector<std::string> sessions;
    std::string lastSessionId;
    std::uint64_t sessionCounter = 0;

    struct Rack
    {
        qo::RackState plugins;
        // Holds only instances whose bypass was set at some time; a missing entry means not
        // bypassed.
        std::map<std::string, bool> bypass; // by instance id
    };
    // One rack per session, as each plug-in instance has its own session and its own rack. A session's
    // rack stays readable after the session ends.
    std::map<std::string, Rack> racks;
    std::uint64_t instanceCounter = 0; // instance ids are unique across sessions

    // The server keeps plain pointers to both services. Declared before it, they are destroyed
    // after it.
    std::unique_ptr<TamoService> tamoService;
    std::unique_ptr<QoService> qoService;
    // Only start() and stop() touch the server; they run on the test's thread.
    std::unique_ptr<grpc::Server> server;

    // Fills a Call from the context and the request, stores one copy and returns another, so the
    // handling can go on without the lock even if the test clears the records.
    Call record(grpc::ServerContext& context, const char* service, const char* method, const Message& request)
    {
        Call call;
        call.method = method;
        call.path = paths.find(&context);
        // Same form as on the wire, for example /kelvora.tamo.qo.Qo/CreateRack.
        if (call.path.empty())
            call.path = std::string("/") + service + "/" + method;
        // The context's keys and values are references without a terminator, so they are copied by
        // length; the record outlives the context.
        for (const auto& [key, value] : context.client_metadata())
            call.metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
        call.sessionId = call.metadataValue(kSessionKey).value_or("");
        call.peer = context.peer();
        call.arrivedAt = std::chrono::steady_clock::now();
        const auto deadline = context.deadline();
        // gRPC reports a missing deadline as the latest possible time point. Such a call keeps
        // both deadline fields as constructed, instead of a huge remaining time.
        if (deadline != std::chrono::system_clock::time_point::max())
        {
            call.deadline = deadline;
            call.deadlineRemaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::system_clock::now());
        }
        // Kept serialised, so requests of all methods fit the same record type.
        call.request = request.SerializeAsString();
        call.cancelledOnArrival = context.IsCancelled();

        // Copied under the lock but run after it is released, so the observer can call this host's
        // methods without a deadlock. It runs on the serving thread and holds the call up until it
        // returns.
        std::function<void(const Call&)> observe;
        {
            std::lock_guard lock(mutex);
            // Numbered and appended under one lock, so the order of the records is the order of
            // the serials.
            call.serial = ++callCounter;
            calls.push_back(call);
            observe = observer;
        }
        changed.notify_all();
        if (observe)
            observe(call);
        return call;
    }

    // Waits out a scripted delay; false when the client gave up or the server is stopping.
    bool waitOut(grpc::ServerContext& context, std::chrono::milliseconds delay)
    {
        // The steady clock keeps the delay right when the system time is changed.
        const auto end = std::chrono::steady_clock::now() + delay;
        std::unique_lock lock(mutex);
        // Stopping and cancellation are looked at before the time, so a cancelled call gives false
        // even when its delay has just passed. A delay of 25 ms wakes at about 10, 20 and 25 ms.
        // The wait releases the mutex, so other calls go on meanwhile.
        while (!stopping && !context.IsCancelled())
        {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
                return true;
            // Cancellation by the client raises no signal here, so look again now and then.
            changed.wait_until(lock, std::min(end, now + std::chrono::milliseconds(10)));
        }
        return false;
    }

    // Works on the stored script, not on the copy handle took, so a failure set while a call is
    // delayed still meets that call. Test and decrement share one lock: two failures fail exactly
    // two calls, even when several arrive at once.
    std::optional<grpc::Status> takeNextFailure(const std::string& method)
    {
        std::lock_guard lock(mutex);
        const auto it = scripts.find(method);
        if (it == scripts.end() || it->second.nextFailures == 0)
            return std::nullopt;
        --it->second.nextFailures;
        return it->second.nextFailure;
    }

    bool knownSession(const std::string& id) const
    {
        std::lock_guard lock(mutex);
        return std::find(sessions.begin(), sessions.end(), id) != sessions.end();
    }

    // The path each call takes: the first stage with an answer ends it. needsSession is false for
    // Hello alone, which has no session yet. Handlers and the fallback run without the mutex, and
    // the fallbacks lock it themselves where they touch shared state.
    template <class Default>
    grpc::Status handle(grpc::ServerContext& context, const char* service, const char* method, const Message& request,
                        Message& response, bool needsSession, Default&& fallback)
    {
        // The script is taken before the call is recorded: a test that sees the call arrive and then changes
        // the script changes it for later calls only.
        Script script;
        {
            std::lock_guard lock(mutex);
            if (auto it = scripts.find(method); it != scripts.end())
                script = it->second;
        }
        const Call call = record(context, service, method, request);
        // Told however the handling ends.
        struct EndMark
        {
            // Holds the serial rather than a pointer to the record, because clearCalls may remove
            // the record while the call is still running.
            Impl& impl;
            std::uint64_t serial;
            // Runs on every return below, and also when a handler throws, so waitUntilEnded does
            // not wait for a call that has already left.
            ~EndMark()
            {
                {
                    std::lock_guard lock(impl.mutex);
                    // Searched from the newest record, where a running call is usually found
                    // soonest. When the records were cleared nothing matches and nothing is
                    // marked.
                    for (auto it = impl.calls.rbegin(); it != impl.calls.rend(); ++it)
                        if (it->serial == serial)
                        {
                            it->endedAt = std::chrono::steady_clock::now();
                            break;
                        }
                }
                // Notified after the lock is released, so a woken waiter does not block on it at
                // once.
                impl.changed.notify_all();
            }
        } endMark{*this, call.serial};
        // The call is already on record here, so waitForCalls sees a delayed call before it is
        // answered.
        if (script.delay.count() > 0 && !waitOut(context, script.delay))
            return {grpc::StatusCode::CANCELLED, "cancelled while delayed"};
        // Checked after the delay, so a session dropped while the call was held back counts as
        // unknown.
        if (needsSession && options.checkSessions && !knownSession(call.sessionId))
            return {grpc::StatusCode::UNAUTHENTICATED, "unknown session"};
        // Comes after the session check, so a call refused for its session does not use up a
        // scripted failure, and before the fixed status, which would otherwise hide it.
        if (auto failure = takeNextFailure(method))
            return *failure;
        if (script.status)
            return *script.status;
        // No lock is held here, so a handler may call this host's methods; the one from watchByes
        // waits for other calls to end.
        if (script.handler)
            return script.handler(call, request, response);
        if (script.reply)
        {
            // Bytes of another message type can parse without an error and give wrong fields, so
            // the type names are compared first.
            if (script.replyType != response.GetDescriptor()->full_name())
                return {grpc::StatusCode::INTERNAL, "scripted reply is a " + script.replyType + ", " + method +
                                                        " answers " + response.GetDescriptor()->full_name()};
            response.ParseFromString(*script.reply);
            return grpc::Status::OK;
        }
        return fallback();
    }

    // Empty when the client sent no id. With checkSessions off such calls reach the fallbacks and
    // share the rack stored under the empty id.
    static std::string sessionOf(const grpc::ServerContext& context)
    {
        const auto& metadata = context.client_metadata();
        const auto it = metadata.find(kSessionKey);
        return it == metadata.end() ? std::string() : std::string(it->second.data(), it->second.size());
    }

    // The session's rack, with the mutex held; null when it needs a CreateRack first.
    Rack* rackOf(const std::string& session)
    {
        // The pointer is good only while the mutex is held, since DeleteRack may erase the entry
        // afterwards. Unless requireCreateRack is set, the first use of a session makes an empty
        // rack.
        if (const auto it = racks.find(session); it != racks.end())
            return &it->second;
        return options.requireCreateRack ? nullptr : &racks[session];
    }

    static grpc::Status noRack() { return {grpc::StatusCode::FAILED_PRECONDITION, "no rack for this session"}; }

    std::string newSession()
    {
        std::lock_guard lock(mutex);
        // The id travels as gRPC metadata, which takes printable ASCII only; a test may give a server id that is not.
        std::string base = options.serverId;
        // A byte of a non-ASCII character fails the range check whether char is signed (below
        // 0x20) or unsigned (above 0x7e). Each such byte becomes one underscore: the UTF-8 server
        // id "Büro" gives "B__ro-session-1" for the first session.
        for (auto& c : base)
            if (c < 0x20 || c > 0x7e)
                c = '_';
        ++sessionCounter;
        // A fixed id is used exactly as given, without the clean-up above. Otherwise the counter,
        // which a restart does not reset, keeps the ids distinct.
        lastSessionId = options.fixedSessionId.value_or(base + "-session-" + std::to_string(sessionCounter));
        sessions.push_back(lastSessionId);
        return lastSessionId;
    }

    // The session is opened after handle returns, not in the fallback, so that a scripted reply or
    // handler that accepts opens one too.
    grpc::Status hello(grpc::ServerContext& context, const tamo::HelloRequest& request, tamo::HelloResponse& response)
    {
        const auto status = handle(context, kTamoService, "Hello", request, response, false,
                                   [&]
                                   {
                                       std::lock_guard lock(mutex);
                                       response.set_server_id(options.serverId);
                                       response.set_server_version(options.serverVersion);
                                       response.set_server_name(options.serverName);
                                       response.set_accepted(!refuseReason);
                                       if (refuseReason)
                                           response.set_reason(*refuseReason);
                                       return grpc::Status::OK;
                                   });
        bool omit;
        {
            // Locked in a block of its own because newSession below takes the same mutex.
            std::lock_guard lock(mutex);
            omit = omitSessionId;
        }
        // The id has to be added before the method returns, as the initial metadata goes out with
        // the answer. A failed or refused Hello opens no session.
        if (status.ok() && response.accepted() && !omit)
            context.AddInitialMetadata(kSessionKey, newSession());
        return status;
    }

    // Ends the session but leaves its rack. An id that is not open is answered with OK too.
    grpc::Status bye(const std::string& sessionId)
    {
        std::lock_guard lock(mutex);
        // One session: with a fixed id, the others that share it live on.
        if (const auto it = std::find(sessions.begin(), sessions.end(), sessionId); it != sessions.end())
            sessions.erase(it);
        return grpc::Status::OK;
    }

    // Returns the input's shape and MIDI with every sample multiplied by kProcessGain, so a test
    // can tell audio that went through the host from audio that did not. It touches no shared
    // state and needs no lock.
    grpc::Status processAudio(const qo::ProcessData& request, qo::ProcessData& response)
    {
        const auto& in = request.audiodata();
        auto& out = *response.mutable_audiodata();
        out.set_numchannels(in.numchannels());
        out.set_length(in.length());
        for (const auto& channel : in.channels())
        {
            auto& samples = *out.add_channels()->mutable_samples();
            samples.Reserve(channel.samples_size());
            for (float sample : channel.samples())
                samples.Add(sample * kProcessGain);
        }
        if (request.has_mididata())
            *response.mutable_mididata() = request.mididata();
        return grpc::Status::OK;
    }

    // Adds the plug-in at the end of the rack. An identifier the default list does not offer is
    // accepted as well, under the name "Plugin" and without a maker.
    grpc::Status insertPlugin(const std::string& session, const qo::InsertPluginRequest& request)
    {
        const auto list = defaultPluginList();
        std::lock_guard lock(mutex);
        auto* rack = rackOf(session);
        if (rack == nullptr)
            return noRack();
        auto& plugin = *rack->plugins.add_workerplugins();
        *plugin.mutable_id() = request.id();
        plugin.set_name("Plugin");
        for (const auto& offered : list.pluginlist())
            if (sameIdentifier(offered.id(), request.id()))
            {
                plugin.set_name(offered.name());
                plugin.set_manufacturername(offered.manufacturername());
            }
        // The counter is raised before use, so the first instance is "instance-1".
        plugin.set_instanceid("instance-" + std::to_string(++instanceCounter));
        return grpc::Status::OK;
    }

    // Bypass flags are kept by instance id, so they follow a moved plug-in without any work here.
    grpc::Status movePlugin(const std::string& session, const qo::MovePluginRequest& request)
    {
        std::lock_guard lock(mutex);
        auto* rack = rackOf(session);
        if (rack == nullptr)
            return noRack();
        auto* plugins = rack->plugins.mutable_workerplugins();
        const auto size = std::uint32_t(plugins->size());
        // `to` is the gap the entry lands before, counted before the move, as the window sends it: the row
        // count is the end, and below its old place the entry ends one short of the gap.
        if (request.from() >= size || request.to() > size)
            return {grpc::StatusCode::OUT_OF_RANGE, "no such rack position"};
        // With A B C, moving 0 to 3 lands at 2 and gives B C A; moving 2 to 0 gives C A B. Moving
        // 1 to 1 or 1 to 2 lands at 1 and leaves the order as it was.
        const auto landing = request.to() > request.from() ? request.to() - 1 : request.to();
        // Copied before the erase, which would destroy the entry. After it the vector is one
        // shorter and landing is at most its new size, a valid place to insert.
        qo::WorkerPlugin moved = plugins->Get(int(request.from()));
        std::vector<qo::WorkerPlugin> order(plugins->begin(), plugins->end());
        order.erase(order.begin() + request.from());
        order.insert(order.begin() + landing, std::move(moved));
        plugins->Clear();
        for (auto& plugin : order)
            *plugins->Add() = std::move(plugin);
        return grpc::Status::OK;
    }

    grpc::Status deletePlugin(const std::string& session, const qo::DeletePluginRequest& request)
    {
        std::lock_guard lock(mutex);
        auto* rack = rackOf(session);
        if (rack == nullptr)
            return noRack();
        auto* plugins = rack->plugins.mutable_workerplugins();
        if (request.index() >= std::uint32_t(plugins->size()))
            return {grpc::StatusCode::OUT_OF_RANGE, "no such rack position"};
        // Must come before the erase below, while the index still leads to this plug-in's instance
        // id.
        rack->bypass.erase(plugins->Get(int(request.index())).instanceid());
        plugins->erase(plugins->begin() + request.index());
        return grpc::Status::OK;
    }

    // Finds the plug-in by instance id, where move and delete go by row. The flag is stored only
    // for an instance in the rack.
    grpc::Status setBypass(const std::string& session, const qo::SetWorkerPluginBypassRequest& request)
    {
        std::lock_guard lock(mutex);
        auto* rack = rackOf(session);
        if (rack == nullptr)
            return noRack();
        for (const auto& plugin : rack->plugins.workerplugins())
            if (plugin.instanceid() == request.id())
            {
                rack->bypass[request.id()] = request.bypass();
                return grpc::Status::OK;
            }
        return {grpc::StatusCode::NOT_FOUND, "no such plug-in instance"};
    }

    // Every client polls this, with a rack or not: a session without one hosts nothing.
    grpc::Status hostingState(const std::string& session, qo::WorkerPluginHostingStateList& response)
    {
        std::lock_guard lock(mutex);
        // A plain lookup, because rackOf would either create a rack for a mere poll or return null
        // and lead to an error.
        const auto it = racks.find(session);
        if (it == racks.end())
            return grpc::Status::OK;
        const auto& rack = it->second;
        for (const auto& plugin : rack.plugins.workerplugins())
        {
            auto& state = *response.add_states();
            state.set_id(plugin.instanceid());
            state.set_name(plugin.name());
            state.set_available(true);
            auto bypassed = rack.bypass.find(plugin.instanceid());
            // No stored flag reads as not bypassed.
            state.set_bypass(bypassed != rack.bypass.end() && bypassed->second);
        }
        return grpc::Status::OK;
    }

    // Copies the rack into the response under the lock, so a change from another call cannot show
    // half done.
    grpc::Status readRack(const std::string& session, qo::RackState& response)
    {
        std::lock_guard lock(mutex);
        auto* rack = rackOf(session);
        if (rack == nullptr)
            return noRack();
        response = rack->plugins;
        return grpc::Status::OK;
    }

    // Takes the entries as sent, instance ids included, and forgets all earlier bypass flags, even
    // for an instance that appears in both racks.
    grpc::Status replaceRack(const std::string& session, const qo::RackState& next)
    {
        std::lock_guard lock(mutex);
        auto* rack = rackOf(session);
        if (rack == nullptr)
            return noRack();
        *rack = {next, {}};
        return grpc::Status::OK;
    }

    // A session that already has a rack gets an empty one in its place.
    void createRack(const std::string& session)
    {
        std::lock_guard lock(mutex);
        racks[session] = {};
    }

    // Does nothing when the session has no rack.
    void deleteRack(const std::string& session)
    {
        std::lock_guard lock(mutex);
        racks.erase(session);
    }
};

// Passes each call to Impl::handle with its method name. The name must be spelt as in the schema:
// scripts are stored under it and the tests' names are checked against the schema.
class TestWorkerHost::Impl::TamoService final : public tamo::Tamo::Service
{
public:
    explicit TamoService(Impl& owner) : impl(owner) {}

    grpc::Status Hello(grpc::ServerContext* context, const tamo::HelloRequest* request,
                       tamo::HelloResponse* response) override
    {
        return impl.hello(*context, *request, *response);
    }
    grpc::Status HelloAck(grpc::ServerContext* context, const tamo::HelloAckRequest* request,
                          tamo::HelloAckResponse* response) override
    {
        // The acknowledgement changes nothing in the host; it is recorded and answered with OK.
        return impl.handle(*context, kTamoService, "HelloAck", *request, *response, true, ok);
    }
    grpc::Status HealthCheck(grpc::ServerContext* context, const tamo::HealthCheckRequest* request,
                             tamo::HealthCheckResponse* response) override
    {
        return impl.handle(*context, kTamoService, "HealthCheck", *request, *response, true, ok);
    }
    grpc::Status Bye(grpc::ServerContext* context, const tamo::ByeRequest* request,
                     tamo::ByeResponse* response) override
    {
        // Needs an open session when checkSessions is on, so a Bye for a session that has already
        // ended is answered UNAUTHENTICATED.
        return impl.handle(*context, kTamoService, "Bye", *request, *response, true,
                           [&]
                           {
                               const auto& metadata = context->client_metadata();
                               auto it = metadata.find(kSessionKey);
                               return impl.bye(it == metadata.end()
                                                   ? std::string()
                                                   : std::string(it->second.data(), it->second.size()));
                           });
    }

private:
    // The fallback for methods with nothing to do: the response stays as it was constructed.
    static grpc::Status ok() { return grpc::Status::OK; }
    Impl& impl;
};

// Adapters to Impl::handle. Some fall back to work on the session's rack, others merely to OK;
// what a client sent to those can be seen in the call records.
class TestWorkerHost::Impl::QoService final : public qo::Qo::Service
{
public:
    explicit QoService(Impl& owner) : impl(owner) {}

    grpc::Status CreateRack(grpc::ServerContext* context, const qo::Empty* request, qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "CreateRack", *request, *response, true,
                           [&]
                           {
                               impl.createRack(sessionOf(*context));
                               return grpc::Status::OK;
                           });
    }
    grpc::Status DeleteRack(grpc::ServerContext* context, const qo::Empty* request, qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "DeleteRack", *request, *response, true,
                           [&]
                           {
                               impl.deleteRack(sessionOf(*context));
                               return grpc::Status::OK;
                           });
    }
    grpc::Status GetPluginList(grpc::ServerContext* context, const qo::Empty* request,
                               qo::PluginList* response) override
    {
        return impl.handle(*context, kQoService, "GetPluginList", *request, *response, true,
                           [&]
                           {
                               *response = defaultPluginList();
                               return grpc::Status::OK;
                           });
    }
    grpc::Status InsertPlugin(grpc::ServerContext* context, const qo::InsertPluginRequest* request,
                              qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "InsertPlugin", *request, *response, true,
                           [&] { return impl.insertPlugin(sessionOf(*context), *request); });
    }
    grpc::Status MovePlugin(grpc::ServerContext* context, const qo::MovePluginRequest* request,
                            qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "MovePlugin", *request, *response, true,
                           [&] { return impl.movePlugin(sessionOf(*context), *request); });
    }
    grpc::Status DeletePlugin(grpc::ServerContext* context, const qo::DeletePluginRequest* request,
                              qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "DeletePlugin", *request, *response, true,
                           [&] { return impl.deletePlugin(sessionOf(*context), *request); });
    }
    grpc::Status SetAudioSetting(grpc::ServerContext* context, const qo::AudioSetting* request,
                                 qo::Empty* response) override
    {
        // No setting is stored, and ProcessAudio does not depend on one; a test reads it from the
        // recorded request.
        return impl.handle(*context, kQoService, "SetAudioSetting", *request, *response, true, ok);
    }
    grpc::Status ProcessAudio(grpc::ServerContext* context, const qo::ProcessData* request,
                              qo::ProcessData* response) override
    {
        return impl.handle(*context, kQoService, "ProcessAudio", *request, *response, true,
                           [&] { return impl.processAudio(*request, *response); });
    }
    grpc::Status GetWorkerPlugins(grpc::ServerContext* context, const qo::Empty* request,
                                  qo::RackState* response) override
    {
        return impl.handle(*context, kQoService, "GetWorkerPlugins", *request, *response, true,
                           [&] { return impl.readRack(sessionOf(*context), *response); });
    }
    grpc::Status SetWorkerPlugins(grpc::ServerContext* context, const qo::RackState* request,
                                  qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "SetWorkerPlugins", *request, *response, true,
                           [&] { return impl.replaceRack(sessionOf(*context), *request); });
    }
    grpc::Status GetWorkerPluginHostingState(grpc::ServerContext* context, const qo::Empty* request,
                                             qo::WorkerPluginHostingStateList* response) override
    {
        return impl.handle(*context, kQoService, "GetWorkerPluginHostingState", *request, *response, true,
                           [&] { return impl.hostingState(sessionOf(*context), *response); });
    }
    grpc::Status SetWorkerPluginBypass(grpc::ServerContext* context, const qo::SetWorkerPluginBypassRequest* request,
                                       qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "SetWorkerPluginBypass", *request, *response, true,
                           [&] { return impl.setBypass(sessionOf(*context), *request); });
    }
    grpc::Status ShowMyRack(grpc::ServerContext* context, const qo::ShowMyRackRequest* request,
                            qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "ShowMyRack", *request, *response, true, ok);
    }
    grpc::Status SetRackAppearance(grpc::ServerContext* context, const qo::RackAppearance* request,
                                   qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "SetRackAppearance", *request, *response, true, ok);
    }
    grpc::Status SetTrackAppearance(grpc::ServerContext* context, const qo::TrackAppearance* request,
                                    qo::Empty* response) override
    {
        return impl.handle(*context, kQoService, "SetTrackAppearance", *request, *response, true, ok);
    }
    grpc::Status SetMainPluginInfo(grpc::ServerContext* context, const qo::MainPluginInfo* request,
                                   qo::Empty* response) override
    {
        // Like the appearance calls above, this leaves its mark in the records alone.
        return impl.handle(*context, kQoService, "SetMainPluginInfo", *request, *response, true, ok);
    }

private:
    static grpc::Status ok() { return grpc::Status::OK; }
    static std::string sessionOf(const grpc::ServerContext& context) { return Impl::sessionOf(context); }
    Impl& impl;
};

TestWorkerHost::TestWorkerHost() : TestWorkerHost(Options{}) {}

// The services must exist before start(), which registers them. Throws std::runtime_error when the
// port cannot be bound.
TestWorkerHost::TestWorkerHost(Options options) : impl(std::make_unique<Impl>(std::move(options)))
{
    impl->tamoService = std::make_unique<Impl::TamoService>(*impl);
    impl->qoService = std::make_unique<Impl::QoService>(*impl);
    start();
}

TestWorkerHost::~TestWorkerHost()
{
    // Serving threads use Impl, so they must have finished before it is destroyed.
    stop();
}

int TestWorkerHost::port() const
{
    // Locked because start() writes the port; callers must not hold the mutex.
    std::lock_guard lock(impl->mutex);
    return impl->port;
}

std::string TestWorkerHost::address() const
{
    return "127.0.0.1:" + std::to_string(port());
}

const TestWorkerHost::Options& TestWorkerHost::options() const
{
    return impl->options;
}

void TestWorkerHost::start()
{
    // Starting a running host does nothing.
    if (impl->server)
        return;
    grpc::ServerBuilder builder;
    // Receives the port actually bound, and stays 0 when binding fails.
    int selected = 0;
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port()), grpc::InsecureServerCredentials(), &selected);
    builder.RegisterService(impl->tamoService.get());
    builder.RegisterService(impl->qoService.get());
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
    // The factory refers to the registry in Impl, which outlives the server that owns the factory.
    interceptors.push_back(std::make_unique<PathInterceptorFactory>(impl->paths));
    builder.experimental().SetInterceptorCreators(std::move(interceptors));
    auto server = builder.BuildAndStart();
    if (!server || selected == 0)
        throw std::runtime_error("TestWorkerHost: cannot listen on 127.0.0.1:" + std::to_string(port()));
    // Locked only after the server is up: calls may already be arriving and need the mutex, and
    // port() above takes it as well.
    std::lock_guard lock(impl->mutex);
    impl->server = std::move(server);
    impl->port = selected;
}

// The order matters: first wake the delayed calls, then shut down and wait without the lock, and
// only then allow delays again. Does nothing when the host is not running.
void TestWorkerHost::stop()
{
    if (!impl->server)
        return;
    {
        std::lock_guard lock(impl->mutex);
        // Makes waitOut return at once; a long scripted delay would otherwise hold up the
        // shutdown.
        impl->stopping = true;
        // Clients must say Hello again after a restart, as their old ids are no longer open.
        impl->sessions.clear();
    }
    impl->changed.notify_all();
    // A deadline of now cancels the calls still running and closes every connection, as a lost device would.
    impl->server->Shutdown(std::chrono::system_clock::now());
    // Waits for the running calls to finish. They take the mutex to mark their end, so holding it
    // here would block both sides.
    impl->server->Wait();
    impl->server.reset();
    std::lock_guard lock(impl->mutex);
    // Cleared once no call is left, so that delays work again after the next start.
    impl->stopping = false;
}

// Clients can reconnect to the same address, because start() listens on the port stored by the
// first start.
void TestWorkerHost::restart()
{
    stop();
    start();
}

bool TestWorkerHost::isRunning() const
{
    return impl->server != nullptr;
}

void TestWorkerHost::setDelay(const std::string& method, std::chrono::milliseconds delay)
{
    requireMethod(method);
    std::lock_guard lock(impl->mutex);
    // Zero or a negative delay means none.
    impl->scripts[method].delay = delay;
}

void TestWorkerHost::setStatus(const std::string& method, grpc::StatusCode code, std::string message)
{
    requireMethod(method);
    std::lock_guard lock(impl->mutex);
    // OK removes the fixed status instead of storing it; a stored OK would end each call before
    // its handler, reply or fallback could fill the response.
    if (code == grpc::StatusCode::OK)
        impl->scripts[method].status.reset();
    else
        impl->scripts[method].status = grpc::Status(code, std::move(message));
}

// Replaces failures still pending for the method; the counts do not add up.
void TestWorkerHost::failNext(const std::string& method, grpc::StatusCode code, std::string message, int times)
{
    requireMethod(method);
    if (code == grpc::StatusCode::OK)
        throw std::invalid_argument("TestWorkerHost: failNext needs a failure status");
    std::lock_guard lock(impl->mutex);
    auto& script = impl->scripts[method];
    script.nextFailure = grpc::Status(code, std::move(message));
    // A negative count is taken as 0, which also cancels pending failures.
    script.nextFailures = std::max(times, 0);
}

void TestWorkerHost::setHandler(const std::string& method, Handler handler)
{
    requireMethod(method);
    std::lock_guard lock(impl->mutex);
    // An empty handler removes the one set before; a reply or the fallback then answers again.
    impl->scripts[method].handler = std::move(handler);
}

void TestWorkerHost::setHandler(const std::string& method, Handler handler, const google::protobuf::Descriptor* request,
                                const google::protobuf::Descriptor* response)
{
    const auto& descriptor = requireMethod(method);
    // Generated message types have one descriptor each, so comparing addresses is enough. A
    // handler for the wrong types is refused here, before a call could reach it.
    if (descriptor.input_type() != request || descriptor.output_type() != response)
        throw std::invalid_argument("TestWorkerHost: " + method + " takes " + descriptor.input_type()->full_name() +
                                    " and answers " + descriptor.output_type()->full_name());
    setHandler(method, std::move(handler));
}

void TestWorkerHost::setReply(const std::string& method, const google::protobuf::Message& reply)
{
    const auto& descriptor = requireMethod(method);
    // Refuses a reply of the wrong type in the test itself, rather than later as an INTERNAL
    // status at the client.
    if (descriptor.output_type() != reply.GetDescriptor())
        throw std::invalid_argument("TestWorkerHost: " + method + " answers " + descriptor.output_type()->full_name());
    std::lock_guard lock(impl->mutex);
    auto& script = impl->scripts[method];
    script.reply = reply.SerializeAsString();
    script.replyType = reply.GetDescriptor()->full_name();
}

void TestWorkerHost::clearScript(const std::string& method)
{
    std::lock_guard lock(impl->mutex);
    // Drops all settings of the method, pending failures included. Calls already past the copy in
    // handle finish with their old script. An unknown name is ignored here.
    impl->scripts.erase(method);
}

void TestWorkerHost::clearScripts()
{
    std::lock_guard lock(impl->mutex);
    impl->scripts.clear();
}

// Hello then still ends with status OK, but with accepted false and this reason, and opens no
// session.
void TestWorkerHost::refuseHello(std::string reason)
{
    std::lock_guard lock(impl->mutex);
    impl->refuseReason = std::move(reason);
}

void TestWorkerHost::acceptHello()
{
    std::lock_guard lock(impl->mutex);
    impl->refuseReason.reset();
}

// For an accepted Hello whose metadata carries no session id; no session is opened then either.
void TestWorkerHost::setOmitSessionId(bool omit)
{
    std::lock_guard lock(impl->mutex);
    impl->omitSessionId = omit;
}

std::vector<std::string> TestWorkerHost::sessions() const
{
    std::lock_guard lock(impl->mutex);
    return impl->sessions;
}

std::string TestWorkerHost::lastSessionId() const
{
    std::lock_guard lock(impl->mutex);
    return impl->lastSessionId;
}

// Removes every entry with this id and leaves the rack. The client is not told: with checkSessions
// on, its next call is answered UNAUTHENTICATED.
void TestWorkerHost::dropSession(const std::string& sessionId)
{
    std::lock_guard lock(impl->mutex);
    auto& sessions = impl->sessions;
    sessions.erase(std::remove(sessions.begin(), sessions.end(), sessionId), sessions.end());
}

void TestWorkerHost::dropAllSessions()
{
    std::lock_guard lock(impl->mutex);
    impl->sessions.clear();
}

std::vector<TestWorkerHost::Call> TestWorkerHost::calls() const
{
    std::lock_guard lock(impl->mutex);
    // A copy, so the test can go through it while new calls are recorded.
    return {impl->calls.begin(), impl->calls.end()};
}

std::vector<TestWorkerHost::Call> TestWorkerHost::calls(const std::string& method) const
{
    std::lock_guard lock(impl->mutex);
    std::vector<Call> result;
    for (const auto& call : impl->calls)
        if (call.method == method)
            result.push_back(call);
    return result;
}

std::size_t TestWorkerHost::callCount(const std::string& method) const
{
    std::lock_guard lock(impl->mutex);
    return std::size_t(
        std::count_if(impl->calls.begin(), impl->calls.end(), [&](const Call& call) { return call.method == method; }));
}

std::optional<TestWorkerHost::Call> TestWorkerHost::lastCall(const std::string& method) const
{
    std::lock_guard lock(impl->mutex);
    // The newest by arrival, whether or not it has ended.
    for (auto it = impl->calls.rbegin(); it != impl->calls.rend(); ++it)
        if (it->method == method)
            return *it;
    return std::nullopt;
}

// Counts the calls on record, including those from before the wait, so clearCalls starts the count
// anew. An empty method counts calls of all methods. False when the timeout passes first.
bool TestWorkerHost::waitForCalls(const std::string& method, std::size_t count, std::chrono::milliseconds timeout) const
{
    if (!method.empty())
        requireMethod(method);
    std::unique_lock lock(impl->mutex);
    return impl->changed.wait_for(lock, timeout,
                                  [&]
                                  {
                                      if (method.empty())
                                          return impl->calls.size() >= count;
                                      return std::size_t(std::count_if(impl->calls.begin(), impl->calls.end(),
                                                                       [&](const Call& call)
                                                                       { return call.method == method; })) >= count;
                                  });
}

// True at once when no call of this method is on record, so wait for its arrival first if that
// matters.
bool TestWorkerHost::waitUntilEnded(const std::string& method, std::chrono::milliseconds timeout) const
{
    requireMethod(method);
    std::unique_lock lock(impl->mutex);
    return impl->changed.wait_for(lock, timeout,
                                  [&]
                                  {
                                      return std::all_of(impl->calls.begin(), impl->calls.end(),
                                                         [&](const Call& c)
                                                         { return c.method != method || c.endedAt.has_value(); });
                                  });
}

// Installs a Bye handler that notes whether the calls of the given methods had ended by the first
// Bye. The built-in Bye does not run while it is set, so the session stays listed. Bye itself must
// not be among the methods: the running call has not ended, and the wait would time out.
std::shared_ptr<const TestWorkerHost::ByeWatch> TestWorkerHost::watchByes(std::vector<std::string> methods)
{
    for (const auto& method : methods)
        requireMethod(method);
    // Shared by the handler and the caller, so it lives on when either lets go of it.
    auto watch = std::make_shared<ByeWatch>();
    setHandler("Bye",
               [this, watch, methods](const Call&, const google::protobuf::Message&, google::protobuf::Message&)
               {
                   bool ended = true;
                   for (const auto& method : methods)
                       ended = waitUntilEnded(method, std::chrono::milliseconds(500)) && ended;
                   // Only the first Bye decides the result; later ones are just counted.
                   if (watch->byes++ == 0)
                       watch->heldCallsEndedFirst = ended;
                   return grpc::Status::OK;
               });
    return watch;
}

// Calls still running lose their record and will not show up as ended; their handling goes on.
void TestWorkerHost::clearCalls()
{
    std::lock_guard lock(impl->mutex);
    impl->calls.clear();
}

// An empty function ends the observation. A call that has already copied the old observer may
// still run it afterwards.
void TestWorkerHost::setCallObserver(std::function<void(const Call&)> observer)
{
    std::lock_guard lock(impl->mutex);
    impl->observer = std::move(observer);
}

qo::RackState TestWorkerHost::rack() const
{
    // The session opened last, even if it has ended, since racks outlive their sessions.
    return rack(lastSessionId());
}

qo::RackState TestWorkerHost::rack(const std::string& sessionId) const
{
    std::lock_guard lock(impl->mutex);
    const auto it = impl->racks.find(sessionId);
    // An unknown session gives an empty rack, which looks the same as a rack without plug-ins.
    return it == impl->racks.end() ? qo::RackState() : it->second.plugins;
}

std::map<std::string, qo::RackState> TestWorkerHost::racks() const
{
    std::lock_guard lock(impl->mutex);
    std::map<std::string, qo::RackState> all;
    for (const auto& [session, rack] : impl->racks)
        all.emplace(session, rack.plugins);
    return all;
}

void TestWorkerHost::setRack(const qo::RackState& rack)
{
    setRack(lastSessionId(), rack);
}

// Creates the rack if the session has none, even with requireCreateRack set, and clears its bypass
// flags.
void TestWorkerHost::setRack(const std::string& sessionId, const qo::RackState& rack)
{
    std::lock_guard lock(impl->mutex);
    impl->racks[sessionId] = {rack, {}};
}

// Built anew on each call and free of shared state, so it is used without the mutex. The first two
// entries must match testRackState.
qo::PluginList TestWorkerHost::defaultPluginList()
{
    qo::PluginList list;
    const struct
    {
        // References to arrays of five keep the length in the type, which fourCc requires; a
        // pointer would lose it.
        const char (&type)[5];
        const char (&subType)[5];
        const char* name;
    } offered[] = {
        {"aufx", "dely", "Test Delay"},
        {"aufx", "rvrb", "Test Reverb"},
        {"aumu", "synt", "Test Synth"},
    };
    for (const auto& entry : offered)
    {
        auto& descriptor = *list.add_pluginlist();
        descriptor.mutable_id()->set_type(fourCc(entry.type));
        descriptor.mutable_id()->set_subtype(fourCc(entry.subType));
        descriptor.mutable_id()->set_manufacturer(fourCc("Test"));
        descriptor.set_name(entry.name);
        descriptor.set_manufacturername("Test Maker");
    }
    return list;
}

// A plain TCP connection to the host, or -1 on failure. The caller owns the descriptor and must
// close it or hand it on.
int TestWorkerHost::connectSocket() const
{
    // Close-on-exec keeps the connection from staying open in a program started by the test.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    address.sin_port = htons(std::uint16_t(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        return -1;
    }
    // Without the delay algorithm small writes leave at once instead of waiting to be joined with
    // later ones.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::shared_ptr<grpc::Channel> TestWorkerHost::connectChannel() const
{
    const int fd = connectSocket();
    if (fd < 0)
        return nullptr;
    // gRPC owns the descriptor from here on.
    return grpc::CreateInsecureChannelFromFd("", fd);
}

// Plays the client's side of the handshake: Hello, the id from the answer's metadata, then
// HelloAck with that id. Any failure, a refusal included, gives an empty string.
std::string TestWorkerHost::openSession(const std::shared_ptr<grpc::Channel>& channel,
                                        std::chrono::milliseconds timeout)
{
    if (!channel)
        return {};
    auto stub = tamo::Tamo::NewStub(channel);
    grpc::ClientContext helloContext;
    // Each of the two calls gets the full timeout, so the whole can take up to twice as long.
    helloContext.set_deadline(std::chrono::system_clock::now() + timeout);
    tamo::HelloRequest hello;
    tamo::HelloResponse answer;
    if (!stub->Hello(&helloContext, hello, &answer).ok() || !answer.accepted())
        return {};
    // Readable now because the Hello call has finished.
    const auto& metadata = helloContext.GetServerInitialMetadata();
    auto it = metadata.find(kSessionKey);
    if (it == metadata.end())
        return {};
    std::string sessionId(it->second.data(), it->second.size());

    // A client context serves one call only, so the acknowledgement needs its own.
    grpc::ClientContext ackContext;
    ackContext.set_deadline(std::chrono::system_clock::now() + timeout);
    // HelloAck is checked against the open sessions, so it must already carry the new id.
    ackContext.AddMetadata(kSessionKey, sessionId);
    tamo::HelloAckRequest ack;
    ack.set_accepted(true);
    tamo::HelloAckResponse ackAnswer;
    if (!stub->HelloAck(&ackContext, ack, &ackAnswer).ok())
        return {};
    return sessionId;
}

} // namespace kelvora::test
