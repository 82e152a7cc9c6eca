#pragma once

#include "ui/kit/controls/MouseEventBridge.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace kelvora::ui
{

// The inner margin of a one-line field: its text and caret keep this many points from either side of the
// box, so that they stay clear of the outline, which is two points thick while the field has the focus.
inline constexpr int fieldMargin = 6;
// Gives a one-line field that margin at both sides, and centres its text in the box's height (JUCE's
// default indent puts it lower).
void setFieldMargins(juce::TextEditor& field);

// A text that becomes a one-line field on a single click. Return hands the typed text to
// `onCommitValue` exactly as typed (empty or unchanged included) and shows the text again; a new
// value from the owner while editing closes the field without a report. Losing the focus and
// Escape change nothing. The shown text is as wide as it needs, placed in the view's bounds as
// `setTextPlacement` says (centred unless told); the field fills the bounds, in the colours of the
// view's colour scheme, and takes the keyboard focus when it appears, as a platform field does.
class TextEditable : public juce::Component
{
public:
    using CommitFunction = std::function<void(const juce::String&)>;

    // `numberPad` is kept for callers; the field filters nothing.
    TextEditable(const juce::String& value, float padding, bool numberPad, CommitFunction onCommitValue);

    // The owner's text; a different one ends an edit without reporting it.
    void setValue(const juce::String& newValue);
    const juce::String& getValue() const { return value; }

    bool isTextEditMode() const { return editMode; }
    // The text being edited: the field's text while it is shown.
    juce::String tmpValue() const { return editMode ? editor.getText() : typed; }
    bool numberPad() const { return numberPadRequested; }
    juce::TextEditor& field() { return editor; }
    MouseEventBridgingView& clickArea() { return *bridge; }

    int idealHeight() const;
    // The height at which the field shows its box round the text.
    static int fieldHeight();
    void setTextPlacement(juce::Justification placement);
    juce::Rectangle<int> textBounds() const;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void showDisplay();
    void beginEdit();
    void commit();
    void styleField();

    bool editMode = false;
    juce::String typed;
    juce::String value;
    const float padding;
    const bool numberPadRequested;
    CommitFunction onCommitValue;
    juce::Justification textPlacement = juce::Justification::centred;
    juce::TextEditor editor;
    std::unique_ptr<MouseEventBridgingView> bridge;
};

// A bold second-level title, shown verbatim.
class Title : public juce::Label
{
public:
    explicit Title(const juce::String& text);
    void paint(juce::Graphics& g) override;
};

} // namespace kelvora::ui
