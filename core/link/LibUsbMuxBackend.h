#pragma once

#include "core/link/IUsbMuxBackend.h"

#include <mutex>

struct usbmuxd_subscription_context;

namespace kelvora
{

// IUsbMuxBackend over libusbmuxd and the system's usbmuxd (or the daemon named by USBMUXD_SOCKET_ADDRESS).
class LibUsbMuxBackend : public IUsbMuxBackend
{
public:
    LibUsbMuxBackend() = default;
    ~LibUsbMuxBackend() override;

    bool subscribe(EventCallback callback) override;
    void unsubscribe() override;
    ConnectResult connect(int deviceId, int port) override;

private:
    void deliver(int eventType, int deviceId);

    std::mutex subscriptionMutex; // guards context against subscribe/unsubscribe from two threads
    usbmuxd_subscription_context* context = nullptr;
    EventCallback callback; // read only by the library's thread while subscribed
};

} // namespace kelvora
