#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvora::test
{

// A stand-in usbmuxd daemon on a UNIX socket, speaking the daemon's plist protocol: 16-byte little-endian
// header {length incl. header, version 1, message 8, tag} and an XML plist. It answers Listen (Result 0,
// then Attached/Detached records), ListDevices and Connect (Result 0 and the socket becomes a tunnel to
// 127.0.0.1:forward port; Result 3 when that port refuses; Result 2 for an unknown device). Point
// libusbmuxd at it with USBMUXD_SOCKET_ADDRESS=socketAddress().
class FakeUsbmuxd
{
public:
    struct ConnectRequest
    {
        int deviceId = 0;
        int port = 0; // host byte order
    };

    // An empty path picks a fresh one under the temporary folder. Throws std::runtime_error when the
    // socket cannot be bound.
    explicit FakeUsbmuxd(std::string socketPath = {});
    ~FakeUsbmuxd();

    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    const std::string& socketPath() const { return path; }
    std::string socketAddress() const { return "UNIX:" + path; }

    // Each line the daemon would print about what it does (the tool shows them).
    void setPrinter(std::function<void(const std::string&)> printer);

    // Attached/Detached records go to every Listen client at once. Detaching also ends the device's tunnels,
    // as unplugging does.
    void attach(int deviceId, int forwardPort);
    void detach(int deviceId);
    void setForwardPort(int deviceId, int forwardPort);
    // While set, every Connect is answered Result 3 (nothing listens on the device's port).
    void refuseConnects(bool refuse);

    // Closes every Listen connection, as a restarting daemon does.
    void dropListeners();

    int listenerCount() const;
    bool waitForListeners(int count, std::chrono::milliseconds timeout) const;
    std::vector<ConnectRequest> connectRequests() const;
    bool waitForConnectRequests(size_t count, std::chrono::milliseconds timeout) const;
    int openTunnels() const;

private:
    struct Connection;

    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    bool handle(const std::shared_ptr<Connection>& client, uint32_t tag, const std::string& xml);
    void tunnel(Connection& connection, int upstream, int deviceId);
    void print(const std::string& line);
    bool sendLocked(Connection& connection, uint32_t tag, const std::string& xml);

    std::string path;
    int listenFd = -1;
    int wakeRead = -1; // becomes readable when the daemon stops; every loop polls it
    int wakeWrite = -1;

    // Guards everything below, and every write to a Listen client (so records never interleave).
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::function<void(const std::string&)> printer;
    std::vector<std::pair<int, int>> devices; // {device id, forward port} in order of attachment
    bool refuse = false;
    std::set<std::shared_ptr<Connection>> listeners;
    std::multimap<int, int> tunnelFds; // device id -> client fd of a tunnel
    std::vector<ConnectRequest> requests;
    std::vector<std::thread> threads;
    bool stopping = false;

    std::thread acceptThread;
};

} // namespace kelvora::test
