#pragma once

// The visualisers' renderer. The plug-in's visualisers were written for a GPU pipeline (vertex and fragment
// functions over bound buffers, one draw call a frame, composited onto the window by screen blending); here the
// same functions run on the CPU: vertices are computed, triangles and lines rasterised, fragments blended
// source-over into a float image, and only the store into 8 bits clamps. The type names follow the pipeline
// they stand in for, so each visualiser reads as it would on the GPU.

#include "ui/kit/style/Color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace kelvora::ui
{

struct Float4
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    // Colours read the same four as red, green, blue and alpha.
    float r() const { return x; }
    float g() const { return y; }
    float b() const { return z; }
    float a() const { return w; }

    friend Float4 operator+(Float4 p, Float4 q) { return {p.x + q.x, p.y + q.y, p.z + q.z, p.w + q.w}; }
    friend Float4 operator-(Float4 p, Float4 q) { return {p.x - q.x, p.y - q.y, p.z - q.z, p.w - q.w}; }
    friend Float4 operator*(Float4 p, float s) { return {p.x * s, p.y * s, p.z * s, p.w * s}; }
    friend Float4 operator*(float s, Float4 p) { return p * s; }
    bool operator==(const Float4&) const = default;
};

// Two colours of a gradient, handed to a fragment function as arrays of their components.
struct MetalGradient
{
    Color startColor;
    Color endColor;

    // The components in their stored order, in single precision; values above 1.0 are kept (the meter's red
    // of 2.0 saturates only when the frame is stored).
    std::vector<float> startColorAsArray() const { return asArray(startColor); }
    std::vector<float> endColorAsArray() const { return asArray(endColor); }

    static std::vector<float> asArray(const Color& color);
};

// A buffer as a shader sees it: bytes at a binding index.
struct BufferBinding
{
    const std::byte* bytes = nullptr;
    std::size_t length = 0;

    // The whole elements the buffer holds, read as T.
    template <typename T> std::span<const T> as() const
    {
        return {reinterpret_cast<const T*>(bytes), length / sizeof(T)};
    }
};

// One fixed-size buffer made from an array; it never grows.
template <typename T> class MetalResourceBuffer
{
public:
    explicit MetalResourceBuffer(std::vector<T> initialData) : storage(std::move(initialData)) {}

    std::int64_t numElements() const { return static_cast<std::int64_t>(storage.size()); }

    // Overwrites the first elements; the rest keep their values. A list longer than the buffer is cut at its
    // end rather than written past it.
    void update(std::span<const T> data)
    {
        const auto n = std::min(data.size(), storage.size());
        if (n > 0)
            std::memcpy(storage.data(), data.data(), n * sizeof(T));
    }
    void update(const std::vector<T>& data) { update(std::span<const T>(data)); }

    std::span<const T> contents() const { return storage; }
    BufferBinding binding() const
    {
        return {reinterpret_cast<const std::byte*>(storage.data()), storage.size() * sizeof(T)};
    }

private:
    std::vector<T> storage;
};

// The buffers of one visualiser; a buffer's position in its list is the index at which its function reads it.
class MetalRenderResourceBuffers
{
public:
    virtual ~MetalRenderResourceBuffers() = default;
    virtual std::vector<BufferBinding> buffersToVertexShader() const = 0;
    virtual std::vector<BufferBinding> buffersToFragmentShader() const = 0;
};

enum class PrimitiveType
{
    line,
    lineStrip,
    triangle,
    triangleStrip
};

struct RenderPassDescriptor
{
    enum class LoadAction
    {
        load,
        clear
    };
    LoadAction loadAction = LoadAction::clear;
    Float4 clearColor{0.0f, 0.0f, 0.0f, 1.0f};
};

// What a vertex function gives for one vertex: a clip-space position and the values interpolated across the
// primitive for the fragment function.
template <int NumVaryings> struct VertexOut
{
    Float4 position;
    std::array<float, static_cast<std::size_t>(NumVaryings)> varyings{};
};

// What a fragment function is given: the pixel's centre in window pixels (y down from the top row) and the
// interpolated values.
template <int NumVaryings> struct FragmentIn
{
    float x = 0.0f;
    float y = 0.0f;
    std::array<float, static_cast<std::size_t>(NumVaryings)> varyings{};
};

// A shader program: its two functions' names, the arguments it takes from the bound buffers (none when a
// buffer it needs is missing or short, and then nothing is drawn), and the two functions. A program may also
// shade whole runs, shadeSpan along a row and shadeColumn down a column, giving what its fragment function would.
template <typename S>
concept ShaderDefinition = requires(std::span<const BufferBinding> buffers, std::uint32_t vid)
{
    {
        S::vertexFunctionName
        } -> std::convertible_to<const char*>;
    {
        S::fragmentFunctionName
        } -> std::convertible_to<const char*>;
    {
        S::numVaryings
        } -> std::convertible_to<int>;
    typename S::Arguments;
    {
        S::bind(buffers, buffers)
        } -> std::same_as<std::optional<typename S::Arguments>>;
    {
        S::vertex(std::declval<const typename S::Arguments&>(), vid)
        } -> std::same_as<VertexOut<S::numVaryings>>;
    {
        S::fragment(std::declval<const typename S::Arguments&>(), std::declval<const FragmentIn<S::numVaryings>&>())
        } -> std::same_as<Float4>;
};

// The source-over blending every pipeline uses: colour = src × src.a + dst × (1 − src.a), and the same factors
// for alpha. Nothing is clamped here.
inline Float4 blendSourceOver(Float4 dst, Float4 src)
{
#if defined(__SSE2__)
    // The same products and sums, four lanes at once.
    const __m128 s = _mm_loadu_ps(&src.x), d = _mm_loadu_ps(&dst.x);
    const __m128 alpha = _mm_set1_ps(src.w);
    const __m128 keep4 = _mm_sub_ps(_mm_set1_ps(1.0f), alpha);
    Float4 out;
    _mm_storeu_ps(&out.x, _mm_add_ps(_mm_mul_ps(s, alpha), _mm_mul_ps(d, keep4)));
    return out;
#else
    const float keep = 1.0f - src.w;
    return {src.x * src.w + dst.x * keep, src.y * src.w + dst.y * keep, src.z * src.w + dst.z * keep,
            src.w * src.w + dst.w * keep};
#endif
}

// The same blend of one colour over a run of pixels, in a loop the compiler can vectorise.
inline void blendRunSourceOver(Float4* dst, int count, Float4 src)
{
    const float keep = 1.0f - src.w;
    const float add[4] = {src.x * src.w, src.y * src.w, src.z * src.w, src.w * src.w};
    float* d = &dst->x;
    for (int k = 0; k < count * 4; k += 4)
    {
        d[k] = add[0] + d[k] * keep;
        d[k + 1] = add[1] + d[k + 1] * keep;
        d[k + 2] = add[2] + d[k + 2] * keep;
        d[k + 3] = add[3] + d[k + 3] * keep;
    }
}

// A colour's share of a source-over blend worked out once (src × src.a and 1 − src.a), for runs that blend the
// same colour over many pixels. blendSourceOver(dst, src) and blendPremultiplied(dst, PremultipliedSource::of(src))
// give the same bits.
struct PremultipliedSource
{
    Float4 add;
    float keep = 1.0f;
    bool draws = false; // false for nothing at all, which leaves what is there

    static PremultipliedSource of(Float4 src)
    {
        return {{src.x * src.w, src.y * src.w, src.z * src.w, src.w * src.w},
                1.0f - src.w,
                src.x != 0.0f || src.y != 0.0f || src.z != 0.0f || src.w != 0.0f};
    }
};

inline Float4 blendPremultiplied(Float4 dst, const PremultipliedSource& src)
{
#if defined(__SSE2__)
    Float4 out;
    _mm_storeu_ps(&out.x,
                  _mm_add_ps(_mm_loadu_ps(&src.add.x), _mm_mul_ps(_mm_loadu_ps(&dst.x), _mm_set1_ps(src.keep))));
    return out;
#else
    return {src.add.x + dst.x * src.keep, src.add.y + dst.y * src.keep, src.add.z + dst.z * src.keep,
            src.add.w + dst.w * src.keep};
#endif
}

// One stored texel, 8 bits a channel.
struct Rgba8
{
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba8&) const = default;
};
static_assert(sizeof(Rgba8) == 4 && sizeof(Float4) == 16);

// A value as an 8-bit render target stores it: clamped to 0 … 1, then rounded (NaN stores 0). Written with
// comparisons only, so the store loop vectorises.
inline std::uint8_t storeUnorm8(float value)
{
    float unit = value > 0.0f ? value : 0.0f;
    unit = unit < 1.0f ? unit : 1.0f;
    return static_cast<std::uint8_t>(static_cast<int>(unit * 255.0f + 0.5f));
}

// Screen blending of a stored layer over what lies beneath (premultiplied): each colour channel becomes
// d + s − d·s, so black leaves the beneath unchanged and light only brightens it. The layer covers as much as
// its brightest channel, so over nothing it shows its own colour.
inline juce::PixelARGB screenBlend(juce::PixelARGB beneath, Rgba8 layer)
{
    // d·s / 255 rounded, without a division.
    const auto screen = [](int d, int s)
    {
        const int product = d * s + 128;
        return d + s - ((product + (product >> 8)) >> 8);
    };
    const int coverage = std::max({layer.r, layer.g, layer.b});
    return juce::PixelARGB(static_cast<juce::uint8>(screen(beneath.getAlpha(), coverage)),
                           static_cast<juce::uint8>(screen(beneath.getRed(), layer.r)),
                           static_cast<juce::uint8>(screen(beneath.getGreen(), layer.g)),
                           static_cast<juce::uint8>(screen(beneath.getBlue(), layer.b)));
}

// A frame being drawn: a float image that fragments accumulate into, and the 8-bit texture it is stored to.
class Drawable
{
public:
    Drawable(int width, int height);

    int width() const { return w; }
    int height() const { return h; }

    void clear(Float4 colour);
    Float4& at(int x, int y)
    {
        cleared.reset();
        return accumulation[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x];
    }
    const Float4& at(int x, int y) const
    {
        return accumulation[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x];
    }

    // Clamps the accumulated colours into the texture: the only clamp of the whole pipeline. With a colour,
    // the same pass also clears the float image to it for the next frame.
    void store(std::optional<Float4> clearAfter = std::nullopt);
    // The colour the float image holds everywhere, when a store left it cleared and nothing was drawn since.
    std::optional<Float4> clearedTo() const { return cleared; }
    const std::vector<Rgba8>& texture() const { return stored; }
    // Hands the stored texture over (it is written whole by the next store).
    void swapTexture(std::vector<Rgba8>& other) { stored.swap(other); }
    Rgba8 texel(int x, int y) const { return stored[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x]; }

private:
    int w, h;
    std::vector<Float4> accumulation;
    std::vector<Rgba8> stored;
    std::optional<Float4> cleared;
};

namespace detail
{

// Integer edge tests on a subpixel grid make neighbouring triangles meet without gaps or double-blended
// pixels: a pixel centre on a shared edge belongs to exactly one of them.
struct ScreenPoint
{
    std::int64_t x, y;
};

inline std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const auto q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    const auto q = a / b;
    return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

constexpr std::int64_t subpixels = 256;

inline bool toScreen(const Float4& clip, int width, int height, float& sx, float& sy)
{
    sx = (clip.x + 1.0f) * 0.5f * static_cast<float>(width);
    sy = (1.0f - clip.y) * 0.5f * static_cast<float>(height);
    return std::isfinite(sx) && std::isfinite(sy) && std::abs(sx) < 1.0e6f && std::abs(sy) < 1.0e6f;
}

// A vertex's position on the subpixel grid; not valid when it is not finite or far outside any view.
struct ScreenVertex
{
    ScreenPoint point{0, 0};
    bool valid = false;
};

inline ScreenVertex toScreenVertex(const Float4& clip, int width, int height)
{
    float sx, sy;
    if (!toScreen(clip, width, height, sx, sy))
        return {};
    // Rounded to the nearest subpixel without a library call (this runs for every vertex).
    const auto toSubpixels = [](float value)
    {
        const double scaled = static_cast<double>(value) * subpixels;
        return static_cast<std::int64_t>(scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5);
    };
    return {{toSubpixels(sx), toSubpixels(sy)}, true};
}

// `rowRun`, when it is not nullptr, shades a run of a row's pixels at once (the fragment function with what is
// constant along the row worked out once); `column` likewise a run down a column, `stride` pixels apart. The
// screen positions are the vertices' own, worked out once per vertex as a GPU does, since a strip shares each
// vertex between three triangles.
template <int N, typename Fragment, typename Span, typename Column>
void rasteriseTriangle(Drawable& target, const ScreenVertex& sa, const ScreenVertex& sb, const ScreenVertex& sc,
                       const VertexOut<N>& a, const VertexOut<N>& b, const VertexOut<N>& c, Fragment&& fragment,
                       Span&& rowRun, Column&& column)
{
    if (!sa.valid || !sb.valid || !sc.valid)
        return;
    const VertexOut<N>* v[3] = {&a, &b, &c};
    ScreenPoint p[3] = {sa.point, sb.point, sc.point};
    // Only pixels whose centres lie within the triangle's extent can be inside: a sliver between two centres
    // (a spectrum's bins crowd together at the top of the axis) covers none.
    const auto firstCentre = [](std::int64_t from) { return ceilDiv(from - subpixels / 2, subpixels); };
    const auto lastCentre = [](std::int64_t to) { return floorDiv(to - subpixels / 2, subpixels); };
    const std::int64_t minX = std::max<std::int64_t>(0, firstCentre(std::min({p[0].x, p[1].x, p[2].x})));
    const std::int64_t maxX =
        std::min<std::int64_t>(target.width() - 1, lastCentre(std::max({p[0].x, p[1].x, p[2].x})));
    const std::int64_t minY = std::max<std::int64_t>(0, firstCentre(std::min({p[0].y, p[1].y, p[2].y})));
    const std::int64_t maxY =
        std::min<std::int64_t>(target.height() - 1, lastCentre(std::max({p[0].y, p[1].y, p[2].y})));
    if (minX > maxX || minY > maxY)
        return;
    auto area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    if (area == 0)
        return;
    if (area < 0)
    {
        std::swap(p[1], p[2]);
        std::swap(v[1], v[2]);
        area = -area;
    }

    // E(px, py) = C + dx·S·py − dy·S·px at the centre of pixel (px, py); a pixel is inside where every E ≥ bias.
    struct Edge
    {
        std::int64_t dxS, dyS, c, bias;
    };
    Edge edges[3];
    for (int i = 0; i < 3; ++i)
    {
        const auto& s = p[i];
        const auto& e = p[(i + 1) % 3];
        const auto dx = e.x - s.x, dy = e.y - s.y;
        // A centre exactly on an edge is inside for one direction of that edge only.
        const bool owns = dy > 0 || (dy == 0 && dx < 0);
        edges[i] = {dx * subpixels, dy * subpixels, dx * (subpixels / 2 - s.y) - dy * (subpixels / 2 - s.x),
                    owns ? 0 : 1};
    }
    const float invArea = 1.0f / static_cast<float>(area);
    // The vertices' weights are E₁/area (vertex 0), E₂/area (vertex 1) and E₀/area (vertex 2).
    const auto weightAt = [&](int edge, std::int64_t px, std::int64_t py)
    {
        const auto& e = edges[edge];
        return static_cast<float>(e.c + e.dxS * py - e.dyS * px) * invArea;
    };
    // Which pixels are inside does not depend on the order they are visited in, so a triangle is walked along
    // its longer side: a spectrum's tall strips a column at a time, anything wider a row at a time. Each run's
    // ends are solved from the edges, so no pixel outside is tested. A program that shades a row's run at once
    // keeps rows unless they would be a pixel or two long.
    constexpr bool shadesRuns = !std::is_same_v<std::decay_t<Span>, std::nullptr_t>;
    constexpr bool shadesColumns = !std::is_same_v<std::decay_t<Column>, std::nullptr_t>;
    const std::int64_t columns = maxX - minX + 1, rows = maxY - minY + 1;
    // The varyings weighted by (a0, a1, a2).
    const auto mix = [&](float a0, float a1, float a2)
    {
        std::array<float, static_cast<std::size_t>(N)> out{};
        for (std::size_t j = 0; j < static_cast<std::size_t>(N); ++j)
            out[j] = v[0]->varyings[j] * a0 + v[1]->varyings[j] * a1 + v[2]->varyings[j] * a2;
        return out;
    };
    // One run of `count` pixels from `dst`, `pitch` apart, the first at `in`, advancing along `along`; the
    // vertices' weights start at (w0, w2) and step by (dw0, dw2). `runs` is the program's own shading of a
    // run, or nullptr for the fragment function pixel by pixel.
    const auto shadeRun = [&](FragmentIn<N> in, float FragmentIn<N>::*along, float w0, float w2, float dw0, float dw2,
                              int count, Float4* dst, std::size_t pitch, const auto& runs)
    {
        in.varyings = mix(w0, 1.0f - w0 - w2, w2);
        if constexpr (!std::is_same_v<std::decay_t<decltype(runs)>, std::nullptr_t>)
            runs(in, mix(dw0, -dw0 - dw2, dw2), count, dst, pitch);
        else
            for (int i = 0; i < count; ++i, w0 += dw0, w2 += dw2, dst += pitch, in.*along += 1.0f)
            {
                if constexpr (N > 0)
                    in.varyings = mix(w0, 1.0f - w0 - w2, w2);
                const Float4 colour = fragment(in);
                // Nothing at all blends to what is there already.
                if (colour.x != 0.0f || colour.y != 0.0f || colour.z != 0.0f || colour.w != 0.0f)
                    *dst = blendSourceOver(*dst, colour);
            }
    };
    Float4* const pixels = &target.at(0, 0);
    const auto stride = static_cast<std::size_t>(target.width());
    if (rows > columns && (shadesColumns || !shadesRuns || columns <= 2))
    {
        const float dw2 = static_cast<float>(edges[0].dxS) * invArea;
        const float dw0 = static_cast<float>(edges[1].dxS) * invArea;
        for (std::int64_t px = minX; px <= maxX; ++px)
        {
            std::int64_t lo = minY, hi = maxY;
            for (const auto& e : edges)
            {
                // Inside where dx·S·py ≥ bias − (C − dy·S·px).
                const auto need = e.bias - (e.c - e.dyS * px);
                if (e.dxS == 0)
                {
                    if (need > 0)
                        hi = lo - 1;
                }
                else if (e.dxS > 0)
                    lo = std::max(lo, ceilDiv(need, e.dxS));
                else
                    hi = std::min(hi, floorDiv(need, e.dxS));
            }
            if (lo > hi)
                continue;
            FragmentIn<N> in;
            in.x = static_cast<float>(px) + 0.5f;
            in.y = static_cast<float>(lo) + 0.5f;
            shadeRun(in, &FragmentIn<N>::y, weightAt(1, px, lo), weightAt(0, px, lo), dw0, dw2,
                     static_cast<int>(hi - lo + 1), pixels + static_cast<std::size_t>(lo) * stride + px, stride,
                     column);
        }
        return;
    }
    const auto span = [&]
    {
        if constexpr (shadesRuns)
            return [&](const FragmentIn<N>& first, const std::array<float, static_cast<std::size_t>(N)>& step,
                       int count, Float4* dst, std::size_t) { rowRun(first, step, count, dst); };
        else
            return nullptr;
    }();
    const float dw2 = -static_cast<float>(edges[0].dyS) * invArea;
    const float dw0 = -static_cast<float>(edges[1].dyS) * invArea;
    for (std::int64_t py = minY; py <= maxY; ++py)
    {
        std::int64_t lo = minX, hi = maxX;
        for (const auto& e : edges)
        {
            // Inside where dy·S·px ≤ (C + dx·S·py) − bias.
            const auto room = e.c + e.dxS * py - e.bias;
            if (e.dyS == 0)
            {
                if (room < 0)
                    hi = lo - 1;
            }
            else if (e.dyS > 0)
                hi = std::min(hi, floorDiv(room, e.dyS));
            else
                lo = std::max(lo, ceilDiv(room, e.dyS));
        }
        if (lo > hi)
            continue;
        FragmentIn<N> in;
        in.x = static_cast<float>(lo) + 0.5f;
        in.y = static_cast<float>(py) + 0.5f;
        shadeRun(in, &FragmentIn<N>::x, weightAt(1, lo, py), weightAt(0, lo, py), dw0, dw2,
                 static_cast<int>(hi - lo + 1), pixels + static_cast<std::size_t>(py) * stride + lo, 1, span);
    }
}

// A one-pixel line without its last pixel, so that the segments of a strip meet without drawing a joint twice.
// A segment of no length draws nothing.
template <int N, typename Fragment>
void rasteriseLine(Drawable& target, const VertexOut<N>& a, const VertexOut<N>& b, Fragment&& fragment)
{
    float ax, ay, bx, by;
    if (!toScreen(a.position, target.width(), target.height(), ax, ay) ||
        !toScreen(b.position, target.width(), target.height(), bx, by))
        return;
    const float dx = bx - ax, dy = by - ay;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const float from = xMajor ? ax : ay, to = xMajor ? bx : by;
    const float length = to - from;
    if (std::abs(length) < 1.0e-6f)
        return;
    // Pixel centres c + 0.5 from the start up to, not including, the end along the major axis.
    const int step = length > 0 ? 1 : -1;
    int first = step > 0 ? static_cast<int>(std::ceil(from - 0.5f)) : static_cast<int>(std::floor(from - 0.5f));
    int last = step > 0 ? static_cast<int>(std::ceil(to - 0.5f)) : static_cast<int>(std::floor(to - 0.5f));
    FragmentIn<N> in;
    for (int c = first; c != last; c += step)
    {
        const float centre = static_cast<float>(c) + 0.5f;
        const float t = (centre - from) / length;
        const float minor = xMajor ? ay + dy * t : ax + dx * t;
        const int m = static_cast<int>(std::floor(minor));
        const int px = xMajor ? c : m, py = xMajor ? m : c;
        if (px < 0 || py < 0 || px >= target.width() || py >= target.height())
            continue;
        in.x = static_cast<float>(px) + 0.5f;
        in.y = static_cast<float>(py) + 0.5f;
        for (std::size_t j = 0; j < static_cast<std::size_t>(N); ++j)
            in.varyings[j] = a.varyings[j] + (b.varyings[j] - a.varyings[j]) * t;
        auto& dst = target.at(px, py);
        dst = blendSourceOver(dst, fragment(in));
    }
}

} // namespace detail

// Binds a visualiser's buffers in list order and draws its primitives in one pass, as one draw call would.
template <ShaderDefinition Shader, typename Resources> class MetalRenderCommandBufferFactory
{
public:
    MetalRenderCommandBufferFactory(std::int64_t vertexCount, PrimitiveType type, std::shared_ptr<Resources> resources)
        : resourceBuffers(std::move(resources)), numVertices(vertexCount), primitiveType(type)
    {
    }

    // One pass into the drawable: the load action, then every primitive of the draw call.
    void encode(Drawable& drawable, const RenderPassDescriptor& descriptor)
    {
        // A store that already cleared to this colour spared the pass.
        if (descriptor.loadAction == RenderPassDescriptor::LoadAction::clear &&
            drawable.clearedTo() != std::optional<Float4>(descriptor.clearColor))
            drawable.clear(descriptor.clearColor);
        if (resourceBuffers == nullptr || numVertices <= 0)
            return;
        const auto vertexBuffers = resourceBuffers->buffersToVertexShader();
        const auto fragmentBuffers = resourceBuffers->buffersToFragmentShader();
        const auto arguments = Shader::bind(vertexBuffers, fragmentBuffers);
        if (!arguments)
            return;
        vertices.resize(static_cast<std::size_t>(numVertices));
        for (std::size_t i = 0; i < vertices.size(); ++i)
            vertices[i] = Shader::vertex(*arguments, static_cast<std::uint32_t>(i));
        if (primitiveType == PrimitiveType::triangle || primitiveType == PrimitiveType::triangleStrip)
        {
            screen.resize(vertices.size());
            for (std::size_t i = 0; i < vertices.size(); ++i)
                screen[i] = detail::toScreenVertex(vertices[i].position, drawable.width(), drawable.height());
        }
        const auto fragment = [&args = *arguments](const FragmentIn<Shader::numVaryings>& in)
        { return Shader::fragment(args, in); };
        const auto span = [&args = *arguments]
        {
            if constexpr (requires { &Shader::shadeSpan; })
                return [&args](const FragmentIn<Shader::numVaryings>& first,
                               const std::array<float, static_cast<std::size_t>(Shader::numVaryings)>& step, int count,
                               Float4* dst) { Shader::shadeSpan(args, first, step, count, dst); };
            else
                return nullptr;
        }();
        const auto column = [&args = *arguments]
        {
            if constexpr (requires { &Shader::shadeColumn; })
                return [&args](const FragmentIn<Shader::numVaryings>& first,
                               const std::array<float, static_cast<std::size_t>(Shader::numVaryings)>& step, int count,
                               Float4* dst, std::size_t stride)
                { Shader::shadeColumn(args, first, step, count, dst, stride); };
            else
                return nullptr;
        }();
        const auto n = vertices.size();
        switch (primitiveType)
        {
        case PrimitiveType::triangle:
            for (std::size_t i = 0; i + 2 < n; i += 3)
                triangle(drawable, i, fragment, span, column);
            break;
        case PrimitiveType::triangleStrip:
            for (std::size_t i = 0; i + 2 < n; ++i)
                triangle(drawable, i, fragment, span, column);
            break;
        case PrimitiveType::line:
            for (std::size_t i = 0; i + 1 < n; i += 2)
                detail::rasteriseLine(drawable, vertices[i], vertices[i + 1], fragment);
            break;
        case PrimitiveType::lineStrip:
            for (std::size_t i = 0; i + 1 < n; ++i)
                detail::rasteriseLine(drawable, vertices[i], vertices[i + 1], fragment);
            break;
        }
    }

    // The vertices of the last pass, as the vertex function gave them.
    const std::vector<VertexOut<Shader::numVaryings>>& lastVertices() const { return vertices; }

    const std::shared_ptr<Resources> resourceBuffers;
    const std::int64_t numVertices;
    const PrimitiveType primitiveType;

private:
    template <typename Fragment, typename Span, typename Column>
    void triangle(Drawable& drawable, std::size_t first, const Fragment& fragment, const Span& span,
                  const Column& column)
    {
        detail::rasteriseTriangle(drawable, screen[first], screen[first + 1], screen[first + 2], vertices[first],
                                  vertices[first + 1], vertices[first + 2], fragment, span, column);
    }

    std::vector<VertexOut<Shader::numVaryings>> vertices;
    std::vector<detail::ScreenVertex> screen;
};

class MetalView;

// Draws a view's frames.
class MTKViewDelegate
{
public:
    virtual ~MTKViewDelegate() = default;
    virtual void draw(MetalView& view) = 0;
    virtual void drawableSizeWillChange(MetalView&, juce::Point<int>) {}
};

// The surface a visualiser draws into, up to 30 frames a second. Its frame is combined by screen blending with
// the layers beneath it, which its owner paints through `layersBeneath` into the same picture (so black parts of
// a frame leave them visible).
class MetalView : public juce::Component, private juce::Timer
{
public:
    // With enableSetNeedsDisplay the view starts paused and draws only when asked (setNeedsDisplay); without it
    // a timer asks its delegate for frames continuously.
    static std::unique_ptr<MetalView> createWithInitialConfig(MTKViewDelegate* delegate, bool enableSetNeedsDisplay);
    ~MetalView() override;

    // Not owned: the delegate's owner sets another one (or none) before it goes.
    void setDelegate(MTKViewDelegate* newDelegate) { delegate = newDelegate; }
    MTKViewDelegate* getDelegate() const { return delegate; }

    bool isPaused() const { return paused; }
    bool enablesSetNeedsDisplay() const { return enableSetNeedsDisplay; }
    int preferredFramesPerSecond() const { return 30; }
    Float4 clearColor() const { return clear; }

    void setNeedsDisplay();
    // Asks the delegate for one frame now.
    void drawFrame();

    // The frame to draw into, the size of the view in device pixels; none while the view has no area.
    Drawable* currentDrawable();
    // Shows what was stored into the drawable, taking its texture.
    void present(Drawable& drawable);

    // The device pixels of a frame: the view's size times its scale on the device.
    juce::Point<int> drawableSize() const;
    // Device pixels per point: a host's content scale (transforms of the view's parents), the window's desktop
    // scale and its display's scale.
    double backingScaleFactor() const;
    const std::vector<Rgba8>& presentedTexture() const { return presented; }
    juce::Point<int> presentedSize() const { return presentedDimensions; }
    std::int64_t presentedFrameCount() const { return presentedFrames; }

    std::function<void(juce::Graphics&)> layersBeneath;
    // With caching on, the layers beneath are painted once and kept until the view's size changes or
    // invalidateLayersBeneath is called; for owners whose beneath does not change from frame to frame.
    void setCachesLayersBeneath(bool shouldCache);
    void invalidateLayersBeneath() { beneath = {}; }

    // The beneath layers with the last frame screen-blended over them, at the view's size in device pixels (the
    // drawable's size; a copy).
    juce::Image composite();
    // The same, drawn at the graphics context's origin at the view's size.
    void paintComposite(juce::Graphics& g);

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    MetalView(MTKViewDelegate* delegate, bool enableSetNeedsDisplay);
    void timerCallback() override;
    const juce::Image& compose();
    void paintLayersBeneath(juce::Graphics& g, int pictureWidth, int pictureHeight);

    MTKViewDelegate* delegate;
    const bool enableSetNeedsDisplay;
    const bool paused;
    const Float4 clear{0.0f, 0.0f, 0.0f, 0.0f};
    std::unique_ptr<Drawable> drawable;
    std::vector<Rgba8> presented;
    juce::Point<int> presentedDimensions;
    juce::Image picture;        // the composite, kept between paints
    juce::Image beneath;        // the layers beneath alone, while they are cached
    bool beneathOpaque = false; // every pixel of the cached layers is opaque
    bool cachesBeneath = false;
    std::int64_t presentedFrames = 0;
};

// Screen-blends a stored frame over the picture beneath, pixel by pixel; the frame is stretched to the picture
// when their sizes differ.
void screenBlendInto(juce::Image& beneath, const std::vector<Rgba8>& frame, juce::Point<int> frameSize);
// The same over an opaque ARGB beneath, written to an RGB picture of its size (every pixel: the beneath alone
// where there is no frame).
void screenBlendOpaque(juce::Image& picture, const juce::Image& beneath, const std::vector<Rgba8>& frame,
                       juce::Point<int> frameSize);

} // namespace kelvora::ui
