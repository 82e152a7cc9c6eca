#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvora
{

// A named thread that runs the tasks given to it one at a time, in the order given. A task that throws
// is the task's own fault: its exception is handed to the error handler and the next task runs.
class SerialTaskThread
{
public:
    using ErrorHandler = std::function<void(const char* what)>;

    SerialTaskThread(std::string name, ErrorHandler onError);

    // Stops (see stop) and joins.
    ~SerialTaskThread();

    SerialTaskThread(const SerialTaskThread&) = delete;
    SerialTaskThread& operator=(const SerialTaskThread&) = delete;

    // Queues a task; does nothing once stopping has begun.
    void post(std::function<void()> task);

    // Queues a task once the delay has passed, behind the tasks queued by then; does nothing once
    // stopping has begun, and a task still waiting for its time is dropped when stopping begins.
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task);

    // Drops the tasks not yet started and takes no more; the task in progress goes on.
    void beginStop();

    // beginStop, then waits for the task in progress. Never call it from a task.
    void stop();

    bool isStopping() const;

    // For tests that order the tasks against other threads. While paused no task starts; step lets the
    // next queued task run and returns once it has ended (false when none was queued within the wait).
    void pause();
    void resume();
    bool step(std::chrono::milliseconds wait);
    // Tasks queued and not started, those still waiting for their time left out.
    size_t queued() const;
    // True once no task is queued or running (those waiting for their time left out), within the wait.
    bool waitUntilIdle(std::chrono::milliseconds wait) const;
    // True once no task runs, within the wait; while paused, none starts after that until resumed.
    bool waitUntilNoneRuns(std::chrono::milliseconds wait) const;

private:
    struct Delayed
    {
        std::chrono::steady_clock::time_point due;
        std::function<void()> task;
    };

    void run();
    // Moves the delayed tasks whose time has come to the queue; the caller holds mutex.
    void queueDueTasks(std::chrono::steady_clock::time_point now);

    const std::string name;
    const ErrorHandler onError;
    // Guards every field below; the thread waits on wake for a task, a due time, a step or stopping,
    // and waiters on changed for a task to end.
    mutable std::mutex mutex;
    std::condition_variable wake;
    mutable std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    std::vector<Delayed> delayed;
    bool stopping = false;
    bool paused = false;
    int steps = 0;           // tasks that may start while paused
    bool running = false;    // a task is in progress
    std::uint64_t ended = 0; // tasks that have ended
    std::thread thread;
};

} // namespace kelvora
