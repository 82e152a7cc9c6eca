#pragma once

#include <functional>

namespace kelvora
{

// The USB multiplexing library as UsbMuxHelper needs it: device attach/detach events and a blocking
// connection to a TCP port on a device.
class IUsbMuxBackend
{
public:
    enum class DeviceEvent
    {
        Attached,
        Detached
    };

    // Runs on the library's own thread, possibly under the library's lock: it must only enqueue.
    using EventCallback = std::function<void(DeviceEvent event, int deviceId)>;

    // Error codes of a failed connection, in the library's numbering; any other non-zero code is some
    // other failure (the libusbmuxd backend passes its negative errno, which never collides with these).
    static constexpr int badDeviceCode = 2;
    static constexpr int connectionRefusedCode = 3;

    struct ConnectResult
    {
        int fd = -1;       // a connected socket, owned by the caller; -1 on failure
        int errorCode = 0; // 0 when fd is valid
    };

    virtual ~IUsbMuxBackend() = default;

    // Starts delivering events; devices already attached are reported as Attached. Returns false when
    // the subscription could not be made.
    virtual bool subscribe(EventCallback callback) = 0;

    // Stops delivering events: once it returns, the callback is never called again.
    virtual void unsubscribe() = 0;

    // Blocks for the library's round trip.
    virtual ConnectResult connect(int deviceId, int port) = 0;
};

} // namespace kelvora
