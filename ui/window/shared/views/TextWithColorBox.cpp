/*
 * Paints a coloured square at the left, centred in height, and leaves the text beside it to a
 * child TextView; clicks pass through both.
 */
#include "ui/window/shared/views/TextWithColorBox.h"

#include <cmath>

namespace kelvora::ui
{

TextWithColorBox::TextWithColorBox(const juce::String& text, Color color, bool underline)
    : boxColor(std::move(color)), underlined(underline), label(text)
{
    setInterceptsMouseClicks(false, false);
    label.setUnderline(underline);
    addAndMakeVisible(label);
    setSize(idealWidth(), idealHeight());
}

void TextWithColorBox::set(const juce::String& text, Color color, bool underline)
{
    label.setText(text);
    boxColor = std::move(color);
    underlined = underline;
    label.setUnderline(underline);
    // The size stays the same here, so the label is placed again by hand; an owner that wants the
    // new ideal size must set it.
    resized();
    repaint();
}

juce::Rectangle<float> TextWithColorBox::boxBounds() const
{
    return {0.0f, (static_cast<float>(getHeight()) - sideLength) / 2, sideLength, sideLength};
}

int TextWithColorBox::idealWidth() const
{
    // The text starts at 25, so a label 30 wide gives 55.
    return static_cast<int>(std::ceil(sideLength + spacing)) + label.idealWidth();
}

int TextWithColorBox::idealHeight() const
{
    return std::max(static_cast<int>(sideLength), label.idealHeight(0));
}

void TextWithColorBox::paint(juce::Graphics& g)
{
    g.setColour(boxColor.toJuce());
    g.fillRect(boxBounds());
}

void TextWithColorBox::resized()
{
    const int x = static_cast<int>(std::ceil(sideLength + spacing));
    // A component narrower than 25 gives the label no width rather than a negative one.
    label.setBounds(x, 0, std::max(0, getWidth() - x), getHeight());
}

} // namespace kelvora::ui
