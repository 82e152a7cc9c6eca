#include "core/link/LibUsbMuxBackend.h"

#include "core/storage/Logger.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <usbmuxd.h>
#include <utility>
#include <vector>

namespace kelvora
{

namespace
{
// libusbmuxd keeps one subscription list and one monitor thread for the whole process: our calls that
// change them go one at a time, and the stand-ins below belong to the process too.
std::mutex& libraryMutex()
{
    static auto* const mutex = new std::mutex;
    return *mutex;
}

// Subscriptions that woke a monitor thread stuck in its stop (see unsubscribeLast). Each stays until the
// next unsubscribe of ours, which removes it while ours still keeps the library's count above zero: the
// last subscription to leave must find a live monitor thread, since the library's check of a monitor
// thread that is gone dereferences it.
std::vector<usbmuxd_subscription_context_t>& standIns()
{
    static auto* const list = new std::vector<usbmuxd_subscription_context_t>;
    return *list;
}

void ignoreEvent(const usbmuxd_event_t*, void*) {}

// Runs the call on a short-lived thread of the monitor's name, so that a monitor thread the library
// starts inside it inherits the name.
template <typename Call> void onNamedThread(Call&& call)
{
    try
    {
        std::thread(
            [&]
            {
                pthread_setname_np(pthread_self(), LibUsbMuxBackend::monitorThreadName);
                call();
            })
            .join();
    }
    catch (const std::system_error&)
    {
        call(); // no thread to be had: the monitor goes unnamed and is never woken
    }
}

// The CPU time, in clock ticks, used so far by the one thread of the monitor's name; none when there is not
// exactly one.
std::optional<long> monitorCpuTicks()
{
    const auto tasks = LibUsbMuxBackend::monitorTasks();
    if (tasks.size() != 1)
        return std::nullopt;
    std::string stat;
    std::getline(std::ifstream(tasks.front() + "/stat"), stat);
    // The fields after the name in parentheses: state first, user and system time 11th and 12th.
    const auto afterName = stat.rfind(')');
    if (afterName == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(afterName + 1));
    const std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
    if (parts.size() <= 12)
        return std::nullopt;
    return std::strtol(parts[11].c_str(), nullptr, 10) + std::strtol(parts[12].c_str(), nullptr, 10);
}

// libusbmuxd's last unsubscribe cancels the monitor thread and joins it. Polling for a missing daemon
// socket (inotify off, or failing), that thread checks the subscription count and sleeps a second between
// attempts; if it wakes after the count reached zero and before the cancel, it goes round with no
// cancellation point and no sleep, and the join never returns. Such a thread spends its whole time on the
// CPU, which no thread that stops does: once seen spinning, a stand-in subscription brings it back to its
// sleep, where the cancel takes it.
void unsubscribeLast(usbmuxd_subscription_context_t ours)
{
    using namespace std::chrono_literals;
    constexpr long spinningTicks = 5; // 50 ms of CPU since the first look
    std::promise<void> unsubscribed;
    auto done = unsubscribed.get_future();
    std::thread unsubscriber;
    try
    {
        unsubscriber = std::thread(
            [&]
            {
                usbmuxd_events_unsubscribe(ours);
                unsubscribed.set_value();
            });
    }
    catch (const std::system_error&)
    {
        usbmuxd_events_unsubscribe(ours);
        return;
    }
    std::optional<long> firstLook;
    bool woken = false;
    while (done.wait_for(100ms) != std::future_status::ready)
    {
        if (woken)
            continue;
        const auto ticks = monitorCpuTicks();
        if (!ticks)
            continue;
        if (!firstLook)
            firstLook = ticks;
        else if (*ticks - *firstLook >= spinningTicks)
        {
            usbmuxd_subscription_context_t standIn = nullptr;
            if (usbmuxd_events_subscribe(&standIn, ignoreEvent, nullptr) == 0)
                standIns().push_back(standIn);
            woken = true;
            Logger::get_or_create("UsbMuxHelper")
                ->warn("libusbmuxd's device monitor missed its stop; it was woken to take it.");
        }
    }
    unsubscriber.join();
}
} // namespace

std::vector<std::string> LibUsbMuxBackend::monitorTasks()
{
    std::vector<std::string> found;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return found;
    while (const dirent* entry = ::readdir(tasks))
    {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name == monitorThreadName)
            found.push_back(task);
    }
    ::closedir(tasks);
    return found;
}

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
    int result = 0;
    {
        std::lock_guard library(libraryMutex());
        onNamedThread(
            [&]
            {
                result = usbmuxd_events_subscribe(
                    &ctx,
                    [](const usbmuxd_event_t* event, void* user) {
                        static_cast<LibUsbMuxBackend*>(user)->deliver(event->event,
                                                                      static_cast<int>(event->device.handle));
                    },
                    this);
            });
    }
    if (result != 0)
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
    {
        std::lock_guard library(libraryMutex());
        for (auto* standIn : std::exchange(standIns(), {}))
            usbmuxd_events_unsubscribe(standIn);
        // Removes our context under the library's lock, the one it holds while calling back: no call follows.
        unsubscribeLast(std::exchange(context, nullptr));
    }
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
