// Preloaded into the stop probe, in front of the C library: makes libusbmuxd's lost-cancel race certain.
//
// libusbmuxd's last unsubscribe removes the subscription, then cancels its device monitor thread and joins
// it. While no daemon socket exists, that thread looks for the socket (stat) and sleeps a second between
// looks, and a look made with no subscription left goes straight to the next one, with no cancellation
// point. Holding the cancel back until the monitor has looked twice since (KELVORA_SHIM_HOLD_CANCEL) lets
// it run into that loop every time, where it would otherwise do so only when it woke in a window of
// microseconds. The sleeps are shortened (KELVORA_SHIM_SHORT_SLEEP) so that it does so at once, and
// inotify can be made to fail (KELVORA_SHIM_NO_INOTIFY), which sends the library to the same polling.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

namespace
{
std::atomic<long> socketLooks{0};
std::atomic<long> looksByTarget{0};
std::atomic<pthread_t> target{0};

bool flag(const char* name)
{
    return std::getenv(name) != nullptr;
}

template <typename Function> Function next(const char* name, const char* version = nullptr)
{
    void* symbol = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
    return reinterpret_cast<Function>(symbol);
}

void pause(long milliseconds)
{
    timespec time{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&time, nullptr);
}
} // namespace

extern "C"
{
    // How often anything in the process looked for a file with the library's stat (the probe reads it).
    __attribute__((visibility("default"))) long kelvora_shim_socket_looks()
    {
        return socketLooks.load();
    }

    // The stat that libusbmuxd was linked against.
    __attribute__((visibility("default"))) int __xstat(int version, const char* path, struct stat* buffer)
    {
        static const auto real = next<int (*)(int, const char*, struct stat*)>("__xstat", "GLIBC_2.2.5");
        ++socketLooks;
        if (pthread_equal(pthread_self(), target.load()))
            ++looksByTarget;
        return real(version, path, buffer);
    }

    __attribute__((visibility("default"))) int pthread_cancel(pthread_t thread)
    {
        static const auto real = next<int (*)(pthread_t)>("pthread_cancel");
        if (flag("KELVORA_SHIM_HOLD_CANCEL"))
        {
            looksByTarget = 0;
            target = thread;
            // Two looks with no subscription left: the thread is in the loop that has no way out. A thread that
            // waits elsewhere (inotify) never looks; it gets its cancel after five seconds.
            for (int waited = 0; waited < 5000 && looksByTarget.load() < 2; ++waited)
                pause(1);
            target = 0;
        }
        return real(thread);
    }

    // A cancellation point, as the real one is.
    __attribute__((visibility("default"))) unsigned int sleep(unsigned int seconds)
    {
        static const auto real = next<unsigned int (*)(unsigned int)>("sleep");
        if (!flag("KELVORA_SHIM_SHORT_SLEEP"))
            return real(seconds);
        pause(50);
        return 0;
    }

    __attribute__((visibility("default"))) int inotify_init()
    {
        static const auto real = next<int (*)()>("inotify_init");
        if (!flag("KELVORA_SHIM_NO_INOTIFY"))
            return real();
        errno = EMFILE; // the user's inotify instances are used up
        return -1;
    }
}
