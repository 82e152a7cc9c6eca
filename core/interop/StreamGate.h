#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora
{

// Lets a stream's callback run until the stream is closed. close() waits for calls already running on other
// threads, so once it returns the callback's owner may free it; a call may close its own gate.
class StreamGate
{
public:
    // Runs f unless the gate is closed; true when it ran.
    template <typename F> bool run(F&& f)
    {
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex);
            if (!open)
                return false;
            running.push_back(self);
        }
        const Leave leave{*this, self};
        f();
        return true;
    }

    void close()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex);
        open = false;
        idle.wait(lock,
                  [&] { return std::all_of(running.begin(), running.end(), [&](auto id) { return id == self; }); });
    }

    bool isOpen() const
    {
        std::lock_guard lock(mutex);
        return open;
    }

private:
    struct Leave
    {
        StreamGate& gate;
        std::thread::id thread;
        ~Leave()
        {
            std::lock_guard lock(gate.mutex);
            gate.running.erase(std::find(gate.running.begin(), gate.running.end(), thread));
            gate.idle.notify_all();
        }
    };

    mutable std::mutex mutex;     // guards open and running; never held while the callback runs
    std::condition_variable idle; // signalled whenever a call ends
    bool open = true;
    std::vector<std::thread::id> running; // one entry per call in progress
};

} // namespace kelvora
