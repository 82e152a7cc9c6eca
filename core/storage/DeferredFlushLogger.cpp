#include "core/storage/DeferredFlushLogger.h"

#include <pthread.h>

namespace kelvora
{

DeferredFlushLogger::DeferredFlushLogger(const spdlog::logger& from) : spdlog::logger(from), thread([this] { run(); })
{
}

DeferredFlushLogger::~DeferredFlushLogger()
{
    stopping = true;
    flushWanted = true;
    flushWanted.notify_one();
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
        // Read before the flush: once stopping, nothing more is logged, so this flush is the last one needed.
        const bool last = stopping;
        // Cleared before the flush, so that a line logged during it is flushed by the next round.
        flushWanted = false;
        spdlog::logger::flush_();
        if (last)
            return;
    }
}

} // namespace kelvora
