#include "core/link/UsbMuxHelper.h"

#include "core/link/LibUsbMuxBackend.h"
#include "core/link/SerialTaskThread.h"
#include "core/storage/Logger.h"

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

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

struct UsbMuxHelper::Core
{
    explicit Core(std::unique_ptr<IUsbMuxBackend> backendToUse)
        : backend(std::move(backendToUse)), logger(Logger::get_or_create("UsbMuxHelper")),
          queue("UsbMuxQueue", [this](const char* what) { logger->error("Callback failed: {}", what); })
    {
    }

    void onBackendEvent(IUsbMuxBackend::DeviceEvent event, int deviceId);
    void deviceAttached(int deviceId);
    void deviceLost(int deviceId);
    void finishConnect(int deviceId, const IUsbMuxBackend::ConnectResult& result, const ConnectCallback& callback);
    void guarded(const std::function<void()>& call);
    bool isListed(UsbMuxHelperListener* listener) const;
    // Unsubscribes and waits for the work in progress; may block for as long as the library does.
    void stop();

    std::unique_ptr<IUsbMuxBackend> backend;

    // Held across a whole device event (list update and listener calls) and across addListener's replay,
    // so each listener sees every attach and detach once and in order, and removeListener can wait out a
    // call in progress. Recursive: listeners may add or remove listeners from inside a call.
    std::recursive_mutex dispatchMutex;
    std::vector<UsbMuxHelperListener*> listeners; // guarded by dispatchMutex

    // Guards deviceIds and ioMap: written on the queue thread, read by any thread, close() from
    // health-check threads.
    mutable std::mutex dataMutex;
    std::vector<std::int32_t> deviceIds;
    std::unordered_map<int, int> ioMap; // open device socket -> device id

    std::shared_ptr<spdlog::logger> logger;

    // Runs every device event and connection attempt, one at a time. Last: it stops first.
    SerialTaskThread queue;
};

namespace
{
// Cores whose library did not stop in time. Never destroyed, so that their threads find them whenever
// the library lets them go on, also while the process exits.
void keepUntilTheProcessEnds(std::shared_ptr<void> core)
{
    static auto* const mutex = new std::mutex;
    static auto* const kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard lock(*mutex);
    kept->push_back(std::move(core));
}
} // namespace

UsbMuxHelper& UsbMuxHelper::get_instance()
{
    static UsbMuxHelper instance(std::make_unique<LibUsbMuxBackend>());
    return instance;
}

UsbMuxHelper::UsbMuxHelper(std::unique_ptr<IUsbMuxBackend> backendToUse)
    : core(std::make_shared<Core>(std::move(backendToUse)))
{
    // The backend may report devices already attached from inside subscribe: the queue exists already.
    // The core, not the helper, is called back: it lives as long as the subscription may.
    if (!core->backend->subscribe([c = core.get()](IUsbMuxBackend::DeviceEvent event, int deviceId)
                                  { c->onBackendEvent(event, deviceId); }))
        core->logger->error("Failed to subscribe to USB device events.");
    core->logger->info("initialized");
}

UsbMuxHelper::~UsbMuxHelper()
{
    // Stop taking work first: unsubscribing makes libusbmuxd report every device as removed, and those
    // reports (like a connect answered meanwhile) must reach nobody now.
    core->queue.beginStop();

    // The library's unsubscribe and a connect in progress block for as long as the library likes, and the
    // process-wide helper goes in the exit handlers: they run on a thread of their own, waited for with a bound.
    std::promise<void> stopped;
    auto done = stopped.get_future();
    std::thread stopper;
    try
    {
        stopper = std::thread(
            [c = core, stopped = std::move(stopped)]() mutable
            {
                pthread_setname_np(pthread_self(), "UsbMuxStop");
                c->stop();
                stopped.set_value();
            });
    }
    catch (const std::system_error&)
    {
        core->stop(); // no thread to be had: wait here
        return;
    }
    if (done.wait_for(stopBound) == std::future_status::ready)
    {
        stopper.join();
        return;
    }
    core->logger->warn("The USB library did not stop within {} ms; it is left to end with the process.",
                       stopBound.count());
    stopper.detach();
    keepUntilTheProcessEnds(core);
}

void UsbMuxHelper::addListener(UsbMuxHelperListener* listener)
{
    std::lock_guard dispatch(core->dispatchMutex);
    core->listeners.push_back(listener);
    for (const auto id : servers())
        listener->oniOSServerAvailable(id);
    core->logger->debug("New listener added. {}", static_cast<const void*>(listener));
}

void UsbMuxHelper::removeListener(UsbMuxHelperListener* listener)
{
    std::lock_guard dispatch(core->dispatchMutex);
    auto& listeners = core->listeners;
    if (const auto it = std::find(listeners.begin(), listeners.end(), listener); it != listeners.end())
        listeners.erase(it);
}

void UsbMuxHelper::connect(int deviceId, ConnectCallback callback)
{
    core->queue.post([c = core.get(), deviceId, callback = std::move(callback)]
                     { c->finishConnect(deviceId, c->backend->connect(deviceId, port), callback); });
}

void UsbMuxHelper::close(int fd)
{
    {
        std::lock_guard lock(core->dataMutex);
        if (core->ioMap.erase(fd) == 0)
            return;
    }
    // Ends the session for both ends without releasing the descriptor, which gRPC still owns and closes.
    ::shutdown(fd, SHUT_RDWR);
    core->logger->info("Connection closed. fd: {}", fd);
}

std::vector<std::int32_t> UsbMuxHelper::servers() const
{
    std::lock_guard lock(core->dataMutex);
    return core->deviceIds;
}

void UsbMuxHelper::Core::stop()
{
    backend->unsubscribe();
    queue.stop();
}

void UsbMuxHelper::Core::onBackendEvent(IUsbMuxBackend::DeviceEvent event, int deviceId)
{
    if (event == IUsbMuxBackend::DeviceEvent::Attached)
        queue.post([this, deviceId] { deviceAttached(deviceId); });
    else
        queue.post([this, deviceId] { deviceLost(deviceId); });
}

void UsbMuxHelper::Core::deviceAttached(int deviceId)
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

void UsbMuxHelper::Core::deviceLost(int deviceId)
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

void UsbMuxHelper::Core::finishConnect(int deviceId, const IUsbMuxBackend::ConnectResult& result,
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

void UsbMuxHelper::Core::guarded(const std::function<void()>& call)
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

bool UsbMuxHelper::Core::isListed(UsbMuxHelperListener* listener) const
{
    return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
}

} // namespace kelvora
