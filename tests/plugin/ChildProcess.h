#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kelvora::test
{

// A tool run as a child process that takes commands on its standard input and prints one line per event
// (juce::ChildProcess cannot write to a child's input). Standard output and error are read into lines by
// a thread of our own, so the child never blocks on a full pipe. Writing to a child that has ended must
// fail the test, not end the process: SIGPIPE is ignored from the first child on.
class ChildProcess
{
public:
    // Starts program with the arguments; throws std::runtime_error when it cannot.
    explicit ChildProcess(std::string program, const std::vector<std::string>& arguments) : name(std::move(program))
    {
        std::signal(SIGPIPE, SIG_IGN);
        int input[2], output[2];
        // Close-on-exec, so that the other children never hold these pipes open.
        if (::pipe2(input, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        if (::pipe2(output, O_CLOEXEC) != 0)
        {
            ::close(input[0]);
            ::close(input[1]);
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        }

        std::vector<char*> argv;
        argv.push_back(name.data());
        std::vector<std::string> args = arguments;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        const int error = ::posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        if (error != 0)
        {
            ::close(input[1]);
            ::close(output[0]);
            throw std::runtime_error("cannot start " + name + ": " + std::strerror(error));
        }
        toChild = input[1];
        fromChild = output[0];
        reader = std::thread([this] { readLines(); });
    }

    ~ChildProcess() { stop(); }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Sends one command line; false when the child no longer reads.
    bool send(const std::string& line)
    {
        const std::string text = line + "\n";
        std::lock_guard lock(writeMutex);
        if (toChild < 0)
            return false;
        return ::write(toChild, text.data(), text.size()) == ssize_t(text.size());
    }

    // The number of lines read so far: a mark to wait for lines that come after it.
    size_t mark() const
    {
        std::lock_guard lock(mutex);
        return lines.size();
    }

    // The first line from index `from` on that matches, waiting for it up to the timeout.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& matches, size_t from,
                                           std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        std::optional<std::string> found;
        // Ends when a line matches, the child closes its output, or the timeout passes.
        changed.wait_for(lock, timeout,
                         [&]
                         {
                             for (; from < lines.size(); ++from)
                                 if (matches(lines[from]))
                                 {
                                     found = lines[from];
                                     return true;
                                 }
                             return ended;
                         });
        return found;
    }

    std::optional<std::string> waitForLineContaining(const std::string& text, size_t from,
                                                     std::chrono::milliseconds timeout)
    {
        return waitForLine([&](const std::string& line) { return line.find(text) != std::string::npos; }, from,
                           timeout);
    }

    // Sends a command and waits for its one-line answer, which starts with one of the prefixes.
    std::optional<std::string> command(const std::string& line, const std::vector<std::string>& answerPrefixes,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const size_t from = mark();
        if (!send(line))
            return std::nullopt;
        return waitForLine(
            [&](const std::string& l)
            {
                for (const auto& prefix : answerPrefixes)
                    if (l.rfind(prefix, 0) == 0)
                        return true;
                return false;
            },
            from, timeout);
    }

    size_t countLines(const std::function<bool(const std::string&)>& matches, size_t from = 0) const
    {
        std::lock_guard lock(mutex);
        size_t count = 0;
        for (; from < lines.size(); ++from)
            count += matches(lines[from]) ? 1 : 0;
        return count;
    }

    std::vector<std::string> linesFrom(size_t from) const
    {
        std::lock_guard lock(mutex);
        return {lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end()};
    }

    // The last lines, to show in a failure message.
    std::string tail(size_t count = 20) const
    {
        std::lock_guard lock(mutex);
        std::string text;
        for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
            text += name + "> " + lines[i] + "\n";
        return text;
    }

    // Asks the child to quit (closing its input), then signals it if it does not; waits for it.
    void stop()
    {
        if (pid <= 0)
            return;
        send("quit");
        {
            std::lock_guard lock(writeMutex);
            ::close(toChild);
            toChild = -1;
        }
        if (!waitForExit(std::chrono::seconds(10)))
        {
            ::kill(pid, SIGTERM);
            if (!waitForExit(std::chrono::seconds(5)))
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        pid = -1;
        if (reader.joinable())
            reader.join();
        ::close(fromChild);
        fromChild = -1;
    }

private:
    bool waitForExit(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end)
        {
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void readLines()
    {
        std::string pending;
        char buffer[4096];
        for (;;)
        {
            const ssize_t n = ::read(fromChild, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, size_t(n));
            std::lock_guard lock(mutex);
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n'))
            {
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        if (!pending.empty())
            lines.push_back(pending);
        ended = true;
        changed.notify_all();
    }

    std::string name;
    pid_t pid = -1;
    std::mutex writeMutex; // guards toChild against the stop that closes it
    int toChild = -1;
    int fromChild = -1;

    mutable std::mutex mutex; // guards lines and ended, written by the reader thread
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool ended = false;
    std::thread reader;
};

} // namespace kelvora::test
