#include "ui/kit/visualisers/MetalRendering.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvora::ui
{

std::vector<float> MetalGradient::asArray(const Color& color)
{
    std::vector<float> components;
    for (int i = 0; i < color.componentCount(); ++i)
        components.push_back(static_cast<float>(color.component(i)));
    return components;
}

Drawable::Drawable(int width, int height)
    : w(std::max(width, 0)), h(std::max(height, 0)), accumulation(static_cast<std::size_t>(w) * h),
      stored(static_cast<std::size_t>(w) * h)
{
}

void Drawable::clear(Float4 colour)
{
    std::fill(accumulation.begin(), accumulation.end(), colour);
    cleared = colour;
}

void Drawable::store(std::optional<Float4> clearAfter)
{
    float* in = &accumulation.data()->x;
    auto* out = reinterpret_cast<std::uint8_t*>(stored.data());
    const std::size_t pixels = accumulation.size();
#if defined(__SSE2__)
    // A pixel at a time: clamp (maxps takes 0 over a NaN), scale, round, narrow to bytes.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    const __m128 clearColour =
        clearAfter ? _mm_setr_ps(clearAfter->x, clearAfter->y, clearAfter->z, clearAfter->w) : zero;
    const auto toInts = [&](float* at)
    {
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(at), zero), one);
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), half));
    };
    std::size_t i = 0;
    // Four pixels a round, the same steps, narrowed into one 16-byte store.
    for (; i + 4 <= pixels; i += 4)
    {
        float* at = in + i * 4;
        const __m128i low = _mm_packs_epi32(toInts(at), toInts(at + 4));
        const __m128i high = _mm_packs_epi32(toInts(at + 8), toInts(at + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_packus_epi16(low, high));
        if (clearAfter)
            for (int k = 0; k < 16; k += 4)
                _mm_storeu_ps(at + k, clearColour);
    }
    for (; i < pixels; ++i)
    {
        __m128 v = _mm_loadu_ps(in + i * 4);
        v = _mm_min_ps(_mm_max_ps(v, zero), one);
        const __m128i ints = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), half));
        const __m128i words = _mm_packs_epi32(ints, ints);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + i * 4, &bytes, 4);
        if (clearAfter)
            _mm_storeu_ps(in + i * 4, clearColour);
    }
#else
    for (std::size_t i = 0; i < pixels * 4; ++i)
    {
        out[i] = storeUnorm8(in[i]);
        if (clearAfter)
        {
            const float colour[4] = {clearAfter->x, clearAfter->y, clearAfter->z, clearAfter->w};
            in[i] = colour[i & 3];
        }
    }
#endif
    if (clearAfter)
        cleared = clearAfter;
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
    // Device pixels per point: the transforms of the view and its parents (a host's content scale), then for the
    // window on the desktop its desktop scale and its display's scale, as its peer paints it.
    juce::AffineTransform transform;
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
    {
        transform = transform.followedBy(c->getTransform());
        if (c->isOnDesktop())
        {
            transform = transform.scaled(c->getDesktopScaleFactor());
            if (const auto* peer = c->getPeer())
                transform = transform.scaled(static_cast<float>(peer->getPlatformScaleFactor()));
        }
    }
    return std::sqrt(std::abs(static_cast<double>(transform.getDeterminant())));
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

void MetalView::present(Drawable& frame)
{
    if (presented.size() != frame.texture().size())
        presented.resize(frame.texture().size());
    frame.swapTexture(presented);
    presentedDimensions = {frame.width(), frame.height()};
    ++presentedFrames;
    repaint();
}

void MetalView::resized()
{
    if (delegate != nullptr)
        delegate->drawableSizeWillChange(*this, drawableSize());
}

namespace
{

#if defined(__SSE2__) && JUCE_LITTLE_ENDIAN
// Four texels screen-blended over four image pixels in 16-bit lanes, with the same integer maths as screenBlend
// (a black texel comes out as the beneath exactly). The layer's texels are laid out as the image's pixels first.
[[gnu::always_inline]] inline __m128i screen4(__m128i beneath, __m128i texels)
{
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    const auto screen8 = [&](__m128i d, __m128i s)
    {
        const __m128i product = _mm_add_epi16(_mm_mullo_epi16(d, s), bias);
        const __m128i scaled = _mm_srli_epi16(_mm_add_epi16(product, _mm_srli_epi16(product, 8)), 8);
        return _mm_sub_epi16(_mm_add_epi16(d, s), scaled);
    };
    // Two texels as 16-bit (r, g, b, a) become the layer's (b, g, r, coverage), the image's byte order: every
    // lane takes the max of the same channel three times, except the last, which takes max(r, g, b).
    const auto asLayer = [](__m128i t)
    {
        const auto pick = [](__m128i v, auto order)
        { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, decltype(order)::value), decltype(order)::value); };
        const __m128i withR = pick(t, std::integral_constant<int, _MM_SHUFFLE(0, 0, 1, 2)>{});
        const __m128i withG = pick(t, std::integral_constant<int, _MM_SHUFFLE(1, 0, 1, 2)>{});
        const __m128i withB = pick(t, std::integral_constant<int, _MM_SHUFFLE(2, 0, 1, 2)>{});
        return _mm_max_epi16(_mm_max_epi16(withR, withG), withB);
    };
    const __m128i low = screen8(_mm_unpacklo_epi8(beneath, zero), asLayer(_mm_unpacklo_epi8(texels, zero)));
    const __m128i high = screen8(_mm_unpackhi_epi8(beneath, zero), asLayer(_mm_unpackhi_epi8(texels, zero)));
    return _mm_packus_epi16(low, high);
}

// Whether four texels are all black (whatever their alpha), which leaves the beneath as it is.
[[gnu::always_inline]] inline bool black4(__m128i texels)
{
    const __m128i colourBits = _mm_set1_epi32(0x00ffffff); // a texel's r, g and b, in memory order
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(texels, colourBits), _mm_setzero_si128())) == 0xffff;
}
#endif

bool fitsFrame(const juce::Image& picture, const std::vector<Rgba8>& frame, juce::Point<int> frameSize)
{
    return picture.isValid() && frameSize.x > 0 && frameSize.y > 0 &&
           frame.size() >= static_cast<std::size_t>(frameSize.x) * static_cast<std::size_t>(frameSize.y);
}

// The texel over picture pixel (x, y), the frame stretched to the picture when their sizes differ.
const Rgba8& texelOver(const std::vector<Rgba8>& frame, juce::Point<int> frameSize, int w, int h, int x, int y)
{
    const int fx = frameSize.x == w ? x : std::min(frameSize.x - 1, x * frameSize.x / w);
    const int fy = frameSize.y == h ? y : std::min(frameSize.y - 1, y * frameSize.y / h);
    return frame[static_cast<std::size_t>(fy) * static_cast<std::size_t>(frameSize.x) + static_cast<std::size_t>(fx)];
}

} // namespace

void screenBlendInto(juce::Image& beneath, const std::vector<Rgba8>& frame, juce::Point<int> frameSize)
{
    if (!fitsFrame(beneath, frame, frameSize))
        return;
    const int w = beneath.getWidth(), h = beneath.getHeight();
    juce::Image::BitmapData pixels(beneath, juce::Image::BitmapData::readWrite);
#if defined(__SSE2__) && JUCE_LITTLE_ENDIAN
    if (frameSize == juce::Point<int>(w, h) && pixels.pixelStride == 4)
    {
        for (int y = 0; y < h; ++y)
        {
            const auto* row = frame.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            auto* line = pixels.getLinePointer(y);
            int x = 0;
            for (; x + 4 <= w; x += 4)
            {
                const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                if (black4(t)) // most of a spectrum's frame
                    continue;
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x * 4));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x * 4), screen4(d, t));
            }
            for (; x < w; ++x)
            {
                auto* p = reinterpret_cast<juce::PixelARGB*>(line + x * 4);
                *p = screenBlend(*p, row[x]);
            }
        }
        return;
    }
#endif
    for (int y = 0; y < h; ++y)
    {
        auto* line = pixels.getLinePointer(y);
        for (int x = 0; x < w; ++x)
        {
            const auto& texel = texelOver(frame, frameSize, w, h, x, y);
            if ((texel.r | texel.g | texel.b) == 0)
                continue; // black leaves the beneath as it is
            auto* p = reinterpret_cast<juce::PixelARGB*>(line + x * pixels.pixelStride);
            *p = screenBlend(*p, texel);
        }
    }
}

void screenBlendOpaque(juce::Image& picture, const juce::Image& beneath, const std::vector<Rgba8>& frame,
                       juce::Point<int> frameSize)
{
    if (!picture.isValid() || beneath.getBounds() != picture.getBounds() || picture.getFormat() != juce::Image::RGB ||
        beneath.getFormat() != juce::Image::ARGB)
        return;
    // Without a frame yet the picture is the beneath alone.
    const bool hasFrame = fitsFrame(picture, frame, frameSize);
    const int w = picture.getWidth(), h = picture.getHeight();
    const juce::Image::BitmapData from(beneath, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(picture, juce::Image::BitmapData::writeOnly);
#if defined(__SSE2__) && JUCE_LITTLE_ENDIAN
    if (hasFrame && frameSize == juce::Point<int>(w, h) && from.pixelStride == 4 && to.pixelStride == 3)
    {
        const __m128i firstOfPair = _mm_set1_epi64x(0x0000000000ffffffLL);
        const __m128i secondOfPair = _mm_set1_epi64x(0x0000ffffff000000LL);
        for (int y = 0; y < h; ++y)
        {
            const auto* row = frame.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            const auto* in = from.getLinePointer(y);
            auto* out = to.getLinePointer(y);
            int x = 0;
            // Each round stores 14 bytes for 12, so it stops while a pixel is left to take the last two.
            for (; x + 5 <= w; x += 4)
            {
                const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x * 4));
                const __m128i blended = black4(t) ? d : screen4(d, t);
                // Four (b, g, r, a) pixels become four (b, g, r): in each half, the second pixel's three bytes
                // move down over the first's alpha, and the two six-byte halves are stored end to end.
                const __m128i packed = _mm_or_si128(_mm_and_si128(blended, firstOfPair),
                                                    _mm_and_si128(_mm_srli_epi64(blended, 8), secondOfPair));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 3), packed);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 3 + 6), _mm_srli_si128(packed, 8));
            }
            for (; x < w; ++x)
            {
                const auto pixel = screenBlend(*reinterpret_cast<const juce::PixelARGB*>(in + x * 4), row[x]);
                reinterpret_cast<juce::PixelRGB*>(out + x * 3)->set(pixel);
            }
        }
        return;
    }
#endif
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto& under = *reinterpret_cast<const juce::PixelARGB*>(from.getPixelPointer(x, y));
            reinterpret_cast<juce::PixelRGB*>(to.getPixelPointer(x, y))
                ->set(hasFrame ? screenBlend(under, texelOver(frame, frameSize, w, h, x, y)) : under);
        }
}

juce::Image MetalView::composite()
{
    return compose().createCopy();
}

void MetalView::paintComposite(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const auto& picture = compose();
    if (picture.getWidth() == getWidth() && picture.getHeight() == getHeight())
    {
        g.drawImageAt(picture, 0, 0);
        return;
    }
    // The device pixels shown at the view's size: on a device of that scale each lands on one pixel of it.
    g.drawImageTransformed(picture,
                           juce::AffineTransform::scale(static_cast<float>(getWidth()) / picture.getWidth(),
                                                        static_cast<float>(getHeight()) / picture.getHeight()));
}

void MetalView::paintLayersBeneath(juce::Graphics& g, int pictureWidth, int pictureHeight)
{
    if (!layersBeneath)
        return;
    // The owner paints in the view's points.
    if (getWidth() > 0 && getHeight() > 0 && (pictureWidth != getWidth() || pictureHeight != getHeight()))
        g.addTransform(juce::AffineTransform::scale(static_cast<float>(pictureWidth) / getWidth(),
                                                    static_cast<float>(pictureHeight) / getHeight()));
    layersBeneath(g);
}

const juce::Image& MetalView::compose()
{
    // At the device's resolution, so that every texel of a frame drawn at that size is shown: a thin line on any
    // device row stays. Compositing at the view's size would keep one texel in scale × scale.
    const auto device = drawableSize();
    const int w = std::max(device.x, 1), h = std::max(device.y, 1);
    if (cachesBeneath && (!beneath.isValid() || beneath.getWidth() != w || beneath.getHeight() != h))
    {
        beneath = juce::Image(juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g(beneath);
            paintLayersBeneath(g, w, h);
        }
        beneathOpaque = true;
        const juce::Image::BitmapData pixels(beneath, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h && beneathOpaque; ++y)
            for (int x = 0; x < w && beneathOpaque; ++x)
                beneathOpaque =
                    reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(x, y))->getAlpha() == 255;
    }
    // Over kept layers that cover the whole view, the composite is opaque: it is made without an alpha channel,
    // which the window then copies instead of blending pixel by pixel.
    const bool opaque = cachesBeneath && beneathOpaque;
    const auto format = opaque ? juce::Image::RGB : juce::Image::ARGB;
    if (!picture.isValid() || picture.getWidth() != w || picture.getHeight() != h || picture.getFormat() != format)
        picture = juce::Image(format, w, h, true);
    else if (!cachesBeneath)
    {
        // Transparent black is all zero bytes: cleared row by row rather than filled through a graphics context.
        juce::Image::BitmapData pixels(picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            std::memset(pixels.getLinePointer(y), 0, static_cast<std::size_t>(w) * 4);
    }
    if (opaque)
    {
        screenBlendOpaque(picture, beneath, presented, presentedDimensions);
        return picture;
    }
    if (cachesBeneath)
    {
        // Both are the same size and format: a row copy brings the picture back to the beneath alone.
        const juce::Image::BitmapData from(beneath, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to(picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            std::memcpy(to.getLinePointer(y), from.getLinePointer(y), static_cast<std::size_t>(w) * 4);
    }
    else
    {
        juce::Graphics g(picture);
        paintLayersBeneath(g, w, h);
    }
    screenBlendInto(picture, presented, presentedDimensions);
    return picture;
}

void MetalView::setCachesLayersBeneath(bool shouldCache)
{
    cachesBeneath = shouldCache;
    invalidateLayersBeneath();
}

void MetalView::paint(juce::Graphics& g)
{
    paintComposite(g);
}

} // namespace kelvora::ui
