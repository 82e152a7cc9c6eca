/*
 * Covers its area with a translucent black layer and centres a message above a button on it. The
 * constructor sets up both children once, and resized() measures the translated text to place them
 * as one block. A click runs the callback given at construction.
 */
#include "ui/kit/analyzer/Warning.h"

#include "ui/kit/style/TamoTheme.h"

namespace kelvora::ui
{

Warning::Warning(std::function<void()> fix) : onFix(std::move(fix))
{
    text.setText(juce::translate(message), juce::dontSendNotification);
    text.setJustificationType(juce::Justification::centred);
    text.setFont(kitFont(TextStyle::body));
    text.setColour(juce::Label::textColourId, juce::Colours::white);
    button.setButtonText(juce::translate("Fix"));
    button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    button.onClick = [this]
    {
        // Calling an empty std::function throws, so without a callback a click does nothing.
        if (onFix)
            onFix();
    };
    addAndMakeVisible(text);
    addAndMakeVisible(button);
}

void Warning::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(0.75f));
}

void Warning::resized()
{
    const auto font = kitFont(TextStyle::body);
    const int textWidth = juce::roundToInt(font.getStringWidthFloat(text.getText())) + 12;
    const int textHeight = juce::roundToInt(font.getHeight()) + 6;
    const int buttonWidth = 60, buttonHeight = 24, spacing = 8;
    // With a text height of 22 the block is 54 high. Around a centre at y 100 the text spans 73 to
    // 95 and the button 103 to 127.
    const int total = textHeight + spacing + buttonHeight;
    const auto centre = getLocalBounds().getCentre();
    text.setBounds(
        juce::Rectangle<int>(textWidth, textHeight).withCentre({centre.x, centre.y - total / 2 + textHeight / 2}));
    button.setBounds(juce::Rectangle<int>(buttonWidth, buttonHeight)
                         .withCentre({centre.x, centre.y + total / 2 - buttonHeight / 2}));
}

} // namespace kelvora::ui
