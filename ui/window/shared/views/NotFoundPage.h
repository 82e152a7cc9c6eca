#pragma once

#include "ui/window/shared/views/WindowStyle.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

namespace kelvora::ui
{

class CustomNavBar;

// The full-page message that there is nothing to work with yet, with the steps that fix it and a picture
// ("rack_not_found_dark" in the dark scheme, "rack_not_found" otherwise), under a bar that can carry a menu.
class NotFoundPage : public juce::Component
{
public:
    enum class Target
    {
        rack,
        device
    };

    using MenuContent = std::function<std::unique_ptr<juce::Component>()>;
    // Gives the picture of a name.
    using PictureSource = std::function<juce::Image(const juce::String& name)>;

    static constexpr float pictureWidth = 160.0f;
    static constexpr int defaultPadding = 8;

    NotFoundPage(Target target, MenuContent menuContent, PictureSource pictures);
    ~NotFoundPage() override;

    Target target() const { return which; }
    juce::String title() const;
    juce::StringArray instructions() const;
    // The picture's name for the scheme the page reads now.
    juce::String pictureName() const;
    juce::Rectangle<float> pictureBounds() const;

    CustomNavBar& navigationBar() { return *navBar; }
    TextView& titleView() { return *titleLabel; }
    const std::vector<std::unique_ptr<TextView>>& instructionViews() const { return lines; }
    juce::Rectangle<int> checklistBounds() const;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    const Target which;
    PictureSource pictures;
    std::unique_ptr<CustomNavBar> navBar;
    std::unique_ptr<TextView> titleLabel;
    std::vector<std::unique_ptr<TextView>> lines;
    std::vector<juce::Rectangle<float>> tickBounds;
    juce::Rectangle<float> picture;
    juce::String shownPictureName;
    juce::Image shownPicture;
};

} // namespace kelvora::ui
