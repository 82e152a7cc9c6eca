/*
 * Covers a view with a transparent child and hands the mouse events it receives to a listener's
 * callbacks. addMouseEventBridge creates the bridge and sets its first bounds, and a component
 * listener held inside it sets them again when the view moves or resizes. Positions pass through
 * convertToMouseEvent, which flips the y axis, and a release is sorted by classifyRelease before
 * its callbacks run. The class at the end stands apart: it takes focus, not clicks.
 */
#include "ui/kit/controls/MouseEventBridge.h"

namespace kelvora::ui
{
namespace
{

// Keeps the bridging view over the whole of the view it serves.
class BridgeFollower : public juce::ComponentListener
{
public:
    BridgeFollower(juce::Component& v, MouseEventBridgingView& b) : view(v), bridge(b)
    {
        view.addComponentListener(this);
    }
    ~BridgeFollower() override { view.removeComponentListener(this); }
    void componentMovedOrResized(juce::Component&, bool, bool) override { bridge.setBounds(view.getLocalBounds()); }

private:
    juce::Component& view;
    MouseEventBridgingView& bridge;
};

// A bridge with the listener that keeps it in place.
class OwnedBridge : public MouseEventBridgingView
{
public:
    OwnedBridge(juce::Component& view, MouseEventListener l)
        : MouseEventBridgingView(std::move(l)), follower(view, *this)
    {
    }

private:
    // Belongs to the derived class, so it is destroyed, and stops listening to the view, before
    // the component it resizes.
    BridgeFollower follower;
};

} // namespace

MouseEventBridgingView::MouseEventBridgingView(MouseEventListener l) : listener(std::move(l))
{
    setInterceptsMouseClicks(true, false);
}

// In a view 100 wide and 50 high, the JUCE point (25, 10) becomes (25, 40), normalised to (0.25,
// 0.8).
MouseEvent MouseEventBridgingView::convertToMouseEvent(juce::Point<float> positionInView) const
{
    MouseEvent event;
    event.frameOfView = getBounds().toDouble();
    auto* top = getTopLevelComponent();
    // Off the desktop the window frame stays empty, while the window location is still measured
    // within the topmost component.
    if (top->isOnDesktop())
        event.frameOfWindow = top->getScreenBounds().toDouble();
    const auto inTop = top->getLocalPoint(this, positionInView).toDouble();
    event.locationInWindow = {inTop.x, top->getHeight() - inTop.y};
    event.locationInView = {positionInView.x, getHeight() - static_cast<double>(positionInView.y)};
    // No guard: a view without width or height gives a non-finite coordinate on that axis.
    event.normalizedLocationInView = {event.locationInView.x / event.frameOfView.getWidth(),
                                      event.locationInView.y / event.frameOfView.getHeight()};
    return event;
}

void MouseEventBridgingView::mouseDown(const juce::MouseEvent& e)
{
    if (auto* top = getTopLevelComponent(); top->isOnDesktop())
        top->toFront(true);
    if (listener.onMouseDown)
        listener.onMouseDown(convertToMouseEvent(e.position));
    mouseDrag(e);
}

void MouseEventBridgingView::mouseDrag(const juce::MouseEvent& e)
{
    if (listener.onMouseDragged)
        listener.onMouseDragged(convertToMouseEvent(e.position));
}

MouseEventBridgingView::Release MouseEventBridgingView::classifyRelease(int clickCount, juce::ModifierKeys mods)
{
    if (clickCount == 1)
    {
        // Button flags are masked off because the test is for equality, not for one bit: command
        // with shift counts as a plain click.
        const int held = mods.withoutMouseButtons().getRawFlags();
        return held == juce::ModifierKeys::commandModifier ? Release::commandClick : Release::click;
    }
    return clickCount >= 2 ? Release::doubleClick : Release::mouseUpOnly;
}

void MouseEventBridgingView::mouseUp(const juce::MouseEvent& e)
{
    const auto event = convertToMouseEvent(e.position);
    // Copies, so that a callback that replaces the listener does not destroy what is running.
    const auto current = listener;
    switch (classifyRelease(e.getNumberOfClicks(), e.mods))
    {
    case Release::commandClick:
        if (current.onCommandClick)
            current.onCommandClick(event);
        // A command-click ends here, without the mouse-up callback that follows the other kinds of
        // release.
        return;
    case Release::click:
        if (current.onClick)
            current.onClick(event);
        break;
    case Release::doubleClick:
        if (current.onDoubleClick)
            current.onDoubleClick(event);
        break;
    case Release::mouseUpOnly:
        break;
    }
    if (current.onMouseUp)
        current.onMouseUp(event);
}

std::unique_ptr<MouseEventBridgingView> addMouseEventBridge(juce::Component& view, MouseEventListener listener)
{
    auto bridge = std::make_unique<OwnedBridge>(view, std::move(listener));
    view.addAndMakeVisible(*bridge);
    // The follower reacts only to later changes, so the first bounds are set by hand.
    bridge->setBounds(view.getLocalBounds());
    bridge->setAlwaysOnTop(true);
    return bridge;
}

ProToolsWindowActivationArea::ProToolsWindowActivationArea()
{
    setWantsKeyboardFocus(true);
    setInterceptsMouseClicks(false, false);
}

} // namespace kelvora::ui
