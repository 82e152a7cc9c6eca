#include "core/link/SerialTaskThread.h"

#include <exception>
#include <pthread.h>

namespace kelvora
{

SerialTaskThread::SerialTaskThread(std::string threadName, ErrorHandler handler)
    : name(std::move(threadName)), onError(std::move(handler))
{
    thread = std::thread([this] { run(); });
}

SerialTaskThread::~SerialTaskThread()
{
    stop();
}

void SerialTaskThread::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        tasks.push_back(std::move(task));
    }
    wake.notify_one();
}

void SerialTaskThread::beginStop()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        dropped.swap(tasks);
    }
    wake.notify_all();
    // dropped goes here, outside the lock: a task's captures may take locks of their own as they go.
}

void SerialTaskThread::stop()
{
    beginStop();
    if (thread.joinable())
        thread.join();
}

bool SerialTaskThread::isStopping() const
{
    std::lock_guard lock(mutex);
    return stopping;
}

void SerialTaskThread::run()
{
    // The kernel keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;)
    {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (stopping)
                return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        // An exception escaping this thread would end the host process.
        try
        {
            task();
        }
        catch (const std::exception& e)
        {
            onError(e.what());
        }
        catch (...)
        {
            onError("unknown exception");
        }
    }
}

} // namespace kelvora
