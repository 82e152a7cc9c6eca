#pragma once

#include "ui/kit/style/Color.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// A scrolling view in the window's one scroll-bar style: a thin grey thumb on no track, inside the view's own
// edge, shown only while there is something to scroll.
class ScrollView : public juce::Viewport
{
public:
    static constexpr int barThickness = 8;

    // The thumb's colour, readable on the light and on the dark backdrop alike.
    static juce::Colour thumbColour();

    explicit ScrollView(const juce::String& name = {});

    // Runs whenever the width that the content can show changes: the view resized, or a bar appearing or
    // going as the content grows or shrinks. The argument is the new width.
    std::function<void(int)> onVisibleWidthChange;

    void resized() override;
    void visibleAreaChanged(const juce::Rectangle<int>& newVisibleArea) override;

private:
    void checkVisibleWidth();

    int lastVisibleWidth = -1;
};

} // namespace kelvora::ui
