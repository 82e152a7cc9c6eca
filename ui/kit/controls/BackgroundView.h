#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// The full-window backdrop: "bgDarkMode" in the dark colour scheme, "bg" otherwise, either stretched
// over the whole view or at the picture's natural size in points, centred.
class BackgroundView : public juce::Component
{
public:
    explicit BackgroundView(bool resizable);

    bool isResizable() const { return resizable; }

    // The picture's name for the colour scheme this view reads now.
    const char* imageName() const;

    // Where the picture is drawn in this view's coordinates.
    juce::Rectangle<float> imageBounds() const;

    void paint(juce::Graphics& g) override;

private:
    const bool resizable;
};

} // namespace kelvora::ui
