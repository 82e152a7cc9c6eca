#pragma once

#include "core/link/ITamoChannel.h"

#include <functional>
#include <grpcpp/grpcpp.h>
#include <memory>
#include <mutex>
#include <string>

namespace kelvora::test
{

// A gRPC channel over an adopted loopback TCP socket (the same kind the USB tunnel gives), or null.
std::shared_ptr<grpc::Channel> createLoopbackChannel(int port);

// A session channel that the test drives by hand: no thread and no timing of its own. connect() opens a
// socket to the worker host, greets it with Hello/HelloAck and reports onConnected on the calling
// thread; disconnect() and fail() report the other two transitions.
class DirectTamoChannel : public ITamoChannel<grpc::Channel>
{
public:
    explicit DirectTamoChannel(int port, std::string clientId = {});
    ~DirectTamoChannel() override = default;

    // True when the handshake succeeded and the listener was told. `beforeTelling`, when given, runs once
    // the session is open (its server id known, its calls admitted) and before the listener hears of it:
    // a test acts in that gap.
    bool connect(const std::function<void()>& beforeTelling = {});
    // Opens the session now and reports onConnected to the next listener set: a first connection result
    // that arrives right as the owner registers.
    bool connectBeforeListener();
    // Drops the session and reports onDisconnected (state 1).
    void disconnect();
    // Drops the session and reports onError (state 2).
    void fail();
    // Reports onConnected while no channel object exists; whatever the listener throws propagates.
    void reportConnectedWithoutChannel();

    int getState() override;
    std::string getSessionId() override;
    SessionNumber getSession() override;
    bool isSessionOpen(SessionNumber session) override;
    // A HealthCheck of the open session; one that fails drops the session as disconnect() does.
    bool checkSession(SessionNumber session) override;
    std::string getServerId() override;
    std::string getServerName() override;
    std::string getClientId() override;
    bool isConnectedOnce() override;
    std::weak_ptr<grpc::Channel> getChannelObject() override;
    // Admits calls while connected; it sends no Bye, so it has nothing to hold back.
    std::optional<Admission> beginCall(grpc::ClientContext& call) override;
    void endCall(grpc::ClientContext& call) override;
    // Admits nothing more; its calls are not tracked, so none is cancelled.
    void endSession() override;
    void setListener(Listener* listener) override;

private:
    bool openSession();

    const int port;

    // Held while a listener runs and while it is replaced, so a replaced listener is never called again.
    // Separate from `mutex` because listeners call the getters from inside their callbacks.
    std::mutex listenerMutex;
    Listener* listener = nullptr;
    bool connectedPending = false;

    mutable std::mutex mutex; // guards the session fields below
    int state = 1;
    std::string sessionId = "not yet set";
    SessionNumber session = noSession;
    std::string serverId = "unknown";
    std::string serverName = "unknown";
    std::string clientId;
    bool connectedOnce = false;
    std::shared_ptr<grpc::Channel> channel;
};

} // namespace kelvora::test
