#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace kelvora::test
{

// Runs the message loop until the predicate holds or the timeout passes; true when it held.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

// Runs the message loop for a while (to deliver pending change messages).
inline void pumpFor(std::chrono::milliseconds duration)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(static_cast<int>(duration.count()));
}

} // namespace kelvora::test
