#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace kelvora::ui
{

// The error of a failed interop call, as the core's bridge reports it: for a core failure code -1 and the text
// of the core's exception, which the window shows to the user as it is.
struct RpcBridgeError
{
    std::string domain;
    int code = -1;
    std::string description; // UTF-8

    bool operator==(const RpcBridgeError&) const = default;
};

// A value, or the error that took its place.
template <class T> class RpcBridgeResult
{
public:
    RpcBridgeResult(T value) : content(std::move(value)) {}
    RpcBridgeResult(RpcBridgeError error) : content(std::move(error)) {}

    bool ok() const { return content.index() == 0; }
    T& value() { return std::get<0>(content); }
    const T& value() const { return std::get<0>(content); }
    const RpcBridgeError& error() const { return std::get<1>(content); }

private:
    std::variant<T, RpcBridgeError> content;
};

// A running change stream. The first cancel, or freeing the token, stops it; later cancels do nothing. Once a
// cancel has returned the stream's callback is not called again, except by a delivery that is itself making
// that call. Callable on any thread.
class ObjCRpcBridgeCancellable
{
public:
    virtual ~ObjCRpcBridgeCancellable() = default;
    virtual void cancel() = 0;
};

// The window's only way into the core: interop method names with serialised interop messages.
class ObjCRpcBridge
{
public:
    // Gets every serialised stream message, on the thread on which the core signals the change.
    using Callback = std::function<void(std::string)>;

    virtual ~ObjCRpcBridge() = default;

    // One unary call, run on the caller's thread: the serialised response, or the error of the call.
    virtual RpcBridgeResult<std::string> call(const std::string& methodName, const std::string& message) = 0;

    // Starts a change stream: its token, or the error when no stream was started.
    virtual RpcBridgeResult<std::unique_ptr<ObjCRpcBridgeCancellable>>
    call(const std::string& methodName, const std::string& message, Callback callback) = 0;
};

} // namespace kelvora::ui
