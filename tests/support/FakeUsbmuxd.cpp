/*
 * Plays the usbmuxd daemon on a UNIX socket so that a client can be tested without a device. One
 * thread accepts connections and gives each its own serving thread, which reads framed plist
 * requests and answers them until the client leaves, or turns the connection into a byte relay to
 * a loopback port. Devices, listeners, recorded requests and tunnels share one mutex, and protocol
 * messages are sent while holding it. A pipe written once on destruction wakes the polling loops
 * so that the threads can be joined.
 */
#include "tests/support/FakeUsbmuxd.h"

#include "tests/support/FakeUsbBackend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <plist/plist.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvora::test
{

namespace
{
constexpr uint32_t plistVersion = 1;
constexpr uint32_t plistMessage = 8;
constexpr int resultOk = 0;
constexpr int resultBadCommand = 1;
constexpr int resultBadDevice = 2;
constexpr int resultRefused = 3;

// plist_t is a void pointer, so the default deleter could not free it. Freeing a root node frees
// the nodes placed in it as well.
struct PlistDeleter
{
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

std::string toXml(const Plist& node)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    // Copied with its explicit length, after which the library's buffer goes back to the library.
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

// Returns an empty string for a missing key or a value of another type, so a caller comparing
// names simply finds no match.
std::string stringOf(plist_t dict, const char* key)
{
    const plist_t item = plist_dict_get_item(dict, key);
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING)
        return {};
    char* value = nullptr;
    // Yields an allocated copy that the caller must free, unlike item, which still belongs to
    // dict.
    plist_get_string_val(item, &value);
    std::string text = value != nullptr ? value : "";
    free(value);
    return text;
}

// Leaves value untouched when it returns false, so the caller's initial value serves as the
// default.
bool uintOf(plist_t dict, const char* key, uint64_t& value)
{
    const plist_t item = plist_dict_get_item(dict, key);
    if (item == nullptr || plist_get_node_type(item) != PLIST_UINT)
        return false;
    plist_get_uint_val(item, &value);
    return true;
}

Plist resultRecord(int number)
{
    Plist dict(plist_new_dict());
    // The dictionary takes ownership of each node set in it, so only dict itself needs freeing.
    plist_dict_set_item(dict.get(), "MessageType", plist_new_string("Result"));
    plist_dict_set_item(dict.get(), "Number", plist_new_uint(static_cast<uint64_t>(number)));
    return dict;
}

// Writes the id as 40 hex digits padded with zeros, plus the terminator: id 26 gives 38 zeros and
// then 1a. The same id thus has the same serial each time it is attached.
std::string serialOf(int deviceId)
{
    char serial[41];
    std::snprintf(serial, sizeof serial, "%040x", static_cast<unsigned>(deviceId));
    return serial;
}

Plist attachedRecord(int deviceId)
{
    // A raw pointer is enough here, because dict takes the node over when it is set as Properties.
    plist_t properties = plist_new_dict();
    plist_dict_set_item(properties, "ConnectionType", plist_new_string("USB"));
    plist_dict_set_item(properties, "DeviceID", plist_new_uint(static_cast<uint64_t>(deviceId)));
    plist_dict_set_item(properties, "SerialNumber", plist_new_string(serialOf(deviceId).c_str()));
    plist_dict_set_item(properties, "ProductID", plist_new_uint(0x12a8));
    plist_dict_set_item(properties, "LocationID", plist_new_uint(0));
    plist_dict_set_item(properties, "ConnectionSpeed", plist_new_uint(480000000));
    Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(dict.get(), "DeviceID", plist_new_uint(static_cast<uint64_t>(deviceId)));
    plist_dict_set_item(dict.get(), "Properties", properties);
    return dict;
}

Plist detachedRecord(int deviceId)
{
    Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "MessageType", plist_new_string("Detached"));
    plist_dict_set_item(dict.get(), "DeviceID", plist_new_uint(static_cast<uint64_t>(deviceId)));
    return dict;
}

// Puts the lowest byte first whatever the host's byte order: 300 (0x12c) becomes 2c 01 00 00.
void putLe32(char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t getLe32(const char* in)
{
    uint32_t value = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more would be sign-extended where char
    // is signed and would fill the higher bytes with ones.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

// Loops because send() may accept only part of the data. False means the peer can no longer be
// written to, possibly after some bytes went out.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the whole test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly size bytes unless the peer goes away or the daemon stops.
bool readAll(int fd, int wakeFd, char* data, size_t size)
{
    // A size of 0 succeeds at once, which is how a message consisting of just a header passes.
    while (size > 0)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Stopping wins over data that is ready. The wake byte is not read here, so the pipe stays
        // readable for the other threads too.
        if (fds[1].revents != 0)
            return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed, which is a failure here since bytes are still missing.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
} // namespace

// Shared by the serving thread and, for a Listen client, the listeners set. The descriptor closes
// when the last of them lets go, so a shutdown through the set cannot hit a number that has been
// reused.
struct FakeUsbmuxd::Connection
{
    explicit Connection(int fd) : fd(fd) {}
    ~Connection() { ::close(fd); }
    const int fd;
};

FakeUsbmuxd::FakeUsbmuxd(std::string socketPath) : path(std::move(socketPath))
{
    if (path.empty())
    {
        // The process id separates concurrent test processes, and the counter separates daemons
        // within one process.
        static std::atomic<int> counter{0};
        path = (std::filesystem::temp_directory_path() /
                ("fake-usbmuxd-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock"))
                   .string();
    }
    sockaddr_un address{};
    // The path needs room for its terminator, hence >= rather than >. Throwing here is simple
    // because no descriptor is open yet.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];

    ::unlink(path.c_str());
    // The unlink just before removes a socket file left at this path, on which bind() would fail.
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 16) != 0)
    {
        // Read before the closes below can change errno. They are done by hand because the
        // destructor does not run when a constructor throws.
        const std::string reason = std::strerror(errno);
        if (listenFd >= 0)
            ::close(listenFd);
        ::close(wakeRead);
        ::close(wakeWrite);
        throw std::runtime_error("cannot listen on " + path + ": " + reason);
    }
    // Started last, since the loop uses the listening socket and the pipe straight away.
    acceptThread = std::thread([this] { acceptLoop(); });
}

FakeUsbmuxd::~FakeUsbmuxd()
{
    {
        std::lock_guard lock(mutex);
        // Under the mutex, so the accept loop sees it before it can start another serving thread.
        stopping = true;
    }
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(wakeWrite, &byte, 1);
    // Joined first: after this nothing adds to threads, so the swap below takes the complete list.
    acceptThread.join();
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex);
        // Moved out so that the joins run without the mutex, which the serving threads need on
        // their way out. The pipe is closed after them because they poll it.
        running.swap(threads);
    }
    for (auto& thread : running)
        thread.join();
    ::close(listenFd);
    ::unlink(path.c_str());
    ::close(wakeRead);
    ::close(wakeWrite);
}

void FakeUsbmuxd::setPrinter(std::function<void(const std::string&)> newPrinter)
{
    std::lock_guard lock(mutex);
    printer = std::move(newPrinter);
}

void FakeUsbmuxd::print(const std::string& line)
{
    // Called on a copy outside the mutex, so a printer may use the public methods. Several serving
    // threads can print at once, so it must cope with concurrent calls. print() itself must not be
    // called with the mutex held.
    std::function<void(const std::string&)> out;
    {
        std::lock_guard lock(mutex);
        out = printer;
    }
    if (out)
        out(line);
}

void FakeUsbmuxd::attach(int deviceId, int forwardPort)
{
    {
        std::lock_guard lock(mutex);
        // Adding the device and sending its record happen under one lock, so a client whose Listen
        // comes at the same moment gets the record once, either from here or from the list of
        // devices.
        devices.emplace_back(deviceId, forwardPort);
        const auto xml = toXml(attachedRecord(deviceId));
        // Tag 0, as these records answer no request. A failed send is ignored, because a client
        // that has gone is removed by its own serving thread.
        for (const auto& listener : listeners)
            sendLocked(*listener, 0, xml);
    }
    print("attached device " + std::to_string(deviceId) + " (connects go to 127.0.0.1:" + std::to_string(forwardPort) +
          ")");
}

void FakeUsbmuxd::detach(int deviceId)
{
    {
        std::lock_guard lock(mutex);
        if (const auto it = std::find_if(devices.begin(), devices.end(),
                                         [&](const auto& device) { return device.first == deviceId; });
            it != devices.end())
            devices.erase(it);
        // Sent even if the id was not attached.
        const auto xml = toXml(detachedRecord(deviceId));
        for (const auto& listener : listeners)
            sendLocked(*listener, 0, xml);
        // Tunnel sockets are shut down, not closed: the serving thread still polls them, reads the
        // end of the stream and closes them through its Connection.
        const auto [first, last] = tunnelFds.equal_range(deviceId);
        for (auto it = first; it != last; ++it)
            ::shutdown(it->second, SHUT_RDWR);
    }
    print("detached device " + std::to_string(deviceId));
}

// Affects later connects only; open tunnels stay on their old port, and an unknown id changes
// nothing.
void FakeUsbmuxd::setForwardPort(int deviceId, int forwardPort)
{
    std::lock_guard lock(mutex);
    for (auto& device : devices)
        if (device.first == deviceId)
            device.second = forwardPort;
}

void FakeUsbmuxd::refuseConnects(bool shouldRefuse)
{
    std::lock_guard lock(mutex);
    refuse = shouldRefuse;
}

void FakeUsbmuxd::dropListeners()
{
    {
        std::lock_guard lock(mutex);
        // The serving thread sees the end of the stream, forgets the client and closes it.
        for (const auto& listener : listeners)
            ::shutdown(listener->fd, SHUT_RDWR);
    }
    print("dropped every Listen connection");
}

int FakeUsbmuxd::listenerCount() const
{
    std::lock_guard lock(mutex);
    return static_cast<int>(listeners.size());
}

// Waits for exactly count, not at least count, so a test can wait for 0 after dropListeners(),
// which returns before the serving threads have removed their clients.
bool FakeUsbmuxd::waitForListeners(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return static_cast<int>(listeners.size()) == count; });
}

std::vector<FakeUsbmuxd::ConnectRequest> FakeUsbmuxd::connectRequests() const
{
    std::lock_guard lock(mutex);
    return requests;
}

// Requests are counted on arrival, so this can return before the client has its answer.
bool FakeUsbmuxd::waitForConnectRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return requests.size() >= count; });
}

int FakeUsbmuxd::openTunnels() const
{
    std::lock_guard lock(mutex);
    return static_cast<int>(tunnelFds.size());
}

void FakeUsbmuxd::acceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto connection = std::make_shared<Connection>(fd);
        std::lock_guard lock(mutex);
        // Checked under the same lock that guards threads, so no thread is added once stopping is
        // set. Returning drops the last reference to the connection and closes it.
        if (stopping)
            return;
        // The lambda's copy keeps the connection open while it is served. Finished threads stay in
        // the list until the destructor joins them.
        threads.emplace_back([this, connection] { serve(connection); });
    }
}

// Serves one client, message by message, until reading fails, a length is out of range or handle()
// returns false.
void FakeUsbmuxd::serve(std::shared_ptr<Connection> connection)
{
    for (;;)
    {
        char header[16];
        if (!readAll(connection->fd, wakeRead, header, sizeof header))
            break;
        const uint32_t length = getLe32(header);
        const uint32_t version = getLe32(header + 4);
        const uint32_t message = getLe32(header + 8);
        const uint32_t tag = getLe32(header + 12);
        // The length counts the header too: 316 means a body of 300 bytes. A value under 16 would
        // wrap around in the subtraction below, and the 1 MiB limit bounds the allocation.
        if (length < sizeof header || length > (1u << 20))
            break;
        std::string body(length - sizeof header, '\0');
        if (!readAll(connection->fd, wakeRead, body.data(), body.size()))
            break;
        if (version != plistVersion || message != plistMessage)
        {
            // Only the plist protocol is spoken; the library then retries with it.
            std::lock_guard lock(mutex);
            sendLocked(*connection, tag, toXml(resultRecord(resultBadCommand)));
            continue;
        }
        if (!handle(connection, tag, body))
            break; // the connection became a tunnel and has ended, or could not be answered
    }
    bool wasListener = false;
    {
        std::lock_guard lock(mutex);
        // Done however the loop ended, and it does nothing for clients that never sent Listen. The
        // result is kept so that print() can run after the lock is released.
        wasListener = listeners.erase(connection) > 0;
    }
    if (wasListener)
    {
        changed.notify_all();
        print("a Listen client went away");
    }
}

// The caller holds mutex, so messages from different threads cannot mix on one socket. An xml of
// 300 bytes gives a packet of 316, with that total in the first field.
bool FakeUsbmuxd::sendLocked(Connection& connection, uint32_t tag, const std::string& xml)
{
    std::string packet(16, '\0');
    putLe32(packet.data(), static_cast<uint32_t>(16 + xml.size()));
    putLe32(packet.data() + 4, plistVersion);
    putLe32(packet.data() + 8, plistMessage);
    putLe32(packet.data() + 12, tag);
    packet += xml;
    return writeAll(connection.fd, packet.data(), packet.size());
}

// Answers one request. True keeps the connection open for another; false makes serve() drop it.
bool FakeUsbmuxd::handle(const std::shared_ptr<Connection>& client, uint32_t tag, const std::string& xml)
{
    Connection& connection = *client;
    plist_t raw = nullptr;
    // raw stays null when the text does not parse, and the check below then answers with a bad
    // command result.
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &raw);
    const Plist request(raw);
    if (!request || plist_get_node_type(request.get()) != PLIST_DICT)
    {
        std::lock_guard lock(mutex);
        return sendLocked(connection, tag, toXml(resultRecord(resultBadCommand)));
    }
    const std::string type = stringOf(request.get(), "MessageType");

    if (type == "Listen")
    {
        {
            std::lock_guard lock(mutex);
            // Result, the devices already there, and joining the listeners are one step for attach().
            if (!sendLocked(connection, tag, toXml(resultRecord(resultOk))))
                return false;
            for (const auto& device : devices)
                sendLocked(connection, 0, toXml(attachedRecord(device.first)));
            listeners.insert(client);
        }
        changed.notify_all();
        print("Listen: a client follows device events");
        return true;
    }

    if (type == "ListDevices")
    {
        Plist reply(plist_new_dict());
        plist_t list = plist_new_array();
        std::lock_guard lock(mutex);
        // release() hands each record to the array, which reply then owns through DeviceList.
        for (const auto& device : devices)
            plist_array_append_item(list, attachedRecord(device.first).release());
        plist_dict_set_item(reply.get(), "DeviceList", list);
        return sendLocked(connection, tag, toXml(reply));
    }

    if (type == "Connect")
    {
        // Missing keys leave these at 0.
        uint64_t deviceId = 0;
        uint64_t networkPort = 0;
        uintOf(request.get(), "DeviceID", deviceId);
        uintOf(request.get(), "PortNumber", networkPort);
        // The request carries the port in network byte order. A little-endian client sends 34835
        // (0x8813) for port 5000 (0x1388), and ntohs() turns it back.
        const int port = ntohs(static_cast<uint16_t>(networkPort));
        int forwardPort = -1;
        bool refused = false;
        {
            std::lock_guard lock(mutex);
            // Recorded before the outcome is known, so refused connects and unknown devices are
            // listed too.
            requests.push_back({static_cast<int>(deviceId), port});
            changed.notify_all();
            for (const auto& device : devices)
                if (device.first == static_cast<int>(deviceId))
                {
                    forwardPort = device.second;
                    break;
                }
            refused = refuse;
        }
        const std::string what = "Connect device " + std::to_string(deviceId) + " port " + std::to_string(port);
        // Checked before the refusal, so an unknown id is answered as a bad device even while
        // connects are being refused.
        if (forwardPort < 0)
        {
            print(what + ": no such device");
            std::lock_guard lock(mutex);
            sendLocked(connection, tag, toXml(resultRecord(resultBadDevice)));
            return false;
        }
        // Connects without the mutex. Any failure, not just a refused connection, is reported to
        // the client as refused.
        const int upstream = refused ? -ECONNREFUSED : connectLoopback(forwardPort);
        if (upstream < 0)
        {
            print(what + ": refused");
            std::lock_guard lock(mutex);
            sendLocked(connection, tag, toXml(resultRecord(resultRefused)));
            return false;
        }
        {
            std::lock_guard lock(mutex);
            // The reply must go out before the relay starts, or bytes from the port could reach
            // the client ahead of it.
            if (!sendLocked(connection, tag, toXml(resultRecord(resultOk))))
            {
                ::close(upstream);
                return false;
            }
        }
        print(what + ": spliced to 127.0.0.1:" + std::to_string(forwardPort));
        // Blocks until the relay ends and closes upstream itself.
        tunnel(connection, upstream, static_cast<int>(deviceId));
        print(what + ": tunnel closed");
        return false;
    }

    print("unsupported request " + type);
    std::lock_guard lock(mutex);
    return sendLocked(connection, tag, toXml(resultRecord(resultBadCommand)));
}

void FakeUsbmuxd::tunnel(Connection& connection, int upstream, int deviceId)
{
    {
        std::lock_guard lock(mutex);
        // Registered so that detach() can find the socket; one device may have several tunnels at
        // once.
        tunnelFds.emplace(deviceId, connection.fd);
        changed.notify_all();
    }
    // Relays both ways; an end of stream on one side is passed on as a half close, and the tunnel ends
    // when both directions are done or either side fails.
    const int ends[2] = {connection.fd, upstream};
    bool open[2] = {true, true};
    char buffer[16384];
    while (open[0] || open[1])
    {
        pollfd fds[3] = {{ends[0], static_cast<short>(open[0] ? POLLIN : 0), 0},
                         {ends[1], static_cast<short>(open[1] ? POLLIN : 0), 0},
                         {wakeRead, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents != 0)
            break;
        bool failed = false;
        for (int side = 0; side < 2 && !failed; ++side)
        {
            // A hang-up or error also sets revents, and recv() then shows which it is.
            if (!open[side] || fds[side].revents == 0)
                continue;
            const ssize_t n = ::recv(ends[side], buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failed = true;
            else if (n == 0)
            {
                // Only this direction ends. If the client finishes sending first, the port sees
                // the end of the stream and its answer still flows back.
                open[side] = false;
                ::shutdown(ends[1 - side], SHUT_WR);
            }
            else if (!writeAll(ends[1 - side], buffer, static_cast<size_t>(n)))
                failed = true;
        }
        if (failed)
            break;
    }
    ::close(upstream);
    std::lock_guard lock(mutex);
    const auto [first, last] = tunnelFds.equal_range(deviceId);
    // Matches on the descriptor because erasing by device id would drop the device's other tunnels
    // too. The entry must go before serve() lets the connection close, or detach() could shut down
    // a reused number.
    for (auto it = first; it != last; ++it)
        if (it->second == connection.fd)
        {
            tunnelFds.erase(it);
            break;
        }
    changed.notify_all();
}

} // namespace kelvora::test
