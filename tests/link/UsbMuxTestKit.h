#pragma once

#include "core/link/UsbMuxHelper.h"
#include "core/storage/Logger.h"
#include "tests/support/MessagePump.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kelvora::test::usbmux
{

inline constexpr auto patience = std::chrono::seconds(10);

inline std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Records what the "UsbMuxHelper" logger writes while it lives.
class UsbMuxLog
{
public:
    struct Line
    {
        spdlog::level::level_enum level;
        std::string text;
        bool operator==(const Line&) const = default;
    };

    UsbMuxLog() : logger(Logger::get_or_create("UsbMuxHelper")), sink(std::make_shared<Sink>())
    {
        logger->sinks().push_back(sink);
    }
    ~UsbMuxLog()
    {
        auto& sinks = logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(sink->linesMutex);
        return sink->captured;
    }
    bool has(spdlog::level::level_enum level, const std::string& text) const
    {
        const auto all = lines();
        return std::find(all.begin(), all.end(), Line{level, text}) != all.end();
    }
    void clear()
    {
        std::lock_guard lock(sink->linesMutex);
        sink->captured.clear();
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex>
    {
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            std::lock_guard lock(linesMutex);
            captured.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
        mutable std::mutex linesMutex; // guards captured: lines arrive from the queue thread
        std::vector<Line> captured;
    };

    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<Sink> sink;
};

// A listener that records each call with the thread it ran on.
class RecordingListener : public UsbMuxHelperListener
{
public:
    struct Call
    {
        bool available;
        int deviceId;
        std::string thread;
    };

    void oniOSServerAvailable(const int& deviceId) override { record(true, deviceId); }
    void oniOSServerLost(const int& deviceId) override { record(false, deviceId); }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex);
        return recorded;
    }
    // "+7" for an available device 7, "-7" for a lost one.
    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const auto& call : calls())
            out.push_back((call.available ? "+" : "-") + std::to_string(call.deviceId));
        return out;
    }
    bool waitForCalls(size_t count) const
    {
        return pumpUntil([&] { return calls().size() >= count; }, patience);
    }

private:
    void record(bool available, int deviceId)
    {
        std::lock_guard lock(mutex);
        recorded.push_back({available, deviceId, currentThreadName()});
    }

    mutable std::mutex mutex; // guards recorded: written on the queue thread, read by the test
    std::vector<Call> recorded;
};

// The outcome of one UsbMuxHelper::connect, filled on the queue thread.
struct ConnectOutcome
{
    bool waitUntilCalled() const
    {
        return pumpUntil([&] { return calls() > 0; }, patience);
    }
    int calls() const
    {
        std::lock_guard lock(mutex);
        return count;
    }
    UsbMuxHelper::ConnectCallback callback()
    {
        return [this](int newFd, UsbMuxHelper::ErrorStatus newStatus)
        {
            std::lock_guard lock(mutex);
            ++count;
            fd = newFd;
            status = newStatus;
            thread = currentThreadName();
        };
    }

    mutable std::mutex mutex; // guards the fields below
    int count = 0;
    int fd = -2;
    UsbMuxHelper::ErrorStatus status = UsbMuxHelper::ErrorStatus::Ok;
    std::string thread;
};

// A loopback TCP listener for the far end of device sockets.
class LoopbackListener
{
public:
    LoopbackListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd); }

    int port() const { return boundPort; }

    // The next accepted connection (owned by the caller), or -1 when none comes in time.
    int accept() const
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) <= 0)
            return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd = -1;
    int boundPort = 0;
};

// A loopback port that nothing listens on (it was free a moment ago).
inline int unusedPort()
{
    return LoopbackListener().port();
}

// Reads until the peer ends the stream; true when it did within the patience (and nothing else came).
inline bool seesEndOfStream(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

inline std::string receiveSome(int fd, size_t size)
{
    std::string data;
    while (data.size() < size)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - data.size()), 0);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

} // namespace kelvora::test::usbmux
