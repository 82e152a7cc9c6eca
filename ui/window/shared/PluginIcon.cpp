/*
 * Draws an optional picture in a centred square of fixed size and lets mouse clicks pass through
 * to what lies beneath.
 */
#include "ui/window/shared/PluginIcon.h"

#include <utility>

namespace kelvora::ui
{

PluginIcon::PluginIcon(std::optional<juce::Image> icon) : picture(std::move(icon))
{
    setSize(sideLengthRegular, sideLengthRegular);
    setInterceptsMouseClicks(false, false);
}

juce::Rectangle<float> PluginIcon::frame() const
{
    // The component's size moves the square but never scales it: bounds of 80 by 60 put it at 15,
    // 5.
    return getLocalBounds().toFloat().withSizeKeepingCentre(static_cast<float>(sideLengthRegular),
                                                            static_cast<float>(sideLengthRegular));
}

void PluginIcon::paint(juce::Graphics& g)
{
    if (!picture || !picture->isValid())
        return;
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(*picture, frame(), juce::RectanglePlacement::centred);
}

} // namespace kelvora::ui
