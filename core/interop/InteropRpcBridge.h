#pragma once

#include "core/interop/IInteropRpcService.h"
#include "core/interop/IRpcBridge.h"

#include <atomic>
#include <memory>
#include <string>

namespace kelvora
{

// The window's end of the interop service: turns names and bytes into service calls and the core's exceptions
// into errors. Shares ownership of the service, so the service lives as long as any bridge or stream token.
class InteropRpcBridge : public IRpcBridge
{
public:
    static const char* const errorDomain;

    explicit InteropRpcBridge(std::shared_ptr<IInteropRpcService> service);

    RpcResult<std::string> call(const std::string& methodName, const std::string& message) override;
    RpcResult<std::unique_ptr<IRpcBridgeCancellable>> call(const std::string& methodName, const std::string& message,
                                                           StreamCallback callback) override;

private:
    std::shared_ptr<IInteropRpcService> service;
};

// The stream token handed to the window.
class InteropRpcBridgeCancellable : public IRpcBridgeCancellable
{
public:
    // Where the window's callback lives; emptied once the stream has stopped.
    struct CallbackSlot
    {
        IRpcBridge::StreamCallback callback;
    };

    InteropRpcBridgeCancellable(std::shared_ptr<IInteropRpcService> service, std::string methodName,
                                std::shared_ptr<CallbackSlot> slot, std::shared_ptr<void> token);
    ~InteropRpcBridgeCancellable() override;

    InteropRpcBridgeCancellable(const InteropRpcBridgeCancellable&) = delete;
    InteropRpcBridgeCancellable& operator=(const InteropRpcBridgeCancellable&) = delete;

    void cancel() override;

private:
    std::shared_ptr<IInteropRpcService> service;
    std::string methodName;
    std::shared_ptr<CallbackSlot> slot;
    // The core's token owns the callbacks it calls; it goes only with this object, after the stop.
    std::shared_ptr<void> token;
    std::atomic<bool> hasCanceled{false};
};

} // namespace kelvora
