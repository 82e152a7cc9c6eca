// A stand-in usbmuxd for the demo: attaches one device whose port 50051 is a loopback TCP port.
//   fake_usbmuxd --socket PATH [--device-id N] [--forward-port P]
// Then run the plug-in with USBMUXD_SOCKET_ADDRESS=UNIX:PATH. Commands on standard input: "attach",
// "detach", "drop" (close every Listen connection), "quit". Ends on SIGINT/SIGTERM too.
#include "tests/support/FakeUsbmuxd.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{
std::atomic<bool> stopRequested{false};

void onSignal(int)
{
    stopRequested = true;
}

int usage(const char* self)
{
    std::cerr << "usage: " << self << " --socket PATH [--device-id N] [--forward-port P]\n";
    return 2;
}

bool parseInt(const char* text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 0 || parsed > 0x7fffffff)
        return false;
    value = static_cast<int>(parsed);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    std::string socketPath;
    int deviceId = 1;
    int forwardPort = 50051;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage(argv[0]);
        if (arg == "--socket")
            socketPath = argv[++i];
        else if (arg == "--device-id" && parseInt(argv[i + 1], deviceId))
            ++i;
        else if (arg == "--forward-port" && parseInt(argv[i + 1], forwardPort) && forwardPort <= 65535)
            ++i;
        else
            return usage(argv[0]);
    }
    if (socketPath.empty())
        return usage(argv[0]);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    std::mutex outputMutex; // lines come from the daemon's threads and from here
    auto say = [&](const std::string& line)
    {
        std::lock_guard lock(outputMutex);
        std::cout << "fake_usbmuxd: " << line << std::endl;
    };

    try
    {
        kelvora::test::FakeUsbmuxd daemon(socketPath);
        daemon.setPrinter(say);
        say("listening on " + daemon.socketPath() + " (USBMUXD_SOCKET_ADDRESS=" + daemon.socketAddress() + ")");
        daemon.attach(deviceId, forwardPort);

        bool attached = true;
        bool inputOpen = true;
        std::string pending; // input read but not yet a whole line
        while (!stopRequested)
        {
            pollfd input{inputOpen ? STDIN_FILENO : -1, POLLIN, 0};
            if (::poll(&input, 1, 200) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
            {
                inputOpen = false; // run in the background: keep serving until a signal
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n'))
            {
                const std::string command = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (command == "attach" && !attached)
                {
                    daemon.attach(deviceId, forwardPort);
                    attached = true;
                }
                else if (command == "detach" && attached)
                {
                    daemon.detach(deviceId);
                    attached = false;
                }
                else if (command == "drop")
                    daemon.dropListeners();
                else if (command == "quit")
                    stopRequested = true;
                else if (!command.empty())
                    say("commands: attach, detach, drop, quit");
            }
        }
        say("stopping");
    }
    catch (const std::exception& e)
    {
        std::cerr << "fake_usbmuxd: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
