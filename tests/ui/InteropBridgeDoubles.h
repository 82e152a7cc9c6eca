#pragma once

#include "core/interop/IRpcBridge.h"
#include "core/processor/WindowBridge.h"
#include "ui/window/interop/ObjCRpcBridge.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::test
{

// The core's bridge object as the window sees it: the adapter the editor hands over.
using CoreBridgeAdapter = WindowBridge;

// A bridge whose answers a test sets, recording what the window sends.
class FakeRpcBridge : public ui::ObjCRpcBridge
{
public:
    struct Sent
    {
        std::string methodName;
        std::string message;
    };

    struct Stream
    {
        std::string methodName;
        std::string message;
        std::atomic<int> cancels{0};

        // Delivers bytes as the core would, unless the stream was cancelled; true when delivered.
        bool deliver(std::string bytes)
        {
            Callback target;
            {
                std::lock_guard lock(mutex);
                target = callback;
            }
            if (!target)
                return false;
            target(std::move(bytes));
            return true;
        }

        std::mutex mutex; // guards callback
        Callback callback;
    };

    // Unary answers by method name; a method without one answers zero bytes.
    std::map<std::string, ui::RpcBridgeResult<std::string>> answers;
    // When set, stream calls fail with it.
    std::unique_ptr<ui::RpcBridgeError> streamError;

    ui::RpcBridgeResult<std::string> call(const std::string& methodName, const std::string& message) override
    {
        std::lock_guard lock(mutex);
        sent.push_back({methodName, message});
        const auto it = answers.find(methodName);
        if (it == answers.end())
            return std::string();
        return it->second;
    }

    ui::RpcBridgeResult<std::unique_ptr<ui::ObjCRpcBridgeCancellable>>
    call(const std::string& methodName, const std::string& message, Callback callback) override
    {
        std::lock_guard lock(mutex);
        if (streamError)
            return *streamError;
        auto stream = std::make_shared<Stream>();
        stream->methodName = methodName;
        stream->message = message;
        stream->callback = std::move(callback);
        streams.push_back(stream);
        return std::unique_ptr<ui::ObjCRpcBridgeCancellable>(std::make_unique<Token>(stream));
    }

    std::vector<Sent> sentCalls()
    {
        std::lock_guard lock(mutex);
        return sent;
    }

    std::vector<std::shared_ptr<Stream>> startedStreams()
    {
        std::lock_guard lock(mutex);
        return streams;
    }

private:
    // Counts every cancel it is sent; like the core's token, the first one lets go of the callback.
    class Token : public ui::ObjCRpcBridgeCancellable
    {
    public:
        explicit Token(std::shared_ptr<Stream> stream) : stream(std::move(stream)) {}
        ~Token() override { release(); }
        void cancel() override
        {
            ++stream->cancels;
            release();
        }

    private:
        // Freed outside the lock: the callback may hold the last reference to whatever holds this token.
        void release()
        {
            Callback dropped;
            std::lock_guard lock(stream->mutex);
            dropped.swap(stream->callback);
        }

    private:
        std::shared_ptr<Stream> stream;
    };

    std::mutex mutex; // guards sent and streams
    std::vector<Sent> sent;
    std::vector<std::shared_ptr<Stream>> streams;
};

} // namespace kelvora::test
