#include "ui/window/shared/views/RoundedTextField.h"

namespace kelvora::ui
{

void RoundedTextField::parentHierarchyChanged()
{
    SchemeTextEditor::parentHierarchyChanged();
    // The field takes the scheme's colours and draws them itself, rounded; the editor's own square fill and
    // outline stay clear.
    fill = findColour(juce::TextEditor::backgroundColourId);
    outline = findColour(juce::TextEditor::outlineColourId);
    focusedOutline = findColour(juce::TextEditor::focusedOutlineColourId);
    for (auto id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                    juce::TextEditor::focusedOutlineColourId})
        setColour(id, juce::Colours::transparentBlack);
}

void RoundedTextField::paint(juce::Graphics& g)
{
    g.setColour(fill);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), cornerRadius);
}

void RoundedTextField::paintOverChildren(juce::Graphics& g)
{
    SchemeTextEditor::paintOverChildren(g); // the placeholder
    const bool focused = hasKeyboardFocus(true) && !isReadOnly();
    const float thickness = focused ? 2.0f : 1.0f;
    g.setColour(focused ? focusedOutline : outline);
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(thickness / 2), cornerRadius - thickness / 2, thickness);
}

} // namespace kelvora::ui
