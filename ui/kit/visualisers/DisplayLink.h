#pragma once

#include <functional>
#include <memory>

namespace kelvora::ui
{

// A running source of display refreshes: it calls its tick once per refresh, on the message thread, until it
// is destroyed. Destroying it on the message thread guarantees that no tick runs afterwards.
class DisplayLink
{
public:
    virtual ~DisplayLink() = default;
};

// Makes a display link that calls `tick`; nothing when no refresh source can be had (then nothing ever ticks).
using DisplayLinkFactory = std::function<std::unique_ptr<DisplayLink>(std::function<void()> tick)>;

// The product's display link: a timer on JUCE's message thread at the usual display refresh rate.
DisplayLinkFactory messageThreadDisplayLink(int refreshesPerSecond = 60);

// Calls one callback on every display refresh for as long as it lives. The callback runs on the message thread
// (the timer's), not on a display thread of its own.
class CVDisplayLinkManager
{
public:
    explicit CVDisplayLinkManager(std::function<void()> callback,
                                  const DisplayLinkFactory& makeDisplayLink = messageThreadDisplayLink());
    ~CVDisplayLinkManager();

    CVDisplayLinkManager(const CVDisplayLinkManager&) = delete;
    CVDisplayLinkManager& operator=(const CVDisplayLinkManager&) = delete;

    // False when no display link could be made: the manager then never ticks.
    bool hasDisplayLink() const { return displayLink != nullptr; }

private:
    // The link is stopped (destroyed) before the callback it calls is released.
    const std::function<void()> callback;
    std::unique_ptr<DisplayLink> displayLink;
};

} // namespace kelvora::ui
