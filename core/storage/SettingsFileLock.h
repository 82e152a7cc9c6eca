#pragma once

#include <juce_core/juce_core.h>
#include <memory>
#include <mutex>

namespace kelvora
{

// The machine-wide lock of the settings file. juce::InterProcessLock is an fcntl lock, which
// belongs to the process: two holders in one process would not exclude each other, and closing
// either one's descriptor would drop the other's lock. So every holder of a given name in this
// process first takes one in-process mutex for that name.
class SettingsFileLock
{
public:
    explicit SettingsFileLock(const juce::String& name);

    // Waits without time-out. If the lock file cannot be set up, goes on without the
    // machine-wide part (as juce::InterProcessLock reports it).
    void enter();
    void exit();

    class ScopedHold
    {
    public:
        explicit ScopedHold(SettingsFileLock& lock) : lock(lock) { lock.enter(); }
        ~ScopedHold() { lock.exit(); }
        ScopedHold(const ScopedHold&) = delete;
        ScopedHold& operator=(const ScopedHold&) = delete;

    private:
        SettingsFileLock& lock;
    };

private:
    std::mutex& inProcess; // one per lock name in this process, never freed
    std::unique_ptr<juce::InterProcessLock> interProcess;
    bool entered = false; // whether interProcess.enter succeeded; guarded by inProcess
};

} // namespace kelvora
