/*
 * Runs queued tasks on one thread, with a single mutex over the queue, the delayed list and the
 * flags. A task enters through post directly, or through postAfter and then queueDueTasks once its
 * time has come; run takes it from the front, executes it without the lock and counts it as ended.
 * The worker sleeps on wake, while step and the wait functions sleep on changed, so a state change
 * has to notify whichever side depends on it. Stopping empties both lists and cannot be undone.
 */
#include "core/link/SerialTaskThread.h"

#include <algorithm>
#include <exception>
#include <pthread.h>

namespace kelvora
{

SerialTaskThread::SerialTaskThread(std::string threadName, ErrorHandler handler)
    : name(std::move(threadName)), onError(std::move(handler))
{
    // Started in the body, when every field that run uses has been initialised.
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
    wake.notify_all();
    // A step may be waiting on changed for a task to be queued.
    changed.notify_all();
}

void SerialTaskThread::postAfter(std::chrono::milliseconds delay, std::function<void()> task)
{
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        delayed.push_back({std::chrono::steady_clock::now() + delay, std::move(task)});
    }
    // The worker may be asleep until a later due time: with one task due in 500 ms, a new one due
    // in 100 ms must make it work out its wait again. The queue has not changed, so changed needs
    // no signal.
    wake.notify_all();
}

void SerialTaskThread::beginStop()
{
    std::deque<std::function<void()>> dropped;
    std::vector<Delayed> droppedLater;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        dropped.swap(tasks);
        droppedLater.swap(delayed);
    }
    wake.notify_all();
    changed.notify_all();
    // Dropped here, outside the lock: a task's captures may take locks of their own as they go.
}

void SerialTaskThread::stop()
{
    beginStop();
    // False after an earlier stop, so the destructor may follow an explicit stop.
    if (thread.joinable())
        thread.join();
}

bool SerialTaskThread::isStopping() const
{
    std::lock_guard lock(mutex);
    return stopping;
}

void SerialTaskThread::pause()
{
    // A task in progress is not interrupted; waitUntilNoneRuns tells when it has ended.
    std::lock_guard lock(mutex);
    paused = true;
}

void SerialTaskThread::resume()
{
    {
        std::lock_guard lock(mutex);
        paused = false;
    }
    wake.notify_all();
}

bool SerialTaskThread::step(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex);
    // Waiting for running to clear as well makes the next task to end the one this step lets
    // start.
    if (!changed.wait_for(lock, wait, [this] { return stopping || (!tasks.empty() && !running); }) || stopping)
        return false;
    // With 4 tasks ended the target is 5, and the wait below lasts until the count reaches it or
    // stopping begins.
    const auto target = ended + 1;
    ++steps;
    wake.notify_all();
    changed.wait(lock, [&] { return stopping || ended >= target; });
    return ended >= target;
}

size_t SerialTaskThread::queued() const
{
    std::lock_guard lock(mutex);
    return tasks.size();
}

bool SerialTaskThread::waitUntilIdle(std::chrono::milliseconds wait) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, wait, [this] { return stopping || (tasks.empty() && !running); });
}

bool SerialTaskThread::waitUntilNoneRuns(std::chrono::milliseconds wait) const
{
    std::unique_lock lock(mutex);
    // Stopping does not cut this wait short, so after beginStop it still waits for the task in
    // progress.
    return changed.wait_for(lock, wait, [this] { return !running; });
}

// The sort is stable, so tasks due at the same moment keep the order they were posted in. With due
// times 30, 10 and 20 and now at 20, those of 10 and 20 are queued in that order and 30 stays.
void SerialTaskThread::queueDueTasks(std::chrono::steady_clock::time_point now)
{
    // In the order of their times, behind what is queued already.
    std::stable_sort(delayed.begin(), delayed.end(), [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
    const auto firstLater = std::find_if(delayed.begin(), delayed.end(), [&](const Delayed& d) { return d.due > now; });
    for (auto it = delayed.begin(); it != firstLater; ++it)
        tasks.push_back(std::move(it->task));
    if (firstLater != delayed.begin())
    {
        delayed.erase(delayed.begin(), firstLater);
        changed.notify_all();
    }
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
            for (;;)
            {
                // Tested again after every wake-up, which also covers spurious ones and lets the
                // waits below do without a predicate.
                if (stopping)
                    return;
                queueDueTasks(std::chrono::steady_clock::now());
                if (!tasks.empty() && (!paused || steps > 0))
                    break;
                if (delayed.empty())
                    wake.wait(lock);
                else
                {
                    // A copy: the list may grow while the lock is given up for the wait.
                    const auto due = std::min_element(delayed.begin(), delayed.end(),
                                                      [](const Delayed& a, const Delayed& b) { return a.due < b.due; })
                                         ->due;
                    wake.wait_until(lock, due);
                }
            }
            if (steps > 0)
                --steps;
            task = std::move(tasks.front());
            tasks.pop_front();
            // Set under the lock that popped the task, so no waiter can find the queue empty and
            // nothing running in between.
            running = true;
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
        // Its captures go before it counts as ended: they may hold the last reference to something.
        task = nullptr;
        {
            std::lock_guard lock(mutex);
            running = false;
            ++ended;
        }
        changed.notify_all();
    }
}

} // namespace kelvora
