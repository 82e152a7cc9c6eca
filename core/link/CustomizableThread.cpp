#include "core/link/CustomizableThread.h"

namespace kelvora
{

CustomizableThread::CustomizableThread(const juce::String& threadName) : juce::Thread(threadName) {}

CustomizableThread::~CustomizableThread()
{
    stopAndJoin();
}

void CustomizableThread::stopAndJoin()
{
    // A negative time-out waits for the function to return; it never kills the thread.
    stopThread(-1);
}

void CustomizableThread::run()
{
    // An empty function would throw out of the thread and end the host process.
    jassert(runFunction);
    if (runFunction)
        runFunction(*this);
}

} // namespace kelvora
