#pragma once

#include "ui/kit/style/Color.h"
#include "ui/kit/style/TamoTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>

namespace kelvora::ui
{

// The kit's pop-over card: opaque, in the colours of the colour scheme written on the box, with a hairline
// edge, a soft shadow and an arrow whose tip touches the side of what opened it. JUCE's own call-out box is a
// see-through dark bubble whatever the scheme, and drops its arrow when the target is near a corner.
class PopoverLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The box's margin round its content; the arrow lives in it.
    static constexpr int borderSize = 12;
    static constexpr float arrowSize = 12.0f;
    static constexpr float arrowHalfBase = 7.0f;
    static constexpr float cornerSize = 8.0f;
    // The card never comes closer than this to the edges of the window.
    static constexpr int windowMargin = 4;

    static Color fill(ColorScheme scheme);
    static Color edge(ColorScheme scheme);

    void drawCallOutBoxBackground(juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                  juce::Image& cachedImage) override;
    int getCallOutBoxBorderSize(const juce::CallOutBox&) override { return borderSize; }
    float getCallOutBoxCornerSize(const juce::CallOutBox&) override { return cornerSize; }
};

// The card of a pop-over in the box's coordinates: the content with the gap JUCE keeps round it.
juce::Rectangle<float> popoverCard(const juce::CallOutBox& box);
// Where the arrow's tip is, in the box's coordinates; nothing when the card lies over its target.
std::optional<juce::Point<float>> popoverArrowTip(const juce::CallOutBox& box);

// Styles a call-out box as the kit's pop-over in a colour scheme and places it next to its target (in the
// box's parent, or on the screen for a box on the desktop): below it where it fits, else above, to its right
// or to its left, never over it. Only where none fits (a window smaller than the content) is JUCE's own
// placement kept. `lookAndFeel` must outlive the box.
void presentPopover(juce::CallOutBox& box, juce::Rectangle<int> target, ColorScheme scheme,
                    PopoverLookAndFeel& lookAndFeel);

// A pop-over with `content` in `target`'s top-level component, pointing at `target` in its colour scheme,
// presented as above; the caller owns both and keeps the content alive as long as the box.
std::unique_ptr<juce::CallOutBox> makePopover(juce::Component& content, juce::Component& target,
                                              PopoverLookAndFeel& lookAndFeel);

} // namespace kelvora::ui
