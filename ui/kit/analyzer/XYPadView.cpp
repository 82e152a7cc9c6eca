/*
 * Draws a knob on a rounded pad and turns mouse events on it into callbacks. knobBounds() is the
 * one source of the knob's place, shared by painting and hit testing, so what is seen is what can
 * be pressed. A gesture reports press start, then one or more drags, then the end, and none of
 * these steps changes the stored offset.
 */
#include "ui/kit/analyzer/XYPadView.h"

#include "ui/kit/style/TamoTheme.h"

namespace kelvora::ui
{

XYPadView::XYPadView(juce::Point<double> offsetFromCenter, std::function<void()> pressStart,
                     std::function<void(const DragValue&, const Geometry&)> drag,
                     std::function<void(const DragValue&)> dragEnd)
    : x(offsetFromCenter.x, {-1.0, 1.0}), y(offsetFromCenter.y, {-1.0, 1.0}), onPressStart(std::move(pressStart)),
      onDrag(std::move(drag)), onDragEnd(std::move(dragEnd))
{
}

// On a 200 x 100 pad an offset of (0.5, 0) gives a knob 20 across centred at (150, 50). At an
// offset of 1 the centre lies on the pad's edge, so half the knob falls outside the bounds.
juce::Rectangle<float> XYPadView::knobBounds() const
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float diameter = 0.2f * std::min(w, h);
    const juce::Point<float> centre(w * 0.5f + static_cast<float>(x) * w * 0.5f,
                                    h * 0.5f + static_cast<float>(y) * h * 0.5f);
    return juce::Rectangle<float>(diameter, diameter).withCentre(centre);
}

bool XYPadView::hitTest(int px, int py)
{
    // Only the knob takes presses.
    const auto knob = knobBounds();
    const auto c = knob.getCentre();
    const float r = knob.getWidth() * 0.5f;
    // The half moves the test to the pixel's centre, and squared distances avoid a square root.
    const float dx = static_cast<float>(px) + 0.5f - c.x, dy = static_cast<float>(py) + 0.5f - c.y;
    return dx * dx + dy * dy <= r * r;
}

void XYPadView::paint(juce::Graphics& g)
{
    g.setColour(tamoTheme(*this).foreground.toJuce());
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 10.0f);
    g.setColour(juce::Colours::white);
    g.fillEllipse(knobBounds());
    // On a white pad (a dark scheme's foreground) the white knob would vanish: a thin ring in the theme's
    // background keeps it visible.
    g.setColour(tamoTheme(*this).background.toJuce());
    // Drawn half a pixel in, so that the one-pixel stroke stays within the knob's circle.
    g.drawEllipse(knobBounds().reduced(0.5f), 1.0f);
}

XYPadView::DragValue XYPadView::dragValue(const juce::MouseEvent& e) const
{
    const auto start = e.getMouseDownPosition().toFloat();
    const auto now = e.position;
    // The translation is counted from the press, not from the previous event, so an owner adds it
    // to the offset held when the press began.
    return {start, now, now - start};
}

void XYPadView::mouseDown(const juce::MouseEvent& e)
{
    if (onPressStart)
        onPressStart();
    // The drag has no minimum distance: the press is its first change.
    if (onDrag)
        onDrag(dragValue(e), {static_cast<float>(getWidth()), static_cast<float>(getHeight())});
}

void XYPadView::mouseDrag(const juce::MouseEvent& e)
{
    if (onDrag)
        onDrag(dragValue(e), {static_cast<float>(getWidth()), static_cast<float>(getHeight())});
}

void XYPadView::mouseUp(const juce::MouseEvent& e)
{
    if (onDragEnd)
        onDragEnd(dragValue(e));
}

} // namespace kelvora::ui
