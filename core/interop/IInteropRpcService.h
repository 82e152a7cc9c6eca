#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// What the bridge object calls: unary calls and change streams by interop method name with serialised
// messages. The service is always owned through shared pointers made for its concrete class, so it is never
// deleted through this interface.
class IInteropRpcService
{
public:
    // The serialised response. Throws for an unknown method name, a request that does not parse, and whatever
    // the operation throws.
    virtual std::string call(std::string method, const void* data, size_t size) = 0;

    // Starts a change stream; every change reaches callback as a serialised stream message. The result is the
    // stream token: it owns the callbacks, and stopCallback with it stops the stream. Throws like the unary call.
    virtual std::shared_ptr<void> call(std::string method, const void* data, size_t size,
                                       std::shared_ptr<std::function<void(std::string)>> callback) = 0;

    // Once this returns the stream's callback is not called again (unless this runs inside that callback, on
    // its own thread). The token is not released here. An empty token or a name of no stream does nothing.
    virtual void stopCallback(std::string method, std::shared_ptr<void> token) = 0;

protected:
    ~IInteropRpcService() = default;
};
