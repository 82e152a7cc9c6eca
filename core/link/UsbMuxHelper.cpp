#include "core/link/UsbMuxHelper.h"

#include "core/link/LibUsbMuxBackend.h"
#include "core/storage/Logger.h"

#include <algorithm>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvora
{

namespace
{
UsbMuxHelper::ErrorStatus statusOf(int errorCode)
{
    switch (errorCode)
    {
    case IUsbMuxBackend::badDeviceCode:
        return UsbMuxHelper::ErrorStatus::BadDevice;
    case IUsbMuxBackend::connectionRefusedCode:
        return UsbMuxHelper::ErrorStatus::ConnectionRefused;
    default:
        return UsbMuxHelper::ErrorStatus::OtherError;
    }
}
} // namespace

UsbMuxHelper& UsbMuxHelper::get_instance()
{
    static UsbMuxHelper instance(std::make_unique<LibUsbMuxBackend>());
    return instance;
}

UsbMuxHelper::UsbMuxHelper(std::unique_ptr<IUsbMuxBackend> backendToUse)
    : backend(std::move(backendToUse)), logger(Logger::get_or_create("UsbMuxHelper")),
      queue("UsbMuxQueue", [this](const char* what) { logger->error("Callback failed: {}", what); })
{
    // The backend may report devices already attached from inside subscribe: the queue exists already.
    if (!backend->subscribe([this](IUsbMuxBackend::DeviceEvent event, int deviceId)
                            { onBackendEvent(event, deviceId); }))
        logger->error("Failed to subscribe to USB device events.");
    logger->info("initialized");
}

UsbMuxHelper::~UsbMuxHelper()
{
    // Stop taking work first: unsubscribing makes libusbmuxd report every device as removed, and those
    // reports (like a connect answered meanwhile) must reach nobody now.
    queue.beginStop();
    backend->unsubscribe();
    queue.stop();
}

void UsbMuxHelper::addListener(UsbMuxHelperListener* listener)
{
    std::lock_guard dispatch(dispatchMutex);
    listeners.push_back(listener);
    for (const auto id : servers())
        listener->oniOSServerAvailable(id);
    logger->debug("New listener added. {}", static_cast<const void*>(listener));
}

void UsbMuxHelper::removeListener(UsbMuxHelperListener* listener)
{
    std::lock_guard dispatch(dispatchMutex);
    if (const auto it = std::find(listeners.begin(), listeners.end(), listener); it != listeners.end())
        listeners.erase(it);
}

void UsbMuxHelper::connect(int deviceId, ConnectCallback callback)
{
    queue.post([this, deviceId, callback = std::move(callback)]
               { finishConnect(deviceId, backend->connect(deviceId, port), callback); });
}

void UsbMuxHelper::close(int fd)
{
    {
        std::lock_guard lock(dataMutex);
        if (ioMap.erase(fd) == 0)
            return;
    }
    // Ends the session for both ends without releasing the descriptor, which gRPC still owns and closes.
    ::shutdown(fd, SHUT_RDWR);
    logger->info("Connection closed. fd: {}", fd);
}

std::vector<std::int32_t> UsbMuxHelper::servers() const
{
    std::lock_guard lock(dataMutex);
    return deviceIds;
}

void UsbMuxHelper::onBackendEvent(IUsbMuxBackend::DeviceEvent event, int deviceId)
{
    if (event == IUsbMuxBackend::DeviceEvent::Attached)
        queue.post([this, deviceId] { deviceAttached(deviceId); });
    else
        queue.post([this, deviceId] { deviceLost(deviceId); });
}

void UsbMuxHelper::deviceAttached(int deviceId)
{
    std::lock_guard dispatch(dispatchMutex);
    {
        std::lock_guard lock(dataMutex);
        deviceIds.push_back(deviceId);
    }
    logger->info("New device found. id: {}", deviceId);
    const auto snapshot = listeners;
    for (auto* listener : snapshot)
        if (isListed(listener))
            guarded([&] { listener->oniOSServerAvailable(deviceId); });
}

void UsbMuxHelper::deviceLost(int deviceId)
{
    std::lock_guard dispatch(dispatchMutex);
    {
        std::lock_guard lock(dataMutex);
        if (const auto it = std::find(deviceIds.begin(), deviceIds.end(), deviceId); it != deviceIds.end())
            deviceIds.erase(it);
    }
    logger->info("Device lost. id: {}", deviceId);
    const auto snapshot = listeners;
    for (auto* listener : snapshot)
        if (isListed(listener))
            guarded([&] { listener->oniOSServerLost(deviceId); });
}

void UsbMuxHelper::finishConnect(int deviceId, const IUsbMuxBackend::ConnectResult& result,
                                 const ConnectCallback& callback)
{
    const bool stopping = queue.isStopping();
    if (result.fd >= 0 && stopping)
    {
        // Nobody will take this socket any more.
        ::close(result.fd);
        return;
    }
    if (stopping)
        return;

    if (result.fd >= 0)
    {
        {
            std::lock_guard lock(dataMutex);
            // A descriptor number that gRPC closed without close() here may come back: replace it.
            ioMap[result.fd] = deviceId;
        }
        logger->info("Connection established. fd: {}", result.fd);
        callback(result.fd, ErrorStatus::Ok);
        return;
    }
    logger->warn("Failed to connect to device {}. errcode {}", deviceId, result.errorCode);
    callback(-1, statusOf(result.errorCode));
}

void UsbMuxHelper::guarded(const std::function<void()>& call)
{
    // An exception escaping the queue thread would end the host process, and one listener's fault must
    // not keep the others from hearing of a device.
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        logger->error("Callback failed: {}", e.what());
    }
    catch (...)
    {
        logger->error("Callback failed: unknown exception");
    }
}

bool UsbMuxHelper::isListed(UsbMuxHelperListener* listener) const
{
    return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
}

} // namespace kelvora
