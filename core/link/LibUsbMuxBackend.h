#pragma once

#include "core/link/IUsbMuxBackend.h"

#include <mutex>
#include <string>
#include <vector>

struct usbmuxd_subscription_context;

namespace kelvora
{

// IUsbMuxBackend over libusbmuxd and the system's usbmuxd (or the daemon named by USBMUXD_SOCKET_ADDRESS).
class LibUsbMuxBackend : public IUsbMuxBackend
{
public:
    // libusbmuxd's device monitor thread is started from a thread of this name and keeps it, so that an
    // unsubscribe can tell it from the process's other threads.
    static constexpr const char* monitorThreadName = "usbmuxd-events";

    // The /proc folders ("/proc/self/task/<id>") of the threads that carry the monitor's name.
    static std::vector<std::string> monitorTasks();

    LibUsbMuxBackend() = default;
    ~LibUsbMuxBackend() override;

    bool subscribe(EventCallback callback) override;
    // Ends the library's monitor thread when ours is the last subscription, also where libusbmuxd's own
    // unsubscribe would wait for it for ever (see the .cpp).
    void unsubscribe() override;
    ConnectResult connect(int deviceId, int port) override;

private:
    void deliver(int eventType, int deviceId);

    std::mutex subscriptionMutex; // guards context against subscribe/unsubscribe from two threads
    usbmuxd_subscription_context* context = nullptr;
    EventCallback callback; // read only by the library's thread while subscribed
};

} // namespace kelvora
