#pragma once

#include "ui/window/shared/views/WindowStyle.h"

namespace kelvora::ui
{

// A one-line text field in the rounded-border style: the scheme's field fill and outline on a rectangle with
// rounded corners, through which what lies behind the field shows. Focused, the outline is the focus colour.
class RoundedTextField : public SchemeTextEditor
{
public:
    static constexpr float cornerRadius = 6.0f;

    juce::Colour fillColour() const { return fill; }
    juce::Colour outlineColour() const { return outline; }

    void parentHierarchyChanged() override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;

private:
    juce::Colour fill, outline, focusedOutline;
};

} // namespace kelvora::ui
