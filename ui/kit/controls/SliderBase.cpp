/*
 * Turns mouse events on a track and a handle into writes through a value binding, and moves the
 * handle to wherever the binding then says. Each press stores a start value and a window location,
 * and drags are measured from that pair, so a press handler has to run before drag does. Both
 * mouse areas share the same listener but for the press: the track jumps to the pointer, the
 * handle stays put. The triangle code at the end supplies one such handle and a slider that uses
 * it.
 */
#include "ui/kit/controls/SliderBase.h"

#include "ui/kit/style/Color.h"
#include "ui/kit/style/ViewModifiers.h"

#include <algorithm>
#include <cmath>

namespace kelvora::ui
{

SliderBase::SliderBase(Binding<double> v, double handleHeight, std::function<void(bool)> editingChanged,
                       std::function<void()> doubleTap, std::function<void()> click, bool backgroundClickable,
                       bool isVertical, const HandleFactory& handle)
    : value(std::move(v)), onEditingChanged(std::move(editingChanged)), onDoubleTap(std::move(doubleTap)),
      onClick(std::move(click)), thickness(handleHeight), vertical(isVertical)
{
    const auto resizeCursor =
        vertical ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::LeftRightResizeCursor;
    if (backgroundClickable)
    {
        // The track takes no clicks itself but lets its children take them.
        trackView.setInterceptsMouseClicks(false, true);
        addAndMakeVisible(trackView);
        trackBridge = addMouseEventBridge(trackView, listenerFor(true));
        ui::cursor(*trackBridge, resizeCursor);
    }
    // A missing factory, or one that returns null, gives an empty component, because the rest of
    // the class uses handleView without a null check.
    handleView = handle ? handle() : nullptr;
    if (handleView == nullptr)
        handleView = std::make_unique<juce::Component>();
    // Added after the track, the handle lies in front of it, so a press there starts a drag
    // instead of a jump.
    addAndMakeVisible(*handleView);
    handleBridge = addMouseEventBridge(*handleView, listenerFor(false));
    ui::cursor(*handleBridge, resizeCursor);
}

SliderBase::~SliderBase()
{
    // The animator is shared by the whole desktop and may still be gliding this handle; false
    // stops it without a jump to the target.
    juce::Desktop::getInstance().getAnimator().cancelAnimation(handleView.get(), false);
}

void SliderBase::setValue(Binding<double> newValue)
{
    value = std::move(newValue);
    refresh();
}

void SliderBase::setCallbacks(std::function<void(bool)> editingChanged, std::function<void()> doubleTap,
                              std::function<void()> click)
{
    onEditingChanged = std::move(editingChanged);
    onDoubleTap = std::move(doubleTap);
    onClick = std::move(click);
}

void SliderBase::refresh()
{
    placeHandle(true);
}

void SliderBase::setTooltip(const juce::String& text)
{
    if (trackBridge != nullptr)
        trackBridge->setTooltip(text);
    handleBridge->setTooltip(text);
}

void SliderBase::setHandleRoom(double room)
{
    // Negative room counts as none. The bounds have not changed, so JUCE would not call resized()
    // by itself.
    handleRoom = std::max(0.0, room);
    resized();
}

MouseEventListener SliderBase::listenerFor(bool isTrack)
{
    MouseEventListener listener;
    if (isTrack)
        listener.onMouseDown = [this](const MouseEvent& e) { trackPress(e); };
    else
        listener.onMouseDown = [this](const MouseEvent& e) { handlePress(e); };
    listener.onMouseDragged = [this](const MouseEvent& e) { drag(e); };
    listener.onDoubleClick = [this](const MouseEvent&)
    {
        if (auto report = onDoubleTap)
            report();
    };
    listener.onMouseUp = [this](const MouseEvent&) { editingChanged(false); };
    // The bridge reports a Command-click instead of a mouse-up; the press it ends began a change all the same,
    // and a change left open would keep the host's gesture running.
    listener.onCommandClick = listener.onMouseUp;
    listener.onClick = [this](const MouseEvent&)
    {
        if (auto report = onClick)
            report();
    };
    return listener;
}

void SliderBase::editingChanged(bool began)
{
    // Set before the report, so that a callback asking isPressed() gets the new state.
    pressed = began;
    // Copies: a callback may hand the slider new callbacks.
    if (auto report = onEditingChanged)
        report(began);
}

void SliderBase::trackPress(const MouseEvent& e)
{
    // Reported before the position is checked, so that the report at mouse-up has its beginning
    // even when nothing is written.
    editingChanged(true);
    // The bridging view is not flipped: y is already measured from the bottom.
    const double v = vertical ? e.normalizedLocationInView.y : e.normalizedLocationInView.x;
    // A track without length gives no position to jump to.
    if (!std::isfinite(v))
        return;
    // A press 50 along a track of 200 writes 0.25, and a drag that follows goes on from there.
    writeValue(v);
    pressValue = v;
    pressLocation = e.locationInWindow;
}

void SliderBase::handlePress(const MouseEvent& e)
{
    // Read before the report, so that a callback that changes the value does not shift the start
    // of the drag.
    pressValue = value.get();
    pressLocation = e.locationInWindow;
    editingChanged(true);
}

void SliderBase::drag(const MouseEvent& e)
{
    const auto area = contentArea();
    const double length = vertical ? area.getHeight() : area.getWidth();
    // Without length along the axis a movement has no meaning as a fraction.
    if (!(length > 0.0))
        return;
    // Window y grows upward, so moving up raises a vertical slider.
    const double moved = vertical ? e.locationInWindow.y - pressLocation.y : e.locationInWindow.x - pressLocation.x;
    // Measured from the press and not from the last event, so rounding cannot add up: from 0.5, a
    // move of 30 on a length of 200 gives 0.65, and one of 150 gives 1.25.
    writeValue(pressValue + moved / length);
}

void SliderBase::writeValue(double v)
{
    value.set(v);
    // The handle is placed from what the binding returns, not from v, so it shows any change the
    // binding made to the number.
    placeHandle(true);
}

juce::Rectangle<double> SliderBase::contentArea() const
{
    // The room is held to half the length, so the area can shrink to nothing but never turn
    // negative. A vertical slider of 30 by 120 with room 10 and thickness 16 gives x 7, y 10,
    // width 16, height 100.
    auto bounds = getLocalBounds().toDouble();
    if (vertical)
        bounds = bounds.reduced(0.0, std::min(handleRoom, bounds.getHeight() / 2));
    else
        bounds = bounds.reduced(std::min(handleRoom, bounds.getWidth() / 2), 0.0);
    if (vertical)
        return bounds.withSizeKeepingCentre(std::min(bounds.getWidth(), thickness), bounds.getHeight());
    return bounds.withSizeKeepingCentre(bounds.getWidth(), std::min(bounds.getHeight(), thickness));
}

juce::Point<double> SliderBase::handleCentre() const
{
    const auto area = contentArea();
    const double v = value.get();
    // Component y grows downward, hence 1 - v: in an area with y 10 and height 100, a value of
    // 0.25 lies at 10 + 75 = 85.
    if (vertical)
        return {area.getCentreX(), area.getY() + (1.0 - v) * area.getHeight()};
    return {area.getX() + v * area.getWidth(), area.getCentreY()};
}

void SliderBase::placeHandle(bool glide)
{
    // A value that is not finite leaves the handle where it was.
    const auto centre = handleCentre();
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y))
        return;
    const auto target = handleView->getBounds().withCentre(centre.roundToInt());
    auto& animator = juce::Desktop::getInstance().getAnimator();
    if (glide && isShowing() && target != handleView->getBounds())
        animator.animateComponent(handleView.get(), target, 1.0f, glideMilliseconds, false, 0.0, 1.0);
    else
    {
        // Without a glide, one still running has to stop first, or it would carry the handle away
        // from the bounds set here.
        animator.cancelAnimation(handleView.get(), false);
        handleView->setBounds(target);
    }
}

void SliderBase::resized()
{
    const auto area = contentArea();
    if (trackBridge != nullptr)
    {
        // The track keeps its full thickness even in a thinner slider, where contentArea shrinks:
        // 16 in a width of 10 stands out by 3 on either side.
        const auto track = vertical ? area.withSizeKeepingCentre(thickness, area.getHeight())
                                    : area.withSizeKeepingCentre(area.getWidth(), thickness);
        trackView.setBounds(track.toNearestInt());
    }
    // No glide here, so that the handle stays on its track while the slider is being resized.
    placeHandle(false);
}

juce::Path ReversedTriangle::path(juce::Rectangle<float> rect)
{
    const float w = rect.getWidth();
    const float h = rect.getHeight();
    // Points are fractions of the size, and the rectangle's own position is ignored. The control
    // points at 1.00335 lie below the rectangle, but the curve itself reaches only about 0.996 of
    // the height.
    const auto at = [w, h](float fx, float fy) { return juce::Point<float>(fx * w, fy * h); };
    juce::Path p;
    p.startNewSubPath(at(0.53608f, 0.97305f));
    p.cubicTo(at(0.52005f, 1.00335f), at(0.47995f, 1.00335f), at(0.46392f, 0.97305f));
    p.lineTo(at(0.0309f, 0.15486f));
    p.cubicTo(at(0.01487f, 0.12456f), at(0.03491f, 0.08668f), at(0.06699f, 0.08668f));
    p.lineTo(at(0.93302f, 0.08668f));
    p.cubicTo(at(0.96509f, 0.08668f), at(0.98513f, 0.12456f), at(0.9691f, 0.15486f));
    p.lineTo(at(0.53608f, 0.97305f));
    p.closeSubPath();
    return p;
}

float rotationOf(TriangleDirection direction)
{
    // With y downward a positive angle turns clockwise, so a quarter turn takes the downward tip
    // to the left.
    const float pi = juce::MathConstants<float>::pi;
    switch (direction)
    {
    case TriangleDirection::left:
        return pi / 2;
    case TriangleDirection::right:
        return -pi / 2;
    case TriangleDirection::up:
        return pi;
    case TriangleDirection::down:
        break;
    }
    return 0.0f;
}

TriangleHandle::TriangleHandle(TriangleDirection direction, float side) : towards(direction)
{
    // A square keeps the turned triangle within the same bounds for each direction.
    const int size = juce::roundToInt(side);
    setSize(size, size);
}

void TriangleHandle::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    auto outline = ReversedTriangle::path(bounds);
    outline.applyTransform(
        juce::AffineTransform::rotation(rotationOf(towards), bounds.getCentreX(), bounds.getCentreY()));
    g.setColour(Color::lightGray().toJuce());
    g.fillPath(outline);
}

// The factory captures the parameters and not the member `direction`, because the base constructor
// calls it before that member is set. One height serves as both the track's thickness and the
// triangle's side.
TriangleSlider::TriangleSlider(Binding<double> value, std::function<void(bool)> onEditingChanged,
                               std::function<void()> onDoubleTap, std::function<void()> onClick,
                               TriangleDirection triangleDirection, double triangleHeight)
    : SliderBase(std::move(value), triangleHeight, std::move(onEditingChanged), std::move(onDoubleTap),
                 std::move(onClick), true,
                 triangleDirection == TriangleDirection::left || triangleDirection == TriangleDirection::right,
                 [triangleDirection, triangleHeight]
                 { return std::make_unique<TriangleHandle>(triangleDirection, static_cast<float>(triangleHeight)); }),
      direction(triangleDirection)
{
}

} // namespace kelvora::ui
