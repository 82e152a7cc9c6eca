#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace kelvora
{

// The error of a failed interop call: the core's exception text under the bridge's domain.
struct RpcError
{
    std::string domain;
    int code = -1;
    std::string description; // UTF-8, shown to the user as it is

    bool operator==(const RpcError&) const = default;
};

// A value or the error that took its place.
template <class T> class RpcResult
{
public:
    RpcResult(T value) : content(std::move(value)) {}
    RpcResult(RpcError error) : content(std::move(error)) {}

    bool ok() const { return content.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(content); }
    const T& value() const { return std::get<0>(content); }
    const RpcError& error() const { return std::get<1>(content); }

private:
    std::variant<T, RpcError> content;
};

// A running change stream. Cancelling, or releasing the object, stops the stream once; once either has
// returned the stream's callback is not called again. May be cancelled on any thread.
class IRpcBridgeCancellable
{
public:
    virtual ~IRpcBridgeCancellable() = default;
    virtual void cancel() = 0;
};

// How the plug-in window reaches the core: interop method names with serialised messages.
class IRpcBridge
{
public:
    // Gets each serialised stream message, on the thread on which the core signals the change.
    using StreamCallback = std::function<void(std::string)>;

    virtual ~IRpcBridge() = default;

    // One unary call: the serialised response, or an error (also for an unknown method name or a request that
    // does not parse).
    virtual RpcResult<std::string> call(const std::string& methodName, const std::string& message) = 0;

    // Starts a change stream: its token, or an error when no stream was started.
    virtual RpcResult<std::unique_ptr<IRpcBridgeCancellable>>
    call(const std::string& methodName, const std::string& message, StreamCallback callback) = 0;
};

} // namespace kelvora
