#pragma once

#include <functional>
#include <juce_core/juce_core.h>

namespace kelvora
{

// A juce::Thread whose run() calls a function set by its owner. The function loops until
// threadShouldExit() is true; the owner sets it before startThread().
class CustomizableThread : public juce::Thread
{
public:
    explicit CustomizableThread(const juce::String& threadName);

    // Signals the thread, wakes any wait() and joins it without a time limit before runFunction
    // is destroyed: the thread is never killed.
    ~CustomizableThread() override;

    // Signal, wake and join without a time limit. Never call it from the thread itself.
    void stopAndJoin();

    void run() override;

    std::function<void(juce::Thread&)> runFunction;
};

} // namespace kelvora
