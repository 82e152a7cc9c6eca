/*
 * Takes the settings lock in two stages, first a gate inside the process and then a lock on a
 * file, and gives them back in the reverse order. One deadline covers both stages. The descriptor
 * and the entered flag change only while the gate is held, and a failed second stage hands the
 * gate back.
 */
#include "core/storage/SettingsFileLock.h"

#include "core/storage/Logger.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>

namespace kelvora
{

struct SettingsFileLock::Gate
{
    std::mutex mutex; // guards held
    std::condition_variable released;
    bool held = false;
};

namespace
{

// Creates the gate on first use of a name. Nodes of a std::map do not move when others are added
// and nothing is erased, so the returned reference stays valid.
SettingsFileLock::Gate& gateFor(const juce::String& name)
{
    static std::mutex registryMutex; // guards registry
    static std::map<juce::String, SettingsFileLock::Gate> registry;
    std::lock_guard lock(registryMutex);
    return registry[name];
}

std::shared_ptr<spdlog::logger> log()
{
    return Logger::get_or_create("SettingsFileLock");
}

} // namespace

SettingsFileLock::SettingsFileLock(const juce::String& name, std::chrono::milliseconds waitLimit)
    : gate(gateFor(name)), name(name), waitLimit(waitLimit)
{
}

SettingsFileLock::~SettingsFileLock()
{
    exit();
}

juce::File SettingsFileLock::lockFileFor(const juce::String& name)
{
    juce::File base;
    if (const char* cacheHome = std::getenv("XDG_CACHE_HOME");
        cacheHome != nullptr && juce::File::isAbsolutePath(juce::String::fromUTF8(cacheHome)))
        base = juce::File(juce::String::fromUTF8(cacheHome));
    else
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");
    return base.getChildFile("Kelvora").getChildFile(name);
}

bool SettingsFileLock::enter()
{
    // With a limit of 5000 ms, 3000 ms spent at the gate leave about 2000 ms for the file.
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    {
        std::unique_lock lock(gate.mutex);
        // The gate is not recursive: a second enter by the current holder waits out the limit and
        // returns false.
        if (!gate.released.wait_until(lock, deadline, [this] { return !gate.held; }))
        {
            log()->warn("gave up waiting for the settings lock {} after {} ms: another instance in this process "
                        "holds it",
                        name.toStdString(), waitLimit.count());
            return false;
        }
        gate.held = true;
    }

    if (!enterMachineWide(deadline))
    {
        // Without this, every later enter for the name in this process would time out.
        leaveGate();
        return false;
    }
    entered = true;
    return true;
}

// Returns false only when the deadline passes; errors return true with descriptor at -1, so exit
// then has just the gate to release.
bool SettingsFileLock::enterMachineWide(std::chrono::steady_clock::time_point deadline)
{
    const auto file = lockFileFor(name);
    (void)file.getParentDirectory().createDirectory();
    // A write lock needs a descriptor open for writing. O_CLOEXEC keeps it out of programs the
    // host starts, and O_NOFOLLOW refuses a symbolic link in place of the file.
    descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
    {
        // Saved first, because the logging calls may overwrite errno.
        const int error = errno;
        log()->warn("cannot open the settings lock file {}: {}; going on without it",
                    file.getFullPathName().toStdString(), std::strerror(error));
        return true;
    }

    for (;;)
    {
        // The empty braces zero l_start and l_len, which with SEEK_SET covers the whole file.
        struct flock request
        {
        };
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        // F_SETLK returns at once instead of blocking, which lets the loop watch the deadline.
        if (::fcntl(descriptor, F_SETLK, &request) == 0)
            return true;

        const int error = errno;
        if (error != EACCES && error != EAGAIN && error != EINTR)
        {
            // A file system without locks: go on without the machine-wide part, as before.
            log()->warn("cannot lock the settings lock file {}: {}; going on without it",
                        file.getFullPathName().toStdString(), std::strerror(error));
            ::close(descriptor);
            descriptor = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            log()->warn("gave up waiting for the settings lock {} after {} ms: another process holds it",
                        file.getFullPathName().toStdString(), waitLimit.count());
            ::close(descriptor);
            descriptor = -1;
            return false;
        }
        // Another process holds it for one save or load, a matter of milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The file is closed before the gate opens; the other way round, this close could drop the lock
// that the next holder in the process had just taken.
void SettingsFileLock::exit()
{
    if (!entered)
        return;
    entered = false;
    if (descriptor >= 0)
    {
        // Closing the descriptor releases the process's lock on the file.
        ::close(descriptor);
        descriptor = -1;
    }
    leaveGate();
}

void SettingsFileLock::leaveGate()
{
    {
        std::lock_guard lock(gate.mutex);
        gate.held = false;
    }
    gate.released.notify_one();
}

} // namespace kelvora
