#include "ui/kit/controls/TextEditable.h"

#include "ui/kit/style/TamoTheme.h"

namespace kelvora::ui
{

void setFieldMargins(juce::TextEditor& field)
{
    // The left side is the border and the indent; the right side is the border alone, since the caret at the
    // text's end fills the editor's own two points of space there.
    constexpr int border = 1;
    field.setIndents(fieldMargin - border, 0);
    field.setBorder(juce::BorderSize<int>(border, border, border, fieldMargin));
}

TextEditable::TextEditable(const juce::String& initial, float space, bool wantsNumberPad, CommitFunction onCommit)
    : value(initial), padding(space), numberPadRequested(wantsNumberPad), onCommitValue(std::move(onCommit))
{
    editor.setMultiLine(false);
    editor.setJustification(juce::Justification::centredRight);
    editor.setFont(kitFont(TextStyle::body));
    setFieldMargins(editor);
    editor.onReturnKey = [this] { commit(); };
    addChildComponent(editor);

    bridge = std::make_unique<MouseEventBridgingView>(
        MouseEventListener{nullptr, nullptr, nullptr, nullptr, nullptr, [this](const MouseEvent&) { beginEdit(); }});
    bridge->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible(*bridge);
    showDisplay();
}

void TextEditable::setValue(const juce::String& newValue)
{
    if (newValue == value)
        return;
    value = newValue;
    showDisplay();
}

int TextEditable::idealHeight() const
{
    return juce::roundToInt(std::ceil(kitFont(TextStyle::body).getHeight()) + 2 * padding);
}

int TextEditable::fieldHeight()
{
    // The text with the editor's indents and outline above and below it.
    return juce::roundToInt(std::ceil(kitFont(TextStyle::body).getHeight())) + 8;
}

void TextEditable::setTextPlacement(juce::Justification placement)
{
    textPlacement = placement;
    resized();
    repaint();
}

juce::Rectangle<int> TextEditable::textBounds() const
{
    const auto font = kitFont(TextStyle::body);
    const int width = std::min(getWidth(), juce::roundToInt(std::ceil(font.getStringWidthFloat(value))));
    const int height = std::min(getHeight(), juce::roundToInt(std::ceil(font.getHeight())));
    return textPlacement.appliedToRectangle(juce::Rectangle<int>(width, height), getLocalBounds());
}

void TextEditable::paint(juce::Graphics& g)
{
    if (editMode)
        return;
    g.setColour(tamoTheme(*this).foreground.toJuce());
    g.setFont(kitFont(TextStyle::body));
    g.drawText(value, textBounds(), juce::Justification::centredLeft, true);
}

void TextEditable::resized()
{
    editor.setBounds(getLocalBounds());
    bridge->setBounds(textBounds());
}

void TextEditable::showDisplay()
{
    editMode = false;
    // An edit always starts from the text the owner gave.
    typed = value;
    editor.setVisible(false);
    bridge->setVisible(true);
    resized();
    repaint();
}

void TextEditable::styleField()
{
    // A platform field: a box of its own in the window's scheme, with an outline that turns cyan
    // while it has the focus (JUCE's default is a dark box whatever the scheme).
    const bool dark = colorScheme(*this) == ColorScheme::dark;
    const auto text = primaryLabelColor(colorScheme(*this)).toJuce();
    editor.setColour(juce::TextEditor::backgroundColourId, dark ? juce::Colour(0xff3a3b42) : juce::Colours::white);
    editor.setColour(juce::TextEditor::outlineColourId, text.withAlpha(0.25f));
    editor.setColour(juce::TextEditor::focusedOutlineColourId, Color::tamoCyan().toJuce());
    editor.setColour(juce::TextEditor::highlightColourId, Color::tamoCyan().toJuce().withAlpha(0.35f));
    editor.setColour(juce::TextEditor::textColourId, text);
    editor.setColour(juce::CaretComponent::caretColourId, text);
    editor.applyColourToAllText(text);
    editor.setTextToShowWhenEmpty(value, text.withAlpha(0.4f));
}

void TextEditable::beginEdit()
{
    editMode = true;
    styleField();
    editor.setText(typed, juce::dontSendNotification);
    editor.onTextChange = [this] { typed = editor.getText(); };
    bridge->setVisible(false);
    editor.setVisible(true);
    // A field that appears under the user's click takes the keys, with the caret after the text.
    if (editor.isShowing())
    {
        editor.grabKeyboardFocus();
        editor.moveCaretToEnd();
    }
    repaint();
}

void TextEditable::commit()
{
    if (!editMode)
        return;
    typed = editor.getText();
    // The owner may replace this view from inside the callback; copy what is needed first.
    const auto report = onCommitValue;
    const auto text = typed;
    juce::Component::SafePointer<TextEditable> self(this);
    if (report)
        report(text);
    if (self != nullptr)
        showDisplay();
}

Title::Title(const juce::String& text) : juce::Label({}, text)
{
    setFont(kitFont(TextStyle::title2, true));
    setJustificationType(juce::Justification::centred);
    setInterceptsMouseClicks(false, false);
    const auto font = getFont();
    setSize(juce::roundToInt(std::ceil(font.getStringWidthFloat(text))) + 8,
            juce::roundToInt(std::ceil(font.getHeight())) + 4);
}

void Title::paint(juce::Graphics& g)
{
    g.setColour(tamoTheme(*this).foreground.toJuce());
    g.setFont(getFont());
    g.drawText(getText(), getLocalBounds(), juce::Justification::centred, false);
}

} // namespace kelvora::ui
