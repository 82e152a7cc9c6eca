/*
 * Adapts the core's bridge to the interface the window's client calls. Both calls forward to the
 * shared core, then repack its result: an error is copied field by field, a value is moved out.
 * For the call with a callback, the core's cancellation token is wrapped in one of the window's
 * type, which the caller then owns.
 */
#pragma once

#include "core/interop/IRpcBridge.h"
#include "ui/window/interop/ObjCRpcBridge.h"

#include <memory>
#include <string>
#include <utility>

namespace kelvora
{

// The core's bridge object as the window's interop client expects it; the two sides share no header.
class WindowBridge : public ui::ObjCRpcBridge
{
public:
    explicit WindowBridge(std::shared_ptr<IRpcBridge> core) : core(std::move(core)) {}

    ui::RpcBridgeResult<std::string> call(const std::string& methodName, const std::string& message) override
    {
        auto result = core->call(methodName, message);
        if (!result.ok())
            return toWindow(result.error());
        return std::move(result.value());
    }

    ui::RpcBridgeResult<std::unique_ptr<ui::ObjCRpcBridgeCancellable>>
    call(const std::string& methodName, const std::string& message, Callback callback) override
    {
        auto result = core->call(methodName, message, std::move(callback));
        if (!result.ok())
            return toWindow(result.error());
        // Made a pointer to the base here, so that the return has only the wrapping into a result
        // left to do.
        return std::unique_ptr<ui::ObjCRpcBridgeCancellable>(std::make_unique<Token>(std::move(result.value())));
    }

private:
    class Token : public ui::ObjCRpcBridgeCancellable
    {
    public:
        explicit Token(std::unique_ptr<IRpcBridgeCancellable> token) : token(std::move(token)) {}
        void cancel() override { token->cancel(); }

    private:
        // Held by the wrapper alone, so the caller must keep the wrapper for as long as it wants
        // the stream.
        const std::unique_ptr<IRpcBridgeCancellable> token; // stops its stream when freed
    };

    static ui::RpcBridgeError toWindow(const RpcError& error) { return {error.domain, error.code, error.description}; }

    std::shared_ptr<IRpcBridge> core;
};

} // namespace kelvora
