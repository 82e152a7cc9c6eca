#include "core/storage/AudioThreadLog.h"

#include <algorithm>
#include <cstddef>
#include <pthread.h>
#include <utility>

namespace kelvora
{

AudioThreadLog::AudioThreadLog(std::shared_ptr<spdlog::logger> l, std::size_t c, Hooks h)
    : logger(std::move(l)), capacity(std::max<std::size_t>(c, 2)), slots(std::make_unique<Slot[]>(capacity)),
      hooks(std::move(h)), thread([this] { run(); })
{
    for (std::size_t i = 0; i < capacity; ++i)
        slots[i].sequence.store(i, std::memory_order_relaxed);
}

AudioThreadLog::~AudioThreadLog()
{
    stopping = true;
    wakeThread();
    if (hooks.stopAsked)
        hooks.stopAsked();
    thread.join();
}

void AudioThreadLog::log(spdlog::level::level_enum level, std::string_view text) noexcept
{
    if (!logger->should_log(level))
        return;
    const auto claim = claimSlot();
    if (claim.slot == nullptr)
        return;
    claim.slot->length = std::min(text.size(), lineLength);
    std::copy_n(text.data(), claim.slot->length, claim.slot->text);
    publish(claim, level);
}

AudioThreadLog::Claim AudioThreadLog::claimSlot() noexcept
{
    auto position = nextToFill.load(std::memory_order_relaxed);
    for (;;)
    {
        Slot& slot = slots[position % capacity];
        const auto sequence = slot.sequence.load(std::memory_order_acquire);
        const auto ahead = static_cast<std::ptrdiff_t>(sequence - position);
        if (ahead == 0)
        {
            // Fails only when another producer took this position first; position then holds the next one.
            if (nextToFill.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                return {&slot, position};
        }
        else if (ahead < 0)
        {
            // The slot still holds the line of a lap ago.
            dropped.fetch_add(1, std::memory_order_relaxed);
            wakeThread();
            return {};
        }
        else
        {
            position = nextToFill.load(std::memory_order_relaxed);
        }
    }
}

void AudioThreadLog::publish(const Claim& claim, spdlog::level::level_enum level) noexcept
{
    claim.slot->time = spdlog::log_clock::now();
    claim.slot->level = level;
    claim.slot->sequence.store(claim.position + 1, std::memory_order_release);
    wakeThread();
}

void AudioThreadLog::wakeThread() noexcept
{
    // A futex wake, and only when the thread may be asleep: no lock on the audio thread.
    if (!wake.exchange(true))
        wake.notify_one();
}

void AudioThreadLog::logQueued()
{
    for (;;)
    {
        Slot& slot = slots[nextToLog % capacity];
        if (slot.sequence.load(std::memory_order_acquire) != nextToLog + 1)
            break;
        // Logged from the slot, which stays taken until then.
        logger->log(slot.time, spdlog::source_loc{}, slot.level, spdlog::string_view_t(slot.text, slot.length));
        slot.sequence.store(nextToLog + capacity, std::memory_order_release);
        ++nextToLog;
    }
    if (const auto count = dropped.exchange(0, std::memory_order_relaxed))
        logger->warn("{} log lines from the audio thread were dropped", count);
}

void AudioThreadLog::run()
{
    pthread_setname_np(pthread_self(), "audioThreadLog");
    for (;;)
    {
        // Ends when a line is queued or dropped, or the destructor asks to stop.
        wake.wait(false);
        // Cleared before the queue is read, so that a line queued meanwhile wakes the next round; and before
        // stopping is read, so that a stop asked for meanwhile is either seen now or wakes the next round.
        // An exchange, as the producers' is: it reads the last wake-up, so it sees the lines queued before it.
        wake.exchange(false);
        if (hooks.woken)
            hooks.woken();
        // Read before the queue: once stopping, nothing more is queued, so this round takes the last lines.
        const bool last = stopping;
        logQueued();
        if (last)
        {
            // An info line asks for no flush of its own.
            logger->flush();
            return;
        }
    }
}

} // namespace kelvora
