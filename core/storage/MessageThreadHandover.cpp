#include "core/storage/MessageThreadHandover.h"

#include <condition_variable>
#include <exception>
#include <juce_events/juce_events.h>
#include <memory>
#include <mutex>

namespace kelvora
{

void runOnMessageThread(const std::function<void()>& work, spdlog::logger& logger, std::chrono::milliseconds timeout)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread() ||
        messageManager->currentThreadHasLockedMessageManager())
    {
        work();
        return;
    }

    struct Handover
    {
        std::mutex mutex; // guards taken, done and failure
        std::condition_variable changed;
        bool taken = false; // by the message thread, or by the caller after the wait
        bool done = false;
        std::exception_ptr failure;
    };
    auto handover = std::make_shared<Handover>();
    // work is only reached by whoever takes the handover, and the caller waits for the message
    // thread once it has taken it, so the reference never outlives the call.
    juce::MessageManager::callAsync(
        [handover, &work]
        {
            {
                std::lock_guard lock(handover->mutex);
                if (handover->taken)
                    return;
                handover->taken = true;
            }
            handover->changed.notify_all();
            std::exception_ptr failure;
            try
            {
                work();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
            {
                std::lock_guard lock(handover->mutex);
                handover->failure = failure;
                handover->done = true;
            }
            handover->changed.notify_all();
        });

    std::unique_lock lock(handover->mutex);
    if (!handover->changed.wait_for(lock, timeout, [&] { return handover->taken; }))
    {
        handover->taken = true;
        lock.unlock();
        logger.warn("The message thread did not answer; the settings work runs on the calling thread.");
        work();
        return;
    }
    handover->changed.wait(lock, [&] { return handover->done; });
    if (handover->failure)
        std::rethrow_exception(handover->failure);
}

} // namespace kelvora
