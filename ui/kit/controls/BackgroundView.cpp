#include "ui/kit/controls/BackgroundView.h"

#include "ui/kit/style/TamoImage.h"
#include "ui/kit/style/TamoTheme.h"

#include <algorithm>
#include <cmath>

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
    const auto bounds = imageBounds();
    if (!resizable)
        paintBeyond(g, picture.image, bounds);
    g.drawImage(picture.image, bounds, juce::RectanglePlacement::stretchToFit);
}

void BackgroundView::paintBeyond(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> picture) const
{
    // The pieces beyond the picture end on whole points, where a fill leaves no pixel part covered; the
    // picture, drawn over them, covers those that its own fractional edges cut.
    const auto view = getLocalBounds();
    const int left = static_cast<int>(std::ceil(picture.getX())), top = static_cast<int>(std::ceil(picture.getY()));
    const int right = static_cast<int>(std::floor(picture.getRight()));
    const int bottom = static_cast<int>(std::floor(picture.getBottom()));
    const int w = image.getWidth(), h = image.getHeight();
    if (w <= 0 || h <= 0)
        return;
    const juce::Graphics::ScopedSaveState state(g);
    // Each piece repeats the picture's outermost band of one dither tile (16 pixels), so the gradient carries on
    // along the edge, dithered like the picture, and only blends with colours near it where the tiles meet.
    const int band = std::min({16, w, h});
    const float sx = picture.getWidth() / static_cast<float>(w), sy = picture.getHeight() / static_cast<float>(h);
    const auto fill = [&](juce::Rectangle<int> source, int x0, int y0, int x1, int y1)
    {
        const auto area = juce::Rectangle<int>::leftTopRightBottom(x0, y0, x1, y1);
        if (area.isEmpty())
            return;
        const auto placed =
            juce::AffineTransform::scale(sx, sy).translated(picture.getX() + static_cast<float>(source.getX()) * sx,
                                                            picture.getY() + static_cast<float>(source.getY()) * sy);
        g.setFillType(juce::FillType(image.getClippedImage(source), placed));
        g.fillRect(area.getIntersection(view));
    };
    const int vl = view.getX(), vt = view.getY(), vr = view.getRight(), vb = view.getBottom();
    const int lastX = w - band, lastY = h - band;
    fill({0, 0, band, band}, vl, vt, left, top);
    fill({lastX, 0, band, band}, right, vt, vr, top);
    fill({0, lastY, band, band}, vl, bottom, left, vb);
    fill({lastX, lastY, band, band}, right, bottom, vr, vb);
    fill({0, 0, band, h}, vl, top, left, bottom);
    fill({lastX, 0, band, h}, right, top, vr, bottom);
    fill({0, 0, w, band}, left, vt, right, top);
    fill({0, lastY, w, band}, left, bottom, right, vb);
}

} // namespace kelvora::ui
