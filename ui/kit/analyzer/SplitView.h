#pragma once

#include "ui/kit/controls/NavigationBar.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>

namespace kelvora::ui
{

// Two panes one above the other, split by a bar with a grab handle in its middle and an accessory at each end.
// The divider's offset from the middle is the view's own; it returns to the middle whenever the view's size
// changes.
class SplitView : public juce::Component
{
public:
    // Kept for callers; both arrange the panes one above the other.
    enum class Direction
    {
        row,
        column
    };

    SplitView(Direction direction, double dividerThickness, double minContentTickness,
              juce::Point<double> initailDividerOffset, std::unique_ptr<juce::Component> contentLeft,
              std::unique_ptr<juce::Component> contentRight, std::unique_ptr<juce::Component> firstPane,
              std::unique_ptr<juce::Component> secondPane);

    const Direction direction;
    const double dividerThickness;
    const double minContentTickness;
    juce::Point<double> dividerOffset() const { return offset; }

    // What a drag of the handle does with a location (in the handle's space): taken when it leaves each pane
    // more than the minimum thickness, else ignored. The handle takes no drags on the desktop, where the
    // gesture is for touch screens only; this is its handler where it is attached.
    void dragChanged(juce::Point<double> location);

    juce::Component& firstPane() { return *first; }
    juce::Component& secondPane() { return *second; }
    juce::Component& handle() { return *grip; }
    CustomNavBar& bar() { return *divider; }

    void resized() override;

private:
    juce::Point<double> offset;
    std::optional<juce::Rectangle<int>> lastSize;
    std::unique_ptr<juce::Component> first, second;
    juce::Component* grip = nullptr;
    std::unique_ptr<CustomNavBar> divider;
};

} // namespace kelvora::ui
