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
    // The picture is a gradient dithered in cells of whole points: each screen pixel takes one picture pixel as
    // it is, so the dither reaches the screen. Blending neighbouring pixels would average it away, rounding the
    // result down, into the very staircase of levels that the dither is there to hide.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    const auto bounds = imageBounds();
    if (resizable)
    {
        g.drawImage(picture.image, bounds, juce::RectanglePlacement::stretchToFit);
        return;
    }
    paintBeyond(g, picture.image, bounds);
    // The picture fills the whole pixels inside its bounds; those that its fractional edges cut are the pieces'
    // beyond it. Drawn as an image, its edges would blend part of a pixel over them and round their colour down.
    const juce::Graphics::ScopedSaveState state(g);
    g.setFillType(juce::FillType(picture.image, placement(picture.image, bounds)));
    g.fillRect(inner(bounds).getIntersection(getLocalBounds()));
}

juce::AffineTransform BackgroundView::placement(const juce::Image& image, juce::Rectangle<float> picture)
{
    return juce::AffineTransform::scale(picture.getWidth() / static_cast<float>(image.getWidth()),
                                        picture.getHeight() / static_cast<float>(image.getHeight()))
        .translated(picture.getX(), picture.getY());
}

juce::Rectangle<int> BackgroundView::inner(juce::Rectangle<float> picture)
{
    return juce::Rectangle<int>::leftTopRightBottom(
        static_cast<int>(std::ceil(picture.getX())), static_cast<int>(std::ceil(picture.getY())),
        static_cast<int>(std::floor(picture.getRight())), static_cast<int>(std::floor(picture.getBottom())));
}

void BackgroundView::paintBeyond(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> picture) const
{
    // The pieces beyond the picture take the pixels that its fractional edges would cut, so each pixel is
    // either the picture's or theirs, whole.
    const auto view = getLocalBounds();
    const auto whole = inner(picture);
    const int left = whole.getX(), top = whole.getY(), right = whole.getRight(), bottom = whole.getBottom();
    const int w = image.getWidth(), h = image.getHeight();
    if (w <= 0 || h <= 0)
        return;
    const juce::Graphics::ScopedSaveState state(g);
    // Each piece repeats the picture's outermost point (its pixels of one point at this size) out to the view's
    // edge: the colour carries on unchanged outwards, and along the edge it follows the picture, dither and all.
    // A deeper band would repeat a slice of the gradient and show its steps as stripes.
    const int band =
        std::clamp(juce::roundToInt(static_cast<float>(w) / std::max(1.0f, picture.getWidth())), 1, std::min(w, h));
    const auto fill = [&](juce::Rectangle<int> source, int x0, int y0, int x1, int y1)
    {
        const auto area = juce::Rectangle<int>::leftTopRightBottom(x0, y0, x1, y1);
        if (area.isEmpty())
            return;
        const auto placed =
            juce::AffineTransform::translation(static_cast<float>(source.getX()), static_cast<float>(source.getY()))
                .followedBy(placement(image, picture));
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
