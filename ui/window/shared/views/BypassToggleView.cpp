/*
 * Shows the bypass state as a coloured, outlined caption and reports clicks through a callback. A
 * click does not change the state here; the label and colour both follow the stored flag.
 */
#include "ui/window/shared/views/BypassToggleView.h"

#include "ui/kit/style/TamoTheme.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <cmath>

namespace kelvora::ui
{

BypassToggleView::BypassToggleView(bool bypassed, std::function<void()> toggle)
    : isBypassed(bypassed), onToggle(std::move(toggle))
{
    const auto size = idealSize();
    setSize(size.x, size.y);
}

juce::String BypassToggleView::label() const
{
    return isBypassed ? "Bypassed" : "Processing";
}

Color BypassToggleView::stateColor() const
{
    return isBypassed ? systemRed(*this) : secondaryColor(*this);
}

juce::Point<int> BypassToggleView::idealSize() const
{
    const auto font = kitFont(TextStyle::caption);
    // The text width has a lower bound, so labels narrower than it give the same width. Padding
    // counts twice, once for each side.
    const float width = std::max(minimumTextWidth, textWidth(font, label())) + 2 * padding;
    const float height = font.getHeight() + 2 * padding;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void BypassToggleView::paint(juce::Graphics& g)
{
    const auto colour = stateColor().toJuce();
    const auto area = getLocalBounds().toFloat();
    g.setColour(colour);
    juce::Path outline;
    // A stroke is centred on its path, so insetting by half its 1-point width keeps the whole line
    // inside the bounds.
    outline.addRoundedRectangle(area.reduced(0.5f), cornerRadius);
    g.strokePath(outline, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    g.setFont(kitFont(TextStyle::caption));
    g.drawText(label(), area.reduced(padding), juce::Justification::centred, false);
}

void BypassToggleView::mouseUp(const juce::MouseEvent& e)
{
    // A release outside the bounds cancels the click, and the second release of a double click
    // counts 2, so it does not toggle again.
    if (onToggle && e.getNumberOfClicks() == 1 && getLocalBounds().contains(e.getPosition()))
    {
        auto action = onToggle; // the action may rebuild the row that holds this toggle
        action();
    }
}

} // namespace kelvora::ui
