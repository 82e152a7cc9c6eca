#pragma once

#include "ui/kit/style/Color.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// The outlined label at the end of a rack row: "Processing" in the secondary colour or "Bypassed" in red.
// A click anywhere inside the outline runs onToggle; the label changes only when the owner sets a new state.
class BypassToggleView : public juce::Component
{
public:
    static constexpr float minimumTextWidth = 65.0f;
    static constexpr float padding = 8.0f;
    static constexpr float cornerRadius = 4.0f;

    BypassToggleView(bool isBypassed, std::function<void()> onToggle);

    bool isBypassed;
    std::function<void()> onToggle;

    juce::String label() const;
    Color stateColor() const;
    // The padded frame: at least 81 points wide, one caption line plus 16 high.
    juce::Point<int> idealSize() const;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;
};

} // namespace kelvora::ui
