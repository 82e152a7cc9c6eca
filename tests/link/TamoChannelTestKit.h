#pragma once

#include "core/link/ITamoChannel.h"
#include "core/link/IUsbMuxBackend.h"
#include "core/storage/Logger.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvora::test
{

// Waits on the calling thread, polling; true when the predicate held in time.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct LogLine
{
    spdlog::level::level_enum level;
    std::string text;
    // Taken inside the call that logged it: the logger calls its sinks before that call returns.
    std::chrono::steady_clock::time_point loggedAt;
};

// Records the lines of one named logger while it exists. Add it before the code under test logs and
// drop it after every thread that logs there has ended.
class LogCapture
{
public:
    explicit LogCapture(const std::string& loggerName)
        : logger(Logger::get_or_create(loggerName)), sink(std::make_shared<Sink>())
    {
        logger->sinks().push_back(sink);
    }

    ~LogCapture()
    {
        auto& sinks = logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }

    std::vector<LogLine> lines() const
    {
        std::lock_guard lock(sink->linesMutex);
        return sink->captured;
    }

    int count(const std::string& text) const
    {
        const auto all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const auto& l) { return l.text == text; }));
    }

    bool has(spdlog::level::level_enum level, const std::string& text) const
    {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const auto& l) { return l.level == level && l.text == text; });
    }

    bool waitFor(const std::string& text, int times = 1) const
    {
        return eventually([&] { return count(text) >= times; });
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex>
    {
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            std::lock_guard lock(linesMutex);
            captured.push_back(
                {msg.level, std::string(msg.payload.data(), msg.payload.size()), std::chrono::steady_clock::now()});
        }
        void flush_() override {}

        mutable std::mutex linesMutex; // guards captured
        std::vector<LogLine> captured;
    };

    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<Sink> sink;
};

// Records the connection events of a channel in order. An optional hook runs inside each call.
class ListenerRecorder : public ITamoChannel<grpc::Channel>::Listener
{
public:
    void onConnected() override { record("connected"); }
    void onDisconnected() override { record("disconnected"); }
    void onError() override { record("error"); }

    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex);
        return recorded;
    }

    bool waitForEvents(std::size_t count) const
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return recorded.size() >= count; });
    }

    // Runs on the channel's thread inside every callback, before the event is recorded.
    std::function<void(const std::string& event)> hook;

private:
    void record(const std::string& event)
    {
        if (hook)
            hook(event);
        {
            std::lock_guard lock(mutex);
            recorded.push_back(event);
        }
        changed.notify_all();
    }

    mutable std::mutex mutex; // guards recorded
    mutable std::condition_variable changed;
    std::vector<std::string> recorded;
};

// Socket inode of a descriptor, or 0.
inline ino_t socketInode(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return 0;
    return info.st_ino;
}

// True while some descriptor of this process still refers to that socket, whatever its number.
inline bool socketStillOpen(ino_t inode)
{
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return false;
    bool found = false;
    while (auto* entry = ::readdir(dir))
    {
        char target[256] = {};
        const auto path = std::string("/proc/self/fd/") + entry->d_name;
        const auto length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0 && wanted == std::string(target, static_cast<std::size_t>(length)))
            found = true;
    }
    ::closedir(dir);
    return found;
}

// Passes everything to another backend and notes the inode of every socket handed out, so a test can
// tell afterwards whether that socket was released, whatever number its descriptor had.
class InodeRecordingBackend : public IUsbMuxBackend
{
public:
    explicit InodeRecordingBackend(std::unique_ptr<IUsbMuxBackend> inner) : inner(std::move(inner)) {}

    bool subscribe(EventCallback callback) override { return inner->subscribe(std::move(callback)); }
    void unsubscribe() override { inner->unsubscribe(); }
    ConnectResult connect(int deviceId, int port) override
    {
        auto result = inner->connect(deviceId, port);
        if (result.fd >= 0)
        {
            std::lock_guard lock(mutex);
            inodes.push_back(socketInode(result.fd));
        }
        return result;
    }

    std::vector<ino_t> handedOut() const
    {
        std::lock_guard lock(mutex);
        return inodes;
    }

private:
    std::unique_ptr<IUsbMuxBackend> inner;
    mutable std::mutex mutex; // guards inodes
    std::vector<ino_t> inodes;
};

} // namespace kelvora::test
