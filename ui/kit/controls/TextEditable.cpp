#include "ui/kit/controls/TextEditable.h"

#include "ui/kit/style/TamoTheme.h"

namespace kelvora::ui
{

TextEditable::TextEditable(const juce::String& initial, float space, bool wantsNumberPad, CommitFunction onCommit)
    : value(initial), padding(space), numberPadRequested(wantsNumberPad), onCommitValue(std::move(onCommit))
{
    editor.setMultiLine(false);
    editor.setJustification(juce::Justification::centredRight);
    editor.setFont(kitFont(TextStyle::body));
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

juce::Rectangle<int> TextEditable::textBounds() const
{
    const auto font = kitFont(TextStyle::body);
    const int width = std::min(getWidth(), juce::roundToInt(std::ceil(font.getStringWidthFloat(value))));
    const int height = juce::roundToInt(std::ceil(font.getHeight()));
    return getLocalBounds().withSizeKeepingCentre(width, height);
}

void TextEditable::paint(juce::Graphics& g)
{
    if (editMode)
        return;
    g.setColour(tamoTheme(*this).foreground.toJuce());
    g.setFont(kitFont(TextStyle::body));
    g.drawText(value, textBounds(), juce::Justification::centred, true);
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

void TextEditable::beginEdit()
{
    editMode = true;
    // The field has no colours of its own: the look-and-feel's dark box would stand out on a light
    // window, so it takes the theme's text colour over whatever lies behind it.
    const auto foreground = tamoTheme(*this).foreground.toJuce();
    editor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::textColourId, foreground);
    editor.applyColourToAllText(foreground);
    editor.setTextToShowWhenEmpty(value, foreground.withAlpha(0.4f));
    editor.setText(typed, juce::dontSendNotification);
    editor.onTextChange = [this] { typed = editor.getText(); };
    bridge->setVisible(false);
    editor.setVisible(true);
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
