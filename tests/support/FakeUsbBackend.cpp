/*
 * Acts as the USB side of a link in tests. Calls made through the object from backend() land in
 * the owning FakeUsbBackend, which records them, answers connects from a queue of scripted
 * outcomes or with a real loopback socket, and passes attach and detach events to one subscriber.
 * State sits under mutex; eventMutex keeps deliveries in sequence and is taken first wherever both
 * are held. Blocked calls and test waits share one condition variable.
 */
#include "tests/support/FakeUsbBackend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvora::test
{

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        // close() may overwrite errno, so the reason for the failed connect is saved first.
        const int error = errno;
        ::close(fd);
        return -error;
    }
    // As the product's tunnel does: small audio requests must not wait for delayed acknowledgements.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    return fd;
}

// Holds no state but the reference, so destroying a Proxy neither unsubscribes nor loses the
// recorded calls.
class FakeUsbBackend::Proxy : public IUsbMuxBackend
{
public:
    explicit Proxy(FakeUsbBackend& owner) : owner(owner) {}
    bool subscribe(EventCallback callback) override { return owner.subscribe(std::move(callback)); }
    void unsubscribe() override { owner.unsubscribe(); }
    ConnectResult connect(int deviceId, int port) override { return owner.connect(deviceId, port); }

private:
    FakeUsbBackend& owner;
};

FakeUsbBackend::~FakeUsbBackend()
{
    releaseConnects();
    releaseUnsubscribe();
}

std::unique_ptr<IUsbMuxBackend> FakeUsbBackend::backend()
{
    return std::make_unique<Proxy>(*this);
}

void FakeUsbBackend::attach(int deviceId)
{
    {
        std::lock_guard lock(mutex);
        // Stored before it is reported, so a subscribe that arrives between the two steps still
        // finds the device.
        attached.push_back(deviceId);
    }
    report(IUsbMuxBackend::DeviceEvent::Attached, deviceId);
}

void FakeUsbBackend::detach(int deviceId)
{
    {
        std::lock_guard lock(mutex);
        // Removes one entry for the id; the Detached event goes out even when the id was not
        // attached.
        if (const auto it = std::find(attached.begin(), attached.end(), deviceId); it != attached.end())
            attached.erase(it);
    }
    report(IUsbMuxBackend::DeviceEvent::Detached, deviceId);
}

void FakeUsbBackend::report(IUsbMuxBackend::DeviceEvent event, int deviceId)
{
    // Held for the whole callback, so a callback must not call attach, detach, subscribe or
    // unsubscribe on the same thread. mutex is free by then, so it may connect.
    std::lock_guard events(eventMutex);
    IUsbMuxBackend::EventCallback callback;
    {
        std::lock_guard lock(mutex);
        callback = subscriber;
    }
    if (callback)
        callback(event, deviceId);
}

void FakeUsbBackend::setForwardPort(int port)
{
    std::lock_guard lock(mutex);
    forwardPort = port;
}

void FakeUsbBackend::script(std::vector<Outcome> next)
{
    std::lock_guard lock(mutex);
    // Appends, so outcomes from an earlier call are used up first.
    outcomes.insert(outcomes.end(), next.begin(), next.end());
}

void FakeUsbBackend::refuseNext(int times)
{
    // times must not be negative, as the cast would turn -1 into a huge size.
    script(std::vector<Outcome>(static_cast<size_t>(times), Outcome::refused()));
}

void FakeUsbBackend::holdConnects()
{
    std::lock_guard lock(mutex);
    held = true;
}

void FakeUsbBackend::releaseConnects()
{
    {
        std::lock_guard lock(mutex);
        held = false;
    }
    changed.notify_all();
}

void FakeUsbBackend::holdUnsubscribe()
{
    std::lock_guard lock(mutex);
    unsubscribeHeld = true;
}

void FakeUsbBackend::releaseUnsubscribe()
{
    {
        std::lock_guard lock(mutex);
        unsubscribeHeld = false;
    }
    changed.notify_all();
}

bool FakeUsbBackend::isSubscribed() const
{
    std::lock_guard lock(mutex);
    return static_cast<bool>(subscriber);
}

bool FakeUsbBackend::waitUntilUnsubscribed(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    // True at once if nobody has subscribed; on timeout the result is the condition's value at
    // that moment.
    return changed.wait_for(lock, timeout, [this] { return !subscriber; });
}

bool FakeUsbBackend::waitForConnectCalls(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return calls >= count; });
}

int FakeUsbBackend::connectCalls() const
{
    std::lock_guard lock(mutex);
    return calls;
}

std::vector<std::pair<int, int>> FakeUsbBackend::connectRequests() const
{
    std::lock_guard lock(mutex);
    return requests;
}

std::vector<std::chrono::steady_clock::time_point> FakeUsbBackend::connectTimes() const
{
    std::lock_guard lock(mutex);
    return times;
}

std::vector<int> FakeUsbBackend::handedOutFds() const
{
    std::lock_guard lock(mutex);
    return fds;
}

bool FakeUsbBackend::subscribe(IUsbMuxBackend::EventCallback callback)
{
    // Held across the snapshot and the replay, so an event from attach() or detach() waits until
    // the replay is over.
    std::lock_guard events(eventMutex);
    std::vector<int> present;
    {
        std::lock_guard lock(mutex);
        subscriber = callback;
        present = attached;
    }
    // Like the library, a new subscriber hears of the devices already there.
    for (const int id : present)
        callback(IUsbMuxBackend::DeviceEvent::Attached, id);
    return true;
}

void FakeUsbBackend::unsubscribe()
{
    {
        std::unique_lock lock(mutex);
        // Waits before taking eventMutex; the other way round, a held unsubscribe would block
        // report().
        changed.wait(lock, [this] { return !unsubscribeHeld; });
    }
    // Taking eventMutex waits out an event in delivery: none is delivered after this returns.
    std::lock_guard events(eventMutex);
    {
        std::lock_guard lock(mutex);
        subscriber = nullptr;
    }
    changed.notify_all();
}

IUsbMuxBackend::ConnectResult FakeUsbBackend::connect(int deviceId, int port)
{
    Outcome outcome;
    int portToForward = 0;
    {
        std::unique_lock lock(mutex);
        ++calls;
        requests.emplace_back(deviceId, port);
        times.push_back(std::chrono::steady_clock::now());
        // The call is recorded and announced before the hold, so waitForConnectCalls() can see a
        // connect that is still blocked. Outcome and port are read after it, so a test may change
        // both meanwhile.
        changed.notify_all();
        changed.wait(lock, [this] { return !held; });
        if (!outcomes.empty())
        {
            outcome = outcomes.front();
            outcomes.pop_front();
        }
        portToForward = forwardPort;
    }
    if (outcome.errorCode != 0)
        return {-1, outcome.errorCode};

    // Runs without mutex, so a slow connect does not block the other methods.
    const int fd = connectLoopback(portToForward);
    if (fd == -ECONNREFUSED)
        return {-1, IUsbMuxBackend::connectionRefusedCode}; // nothing listens, as on the device
    if (fd < 0)
        return {-1, fd};
    std::lock_guard lock(mutex);
    // Only the number is noted: the caller receives the socket, and nothing here closes it.
    fds.push_back(fd);
    return {fd, 0};
}

} // namespace kelvora::test
