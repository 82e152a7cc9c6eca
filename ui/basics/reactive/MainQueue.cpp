/*
 * Supplies one shared queue, created on first use, that forwards work to JUCE's message thread.
 */
#include "ui/basics/reactive/MainQueue.h"

#include <juce_events/juce_events.h>

namespace kelvora::ui
{

std::shared_ptr<MainQueue> MainQueue::messageThread()
{
    static const auto queue = std::make_shared<MessageThreadQueue>();
    return queue;
}

void MessageThreadQueue::post(std::function<void()> work)
{
    // Empty functions are dropped here, since calling one would throw.
    if (work == nullptr)
        return;
    juce::MessageManager::callAsync(std::move(work));
}

} // namespace kelvora::ui
