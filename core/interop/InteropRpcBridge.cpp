/*
 * Passes the window's calls to the interop service and turns standard exceptions into error
 * results. For a stream, the window's callback goes into a slot shared by two parties: the
 * function handed to the service, which reads it for each message, and the cancellable, which
 * empties it after the stop.
 */
#include "core/interop/InteropRpcBridge.h"

#include <exception>

#ifndef KELVORA_INTEROP_ERROR_DOMAIN
// Used only when the build has not defined a domain of its own.
#define KELVORA_INTEROP_ERROR_DOMAIN "com.kelvora.vandrel.interop"
#endif

namespace kelvora
{

const char* const InteropRpcBridge::errorDomain = KELVORA_INTEROP_ERROR_DOMAIN;

namespace
{

RpcError errorFrom(const std::exception& e)
{
    // The code is the same for each failure, so only the description tells them apart.
    return RpcError{InteropRpcBridge::errorDomain, -1, e.what()};
}

} // namespace

InteropRpcBridge::InteropRpcBridge(std::shared_ptr<IInteropRpcService> service) : service(std::move(service)) {}

RpcResult<std::string> InteropRpcBridge::call(const std::string& methodName, const std::string& message)
{
    try
    {
        // The explicit size lets serialised messages contain zero bytes.
        return service->call(methodName, message.data(), message.size());
    }
    catch (const std::exception& e)
    {
        return errorFrom(e);
    }
}

RpcResult<std::unique_ptr<IRpcBridgeCancellable>>
InteropRpcBridge::call(const std::string& methodName, const std::string& message, StreamCallback callback)
{
    if (!callback)
        return RpcError{errorDomain, -1, "A stream needs a callback"};
    auto slot = std::make_shared<InteropRpcBridgeCancellable::CallbackSlot>();
    slot->callback = std::move(callback);
    auto bytes = std::make_shared<std::function<void(std::string)>>(
        [slot](std::string data)
        {
            // A copy: the window may cancel from inside its callback, which empties the slot.
            const auto window = slot->callback;
            // Empty after a cancel has cleared the slot; the message is then dropped.
            if (window)
                window(std::move(data));
        });
    try
    {
        auto token = service->call(methodName, message.data(), message.size(), std::move(bytes));
        // Made only once the service has returned a token, so a failed start leaves nothing to
        // cancel.
        return std::unique_ptr<IRpcBridgeCancellable>(
            std::make_unique<InteropRpcBridgeCancellable>(service, methodName, std::move(slot), std::move(token)));
    }
    catch (const std::exception& e)
    {
        return errorFrom(e);
    }
}

InteropRpcBridgeCancellable::InteropRpcBridgeCancellable(std::shared_ptr<IInteropRpcService> service,
                                                         std::string methodName, std::shared_ptr<CallbackSlot> slot,
                                                         std::shared_ptr<void> token)
    : service(std::move(service)), methodName(std::move(methodName)), slot(std::move(slot)), token(std::move(token))
{
}

InteropRpcBridgeCancellable::~InteropRpcBridgeCancellable()
{
    cancel();
}

void InteropRpcBridgeCancellable::cancel()
{
    // Sets the flag and reads its old value in one step, so the service is told at most once, also
    // when release follows a cancel.
    if (hasCanceled.exchange(true))
        return;
    // The stop has to come before the slot is cleared, as until it returns a message on another
    // thread may still be copying the callback.
    service->stopCallback(methodName, token);
    // The stream no longer calls it: let go of whatever the window's callback holds.
    slot->callback = nullptr;
}

} // namespace kelvora
