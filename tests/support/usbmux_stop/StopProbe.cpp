// Builds the USB helper over the real libusbmuxd, waits until the library looks for its daemon's socket,
// destroys the helper and prints how long that took and how often the library looked for the socket in the
// half second after. Runs with the race shim preloaded (RaceShim.cpp); the link tests read what it prints.
#include "core/link/LibUsbMuxBackend.h"
#include "core/link/UsbMuxHelper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <thread>

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const auto looks = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "kelvora_shim_socket_looks"));
    if (looks == nullptr)
    {
        std::fprintf(stderr, "the race shim is not preloaded\n");
        return 2;
    }
    // How many looks show that the library's monitor runs: one where it then waits on inotify, two where it polls.
    const long looksToWaitFor = argc > 1 ? std::atol(argv[1]) : 2;

    auto helper = std::make_unique<kelvora::UsbMuxHelper>(std::make_unique<kelvora::LibUsbMuxBackend>());
    const auto giveUp = Clock::now() + 10s;
    while (looks() < looksToWaitFor)
    {
        if (Clock::now() > giveUp)
        {
            std::fprintf(stderr, "libusbmuxd never looked for its daemon\n");
            return 3;
        }
        std::this_thread::sleep_for(1ms);
    }

    const auto start = Clock::now();
    helper.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    // A monitor thread still polling looks about every 50 ms under the shim; one stuck in its loop, thousands
    // of times.
    const long before = looks();
    std::this_thread::sleep_for(500ms);
    std::printf("destroyed-ms %lld\nlooks-after %ld\n", static_cast<long long>(took.count()), looks() - before);
    std::fflush(stdout);
    return 0;
}
