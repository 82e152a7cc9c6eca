/*
 * Drives a mouse bridge with hand-built JUCE events and checks which callbacks fire, in what order
 * and with what coordinates. A recorder supplies the callbacks and logs each call by name, and the
 * tests compare that log with the expected sequence. The rest covers the change from JUCE's
 * downward y to an upward one, how a bridge tracks the view it was added to, and the focus and
 * click settings of an activation area.
 */
#include "ui/kit/controls/MouseEventBridge.h"

#include <cmath>
#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

juce::MouseEvent rawEvent(juce::Component& target, juce::Point<float> position, int clicks,
                          juce::ModifierKeys mods = {})
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                            juce::Time::getCurrentTime(), position, juce::Time::getCurrentTime(), clicks, false);
}

// The callbacks hold a pointer to the recorder, so it must outlive the bridge that calls them and
// must not move after record(). Entries with the same index in calls and events belong together
// until one list is cleared.
struct Recorder
{
    std::vector<std::string> calls;
    std::vector<MouseEvent> events;

    MouseEventCallback record(std::string name)
    {
        return [this, name](const MouseEvent& e)
        {
            calls.push_back(name);
            events.push_back(e);
        };
    }

    MouseEventListener all()
    {
        // The listener is filled by position, so these names must keep the order of its fields; a
        // swap would make the log name the wrong callback.
        return {record("down"), record("dragged"), record("double"), record("up"), record("command"), record("click")};
    }
};

TEST(MouseBridge, ReleaseDispatchTable)
{
    const auto command = juce::ModifierKeys::commandModifier;
    struct Case
    {
        int clicks;
        int mods;
        std::vector<std::string> calls;
    };
    // The left button flag makes no difference. Command alone replaces both click and up, while
    // Command with Shift or Alt is an ordinary click. Two or more clicks give double, even with
    // Command in the case of two, and a count of 0 gives up alone.
    const Case cases[] = {
        {1, 0, {"click", "up"}},
        {1, juce::ModifierKeys::leftButtonModifier, {"click", "up"}},
        {1, command, {"command"}},
        {1, command | juce::ModifierKeys::leftButtonModifier, {"command"}},
        {1, command | juce::ModifierKeys::shiftModifier, {"click", "up"}},
        {1, command | juce::ModifierKeys::altModifier, {"click", "up"}},
        {1, juce::ModifierKeys::shiftModifier, {"click", "up"}},
        {2, command, {"double", "up"}},
        {2, 0, {"double", "up"}},
        {3, 0, {"double", "up"}},
        {0, 0, {"up"}},
    };
    for (const auto& c : cases)
    {
        Recorder recorder;
        MouseEventBridgingView bridge(recorder.all());
        bridge.setBounds(0, 0, 100, 50);
        bridge.mouseUp(rawEvent(bridge, {10, 10}, c.clicks, juce::ModifierKeys(c.mods)));
        EXPECT_EQ(recorder.calls, c.calls) << "clicks " << c.clicks << " mods " << c.mods;
    }
}

TEST(MouseBridge, PressIsAlsoADragAndMissingCallbacksAreSkipped)
{
    Recorder recorder;
    MouseEventBridgingView bridge(recorder.all());
    bridge.setBounds(0, 0, 100, 50);
    bridge.mouseDown(rawEvent(bridge, {25, 10}, 1));
    ASSERT_EQ(recorder.calls, (std::vector<std::string>{"down", "dragged"}));
    EXPECT_EQ(recorder.events[1].locationInView, recorder.events[0].locationInView);

    // A whole double click.
    recorder.calls.clear();
    bridge.mouseUp(rawEvent(bridge, {25, 10}, 1));
    bridge.mouseDown(rawEvent(bridge, {25, 10}, 2));
    bridge.mouseUp(rawEvent(bridge, {25, 10}, 2));
    // The first release already reports a click, so an owner handling both gets click before
    // double.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"click", "up", "down", "dragged", "double", "up"}));

    Recorder onlyUp;
    MouseEventBridgingView sparse(MouseEventListener{nullptr, nullptr, nullptr, onlyUp.record("up"), nullptr, nullptr});
    sparse.setBounds(0, 0, 10, 10);
    sparse.mouseDown(rawEvent(sparse, {1, 1}, 1));
    sparse.mouseUp(rawEvent(sparse, {1, 1}, 1));
    EXPECT_EQ(onlyUp.calls, (std::vector<std::string>{"up"}));

    // With no callbacks at all the bridge still takes the events.
    MouseEventBridgingView empty;
    empty.setBounds(0, 0, 10, 10);
    empty.mouseDown(rawEvent(empty, {1, 1}, 1));
    empty.mouseUp(rawEvent(empty, {1, 1}, 1));
    bool clicks = false, childClicks = true;
    empty.getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_TRUE(clicks);
}

TEST(MouseBridge, CoordinatesGrowUpward)
{
    juce::Component window;
    window.setBounds(0, 0, 300, 200);
    MouseEventBridgingView bridge;
    window.addAndMakeVisible(bridge);
    bridge.setBounds(50, 20, 100, 40);

    const auto e = bridge.convertToMouseEvent({25.0f, 10.0f});
    // The frame keeps JUCE's top-left origin: y is 20, where a flipped frame would give 200 - 60 =
    // 140.
    EXPECT_EQ(e.frameOfView, juce::Rectangle<double>(50, 20, 100, 40));
    // Not on the desktop: no window frame.
    EXPECT_TRUE(e.frameOfWindow.isEmpty());
    EXPECT_EQ(e.frameOfWindow.getPosition(), juce::Point<double>());
    // The point is 10 below the view's top, so 40 - 10 = 30 from its bottom. In the window it is
    // 20 + 10 = 30 down, so 200 - 30 = 170 up.
    EXPECT_EQ(e.locationInView, juce::Point<double>(25, 30));
    EXPECT_EQ(e.locationInWindow, juce::Point<double>(75, 170));
    EXPECT_DOUBLE_EQ(e.normalizedLocationInView.x, 0.25);
    EXPECT_DOUBLE_EQ(e.normalizedLocationInView.y, 0.75);

    // Bottom-left is (0, 0); a drag above the view goes past 1.
    EXPECT_EQ(bridge.convertToMouseEvent({0.0f, 40.0f}).normalizedLocationInView, juce::Point<double>(0, 0));
    // (40 + 20) / 40 = 1.5, which is not clamped.
    EXPECT_GT(bridge.convertToMouseEvent({0.0f, -20.0f}).normalizedLocationInView.y, 1.0);

    bridge.setBounds(50, 20, 0, 40);
    // Zero width divides 0 by 0 and the result is not replaced, so code using it must allow for a
    // non-finite x.
    EXPECT_FALSE(std::isfinite(bridge.convertToMouseEvent({0.0f, 10.0f}).normalizedLocationInView.x));
}

TEST(MouseBridge, FollowsTheViewItCovers)
{
    juce::Component view;
    view.setBounds(0, 0, 80, 30);
    // Hit testing only finds children of a visible component.
    view.setVisible(true);
    Recorder recorder;
    auto bridge = addMouseEventBridge(view, {nullptr, nullptr, nullptr, nullptr, nullptr, recorder.record("click")});
    EXPECT_EQ(bridge->getBounds(), view.getLocalBounds());
    EXPECT_EQ(bridge->getParentComponent(), &view);
    view.setSize(120, 44);
    EXPECT_EQ(bridge->getBounds(), juce::Rectangle<int>(0, 0, 120, 44));
    juce::Component later;
    // Added after the bridge and covering it, this sibling would normally win the hit test; the
    // bridge has to stay in front to be found.
    view.addAndMakeVisible(later);
    later.setBounds(view.getLocalBounds());
    EXPECT_EQ(view.getComponentAt(10, 10), bridge.get());
}

TEST(MouseBridge, ActivationAreaTakesFocusButNoClicks)
{
    ProToolsWindowActivationArea area;
    EXPECT_TRUE(area.getWantsKeyboardFocus());
    bool children = true, self = true;
    area.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}

} // namespace
} // namespace kelvora::ui
