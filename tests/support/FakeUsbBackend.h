#pragma once

#include "core/link/IUsbMuxBackend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kelvora::test
{

// A USB side driven by the test: devices attach and detach on command, and each connect answers with a
// scripted outcome or, by default, a loopback TCP connection to the forward port (the test worker host).
// The test owns it; the helper gets a forwarding backend from backend(), so this object outlives the helper
// and can be inspected after the helper is gone.
class FakeUsbBackend
{
public:
    struct Outcome
    {
        static Outcome forward() { return {}; }
        static Outcome refused() { return {IUsbMuxBackend::connectionRefusedCode}; }
        static Outcome badDevice() { return {IUsbMuxBackend::badDeviceCode}; }
        static Outcome error(int code) { return {code}; }

        int errorCode = 0; // 0: connect to the forward port
    };

    FakeUsbBackend() = default;
    explicit FakeUsbBackend(int forwardPort) : forwardPort(forwardPort) {}
    ~FakeUsbBackend();

    FakeUsbBackend(const FakeUsbBackend&) = delete;
    FakeUsbBackend& operator=(const FakeUsbBackend&) = delete;

    std::unique_ptr<IUsbMuxBackend> backend();

    // Reported to the subscriber on the calling thread, as the library does on its own thread. A device
    // attached before subscribe is reported from inside subscribe.
    void attach(int deviceId);
    void detach(int deviceId);

    void setForwardPort(int port);
    // Outcomes of the next connects, in order; once used up, connects forward.
    void script(std::vector<Outcome> outcomes);
    void refuseNext(int times);

    // While held, connect blocks until released (a library round trip that has not come back yet).
    void holdConnects();
    void releaseConnects();

    // While held, unsubscribe blocks until released (a library that does not stop); events are still
    // delivered meanwhile, as the library would.
    void holdUnsubscribe();
    void releaseUnsubscribe();

    bool isSubscribed() const;
    bool waitUntilUnsubscribed(std::chrono::milliseconds timeout) const;
    bool waitForConnectCalls(int count, std::chrono::milliseconds timeout) const;
    int connectCalls() const;
    std::vector<std::pair<int, int>> connectRequests() const;                // {device id, port}
    std::vector<std::chrono::steady_clock::time_point> connectTimes() const; // when each connect came
    std::vector<int> handedOutFds() const;

private:
    class Proxy;
    friend class Proxy;

    bool subscribe(IUsbMuxBackend::EventCallback callback);
    void unsubscribe();
    IUsbMuxBackend::ConnectResult connect(int deviceId, int port);
    void report(IUsbMuxBackend::DeviceEvent event, int deviceId);

    // Guards everything below; changed notifies waiters. Events are delivered under eventMutex (one at a
    // time, like the library's lock) but not under mutex.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::mutex eventMutex;
    IUsbMuxBackend::EventCallback subscriber;
    std::vector<int> attached;
    int forwardPort = 0;
    std::deque<Outcome> outcomes;
    bool held = false;
    bool unsubscribeHeld = false;
    int calls = 0;
    std::vector<std::pair<int, int>> requests;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<int> fds;
};

// A loopback TCP socket connected to 127.0.0.1:port, or -errno.
int connectLoopback(int port);

} // namespace kelvora::test
