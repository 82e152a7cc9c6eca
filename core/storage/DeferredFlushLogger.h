#pragma once

#include <atomic>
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
    explicit DeferredFlushLogger(const spdlog::logger& from);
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
    std::thread thread; // last, so that it starts after the flags exist
};

} // namespace kelvora
