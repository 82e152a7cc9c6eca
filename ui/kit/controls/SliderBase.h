#pragma once

#include "ui/kit/controls/MouseEventBridge.h"
#include "ui/kit/style/Binding.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace kelvora::ui
{

// A one-axis slider: a handle supplied by the caller moves along a horizontal or vertical track. The position
// is a normalised number owned elsewhere and read and written through a binding (0 at the left or bottom end,
// 1 at the right or top end); the slider never clamps it. A press reports onEditingChanged(true) and every
// press ends with onEditingChanged(false), a Command-click included.
class SliderBase : public juce::Component
{
public:
    using HandleFactory = std::function<std::unique_ptr<juce::Component>()>;

    // `handle` is called once; the handle keeps the size it comes with.
    SliderBase(Binding<double> value, double handleHeight, std::function<void(bool)> onEditingChanged,
               std::function<void()> onDoubleTap, std::function<void()> onClick, bool backgroundClickable,
               bool isVertical, const HandleFactory& handle);
    ~SliderBase() override;

    // The inputs of a later update; the next event uses them. The handle follows the bound value.
    void setValue(Binding<double> newValue);
    void setCallbacks(std::function<void(bool)> onEditingChanged, std::function<void()> onDoubleTap,
                      std::function<void()> onClick);
    // Places the handle where the bound value now puts it (gliding there when shown).
    void refresh();
    // Shown over the track and the handle.
    void setTooltip(const juce::String& text);
    // The slider's bounds reach this far beyond each end of its track, so that a handle at either end is drawn
    // whole: a component cannot draw outside its parent.
    void setHandleRoom(double room);

    double handleHeight() const { return thickness; }
    bool isVertical() const { return vertical; }
    bool backgroundClickable() const { return trackBridge != nullptr; }
    double valueOnPressStart() const { return pressValue; }
    // Between a press and the end of its change.
    bool isPressed() const { return pressed; }
    juce::Point<double> locationOnPressStart() const { return pressLocation; }

    // The area the handle moves in: the whole length less the handle room, at most handleHeight across, centred.
    juce::Rectangle<double> contentArea() const;
    // Where the bound value puts the handle's centre, in the slider's coordinates.
    juce::Point<double> handleCentre() const;

    juce::Component& handle() { return *handleView; }
    // The track's mouse area; absent when the track beside the handle does not react.
    MouseEventBridgingView* track() { return trackBridge.get(); }
    MouseEventBridgingView& handleMouseArea() { return *handleBridge; }

    void resized() override;

    static constexpr int glideMilliseconds = 100;

private:
    MouseEventListener listenerFor(bool isTrack);
    void trackPress(const MouseEvent& e);
    void handlePress(const MouseEvent& e);
    void drag(const MouseEvent& e);
    void writeValue(double v);
    void editingChanged(bool began);
    void placeHandle(bool glide);

    Binding<double> value;
    std::function<void(bool)> onEditingChanged;
    std::function<void()> onDoubleTap;
    std::function<void()> onClick;
    const double thickness;
    const bool vertical;
    double handleRoom = 0.0;
    double pressValue = 0.0;
    juce::Point<double> pressLocation{0.0, 0.0};
    bool pressed = false;

    juce::Component trackView;
    std::unique_ptr<MouseEventBridgingView> trackBridge;
    std::unique_ptr<juce::Component> handleView;
    std::unique_ptr<MouseEventBridgingView> handleBridge;
};

enum class TriangleDirection
{
    left,
    right,
    up,
    down
};

// A triangle pointing down with curved corners, its flat side near the top of the rectangle.
struct ReversedTriangle
{
    // The outline in a rectangle of the given size, drawn from (0, 0).
    static juce::Path path(juce::Rectangle<float> rect);
};

// The clockwise rotation that turns a downward triangle towards the direction.
float rotationOf(TriangleDirection direction);

// The handle of a triangle slider: the reversed triangle in light gray, turned towards its direction.
class TriangleHandle : public juce::Component
{
public:
    TriangleHandle(TriangleDirection direction, float side);
    void paint(juce::Graphics& g) override;
    TriangleDirection direction() const { return towards; }

private:
    const TriangleDirection towards;
};

// A slider whose handle is a triangle of side triangleHeight; vertical when it points left or right.
class TriangleSlider : public SliderBase
{
public:
    TriangleSlider(Binding<double> value, std::function<void(bool)> onEditingChanged, std::function<void()> onDoubleTap,
                   std::function<void()> onClick, TriangleDirection triangleDirection, double triangleHeight);

    TriangleDirection triangleDirection() const { return direction; }
    double triangleHeight() const { return handleHeight(); }

private:
    const TriangleDirection direction;
};

} // namespace kelvora::ui
