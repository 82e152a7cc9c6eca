#include "ui/kit/controls/ScrollView.h"

namespace kelvora::ui
{

juce::Colour ScrollView::thumbColour()
{
    return Color::gray().toJuce().withAlpha(0.7f);
}

ScrollView::ScrollView(const juce::String& name) : juce::Viewport(name)
{
    setScrollBarThickness(barThickness);
    for (auto* bar : {&getVerticalScrollBar(), &getHorizontalScrollBar()})
    {
        bar->setColour(juce::ScrollBar::thumbColourId, thumbColour());
        bar->setColour(juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
        bar->setColour(juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
    }
}

void ScrollView::resized()
{
    juce::Viewport::resized();
    checkVisibleWidth();
}

void ScrollView::visibleAreaChanged(const juce::Rectangle<int>&)
{
    checkVisibleWidth();
}

void ScrollView::checkVisibleWidth()
{
    // The visible area alone can miss a change: content narrower than the view keeps its width when a bar goes.
    const int width = getMaximumVisibleWidth();
    if (width == lastVisibleWidth)
        return;
    lastVisibleWidth = width;
    if (onVisibleWidthChange)
        onVisibleWidthChange(width);
}

} // namespace kelvora::ui
