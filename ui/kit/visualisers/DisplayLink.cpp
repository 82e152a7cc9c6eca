/*
 * Turns a JUCE timer into a refresh callback. The factory moves the tick into a timer object that
 * runs from construction to destruction, and the manager owns that object.
 */
#include "ui/kit/visualisers/DisplayLink.h"

#include <juce_events/juce_events.h>

namespace kelvora::ui
{
namespace
{

class TimerDisplayLink final : public DisplayLink, private juce::Timer
{
public:
    TimerDisplayLink(std::function<void()> f, int hz) : tick(std::move(f)) { startTimerHz(hz); }
    // Stops the timer while tick still exists, as members are destroyed after this body.
    ~TimerDisplayLink() override { stopTimer(); }

private:
    void timerCallback() override { tick(); }

    const std::function<void()> tick;
};

} // namespace

DisplayLinkFactory messageThreadDisplayLink(int refreshesPerSecond)
{
    return [refreshesPerSecond](std::function<void()> tick) -> std::unique_ptr<DisplayLink>
    { return std::make_unique<TimerDisplayLink>(std::move(tick), refreshesPerSecond); };
}

CVDisplayLinkManager::CVDisplayLinkManager(std::function<void()> f, const DisplayLinkFactory& makeDisplayLink)
    : callback(std::move(f))
{
    // An empty factory is skipped, since calling an empty std::function would throw.
    if (makeDisplayLink)
        displayLink = makeDisplayLink(
            [this]
            {
                if (callback)
                    callback();
            });
}

CVDisplayLinkManager::~CVDisplayLinkManager()
{
    displayLink.reset();
}

} // namespace kelvora::ui
