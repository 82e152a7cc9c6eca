#pragma once

#include "ui/basics/LogFunctions.h"
#include "ui/basics/reactive/Publisher.h"
#include "ui/window/interop/InteropMessages.h"
#include "ui/window/interop/ObjCRpcBridge.h"

#include <memory>
#include <string>
#include <utility>

namespace kelvora::ui
{

// One interop change stream as a publisher. Inert until a subscriber attaches; every subscriber starts a bridge
// stream of its own, delivered on the thread on which the core signals, whatever demand it asked for. It never
// completes: a stream ends only when its subscription is cancelled or freed.
//
// While a stream runs the bridge holds the callback, the callback holds the subscriber, and a subscriber that
// keeps its subscription (as a sink does) holds the bridge's token: cancelling breaks that ring.
template <class Output> class ObjCRpcBridgePublisher : public Publisher<Output>
{
public:
    class Subscription : public ui::Subscription
    {
    public:
        // Starts the stream.
        Subscription(std::shared_ptr<Subscriber<Output>> subscriber, const std::string& methodName,
                     const std::string& message, ObjCRpcBridge& rpcBridge)
            : subscriber(subscriber)
        {
            // The callback holds the subscriber, not the subscription.
            auto started = rpcBridge.call(methodName, message,
                                          [subscriber, methodName](std::string bytes)
                                          {
                                              Output value;
                                              // A message of another type is a fault between the two sides:
                                              // dropped, never the end of the host's process.
                                              if (!decodeInteropMessage(value, bytes))
                                              {
                                                  reportDropped(methodName);
                                                  return;
                                              }
                                              subscriber->receive(value);
                                          });
            if (started.ok())
                cancellable = std::move(started.value());
            else
                reportNotStarted(methodName, started.error());
        }

        // Every message is delivered whatever the demand.
        void request(Demand) override {}

        // Forwarded every time, on any thread: the bridge's token acts on its first cancel only.
        void cancel() override
        {
            if (cancellable != nullptr)
                cancellable->cancel();
        }

    private:
        static void reportDropped(const std::string& methodName)
        {
            printWarning("Dropped a message of " + methodName + " that does not decode");
        }
        static void reportNotStarted(const std::string& methodName, const RpcBridgeError& error)
        {
            printWarning(methodName + " did not start: " + error.description);
        }

        const std::shared_ptr<Subscriber<Output>> subscriber;
        // Set once, before the subscriber can reach the subscription; freeing it stops a running stream.
        std::unique_ptr<ObjCRpcBridgeCancellable> cancellable;
    };

    ObjCRpcBridgePublisher(std::string methodName, std::string message, std::shared_ptr<ObjCRpcBridge> rpcBridge)
        : message(std::move(message)), methodName(std::move(methodName)), rpcBridge(std::move(rpcBridge))
    {
    }

    void subscribe(std::shared_ptr<Subscriber<Output>> subscriber) override
    {
        // The stream starts before the subscriber is handed its subscription.
        auto subscription = std::make_shared<Subscription>(subscriber, methodName, message, *rpcBridge);
        subscriber->receive(std::move(subscription));
    }

private:
    const std::string message;
    const std::string methodName;
    const std::shared_ptr<ObjCRpcBridge> rpcBridge;
};

} // namespace kelvora::ui
