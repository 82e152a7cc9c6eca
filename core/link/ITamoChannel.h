#pragma once

#include "core/link/SessionNumber.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <memory>
#include <optional>
#include <string>

namespace kelvora
{

// The client end of one session with one worker host. Instantiated only for grpc::Channel.
template <typename ChannelType> class ITamoChannel
{
public:
    // Connection events. Called on the channel's own threads (its connection-result queue and its
    // health-check thread); a listener may call the channel's getters from inside a callback.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onConnected() = 0;
        virtual void onDisconnected() = 0;
        virtual void onError() = 0;
    };

    // A call admitted for the current session: its number, and the worker host's session id that the
    // call must carry.
    struct Admission
    {
        SessionNumber session = noSession;
        std::string sessionId;
    };

    virtual ~ITamoChannel() = default;

    // 0 Connected, 1 Connecting, 2 Error (the numbers of IWorkerHost::ConnectionState).
    virtual int getState() = 0;
    // The worker host's id of the current session (or of the last one), which the calls carry.
    virtual std::string getSessionId() = 0;
    // The number of the current session, or of the last one once it has ended; noSession before the
    // first. Set before the connection is told and kept until the next one begins, so a listener can
    // tell which session a change concerns.
    virtual SessionNumber getSession() = 0;
    // True while `session` is the one calls are admitted for; false as soon as its teardown begins.
    virtual bool isSessionOpen(SessionNumber session) = 0;
    // A health check of `session`, now, on the calling thread: true when the worker host answers it. A
    // failed check ends the session as the channel's own would, and the listener is told. False as well
    // for a session that is not open. A channel without a check of its own answers from what it knows.
    virtual bool checkSession(SessionNumber session) { return isSessionOpen(session); }
    virtual std::string getServerId() = 0;
    virtual std::string getServerName() = 0;
    virtual std::string getClientId() = 0;
    virtual bool isConnectedOnce() = 0;
    // The channel of the current session; empty unless Connected.
    virtual std::weak_ptr<ChannelType> getChannelObject() = 0;
    // One call of the current session. beginCall admits it and gives the session it was admitted for,
    // or nothing when no session is open, and the call must then not be made; endCall ends it once the
    // call has returned (the context stays alive until then). A session says Bye only after every call
    // it admitted has ended, so that no call of a session goes out after its Bye; its teardown may
    // cancel a call that is still running. Neither waits for more than a brief lock.
    virtual std::optional<Admission> beginCall(grpc::ClientContext& call) = 0;
    virtual void endCall(grpc::ClientContext& call) = 0;
    // Ends the session for good, at once: the calls in flight are cancelled, a connected session says
    // Bye once they have ended, and nothing more is admitted or connected. No listener is told. For the
    // close of the plug-in, which must not wait for a call's deadline.
    virtual void endSession() = 0;
    // Sets, replaces or (with nullptr) clears the one listener; not owned. Once it returns, the
    // replaced listener is no longer being called, so its owner may destroy it. The last event that
    // found no listener is told to the next listener set, from inside this call.
    virtual void setListener(Listener* listener) = 0;
};

} // namespace kelvora
