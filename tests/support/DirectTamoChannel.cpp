/*
 * Opens and drops gRPC sessions over a loopback socket on the calling thread, so that a test
 * decides when each transition happens. openSession does the handshake and publishes the result
 * under mutex with state 0; disconnect sets state 1, and fail and endSession set state 2. Listener
 * callbacks run under listenerMutex with mutex already released, because listeners call the
 * getters. A callback must not call back into a method that takes listenerMutex, such as
 * setListener or disconnect, since that lock is not recursive.
 */
#include "tests/support/DirectTamoChannel.h"

#include "proto/tamo.grpc.pb.h"

#include <arpa/inet.h>
#include <chrono>
#include <grpcpp/create_channel_posix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kelvora::test
{

namespace
{

// Returns a connected descriptor that the caller must close or hand on, or -1. A failed connect
// closes the socket first, so nothing leaks.
int openLoopbackSocket(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

} // namespace

// The connect has finished before gRPC sees the socket, so a port nobody listens on gives null
// here and not a channel that fails on its first call.
std::shared_ptr<grpc::Channel> createLoopbackChannel(int port)
{
    const int fd = openLoopbackSocket(port);
    if (fd < 0)
        return nullptr;
    // gRPC owns the descriptor from here on and closes it.
    return grpc::CreateInsecureChannelFromFd("", fd);
}

DirectTamoChannel::DirectTamoChannel(int portToUse, std::string clientIdToSend)
    : port(portToUse), clientId(std::move(clientIdToSend))
{
}

bool DirectTamoChannel::connect(const std::function<void()>& beforeTelling)
{
    if (!openSession())
        return false;
    // Runs with neither mutex held, so the callback may use the getters, replace the listener or
    // even disconnect.
    if (beforeTelling)
        beforeTelling();
    std::lock_guard lock(listenerMutex);
    if (listener != nullptr)
        listener->onConnected();
    return true;
}

bool DirectTamoChannel::connectBeforeListener()
{
    if (!openSession())
        return false;
    std::lock_guard lock(listenerMutex);
    connectedPending = true;
    return true;
}

// Stores nothing until both calls have succeeded, so a failed attempt leaves the earlier session
// as it was. The calls run without mutex, or the getters could wait for up to two deadlines of 5
// seconds.
bool DirectTamoChannel::openSession()
{
    auto newChannel = createLoopbackChannel(port);
    if (!newChannel)
        return false;
    auto stub = kelvora::tamo::Tamo::NewStub(newChannel);

    grpc::ClientContext hello;
    hello.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    kelvora::tamo::HelloRequest request;
    request.set_client_id("direct");
    request.set_client_product_id("test");
    request.set_client_product_version(1);
    kelvora::tamo::HelloResponse response;
    if (!stub->Hello(&hello, request, &response).ok() || !response.accepted())
        return false;
    const auto& initial = hello.GetServerInitialMetadata();
    const auto found = initial.find("session_id");
    // Copies by pointer and length because gRPC's string_ref need not end in a null. A missing
    // entry gives an empty id and the handshake goes on.
    const std::string handedOut =
        found == initial.end() ? std::string() : std::string(found->second.data(), found->second.size());

    // A ClientContext serves one call only, so the acknowledgement needs its own, with the id
    // added before the call starts.
    grpc::ClientContext ack;
    ack.AddMetadata("session_id", handedOut);
    ack.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    kelvora::tamo::HelloAckRequest ackRequest;
    ackRequest.set_accepted(true);
    kelvora::tamo::HelloAckResponse ackResponse;
    if (!stub->HelloAck(&ack, ackRequest, &ackResponse).ok())
        return false;

    {
        std::lock_guard lock(mutex);
        sessionId = handedOut;
        session = newSessionNumber();
        serverId = response.server_id();
        serverName = response.server_name();
        connectedOnce = true;
        channel = std::move(newChannel);
        state = 0;
    }
    return true;
}

void DirectTamoChannel::disconnect()
{
    {
        std::lock_guard lock(mutex);
        // Drops only this object's reference: a call that holds its own keeps the channel alive
        // until it is done. The session number and id stay readable.
        channel.reset();
        state = 1;
    }
    std::lock_guard lock(listenerMutex);
    if (listener != nullptr)
        listener->onDisconnected();
}

void DirectTamoChannel::fail()
{
    {
        std::lock_guard lock(mutex);
        channel.reset();
        state = 2;
    }
    std::lock_guard lock(listenerMutex);
    if (listener != nullptr)
        listener->onError();
}

void DirectTamoChannel::reportConnectedWithoutChannel()
{
    std::lock_guard lock(listenerMutex);
    if (listener != nullptr)
        listener->onConnected();
}

int DirectTamoChannel::getState()
{
    std::lock_guard lock(mutex);
    return state;
}

std::string DirectTamoChannel::getSessionId()
{
    std::lock_guard lock(mutex);
    return sessionId;
}

SessionNumber DirectTamoChannel::getSession()
{
    std::lock_guard lock(mutex);
    return session;
}

bool DirectTamoChannel::isSessionOpen(SessionNumber number)
{
    std::lock_guard lock(mutex);
    // The number alone is not enough, since it survives disconnect, fail and endSession.
    return state == 0 && session == number;
}

bool DirectTamoChannel::checkSession(SessionNumber number)
{
    std::shared_ptr<grpc::Channel> open;
    std::string id;
    {
        std::lock_guard lock(mutex);
        if (state != 0 || session != number)
            return false;
        // Copies the channel and id so that the check runs without mutex and outlives a disconnect
        // from another thread. A stale number has already returned false with no call made and no
        // session dropped.
        open = channel;
        id = sessionId;
    }
    grpc::ClientContext check;
    check.AddMetadata("session_id", id);
    check.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(1));
    kelvora::tamo::HealthCheckRequest request;
    kelvora::tamo::HealthCheckResponse response;
    if (kelvora::tamo::Tamo::NewStub(open)->HealthCheck(&check, request, &response).ok())
        return true;
    disconnect();
    return false;
}

std::string DirectTamoChannel::getServerId()
{
    std::lock_guard lock(mutex);
    return serverId;
}

std::string DirectTamoChannel::getServerName()
{
    std::lock_guard lock(mutex);
    return serverName;
}

std::string DirectTamoChannel::getClientId()
{
    std::lock_guard lock(mutex);
    return clientId;
}

bool DirectTamoChannel::isConnectedOnce()
{
    std::lock_guard lock(mutex);
    return connectedOnce;
}

std::weak_ptr<grpc::Channel> DirectTamoChannel::getChannelObject()
{
    std::lock_guard lock(mutex);
    return channel;
}

std::optional<DirectTamoChannel::Admission> DirectTamoChannel::beginCall(grpc::ClientContext&)
{
    std::lock_guard lock(mutex);
    if (state != 0)
        return std::nullopt;
    // Number and id are read under one lock, so they belong to the same session even if a
    // reconnect is under way.
    return Admission{session, sessionId};
}

void DirectTamoChannel::endCall(grpc::ClientContext&) {}

void DirectTamoChannel::endSession()
{
    std::lock_guard lock(mutex);
    // Leaves the channel in place and tells no listener, unlike fail, which sets the same state.
    state = 2;
}

void DirectTamoChannel::setListener(Listener* newListener)
{
    std::lock_guard lock(listenerMutex);
    listener = newListener;
    // The null test comes first so that clearing the listener keeps a pending report for the next
    // one. The exchange then clears the flag, so one connectBeforeListener call leads to one
    // report.
    if (listener != nullptr && std::exchange(connectedPending, false))
        listener->onConnected();
}

} // namespace kelvora::test
