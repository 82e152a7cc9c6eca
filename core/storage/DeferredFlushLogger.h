#pragma once

#include <atomic>
#include <functional>
#include <spdlog/spdlog.h>
#include <string>
#include <thread>

namespace kelvora
{

// A copy of a logger as it is when made (name, sinks, level, flush level) for the host's audio thread.
// A flush there would write the file on that thread and could stall the audio, so a flush only wakes
// this logger's own thread, which flushes the sinks: a warning or error still reaches the file promptly.
class DeferredFlushLogger : public spdlog::logger
{
public:
    // Calls that let a test line up the destructor's stop with a step of the thread; empty in the product.
    struct Hooks
    {
        // On the thread, each time it wakes: after it took the wake-up, before it reads whether to stop.
        std::function<void()> woken;
        // In the destructor, once it has asked the thread to stop, before it joins it.
        std::function<void()> stopAsked;
    };

    explicit DeferredFlushLogger(const spdlog::logger& from, Hooks hooks = {});
    // Flushes what was asked for last, then joins the thread.
    ~DeferredFlushLogger() override;

    DeferredFlushLogger(const DeferredFlushLogger&) = delete;
    DeferredFlushLogger& operator=(const DeferredFlushLogger&) = delete;

protected:
    // Never blocks: sets a flag and wakes the thread.
    void flush_() override;

private:
    void run();

    std::atomic<bool> flushWanted{false}; // the thread waits on it
    std::atomic<bool> stopping{false};
    const Hooks hooks;
    std::thread thread; // last, so that it starts after the flags exist
};

} // namespace kelvora
