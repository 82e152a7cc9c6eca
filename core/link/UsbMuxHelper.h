#pragma once

#include "core/link/IUsbMuxBackend.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kelvora
{

class UsbMuxHelperListener
{
public:
    virtual ~UsbMuxHelperListener() = default;
    virtual void oniOSServerAvailable(const int& deviceId) = 0;
    virtual void oniOSServerLost(const int& deviceId) = 0;
};

// Follows attached devices and opens sockets to port 50051 on them. Attach/detach listener calls and
// connection callbacks all run on one serial queue thread ("UsbMuxQueue"), one at a time.
class UsbMuxHelper
{
public:
    enum class ErrorStatus : std::int32_t
    {
        Ok = 0,
        BadDevice = 1,
        ConnectionRefused = 2,
        OtherError = 3
    };

    using ConnectCallback = std::function<void(int fd, ErrorStatus status)>;

    static constexpr int port = 50051;

    // The process-wide helper over libusbmuxd, built on first use.
    static UsbMuxHelper& get_instance();

    explicit UsbMuxHelper(std::unique_ptr<IUsbMuxBackend> backend);

    // How long destruction waits for the library to stop. The process-wide helper is destroyed at exit,
    // and a library call that never returns there would hang the host for good.
    static constexpr std::chrono::milliseconds stopBound{1000};

    // Stops taking work, unsubscribes and joins the queue thread: no listener or connection callback runs
    // after it returns. Queued work that has not started is dropped; a socket that arrives meanwhile is
    // closed, not handed out. Returns within stopBound whatever the library does: an unsubscribe or a
    // connect still blocked then goes on alone, and calls nobody when it returns.
    ~UsbMuxHelper();

    UsbMuxHelper(const UsbMuxHelper&) = delete;
    UsbMuxHelper& operator=(const UsbMuxHelper&) = delete;

    // Appends the listener and tells it of every attached device, in order, before returning.
    void addListener(UsbMuxHelperListener* listener);

    // Owners remove their listener before destroying it. Once this returns the listener is not called
    // again (a call in progress on the queue thread is waited for, unless made from inside it).
    void removeListener(UsbMuxHelperListener* listener);

    // Asks for a socket to port 50051 on the device; calls back exactly once on the queue thread with the
    // socket (which the callee then owns) or -1 and the failure. Returns at once.
    void connect(int deviceId, ConnectCallback callback);

    // Shuts down and forgets a socket handed out by connect; does nothing for an unknown fd. The fd itself
    // is never closed here: whoever took it from the callback (gRPC) closes it.
    void close(int fd);

    // The attached device ids, one per attach event, in order of arrival.
    std::vector<std::int32_t> servers() const;

private:
    // Everything the queue thread and the library's callbacks touch. It outlives the helper when the library
    // does not stop within stopBound: its threads may still run then, until the process ends.
    struct Core;
    std::shared_ptr<Core> core;
};

} // namespace kelvora
