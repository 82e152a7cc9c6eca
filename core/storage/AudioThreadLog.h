#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <spdlog/spdlog.h>
#include <string_view>
#include <thread>
#include <utility>

namespace kelvora
{

// How the host's audio thread logs. A logger's sinks would have it wait for their locks and write there:
// the console sink writes every line, other threads hold the file sink's lock through their flushes, and a
// line that fills the file rotates it. Here a line is formatted on the audio thread into a fixed-size slot of
// a queue made up front, without the heap, a lock or a write, and this log's own thread takes it off and logs
// it through the logger, whose name, pattern, sinks, levels and flushes apply as for any other line. A line
// longer than lineLength bytes is cut there. When the queue is full a line is dropped and counted, and the
// thread logs the count: a stall of the logging thread must not become one of the audio thread.
//
// Producers claim slots with a compare-and-swap, so several threads may log at once: a host may call an
// instance from another thread than before, and needs no ordering with the earlier one for this. No line is
// logged once the destructor has started.
class AudioThreadLog
{
public:
    static constexpr std::size_t lineLength = 256;
    static constexpr std::size_t defaultCapacity = 64;

    // Calls that let a test hold the thread at a step, or line up the destructor's stop with one; empty in the
    // product.
    struct Hooks
    {
        // On the thread, each time it wakes: after it took the wake-up, before it reads whether to stop.
        std::function<void()> woken;
        // In the destructor, once it has asked the thread to stop, before it joins it.
        std::function<void()> stopAsked;
    };

    // Holds up to capacity lines not yet logged, the one being logged included. A capacity below two is
    // raised to two: with a single slot, the turn that marks it filled would also mark it free for the next
    // position, and the next line would overwrite one not yet logged.
    explicit AudioThreadLog(std::shared_ptr<spdlog::logger> logger, std::size_t capacity = defaultCapacity,
                            Hooks hooks = {});
    // Logs every line still queued and the count of those dropped, flushes the logger, then joins the thread.
    ~AudioThreadLog();

    AudioThreadLog(const AudioThreadLog&) = delete;
    AudioThreadLog& operator=(const AudioThreadLog&) = delete;

    // Never waits, allocates or writes.
    template <typename... Args>
    void log(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) noexcept
    {
        if (!logger->should_log(level))
            return;
        const auto claim = claimSlot();
        if (claim.slot == nullptr)
            return;
        try
        {
            const auto written = fmt::format_to_n(claim.slot->text, lineLength, format, std::forward<Args>(args)...);
            claim.slot->length = std::min(written.size, lineLength);
        }
        catch (...)
        {
            // Only an argument's own formatter can throw here; the line still says where it came from.
            const fmt::string_view text = format;
            claim.slot->length = std::min(text.size(), lineLength);
            std::copy_n(text.data(), claim.slot->length, claim.slot->text);
        }
        publish(claim, level);
    }

    // The text as it is, as spdlog logs a string without arguments.
    void log(spdlog::level::level_enum level, std::string_view text) noexcept;

    template <typename... Args> void error(fmt::format_string<Args...> format, Args&&... args) noexcept
    {
        log(spdlog::level::err, format, std::forward<Args>(args)...);
    }
    template <typename... Args> void warn(fmt::format_string<Args...> format, Args&&... args) noexcept
    {
        log(spdlog::level::warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args> void info(fmt::format_string<Args...> format, Args&&... args) noexcept
    {
        log(spdlog::level::info, format, std::forward<Args>(args)...);
    }

private:
    struct Slot
    {
        // The queue's turn for this slot: its position when free to fill, that plus one once filled, and
        // the position a lap on once logged, so that a producer a lap ahead finds the queue full.
        std::atomic<std::size_t> sequence{0};
        spdlog::log_clock::time_point time;
        spdlog::level::level_enum level = spdlog::level::off;
        std::size_t length = 0;
        char text[lineLength];
    };

    struct Claim
    {
        Slot* slot = nullptr;
        std::size_t position = 0;
    };

    // The next free slot, or none (and the line counted as dropped) when the queue is full.
    Claim claimSlot() noexcept;
    void publish(const Claim& claim, spdlog::level::level_enum level) noexcept;
    void wakeThread() noexcept;
    void run();
    void logQueued();

    const std::shared_ptr<spdlog::logger> logger;
    const std::size_t capacity;
    const std::unique_ptr<Slot[]> slots;
    std::atomic<std::size_t> nextToFill{0}; // producers claim positions from it
    std::size_t nextToLog = 0;              // the thread's alone
    std::atomic<std::size_t> dropped{0};    // since the thread last logged the count
    std::atomic<bool> wake{false};          // the thread waits on it
    std::atomic<bool> stopping{false};
    const Hooks hooks;
    std::thread thread; // last, so that it starts after the queue exists
};

} // namespace kelvora
