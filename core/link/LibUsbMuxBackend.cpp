#include "core/link/LibUsbMuxBackend.h"

#include <cerrno>
#include <cstdlib>
#include <usbmuxd.h>

namespace kelvora
{

LibUsbMuxBackend::~LibUsbMuxBackend()
{
    unsubscribe();
}

bool LibUsbMuxBackend::subscribe(EventCallback callbackToUse)
{
    std::lock_guard lock(subscriptionMutex);
    if (context != nullptr)
        return true;

    // libusbmuxd's inotify watch looks only at /var/run: a daemon elsewhere that starts after us would
    // never be found. Without it the library retries about once a second.
    if (std::getenv("USBMUXD_SOCKET_ADDRESS") != nullptr)
        libusbmuxd_set_use_inotify(0);

    callback = std::move(callbackToUse);
    usbmuxd_subscription_context_t ctx = nullptr;
    if (usbmuxd_events_subscribe(
            &ctx,
            [](const usbmuxd_event_t* event, void* user)
            { static_cast<LibUsbMuxBackend*>(user)->deliver(event->event, static_cast<int>(event->device.handle)); },
            this) != 0)
    {
        callback = nullptr;
        return false;
    }
    context = ctx;
    return true;
}

void LibUsbMuxBackend::unsubscribe()
{
    std::lock_guard lock(subscriptionMutex);
    if (context == nullptr)
        return;
    // Removes our context under the library's lock, the one it holds while calling back: no call follows.
    usbmuxd_events_unsubscribe(context);
    context = nullptr;
    callback = nullptr;
}

IUsbMuxBackend::ConnectResult LibUsbMuxBackend::connect(int deviceId, int port)
{
    const int result = usbmuxd_connect(static_cast<uint32_t>(deviceId), static_cast<unsigned short>(port));
    if (result >= 0)
        return {result, 0};
    switch (-result)
    {
    case ECONNREFUSED:
        return {-1, connectionRefusedCode};
    case ENODEV:
        return {-1, badDeviceCode};
    default:
        return {-1, result};
    }
}

void LibUsbMuxBackend::deliver(int eventType, int deviceId)
{
    switch (eventType)
    {
    case UE_DEVICE_ADD:
        callback(DeviceEvent::Attached, deviceId);
        break;
    case UE_DEVICE_REMOVE:
        callback(DeviceEvent::Detached, deviceId);
        break;
    default: // pairing is not our concern
        break;
    }
}

} // namespace kelvora
