#include "core/link/TamoChannelGrpcUsb.h"

#include "core/link/LogText.h"
#include "core/storage/Logger.h"
#include "proto/tamo.grpc.pb.h"
#include "proto/tamo.pb.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel_posix.h>
#include <juce_cryptography/juce_cryptography.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kelvora
{

namespace
{
constexpr int kindConnected = 0;
constexpr int kindConnecting = 1;
constexpr int kindError = 2;

// Attempts after a lost session before the channel gives up.
constexpr int maxRetries = 11;

constexpr const char* sessionIdKey = "session_id";

// The session id is the bearer credential of every later call: the log gets a fingerprint only.
std::string fingerprint(const std::string& sessionId)
{
    return "sha256:" + juce::SHA256(sessionId.data(), sessionId.size()).toHexString().substring(0, 12).toStdString();
}
} // namespace

// The context lock. A pending connection result holds it only weakly; `closed`, set when the
// context is destroyed, tells a result that got the lock after destruction began to do nothing.
struct ContextLock
{
    std::mutex mutex;
    bool closed = false;
};

class TamoChannelGrpcUsb::IState
{
public:
    IState(int stateKind, Context* owner) : kind(stateKind), context(owner) {}
    virtual ~IState() = default;

    virtual void connect() = 0;
    virtual void healthCheckLoop() = 0;
    virtual std::weak_ptr<grpc::Channel> getChannelObject() = 0;

    const int kind;
    Context* const context;
};

struct TamoChannelGrpcUsb::Context
{
    Context(int device, UsbMuxHelper& helper, Timing periods)
        : deviceId(device), usb(helper), timing(periods), logger(Logger::get_or_create("TamoChannelGrpcUsb"))
    {
    }

    ~Context();

    // Ends the session under the context lock: no connection result acts after it. Idempotent.
    void close();

    // Replaces the current state; the caller holds lock->mutex. The previous state is destroyed
    // before the listener hears of the change.
    void setState(std::unique_ptr<IState> next);
    void notifyListener(void (Listener::*event)());
    void deliver(Listener& target, void (Listener::*event)());

    std::string currentSessionId()
    {
        std::lock_guard fields(fieldsMutex);
        return sessionId;
    }

    // Held by whatever may replace the state: the constructor's first attempt, each turn of the
    // health-check thread, each connection result, and destruction.
    std::shared_ptr<ContextLock> lock = std::make_shared<ContextLock>();
    const int deviceId;
    UsbMuxHelper& usb;
    const Timing timing;
    int retryCount = -1;           // guarded by lock
    std::uint64_t lastAttempt = 0; // guarded by lock; tells a connection result which attempt it answers

    // Ends the calls admitted for the session that is being torn down, before its Bye: waits for
    // them, for a call's deadline at most (not at all once the channel is ending), then cancels those
    // still running and waits for their end. The caller holds lock->mutex but not fieldsMutex.
    void endAdmittedCalls();

    // The channel is ending for good: nothing more is admitted, and every call in flight, the
    // channel's own handshake and health check included, is cancelled now, without the context lock
    // that a turn in progress holds.
    void beginEnding();

    // The channel's own calls (handshake, health check) register here so that beginEnding can cancel
    // them; false once the channel is ending, and the call must then not be made.
    bool beginOwnCall(grpc::ClientContext& call);
    void endOwnCall(grpc::ClientContext& call);
    bool isEnding()
    {
        std::lock_guard fields(fieldsMutex);
        return ending;
    }

    // Wakes the health-check thread for a turn now: a socket has arrived for the handshake.
    std::function<void()> wakeHealthCheck;

    // Guards the session fields, the state pointer and the admitted calls. Taken only briefly and
    // never around a remote or listener call, so a listener may call the getters from a callback and
    // an audio call is never held up by it.
    std::mutex fieldsMutex;
    // Calls admitted while the current Connected state was installed, until each has ended. No call
    // is admitted once that state has been replaced, so only the calls listed here can still go out
    // on its session.
    std::vector<grpc::ClientContext*> admittedCalls;
    std::vector<grpc::ClientContext*> ownCalls; // the handshake or health check in flight
    bool ending = false;
    std::condition_variable callEnded; // with fieldsMutex: an admitted call has ended
    std::string sessionId = "not yet set";
    SessionNumber session = noSession; // of the current or last connection
    std::string serverId = "unknown";
    std::string serverName = "unknown";
    std::string clientId;
    bool isConnectedOnce = false;
    std::unique_ptr<IState> state; // written under lock and fieldsMutex; never null once built

    // Guards listener and unreported, and is held through every listener call: calls never overlap,
    // and setListener returns only after a call to the replaced listener has ended. Recursive so that
    // a listener may set the listener from inside a callback.
    std::recursive_mutex deliveryMutex;
    Listener* listener = nullptr;
    // The last event that found no listener; told to the next one set, so that a first connection
    // that completes just before the owner registers is not lost.
    void (Listener::*unreported)() = nullptr;

    std::shared_ptr<spdlog::logger> logger;
};

// One handshake or health-check call, cancellable by beginEnding while it runs.
class TamoChannelGrpcUsb::OwnCall
{
public:
    OwnCall(TamoChannelGrpcUsb::Context& owner, std::chrono::milliseconds deadline);
    ~OwnCall();
    OwnCall(const OwnCall&) = delete;
    OwnCall& operator=(const OwnCall&) = delete;

    // False when the channel is ending: the call must not be made.
    bool admitted() const { return isAdmitted; }

    grpc::ClientContext call;

private:
    TamoChannelGrpcUsb::Context& context;
    bool isAdmitted = false;
};

class TamoChannelGrpcUsb::Error : public IState
{
public:
    explicit Error(Context* owner) : IState(kindError, owner) {}
    void connect() override {}
    void healthCheckLoop() override {}
    std::weak_ptr<grpc::Channel> getChannelObject() override { return {}; }
};

class TamoChannelGrpcUsb::Connected : public IState
{
public:
    Connected(Context* owner, int socket, std::shared_ptr<grpc::Channel> grpcChannel,
              std::unique_ptr<tamo::Tamo::Stub> tamoStub)
        : IState(kindConnected, owner), fd(socket), channel(std::move(grpcChannel)), stub(std::move(tamoStub))
    {
    }

    ~Connected() override
    {
        // No call of this session may follow its Bye.
        context->endAdmittedCalls();
        grpc::ClientContext call;
        call.AddMetadata(sessionIdKey, context->currentSessionId());
        call.set_deadline(std::chrono::system_clock::now() + context->timing.callDeadline);
        tamo::ByeRequest request;
        tamo::ByeResponse response;
        if (!stub->Bye(&call, request, &response).ok())
            context->logger->warn("Unexpected disconnections occurred.");
        // Shutdown only: gRPC owns the descriptor and closes it with the channel.
        context->usb.close(fd);
        context->logger->info("Connection closed.");
        stub.reset();
        channel.reset();
    }

    void connect() override {}

    void healthCheckLoop() override;

    std::weak_ptr<grpc::Channel> getChannelObject() override { return channel; }

private:
    const int fd;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<tamo::Tamo::Stub> stub;
};

class TamoChannelGrpcUsb::Connecting : public IState
{
public:
    explicit Connecting(Context* owner) : IState(kindConnecting, owner) {}

    ~Connecting() override
    {
        // A socket that arrived but was never greeted is still ours.
        if (pendingFd >= 0)
            releaseUnusedSocket(context->usb, pendingFd);
    }

    void connect() override
    {
        context->logger->info("Connecting...");
        if (context->retryCount >= maxRetries)
        {
            context->logger->error("Connection failed. The maximum number of retries has been exceeded.");
            auto* owner = context;
            owner->setState(std::make_unique<Error>(owner));
            return;
        }
        if (context->retryCount >= 0)
            ++context->retryCount;
        connectInFlight = true;
        attempt = ++context->lastAttempt;
        attemptedAt = std::chrono::steady_clock::now();

        auto& usb = context->usb;
        usb.connect(context->deviceId, [weakLock = std::weak_ptr<ContextLock>(context->lock), owner = context,
                                        attempt = attempt, &usb](int fd, UsbMuxHelper::ErrorStatus status)
                    { onConnectionResult(weakLock, owner, attempt, usb, fd, status); });
    }

    void healthCheckLoop() override
    {
        if (pendingFd >= 0)
            handshake(std::exchange(pendingFd, -1));
        else if (!connectInFlight &&
                 (!attemptedAt || std::chrono::steady_clock::now() - *attemptedAt >= context->timing.healthCheckPeriod))
            connect();
        // Otherwise the last attempt was refused within this period: its refusal came back before this
        // turn (a first attempt made while the thread was starting, or a turn woken early), and the next
        // attempt waits for the next turn, so that a worker host that is not running is asked once a
        // period.
    }

    std::weak_ptr<grpc::Channel> getChannelObject() override { return {}; }

private:
    static void onConnectionResult(const std::weak_ptr<ContextLock>& weakLock, Context* owner, std::uint64_t attempt,
                                   UsbMuxHelper& usb, int fd, UsbMuxHelper::ErrorStatus status)
    {
        const auto lock = weakLock.lock();
        if (lock == nullptr)
            return releaseUnusedSocket(usb, fd);
        std::lock_guard guard(lock->mutex);
        if (lock->closed)
            return releaseUnusedSocket(usb, fd);

        // The context is alive while the lock is held and not closed. Only the attempt in flight
        // may move the state on.
        auto* current = owner->state.get();
        if (current->kind != kindConnecting)
            return releaseUnusedSocket(usb, fd);
        auto* connecting = static_cast<Connecting*>(current);
        if (!connecting->connectInFlight || connecting->attempt != attempt || connecting->pendingFd >= 0 ||
            owner->isEnding())
            return releaseUnusedSocket(usb, fd);
        connecting->handleResult(fd, status);
    }

    // A socket that reached no gRPC channel is still ours to close.
    static void releaseUnusedSocket(UsbMuxHelper& usb, int fd)
    {
        if (fd < 0)
            return;
        usb.close(fd);
        ::close(fd);
    }

    void handleResult(int fd, UsbMuxHelper::ErrorStatus status)
    {
        auto* owner = context; // this state is gone once replaced
        auto& logger = *owner->logger;
        if (fd == -1)
        {
            if (status == UsbMuxHelper::ErrorStatus::ConnectionRefused)
            {
                connectInFlight = false;
                logger.info("Connection failed. TamoApp may not be running. Retrying...");
                return;
            }
            logger.warn("Unknown error occured.");
            owner->setState(std::make_unique<Error>(owner));
            return;
        }

        // The handshake is left to the health-check thread: this is the USB queue, which every
        // instance's connections go through, and a slow worker host must hold up none but its own.
        pendingFd = fd;
        if (owner->wakeHealthCheck)
            owner->wakeHealthCheck();
    }

    // On the health-check thread, with the context lock held.
    void handshake(int fd)
    {
        auto* owner = context; // this state is gone once replaced
        auto& logger = *owner->logger;
        if (owner->isEnding())
            return releaseUnusedSocket(owner->usb, fd);
        logger.debug("Handshake phase starts");
        // Every audio block is one small request waiting for its answer: on a TCP socket (a daemon
        // reached by host:port) Nagle's algorithm would hold it back for a delayed acknowledgement,
        // tens of milliseconds. A UNIX socket refuses the option, which is harmless.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // From here gRPC owns the descriptor.
        auto channel = grpc::CreateInsecureChannelFromFd("", fd);
        auto stub = tamo::Tamo::NewStub(channel);
        // A failed handshake ends the socket for both ends before the channel goes.
        auto fail = [&]
        {
            owner->usb.close(fd);
            stub.reset();
            channel.reset();
            // A handshake cut short by the channel's end: the end follows at once and tells no one.
            if (!owner->isEnding())
                owner->setState(std::make_unique<Error>(owner));
        };

        OwnCall helloCall(*owner, owner->timing.callDeadline);
        if (!helloCall.admitted())
            return fail();
        tamo::HelloRequest hello;
        hello.set_client_id("hoge");
        hello.set_client_product_id("fuga");
        hello.set_client_product_version(1);
        tamo::HelloResponse welcome;
        const auto helloStatus = stub->Hello(&helloCall.call, hello, &welcome);
        if (!welcome.accepted())
            logger.error("Server refused connection. msg: {}", escapeForLog(welcome.reason()));
        if (!helloStatus.ok())
            logger.error("gRPC call failed. code: {} msg: {}", static_cast<int>(helloStatus.error_code()),
                         escapeForLog(helloStatus.error_message()));
        if (!welcome.accepted() || !helloStatus.ok())
            return fail();

        const auto& initial = helloCall.call.GetServerInitialMetadata();
        const auto entry = initial.find(sessionIdKey);
        if (entry == initial.end())
        {
            // Without it no later call would be accepted.
            logger.error("Handshake failed. No session id in the Hello reply.");
            return fail();
        }
        const std::string sessionId(entry->second.data(), entry->second.size());
        logger.debug("Session craeted. {}", fingerprint(sessionId));

        OwnCall ackCall(*owner, owner->timing.callDeadline);
        if (!ackCall.admitted())
            return fail();
        ackCall.call.AddMetadata(sessionIdKey, sessionId);
        tamo::HelloAckRequest ack;
        ack.set_accepted(true);
        tamo::HelloAckResponse ackResponse;
        if (!stub->HelloAck(&ackCall.call, ack, &ackResponse).ok())
            return fail();

        auto connected = std::make_unique<Connected>(owner, fd, std::move(channel), std::move(stub));
        {
            std::lock_guard fields(owner->fieldsMutex);
            owner->sessionId = sessionId;
            owner->session = newSessionNumber();
            owner->serverId = welcome.server_id();
            owner->serverName = welcome.server_name();
            owner->isConnectedOnce = true;
        }
        logger.info("Connected.");
        owner->setState(std::move(connected));
    }

    bool connectInFlight = false;
    std::uint64_t attempt = 0;
    std::optional<std::chrono::steady_clock::time_point> attemptedAt; // of the last attempt in this state
    int pendingFd = -1; // a socket waiting for its handshake on the health-check thread
};

void TamoChannelGrpcUsb::Connected::healthCheckLoop()
{
    OwnCall check(*context, context->timing.callDeadline);
    if (!check.admitted())
        return;
    check.call.AddMetadata(sessionIdKey, context->currentSessionId());
    tamo::HealthCheckRequest request;
    tamo::HealthCheckResponse response;
    const auto status = stub->HealthCheck(&check.call, request, &response);
    if (status.ok())
    {
        context->retryCount = 0;
        return;
    }
    if (context->isEnding())
        return; // cancelled by the channel's end, which says Bye itself
    context->logger->warn("Healthcheck failed. code: {} msg: {}", static_cast<int>(status.error_code()),
                          escapeForLog(status.error_message()));
    auto* owner = context; // this state is gone once replaced
    owner->setState(std::make_unique<Connecting>(owner));
}

TamoChannelGrpcUsb::Context::~Context()
{
    close();
}

void TamoChannelGrpcUsb::Context::close()
{
    std::lock_guard guard(lock->mutex);
    if (lock->closed)
        return;
    lock->closed = true;
    std::unique_ptr<IState> last;
    {
        std::lock_guard fields(fieldsMutex);
        last = std::move(state);
    }
    last.reset(); // a Connected state says Bye here
}

void TamoChannelGrpcUsb::Context::endAdmittedCalls()
{
    std::unique_lock fields(fieldsMutex);
    // An answer on its way is let in; a call that hangs would keep the session's end, and with it
    // the reconnection, waiting for its whole deadline (up to 15 seconds for a rack). A channel that is
    // ending has cancelled its calls already.
    if (!ending && callEnded.wait_for(fields, timing.callDeadline, [&] { return admittedCalls.empty(); }))
        return;
    for (auto* call : admittedCalls)
        call->TryCancel(); // a call not started yet is cancelled as it starts
    callEnded.wait(fields, [&] { return admittedCalls.empty(); });
}

void TamoChannelGrpcUsb::Context::beginEnding()
{
    std::lock_guard fields(fieldsMutex);
    ending = true;
    // A call not started yet is cancelled as it starts.
    for (auto* call : admittedCalls)
        call->TryCancel();
    for (auto* call : ownCalls)
        call->TryCancel();
}

bool TamoChannelGrpcUsb::Context::beginOwnCall(grpc::ClientContext& call)
{
    std::lock_guard fields(fieldsMutex);
    if (ending)
        return false;
    ownCalls.push_back(&call);
    return true;
}

void TamoChannelGrpcUsb::Context::endOwnCall(grpc::ClientContext& call)
{
    std::lock_guard fields(fieldsMutex);
    ownCalls.erase(std::remove(ownCalls.begin(), ownCalls.end(), &call), ownCalls.end());
}

TamoChannelGrpcUsb::OwnCall::OwnCall(TamoChannelGrpcUsb::Context& owner, std::chrono::milliseconds deadline)
    : context(owner)
{
    call.set_deadline(std::chrono::system_clock::now() + deadline);
    isAdmitted = context.beginOwnCall(call);
}

TamoChannelGrpcUsb::OwnCall::~OwnCall()
{
    if (isAdmitted)
        context.endOwnCall(call);
}

void TamoChannelGrpcUsb::Context::setState(std::unique_ptr<IState> next)
{
    const int newKind = next->kind;
    int previousKind = kindError;
    {
        std::lock_guard fields(fieldsMutex);
        if (state != nullptr)
            previousKind = state->kind;
        std::swap(state, next);
    }
    next.reset(); // the previous state; a Connected one says Bye
    logger->debug("state changed to {}", newKind);

    if (previousKind == kindConnected && newKind == kindConnecting)
        notifyListener(&Listener::onDisconnected);
    else if (previousKind == kindConnecting && newKind == kindConnected)
        notifyListener(&Listener::onConnected);
    else if (newKind == kindError)
        notifyListener(&Listener::onError);
}

void TamoChannelGrpcUsb::Context::notifyListener(void (Listener::*event)())
{
    std::lock_guard delivery(deliveryMutex);
    if (listener == nullptr)
    {
        unreported = event;
        return;
    }
    unreported = nullptr;
    deliver(*listener, event);
}

void TamoChannelGrpcUsb::Context::deliver(Listener& target, void (Listener::*event)())
{
    // An exception escaping to the USB queue or the health-check thread would end the host process.
    try
    {
        (target.*event)();
    }
    catch (const std::exception& e)
    {
        logger->error("Connection listener failed: {}", escapeForLog(e.what()));
    }
    catch (...)
    {
        logger->error("Connection listener failed: unknown exception");
    }
}

TamoChannelGrpcUsb::TamoChannelGrpcUsb(int deviceId) : TamoChannelGrpcUsb(deviceId, UsbMuxHelper::get_instance()) {}

TamoChannelGrpcUsb::TamoChannelGrpcUsb(int deviceId, UsbMuxHelper& usb, Timing timing)
    : context(std::make_unique<Context>(deviceId, usb, timing)), healthCheckThread("healthCheckThread")
{
    // Set before the first attempt, whose result may come at once; a wake-up before the thread starts
    // is kept for its first wait.
    context->wakeHealthCheck = [this] { healthCheckThread.notify(); };
    {
        std::lock_guard guard(context->lock->mutex);
        context->setState(std::make_unique<Connecting>(context.get()));
        context->state->connect();
    }
    healthCheckThread.runFunction = [this](juce::Thread& thread)
    {
        while (!thread.threadShouldExit())
        {
            const bool wasConnected = getState() == kindConnected;
            healthCheckTurn();
            // A socket that arrived before this turn began woke the thread for the handshake just made:
            // that wake-up is spent, and would otherwise cut the next wait short for a health check at
            // once. The stop's wake-up may be taken with it; its flag, set before it, is read here.
            if (!wasConnected && getState() == kindConnected && thread.wait(0) && thread.threadShouldExit())
                break;
            // Woken early by the stop request, so destruction need not wait out the period, and by a
            // socket that arrived for its handshake.
            thread.wait(static_cast<int>(context->timing.healthCheckPeriod.count()));
        }
    };
    healthCheckThread.startThread();
}

TamoChannelGrpcUsb::~TamoChannelGrpcUsb()
{
    // Cancelled first, so that neither a turn in progress nor a call admitted for the session keeps the
    // destruction waiting for its deadline.
    context->beginEnding();
    healthCheckThread.stopAndJoin();
    // Closed while the context is still reachable: a connection result in progress may call the
    // listener, which may call the getters.
    context->close();
    context.reset();
}

void TamoChannelGrpcUsb::healthCheckTurn()
{
    std::lock_guard guard(context->lock->mutex);
    if (context->lock->closed)
        return; // the session was ended for good
    context->state->healthCheckLoop();
}

int TamoChannelGrpcUsb::getState()
{
    std::lock_guard fields(context->fieldsMutex);
    return context->state != nullptr ? context->state->kind : kindError;
}

std::string TamoChannelGrpcUsb::getSessionId()
{
    return context->currentSessionId();
}

SessionNumber TamoChannelGrpcUsb::getSession()
{
    std::lock_guard fields(context->fieldsMutex);
    return context->session;
}

bool TamoChannelGrpcUsb::isSessionOpen(SessionNumber session)
{
    // Under the lock that admits calls and replaces the state: true exactly while beginCall would admit
    // a call for this session.
    std::lock_guard fields(context->fieldsMutex);
    return !context->ending && context->state != nullptr && context->state->kind == kindConnected &&
           context->session == session;
}

bool TamoChannelGrpcUsb::checkSession(SessionNumber session)
{
    // A turn of the health-check thread's own, taken now: under the same lock, so it never overlaps one,
    // and a failure moves the state on and tells the listener as one would.
    std::lock_guard guard(context->lock->mutex);
    if (context->lock->closed || !isSessionOpen(session))
        return false;
    context->state->healthCheckLoop();
    return isSessionOpen(session);
}

std::string TamoChannelGrpcUsb::getServerId()
{
    std::lock_guard fields(context->fieldsMutex);
    return context->serverId;
}

std::string TamoChannelGrpcUsb::getServerName()
{
    std::lock_guard fields(context->fieldsMutex);
    return context->serverName;
}

std::string TamoChannelGrpcUsb::getClientId()
{
    std::lock_guard fields(context->fieldsMutex);
    return context->clientId;
}

bool TamoChannelGrpcUsb::isConnectedOnce()
{
    std::lock_guard fields(context->fieldsMutex);
    return context->isConnectedOnce;
}

std::weak_ptr<grpc::Channel> TamoChannelGrpcUsb::getChannelObject()
{
    std::lock_guard fields(context->fieldsMutex);
    if (context->state == nullptr) // closed
        return {};
    return context->state->getChannelObject();
}

std::optional<TamoChannelGrpcUsb::Admission> TamoChannelGrpcUsb::beginCall(grpc::ClientContext& call)
{
    // The same lock under which a teardown replaces the Connected state: a call admitted here is one
    // that teardown waits for, and one refused here never reaches the old session.
    std::lock_guard fields(context->fieldsMutex);
    if (context->ending || context->state == nullptr || context->state->kind != kindConnected)
        return std::nullopt;
    // Copied before the call is listed: a call that is admitted must be told so.
    std::optional<Admission> admission = Admission{context->session, context->sessionId};
    context->admittedCalls.push_back(&call);
    return admission;
}

void TamoChannelGrpcUsb::endSession()
{
    context->beginEnding();
    // Waits for a turn in progress, which the cancellation has cut short; a connected session says Bye.
    context->close();
}

void TamoChannelGrpcUsb::endCall(grpc::ClientContext& call)
{
    // Told under the lock: a teardown that sees the last call end may go on to destroy the context.
    std::lock_guard fields(context->fieldsMutex);
    auto& calls = context->admittedCalls;
    if (const auto it = std::find(calls.begin(), calls.end(), &call); it != calls.end())
    {
        calls.erase(it);
        context->callEnded.notify_all();
    }
}

void TamoChannelGrpcUsb::setListener(Listener* listener)
{
    std::lock_guard delivery(context->deliveryMutex);
    context->listener = listener;
    if (listener != nullptr && context->unreported != nullptr)
    {
        const auto event = std::exchange(context->unreported, nullptr);
        context->deliver(*listener, event);
    }
}

TamoChannelGrpcUsb::Discovery& TamoChannelGrpcUsb::Discovery::get_instance()
{
    static Discovery instance(UsbMuxHelper::get_instance());
    return instance;
}

TamoChannelGrpcUsb::Discovery::Discovery(UsbMuxHelper& helper, TamoChannelGrpcUsb::Timing periods)
    : usb(helper), timing(periods)
{
    usb.addListener(this);
}

TamoChannelGrpcUsb::Discovery::~Discovery()
{
    usb.removeListener(this);
}

std::vector<std::shared_ptr<ITamoServerDiscovery<TamoChannelGrpcUsb>::Result>>
TamoChannelGrpcUsb::Discovery::list() const
{
    std::vector<std::shared_ptr<ITamoServerDiscovery::Result>> results;
    for (const auto deviceId : usb.servers())
        results.push_back(makeResult(deviceId));
    return results;
}

void TamoChannelGrpcUsb::Discovery::oniOSServerAvailable(const int& deviceId)
{
    const auto result = makeResult(deviceId);
    forEachListener([&](Listener& listener) { listener.onServerDiscovered(result); });
}

void TamoChannelGrpcUsb::Discovery::oniOSServerLost(const int& deviceId)
{
    const auto result = makeResult(deviceId);
    forEachListener([&](Listener& listener) { listener.onServerLost(result); });
}

std::shared_ptr<ITamoServerDiscovery<TamoChannelGrpcUsb>::Result>
TamoChannelGrpcUsb::Discovery::makeResult(int deviceId) const
{
    return std::make_shared<Discovery::Result>(std::to_string(deviceId), usb, timing);
}

TamoChannelGrpcUsb::Discovery::Result::Result(std::string deviceId, UsbMuxHelper& helper,
                                              TamoChannelGrpcUsb::Timing periods)
    : ITamoServerDiscovery<TamoChannelGrpcUsb>::Result(std::move(deviceId), "usb"), usb(helper), timing(periods)
{
}

std::unique_ptr<ITamoChannel<grpc::Channel>> TamoChannelGrpcUsb::Discovery::Result::createChannel()
{
    // Ids are made from integers by the discovery itself, so the parse cannot fail.
    return std::make_unique<TamoChannelGrpcUsb>(std::stoi(id), usb, timing);
}

} // namespace kelvora
