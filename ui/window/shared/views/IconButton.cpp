/*
 * Draws one named symbol as a square button and runs the creator's action on a click. The size
 * functions give the symbol's side and padding, the constructor sets the button's bounds from
 * them, and painting centres the symbol in the bounds of the moment.
 */
#include "ui/window/shared/views/IconButton.h"

#include "ui/kit/style/TamoTheme.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <cmath>

namespace kelvora::ui
{

float imageSide(IconButtonSize size)
{
    return size == IconButtonSize::small ? 14.4f : 24.0f;
}

float imagePadding(IconButtonSize size)
{
    return size == IconButtonSize::small ? 20.0f : 6.0f;
}

float labelSide(IconButtonSize size)
{
    // Small gives 14.4 + 2 * 20 = 54.4, which the constructor rounds to 54; medium gives 24 + 2 *
    // 6 = 36.
    return imageSide(size) + 2 * imagePadding(size);
}

IconButton::IconButton(const juce::String& name, IconButtonSize s, std::function<void()> action)
    : juce::Button(name), systemName(name), size(s)
{
    windowSymbol(systemName); // an unknown name fails here, not at the first paint
    onClick = std::move(action);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus(false);
    const int side = juce::roundToInt(labelSide(size));
    setSize(side, side);
}

juce::Rectangle<float> IconButton::imageBounds() const
{
    // The side comes from the size, not the bounds, so a resized button moves its symbol without
    // scaling it.
    return juce::Rectangle<float>(imageSide(size), imageSide(size)).withCentre(getLocalBounds().toFloat().getCentre());
}

void IconButton::paintButton(juce::Graphics& g, bool, bool down)
{
    auto colour = isColourSpecified(juce::TextButton::textColourOffId) ? findColour(juce::TextButton::textColourOffId)
                                                                       : tamoTheme(*this).foreground.toJuce();
    if (down)
        colour = colour.withMultipliedAlpha(0.6f);
    drawSymbol(g, systemName, imageBounds(), colour);
}

} // namespace kelvora::ui
