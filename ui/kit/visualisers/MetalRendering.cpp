#include "ui/kit/visualisers/MetalRendering.h"

#include <algorithm>

namespace kelvora::ui
{

std::vector<float> MetalGradient::asArray(const Color& color)
{
    std::vector<float> components;
    for (int i = 0; i < color.componentCount(); ++i)
        components.push_back(static_cast<float>(color.component(i)));
    return components;
}

std::uint8_t storeUnorm8(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(value * 255.0f + 0.5f);
}

juce::PixelARGB screenBlend(juce::PixelARGB beneath, Rgba8 layer)
{
    const auto screen = [](int d, int s) { return d + s - (d * s + 127) / 255; };
    const int coverage = std::max({layer.r, layer.g, layer.b});
    return juce::PixelARGB(static_cast<juce::uint8>(screen(beneath.getAlpha(), coverage)),
                           static_cast<juce::uint8>(screen(beneath.getRed(), layer.r)),
                           static_cast<juce::uint8>(screen(beneath.getGreen(), layer.g)),
                           static_cast<juce::uint8>(screen(beneath.getBlue(), layer.b)));
}

Drawable::Drawable(int width, int height)
    : w(std::max(width, 0)), h(std::max(height, 0)), accumulation(static_cast<std::size_t>(w) * h),
      stored(static_cast<std::size_t>(w) * h)
{
}

void Drawable::clear(Float4 colour)
{
    std::fill(accumulation.begin(), accumulation.end(), colour);
}

void Drawable::store()
{
    for (std::size_t i = 0; i < accumulation.size(); ++i)
    {
        const auto& c = accumulation[i];
        stored[i] = {storeUnorm8(c.x), storeUnorm8(c.y), storeUnorm8(c.z), storeUnorm8(c.w)};
    }
}

std::unique_ptr<MetalView> MetalView::createWithInitialConfig(MTKViewDelegate* delegate, bool enableSetNeedsDisplay)
{
    return std::unique_ptr<MetalView>(new MetalView(delegate, enableSetNeedsDisplay));
}

MetalView::MetalView(MTKViewDelegate* d, bool setNeedsDisplayEnabled)
    : delegate(d), enableSetNeedsDisplay(setNeedsDisplayEnabled), paused(setNeedsDisplayEnabled)
{
    setInterceptsMouseClicks(false, false);
    setOpaque(false);
    if (!paused)
        startTimerHz(preferredFramesPerSecond());
}

MetalView::~MetalView()
{
    stopTimer();
}

void MetalView::setNeedsDisplay()
{
    if (enableSetNeedsDisplay)
        drawFrame();
}

void MetalView::drawFrame()
{
    if (delegate != nullptr)
        delegate->draw(*this);
}

void MetalView::timerCallback()
{
    drawFrame();
}

double MetalView::backingScaleFactor() const
{
    return static_cast<double>(juce::Component::getApproximateScaleFactorForComponent(this));
}

juce::Point<int> MetalView::drawableSize() const
{
    const double scale = backingScaleFactor();
    return {juce::roundToInt(getWidth() * scale), juce::roundToInt(getHeight() * scale)};
}

Drawable* MetalView::currentDrawable()
{
    const auto size = drawableSize();
    if (size.x <= 0 || size.y <= 0)
        return nullptr;
    if (drawable == nullptr || drawable->width() != size.x || drawable->height() != size.y)
        drawable = std::make_unique<Drawable>(size.x, size.y);
    return drawable.get();
}

void MetalView::present(const Drawable& frame)
{
    presented = frame.texture();
    presentedDimensions = {frame.width(), frame.height()};
    ++presentedFrames;
    repaint();
}

void MetalView::resized()
{
    if (delegate != nullptr)
        delegate->drawableSizeWillChange(*this, drawableSize());
}

void screenBlendInto(juce::Image& beneath, const std::vector<Rgba8>& frame, juce::Point<int> frameSize)
{
    if (!beneath.isValid() || frameSize.x <= 0 || frameSize.y <= 0 ||
        frame.size() < static_cast<std::size_t>(frameSize.x) * static_cast<std::size_t>(frameSize.y))
        return;
    const int w = beneath.getWidth(), h = beneath.getHeight();
    juce::Image::BitmapData pixels(beneath, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < h; ++y)
    {
        const int fy = frameSize.y == h ? y : std::min(frameSize.y - 1, y * frameSize.y / h);
        const auto* row = frame.data() + static_cast<std::size_t>(fy) * static_cast<std::size_t>(frameSize.x);
        auto* line = pixels.getLinePointer(y);
        for (int x = 0; x < w; ++x)
        {
            const int fx = frameSize.x == w ? x : std::min(frameSize.x - 1, x * frameSize.x / w);
            const auto& texel = row[fx];
            auto* p = reinterpret_cast<juce::PixelARGB*>(line + x * pixels.pixelStride);
            if (texel.r == 0 && texel.g == 0 && texel.b == 0)
                continue; // black leaves the beneath as it is
            *p = screenBlend(*p, texel);
        }
    }
}

juce::Image MetalView::composite()
{
    juce::Image picture(juce::Image::ARGB, std::max(getWidth(), 1), std::max(getHeight(), 1), true);
    {
        juce::Graphics g(picture);
        if (layersBeneath)
            layersBeneath(g);
    }
    screenBlendInto(picture, presented, presentedDimensions);
    return picture;
}

void MetalView::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    g.drawImageAt(composite(), 0, 0);
}

} // namespace kelvora::ui
