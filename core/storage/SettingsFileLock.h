#pragma once

#include <chrono>
#include <juce_core/juce_core.h>
#include <mutex>

namespace kelvora
{

// The lock that serialises the reads and writes of the settings file by every instance of one user.
// The machine-wide part is an fcntl lock on a file in the user's own cache folder, so one user's
// instances never wait for (nor can be blocked by) another user's. fcntl locks belong to the process:
// two holders in one process would not exclude each other, and closing either one's descriptor would
// drop the other's lock, so every holder of a name in this process first takes one in-process gate
// for that name. Both waits are bounded: a holder that never lets go must not hang the caller.
class SettingsFileLock
{
public:
    static constexpr std::chrono::milliseconds defaultWaitLimit{5000};

    explicit SettingsFileLock(const juce::String& name, std::chrono::milliseconds waitLimit = defaultWaitLimit);
    ~SettingsFileLock();
    SettingsFileLock(const SettingsFileLock&) = delete;
    SettingsFileLock& operator=(const SettingsFileLock&) = delete;

    // The lock file of a name: "Kelvora/<name>" in $XDG_CACHE_HOME when that is an absolute path,
    // else in ~/.cache.
    static juce::File lockFileFor(const juce::String& name);

    // True once held. False, with a warning, when the wait limit passed first; the caller must then
    // leave the file alone. When the lock file cannot be set up (a file-system error), only the
    // in-process part is held and the call still succeeds, with a warning.
    bool enter();
    // Lets go of what enter took; does nothing when enter failed.
    void exit();

    class ScopedHold
    {
    public:
        explicit ScopedHold(SettingsFileLock& lock) : lock(lock), held(lock.enter()) {}
        ~ScopedHold()
        {
            if (held)
                lock.exit();
        }
        ScopedHold(const ScopedHold&) = delete;
        ScopedHold& operator=(const ScopedHold&) = delete;

        bool isHeld() const { return held; }

    private:
        SettingsFileLock& lock;
        const bool held;
    };

    struct Gate; // the in-process part, one per name, never freed

private:
    bool enterMachineWide(std::chrono::steady_clock::time_point deadline);
    void leaveGate();

    Gate& gate;
    const juce::String name;
    const std::chrono::milliseconds waitLimit;
    int descriptor = -1;  // the lock file, open while the machine-wide part is held
    bool entered = false; // whether enter succeeded; touched only by the holder of the gate
};

} // namespace kelvora
