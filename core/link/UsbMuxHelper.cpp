#include "core/link/UsbMuxHelper.h"

#include "core/link/LibUsbMuxBackend.h"
#include "core/storage/Logger.h"

#include <algorithm>
#include <exception>
#include <pthread.h>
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

UsbMuxHelper::UsbMuxHelper(std::unique_ptr<IUsbMuxBackend> backendToUse) : backend(std::move(backendToUse))
{
    logger = Logger::get_or_create("UsbMuxHelper");
    queueThread = std::thread([this] { runQueue(); });
    // The backend may report devices already attached from inside subscribe: the queue must exist first.
    if (!backend->subscribe([this](IUsbMuxBackend::DeviceEvent event, int deviceId)
                            { onBackendEvent(event, deviceId); }))
        logger->error("Failed to subscribe to USB device events.");
    logger->info("initialized");
}

UsbMuxHelper::~UsbMuxHelper()
{
    // Stop taking work first: unsubscribing makes libusbmuxd report every device as removed, and those
    // reports (like a connect answered meanwhile) must reach nobody now.
    {
        std::lock_guard lock(queueMutex);
        stopping = true;
    }
    queueCondition.notify_all();
    backend->unsubscribe();
    queueThread.join();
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
    enqueue([this, deviceId, callback = std::move(callback)]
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
        enqueue([this, deviceId] { deviceAttached(deviceId); });
    else
        enqueue([this, deviceId] { deviceLost(deviceId); });
}

void UsbMuxHelper::enqueue(std::function<void()> task)
{
    {
        std::lock_guard lock(queueMutex);
        if (stopping)
            return;
        tasks.push_back(std::move(task));
    }
    queueCondition.notify_one();
}

void UsbMuxHelper::runQueue()
{
    pthread_setname_np(pthread_self(), "UsbMuxQueue");
    for (;;)
    {
        std::function<void()> task;
        {
            std::unique_lock lock(queueMutex);
            queueCondition.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (stopping)
                return; // work not yet started is dropped: nobody may be called back any more
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        guarded(task);
    }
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
