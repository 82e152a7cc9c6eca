#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// The full-window backdrop: "bgDarkMode" in the dark colour scheme, "bg" otherwise, either stretched
// over the whole view or at the picture's natural size in points, centred. At its natural size in a view larger
// than the picture, the picture's edges carry on to the view's edges, so that the view shows one backdrop and
// never the edge of the picture over a differently scaled one behind it.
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
    // The whole pixels inside the picture's bounds.
    static juce::Rectangle<int> inner(juce::Rectangle<float> picture);
    // Image pixels to this view's points, for the picture at its bounds.
    static juce::AffineTransform placement(const juce::Image& image, juce::Rectangle<float> picture);
    void paintBeyond(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> picture) const;

    const bool resizable;
};

} // namespace kelvora::ui
