#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// One mouse event as the kit's controls see it. Points are doubles; y grows upward from the bottom
// edge of the view (or of the window for `locationInWindow`), so a point inside the view has a
// normalised position from 0 (left, bottom) to 1 (right, top).
struct MouseEvent
{
    juce::Rectangle<double> frameOfView;   // in the parent's coordinates
    juce::Rectangle<double> frameOfWindow; // on the screen; empty when the view is on no window
    juce::Point<double> locationInWindow;
    juce::Point<double> locationInView;
    juce::Point<double> normalizedLocationInView;
};

using MouseEventCallback = std::function<void(const MouseEvent&)>;

struct MouseEventListener
{
    MouseEventCallback onMouseDown;
    MouseEventCallback onMouseDragged;
    MouseEventCallback onDoubleClick;
    MouseEventCallback onMouseUp;
    MouseEventCallback onCommandClick;
    MouseEventCallback onClick;
};

// A transparent view laid over another that turns raw mouse events into the listener's callbacks.
// A press is also a drag at the press position; a release is a command-click (command alone), a
// click or a double click, then a mouse-up. It takes every press over its area and passes none on; as it
// lies on top, it also carries the tooltip of the view it covers.
class MouseEventBridgingView : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit MouseEventBridgingView(MouseEventListener listener = {});

    // The callbacks of the latest update; the next event calls these.
    void setListener(MouseEventListener newListener) { listener = std::move(newListener); }

    MouseEvent convertToMouseEvent(juce::Point<float> positionInView) const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    // What the release decides, for a click count and the modifiers held.
    enum class Release
    {
        commandClick,
        click,
        doubleClick,
        mouseUpOnly
    };
    static Release classifyRelease(int clickCount, juce::ModifierKeys mods);

private:
    MouseEventListener listener;
};

// Lays a bridging view over `view`, covering it exactly as it moves and resizes, as its topmost
// child. The caller keeps the bridge no longer than the view.
std::unique_ptr<MouseEventBridgingView> addMouseEventBridge(juce::Component& view, MouseEventListener listener);

// A view that can hold the keyboard focus and never takes a click, so that the window always has
// something the host can make the focused view.
class ProToolsWindowActivationArea : public juce::Component
{
public:
    ProToolsWindowActivationArea();
};

} // namespace kelvora::ui
