#include "ui/kit/controls/BackgroundView.h"

#include "ui/kit/style/TamoImage.h"
#include "ui/kit/style/TamoTheme.h"

namespace kelvora::ui
{

BackgroundView::BackgroundView(bool stretch) : resizable(stretch)
{
    setInterceptsMouseClicks(false, false);
}

const char* BackgroundView::imageName() const
{
    return colorScheme(*this) == ColorScheme::dark ? "bgDarkMode" : "bg";
}

juce::Rectangle<float> BackgroundView::imageBounds() const
{
    if (resizable)
        return getLocalBounds().toFloat();
    return tamoImage(imageName()).naturalBounds().withCentre(getLocalBounds().toFloat().getCentre());
}

void BackgroundView::paint(juce::Graphics& g)
{
    const auto& picture = tamoImage(imageName());
    g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
    g.drawImage(picture.image, imageBounds(), juce::RectanglePlacement::stretchToFit);
}

} // namespace kelvora::ui
