#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

    // Drops the tasks not yet started and takes no more; the task in progress goes on.
    void beginStop();

    // beginStop, then waits for the task in progress. Never call it from a task.
    void stop();

    bool isStopping() const;

private:
    void run();

    const std::string name;
    const ErrorHandler onError;
    // Guards tasks and stopping; the thread waits on wake for a task or for stopping.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread;
};

} // namespace kelvora
