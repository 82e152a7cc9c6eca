#pragma once

#include "ui/basics/Clamped.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// A pad with a knob that reports presses and drags on the knob to its owner. The knob sits where the owner
// puts it: dragging moves nothing until the owner builds the pad again with a new offset.
class XYPadView : public juce::Component
{
public:
    // A drag in the pad's coordinates: where it started, where it is, and the difference.
    struct DragValue
    {
        juce::Point<float> startLocation;
        juce::Point<float> location;
        juce::Point<float> translation;
    };
    struct Geometry
    {
        float width = 0.0f;
        float height = 0.0f;
    };

    // The offset is in half-sizes of the pad from its centre, y downward; each axis is clamped to −1 … 1.
    XYPadView(juce::Point<double> offsetFromCenter, std::function<void()> onPressStart = {},
              std::function<void(const DragValue&, const Geometry&)> onDrag = {},
              std::function<void(const DragValue&)> onDragEnd = {});

    double offsetX() const { return x; }
    double offsetY() const { return y; }

    // A circle a fifth of the smaller side across, moved from the centre by the offset times half the size.
    juce::Rectangle<float> knobBounds() const;

    bool hitTest(int px, int py) override;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    DragValue dragValue(const juce::MouseEvent& e) const;

    Clamped<double> x, y;
    std::function<void()> onPressStart;
    std::function<void(const DragValue&, const Geometry&)> onDrag;
    std::function<void(const DragValue&)> onDragEnd;
};

} // namespace kelvora::ui
