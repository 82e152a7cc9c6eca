#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

namespace kelvora::ui
{

// A plug-in's icon picture in a square of sideLengthRegular points, scaled to fit (never cropped or
// stretched) and centred; without a picture the square stays empty. It draws nothing of its own.
class PluginIcon : public juce::Component
{
public:
    static constexpr int sideLengthRegular = 50;
    static constexpr int sideLengthCompact = 25;

    explicit PluginIcon(std::optional<juce::Image> icon = std::nullopt);

    const std::optional<juce::Image>& icon() const { return picture; }

    // The square the icon always takes, centred in the component's bounds.
    juce::Rectangle<float> frame() const;

    void paint(juce::Graphics& g) override;

private:
    std::optional<juce::Image> picture;
};

} // namespace kelvora::ui
