#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// The two sizes of an icon button: the image's square and the padding round it, in points.
enum class IconButtonSize
{
    small,
    medium
};

float imageSide(IconButtonSize size);
float imagePadding(IconButtonSize size);
float labelSide(IconButtonSize size);

// A button that shows one symbol, scaled to fit its square and padded on every side, in the colour its creator
// sets (juce::Button's textColourOffId, else the theme's foreground), with the pointing hand over it.
class IconButton : public juce::Button
{
public:
    IconButton(const juce::String& systemName, IconButtonSize size, std::function<void()> action);

    const juce::String systemName;
    const IconButtonSize size;

    // Where the symbol is drawn, in local coordinates, with the button at its own size.
    juce::Rectangle<float> imageBounds() const;

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

} // namespace kelvora::ui
