#include "core/storage/DeferredFlushLogger.h"

#include <pthread.h>
#include <utility>

namespace kelvora
{

DeferredFlushLogger::DeferredFlushLogger(const spdlog::logger& from, Hooks h)
    : spdlog::logger(from), hooks(std::move(h)), thread([this] { run(); })
{
}

DeferredFlushLogger::~DeferredFlushLogger()
{
    stopping = true;
    flushWanted = true;
    flushWanted.notify_one();
    if (hooks.stopAsked)
        hooks.stopAsked();
    thread.join();
}

void DeferredFlushLogger::flush_()
{
    flushWanted = true;
    flushWanted.notify_one();
}

void DeferredFlushLogger::run()
{
    pthread_setname_np(pthread_self(), "logFlush");
    for (;;)
    {
        // Ends when a flush is asked for; the destructor asks for one.
        flushWanted.wait(false);
        // Cleared before the flush, so that a line logged during it is flushed by the next round; and before
        // stopping is read, so that a stop asked for meanwhile is either seen now or wakes the next round.
        flushWanted = false;
        if (hooks.woken)
            hooks.woken();
        // Read before the flush: once stopping, nothing more is logged, so this flush is the last one needed.
        const bool last = stopping;
        spdlog::logger::flush_();
        if (last)
            return;
    }
}

} // namespace kelvora
