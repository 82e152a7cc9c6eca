/*
 * Draws a push button from the colour scheme and the kit's body font, asking for both again on
 * each paint, so a repaint is enough to follow a change of scheme. The constructor sizes the
 * button from its text. paintButton then lays down face, edge and text in that order, each over
 * the last.
 */
#include "ui/kit/controls/PushButton.h"

#include "ui/kit/style/TamoTheme.h"

#include <cmath>

namespace kelvora::ui
{
namespace
{

constexpr int horizontalPadding = 11;
constexpr int verticalPadding = 3;

bool isDark(const juce::Component& view)
{
    return colorScheme(view) == ColorScheme::dark;
}

} // namespace

PushButton::PushButton(const juce::String& text) : juce::Button(text)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setSize(idealWidth(), idealHeight());
}

Color PushButton::faceColour(bool down) const
{
    if (isDark(*this))
        return Color::fromHex(down ? "7A797F" : "65646A");
    return Color::fromHex(down ? "E2E2E6" : "FFFFFF");
}

Color PushButton::edgeColour() const
{
    return isDark(*this) ? Color::white().opacity(0.12) : Color::black().opacity(0.18);
}

Color PushButton::textColour() const
{
    return primaryLabelColor(colorScheme(*this));
}

int PushButton::idealWidth() const
{
    const auto font = kitFont(TextStyle::body);
    // Rounding up before the padding keeps a fractional width from cutting the text: 40.2 gives 41
    // + 22 = 63.
    return static_cast<int>(std::ceil(font.getStringWidthFloat(getButtonText()))) + 2 * horizontalPadding;
}

int PushButton::idealHeight() const
{
    return static_cast<int>(std::ceil(kitFont(TextStyle::body).getHeight())) + 2 * verticalPadding;
}

void PushButton::paintButton(juce::Graphics& g, bool, bool down)
{
    // Set in by half a unit, the edge's one-unit stroke covers 0 to 1 and stays inside the bounds.
    const auto face = getLocalBounds().toFloat().reduced(0.5f);
    g.setColour(faceColour(down).toJuce());
    g.fillRoundedRectangle(face, cornerRadius);
    g.setColour(edgeColour().toJuce());
    g.drawRoundedRectangle(face, cornerRadius, 1.0f);
    g.setColour(textColour().toJuce());
    g.setFont(kitFont(TextStyle::body));
    g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

} // namespace kelvora::ui
