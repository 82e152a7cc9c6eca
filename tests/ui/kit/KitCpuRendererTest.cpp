/*
 * Checks a renderer that works on the CPU, stage by stage: small shaders defined here read vertex
 * buffers, triangles and lines are drawn into a drawable of floats, a store turns these into 8-bit
 * texels, and a view screen-blends the texels over what is painted beneath it. Whole-picture
 * routines are compared with their per-pixel counterparts, and coverage with a separate
 * calculation made in the test. Random input has fixed seeds, so a failure repeats. The order
 * matters throughout: at() shows the floats as soon as a pass is encoded, while texel() shows what
 * the last store wrote.
 */
#include "tests/support/ComponentSnapshot.h"
#include "ui/kit/visualisers/MetalRendering.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace kelvora::ui
{
namespace
{

// A program drawing its vertex list (x, y pairs in clip space) in one colour taken from fragment buffer 0.
struct FlatShader
{
    static constexpr const char* vertexFunctionName = "flatVertex";
    static constexpr const char* fragmentFunctionName = "flatFragment";
    // Agrees with the 1 in VertexOut<1> and FragmentIn<1> below.
    static constexpr int numVaryings = 1;
    struct Arguments
    {
        // A view of the buffer's memory and not a copy, so the buffer has to live until the draw
        // is done.
        std::span<const float> xy;
        Float4 colour;
    };
    // An empty result means that nothing is drawn. The size check keeps c[0] to c[3] within a
    // colour buffer that is too short, which one of the tests passes on purpose.
    static std::optional<Arguments> bind(std::span<const BufferBinding> v, std::span<const BufferBinding> f)
    {
        if (v.empty() || f.empty() || f[0].as<float>().size() < 4)
            return std::nullopt;
        const auto c = f[0].as<float>();
        return Arguments{v[0].as<float>(), {c[0], c[1], c[2], c[3]}};
    }
    // Vertex 3 reads elements 6 and 7, so the list needs two floats for each vertex drawn. With w
    // = 1 the division by w changes nothing, and the positions can be written directly between -1
    // and 1.
    static VertexOut<1> vertex(const Arguments& a, std::uint32_t vid)
    {
        return {{a.xy[vid * 2], a.xy[vid * 2 + 1], 0.0f, 1.0f}, {static_cast<float>(vid)}};
    }
    static Float4 fragment(const Arguments& a, const FragmentIn<1>&) { return a.colour; }
};

// Owns the arrays that the shader reads. A buffer's place in the returned list is the index used
// in bind: the vertices are v[0] and the colour is f[0].
struct FlatBuffers : MetalRenderResourceBuffers
{
    FlatBuffers(std::vector<float> xy, std::vector<float> colour) : vertices(std::move(xy)), colour(std::move(colour))
    {
    }
    std::vector<BufferBinding> buffersToVertexShader() const override { return {vertices.binding()}; }
    std::vector<BufferBinding> buffersToFragmentShader() const override { return {colour.binding()}; }
    MetalResourceBuffer<float> vertices;
    MetalResourceBuffer<float> colour;
};

TEST(CpuRenderer, ResourceBufferNeverGrowsAndKeepsWhatAnUpdateDoesNotReach)
{
    MetalResourceBuffer<float> buffer({1, 2, 3, 4});
    // A short update replaces the front and keeps the rest: {1, 2, 3, 4} becomes {9, 8, 3, 4}.
    buffer.update(std::vector<float>{9, 8});
    EXPECT_EQ(std::vector<float>(buffer.contents().begin(), buffer.contents().end()), (std::vector<float>{9, 8, 3, 4}));
    // A long one is cut to the size given at construction, so 9 and 10 are dropped.
    buffer.update(std::vector<float>{5, 6, 7, 8, 9, 10});
    EXPECT_EQ(std::vector<float>(buffer.contents().begin(), buffer.contents().end()), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(buffer.numElements(), 4);
    // The binding's length is in bytes: 4 floats of 4 bytes.
    EXPECT_EQ(buffer.binding().length, 16u);
}

TEST(CpuRenderer, GradientArraysKeepValuesAboveOne)
{
    // The red of 2.0 has to come through unchanged, because limiting values to the range 0 to 1 is
    // left to the store.
    const MetalGradient gradient{Color::rgba(1.0, 0.5, 0.0, 1.0), Color::rgba(2.0, 0.0, 0.0, 1.0)};
    EXPECT_EQ(gradient.startColorAsArray(), (std::vector<float>{1.0f, 0.5f, 0.0f, 1.0f}));
    EXPECT_EQ(gradient.endColorAsArray(), (std::vector<float>{2.0f, 0.0f, 0.0f, 1.0f}));
}

// An opaque source replaces what is beneath, its red of 2.0 included. In the half-covered case red
// is 1 × 0.5 + 0 × 0.5 = 0.5, and alpha is 0.5 × 0.5 + 1 × 0.5 = 0.75.
TEST(CpuRenderer, BlendingAccumulatesInFloatAndOnlyTheStoreClamps)
{
    const auto blended = blendSourceOver({0.0f, 0.0f, 0.0f, 1.0f}, {2.0f, 0.5f, 0.0f, 1.0f});
    EXPECT_EQ(blended, (Float4{2.0f, 0.5f, 0.0f, 1.0f}));
    // Half-covered: colour × a + dst × (1 − a), alpha a² + dst.a × (1 − a).
    EXPECT_EQ(blendSourceOver({0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.5f, 0.0f, 0.5f}), (Float4{0.5f, 0.25f, 0.0f, 0.75f}));
    // A run's colour worked out once blends to the same bits, nothing at all included.
    const Float4 colours[] = {{2.0f, 0.5f, 0.0f, 1.0f},
                              {0.3f, 0.7f, 0.1f, 0.8f},
                              {0.0f, 0.0f, 0.0f, 0.0f},
                              {1.0f, 1.0f, 1.0f, 0.0f},
                              {0.2f, 0.9f, 0.4f, 0.35f}};
    // The last one has values outside 0 to 1 and no alpha, as a float target may hold these before
    // it is stored.
    const Float4 beneath[] = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.123f, 0.456f, 0.789f, 0.5f}, {3.0f, -1.0f, 0.0f, 0.0f}};
    for (const auto& colour : colours)
        for (const auto& dst : beneath)
        {
            const auto premultiplied = PremultipliedSource::of(colour);
            const Float4 expected = blendSourceOver(dst, colour);
            // When draws is false there is nothing to blend, and the caller has to leave the pixel
            // as it is.
            const Float4 got = premultiplied.draws ? blendPremultiplied(dst, premultiplied) : dst;
            // Compares bytes, since == would take 0.0 and -0.0 for equal.
            EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << colour.w << " over " << dst.x;
        }
    EXPECT_FALSE(PremultipliedSource::of({0.0f, 0.0f, 0.0f, 0.0f}).draws);
    // 0.5 × 255 = 127.5 goes up to 128. Values outside the range end at 0 or 255, and NaN becomes
    // 0.
    const std::pair<float, int> stores[] = {{2.0f, 255}, {1.0f, 255}, {0.5f, 128},
                                            {0.0f, 0},   {-1.0f, 0},  {std::nanf(""), 0}};
    for (auto [value, byte] : stores)
        EXPECT_EQ(storeUnorm8(value), byte) << value;
}

TEST(CpuRenderer, WholeFrameStoreMatchesTheValueByValueOneAndClearsAfter)
{
    Drawable drawable(7, 3); // 21 pixels: not a multiple of four
    // Eleven values have no common factor with the step of four, so over the 21 pixels each value
    // reaches each channel.
    const float values[] = {-2.0f, 0.0f, 0.001f, 0.25f, 0.5f, 0.999f, 1.0f, 3.0f, std::nanf(""), 0.7f, 0.1f};
    int n = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x, n += 4)
            drawable.at(x, y) = {values[n % 11], values[(n + 1) % 11], values[(n + 2) % 11], values[(n + 3) % 11]};
    // Copied before the store, which overwrites the floats with the next frame's clear colour.
    std::vector<Float4> before;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            before.push_back(drawable.at(x, y));
    const Float4 next{0.1f, 0.2f, 0.3f, 1.0f};
    drawable.store(next);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
        {
            const auto& v = before[static_cast<std::size_t>(y * 7 + x)];
            // The texels must come from the old floats although the same call also clears them.
            EXPECT_EQ(drawable.texel(x, y),
                      (Rgba8{storeUnorm8(v.x), storeUnorm8(v.y), storeUnorm8(v.z), storeUnorm8(v.w)}))
                << x << "," << y;
            // Read through a const reference, which picks the overload that does not hand out a
            // writable pixel.
            EXPECT_EQ(std::as_const(drawable).at(x, y), next);
        }
    // The drawable also remembers the colour that the store cleared it to.
    EXPECT_EQ(drawable.clearedTo(), std::optional<Float4>(next));
}

TEST(CpuRenderer, ScreenBlendLeavesTheBeneathUnderBlackAndOnlyBrightens)
{
    const juce::PixelARGB grid(255, 100, 110, 120);
    const auto same = screenBlend(grid, {0, 0, 0, 255});
    EXPECT_EQ(same.getNativeARGB(), grid.getNativeARGB());
    // Screen is a + b - a × b / 255. Red gives 100 + 128 - 50 = 178, a green of 0 adds nothing,
    // and a blue of 255 ends at 255 whatever lies beneath.
    const auto lit = screenBlend(grid, {128, 0, 255, 255});
    EXPECT_EQ(lit.getRed(), 100 + 128 - 50);
    EXPECT_EQ(lit.getGreen(), 110);
    EXPECT_EQ(lit.getBlue(), 255);
    EXPECT_EQ(lit.getAlpha(), 255);
    // Over nothing a layer shows its own colour, covering as much as its brightest channel.
    const auto alone = screenBlend(juce::PixelARGB(0, 0, 0, 0), {200, 100, 0, 255});
    EXPECT_EQ(alone.getAlpha(), 200);
    EXPECT_EQ(alone.getRed(), 200);
    EXPECT_EQ(alone.getGreen(), 100);
}

TEST(CpuRenderer, WholePictureScreenBlendMatchesThePerPixelOne)
{
    const int w = 23, h = 5; // not a multiple of four: the tail of each row too
    juce::Image beneath(juce::Image::ARGB, w, h, true);
    std::vector<Rgba8> frame(static_cast<std::size_t>(w * h));
    juce::Random random(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto a = static_cast<juce::uint8>(random.nextInt(256));
            // Setting a colour on an ARGB image stores it premultiplied, the form in which
            // screenBlend takes it. The alpha is random too, so partly clear pixels are covered.
            beneath.setPixelAt(x, y,
                               juce::Colour(static_cast<juce::uint8>(random.nextInt(256)),
                                            static_cast<juce::uint8>(random.nextInt(256)),
                                            static_cast<juce::uint8>(random.nextInt(256)), a));
            auto& t = frame[static_cast<std::size_t>(y * w + x)];
            if (x % 5 != 0) // every fifth texel black
                t = {static_cast<std::uint8_t>(random.nextInt(256)), static_cast<std::uint8_t>(random.nextInt(256)),
                     static_cast<std::uint8_t>(random.nextInt(256)), 255};
        }
    // A real copy is needed: assigning a juce::Image only shares its pixels, and the blend into
    // the first image would then change the expected one as well.
    auto expected = beneath.createCopy();
    {
        // The inner scope ends this write access before the picture is read for the comparison.
        juce::Image::BitmapData pixels(expected, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                auto* p = reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(x, y));
                *p = screenBlend(*p, frame[static_cast<std::size_t>(y * w + x)]);
            }
    }
    screenBlendInto(beneath, frame, {w, h});
    juce::Image::BitmapData a(beneath, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData b(expected, juce::Image::BitmapData::readOnly);
    // Goes row by row over w × 4 bytes, because a row in memory may be longer than its pixels.
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(a.getLinePointer(y), b.getLinePointer(y), static_cast<std::size_t>(w * 4)), 0) << y;
}

TEST(CpuRenderer, NeighbouringTrianglesCoverEveryPixelExactlyOnce)
{
    // A full-view quad of two triangles in half-transparent red: a pixel blended twice would be darker.
    auto buffers = std::make_shared<FlatBuffers>(std::vector<float>{-1, -1, 1, -1, -1, 1, 1, 1},
                                                 std::vector<float>{1.0f, 0.0f, 0.0f, 0.5f});
    // The strip's two triangles share the diagonal from the lower right to the upper left corner.
    // Pixels along it would be drawn twice or not at all if both triangles, or neither, took them.
    MetalRenderCommandBufferFactory<FlatShader, FlatBuffers> factory(4, PrimitiveType::triangleStrip, buffers);
    // In the 64 x 64 square the diagonal runs exactly through pixel centres, so there the rule for
    // shared edges alone decides.
    for (auto size : {juce::Point<int>(37, 23), juce::Point<int>(64, 64), juce::Point<int>(5, 300)})
    {
        Drawable drawable(size.x, size.y);
        // One blend over opaque black gives a red of 0.5 and an alpha of 0.5 × 0.5 + 1 × 0.5 =
        // 0.75. A second one would take red to 0.5 + 0.5 × 0.5 = 0.75.
        factory.encode(drawable, {RenderPassDescriptor::LoadAction::clear, {0.0f, 0.0f, 0.0f, 1.0f}});
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                ASSERT_EQ(drawable.at(x, y), (Float4{0.5f, 0.0f, 0.0f, 0.75f})) << x << "," << y;
        // A store that clears for the next frame gives that frame the same start as a clear would.
        drawable.store(Float4{0.0f, 0.0f, 0.0f, 1.0f});
        // 0.5 × 255 = 127.5 is stored as 128, and 0.75 × 255 = 191.25 as 191.
        EXPECT_EQ(drawable.texel(0, 0), (Rgba8{128, 0, 0, 191}));
        // Clears to the colour that the store already left behind. The result must be one blend
        // again, with nothing left of the first frame.
        factory.encode(drawable, {RenderPassDescriptor::LoadAction::clear, {0.0f, 0.0f, 0.0f, 1.0f}});
        ASSERT_EQ(drawable.at(size.x - 1, size.y - 1), (Float4{0.5f, 0.0f, 0.0f, 0.75f}));
    }
}

// Each vertex carries a value from buffer 1; the fragment shows it, opaque, in red.
struct ValueShader
{
    static constexpr const char* vertexFunctionName = "valueVertex";
    static constexpr const char* fragmentFunctionName = "valueFragment";
    static constexpr int numVaryings = 1;
    struct Arguments
    {
        std::span<const float> xy, values;
    };
    // Reads both entries directly, so it needs buffers that supply two, as ValueBuffers does. The
    // fragment list goes unused because the colour comes from the varying.
    static std::optional<Arguments> bind(std::span<const BufferBinding> v, std::span<const BufferBinding>)
    {
        return Arguments{v[0].as<float>(), v[1].as<float>()};
    }
    static VertexOut<1> vertex(const Arguments& a, std::uint32_t vid)
    {
        return {{a.xy[vid * 2], a.xy[vid * 2 + 1], 0.0f, 1.0f}, {a.values[vid]}};
    }
    // Splits the result over two channels: alpha tells whether a pixel was covered, and red holds
    // the interpolated value.
    static Float4 fragment(const Arguments&, const FragmentIn<1>& in) { return {in.varyings[0], 0.0f, 0.0f, 1.0f}; }
};

// Puts the values second in the vertex list, where ValueShader looks for them, and gives the
// fragment stage nothing.
struct ValueBuffers : MetalRenderResourceBuffers
{
    ValueBuffers(std::vector<float> xy, std::vector<float> values) : vertices(std::move(xy)), values(std::move(values))
    {
    }
    std::vector<BufferBinding> buffersToVertexShader() const override { return {vertices.binding(), values.binding()}; }
    std::vector<BufferBinding> buffersToFragmentShader() const override { return {}; }
    MetalResourceBuffer<float> vertices;
    MetalResourceBuffer<float> values;
};

// Whether a pixel's centre is inside a triangle, tested on its own: every pixel against the three edges on the
// subpixel grid, a centre on an edge counted for the edge's one direction that owns it.
bool centreInside(const std::array<detail::ScreenPoint, 3>& corners, int px, int py)
{
    // A copy, as two corners may have to change places.
    auto p = corners;
    // The sign tells on which side of the line from a to b the point lies; 0 means exactly on it.
    const auto cross = [](detail::ScreenPoint a, detail::ScreenPoint b, std::int64_t x, std::int64_t y)
    { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); };
    // Brings both windings to the same sense, so that a point inside is on the non-negative side
    // of all three edges.
    if (cross(p[0], p[1], p[2].x, p[2].y) < 0)
        std::swap(p[1], p[2]);
    // The centre is half a pixel in: with 256 subpixels, pixel 3 has its centre at 3 × 256 + 128 =
    // 896.
    const std::int64_t x = px * detail::subpixels + detail::subpixels / 2;
    const std::int64_t y = py * detail::subpixels + detail::subpixels / 2;
    for (int i = 0; i < 3; ++i)
    {
        const auto a = p[i], b = p[(i + 1) % 3];
        const auto e = cross(a, b, x, y);
        // An edge owns the centres on it when it runs towards larger y, or when it is level and
        // runs towards smaller x. Two neighbours with the same winding pass their shared edge in
        // opposite directions, so exactly one of them owns it.
        const bool owns = b.y - a.y > 0 || (b.y == a.y && b.x - a.x < 0);
        if (e < 0 || (e == 0 && !owns))
            return false;
    }
    return true;
}

TEST(CpuRenderer, TrianglesCoverExactlyThePixelsWhoseCentresAreInsideAndInterpolateTheirValues)
{
    constexpr int w = 61, h = 47;
    std::vector<std::array<float, 6>> triangles = {
        {-0.95f, -0.9f, -0.93f, 0.95f, -0.92f, -0.9f}, // a tall sliver, about a pixel wide
        {0.1f, -1.0f, 0.1f, 0.8f, 0.16f, -1.0f},       // a spectrum strip's half: a vertical side
        {-1.0f, 0.02f, 1.0f, 0.0f, 1.0f, 0.05f},       // a wide sliver
        {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f},      // corners near pixel centres
        {-1.5f, -1.2f, 1.4f, 0.3f, 0.2f, 1.6f},        // partly outside the view
        {0.3f, 0.3f, 0.30001f, 0.3f, 0.3f, 0.30001f},  // too small for any centre
        {-1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f},        // half the view
    };
    // And some from a fixed sequence, of every shape and size.
    std::uint32_t seed = 12345;
    const auto next = [&seed]
    {
        // Unsigned arithmetic wraps, so the sequence is the same on every platform.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly and give a fraction from 0 up to 1, which is
        // spread over about -1.3 to 1.3. Some corners therefore lie outside the view, which ends
        // at -1 and 1.
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.6f - 1.3f;
    };
    for (int i = 0; i < 60; ++i)
    {
        std::array<float, 6> t{};
        for (auto& c : t)
            c = next();
        if (i % 3 == 0)
            t[2] = t[0] + (t[2] - t[0]) * 0.02f; // thin, so that one axis is much longer than the other
        triangles.push_back(t);
    }
    for (std::size_t n = 0; n < triangles.size(); ++n)
    {
        const auto& t = triangles[n];
        const std::vector<float> values{0.0f, 1.0f, 0.5f};
        auto buffers = std::make_shared<ValueBuffers>(std::vector<float>(t.begin(), t.end()), values);
        MetalRenderCommandBufferFactory<ValueShader, ValueBuffers> factory(3, PrimitiveType::triangle, buffers);
        Drawable drawable(w, h);
        // Cleared to an alpha of 0, so a pixel with an alpha of 1 can only have been written by
        // the triangle.
        factory.encode(drawable, {RenderPassDescriptor::LoadAction::clear, {0.0f, 0.0f, 0.0f, 0.0f}});
        // The corners come from the renderer's own conversion. Both sides thus start from the same
        // rounded points, and only coverage and interpolation are compared.
        std::array<detail::ScreenPoint, 3> corners{};
        for (int i = 0; i < 3; ++i)
            corners[static_cast<std::size_t>(i)] =
                detail::toScreenVertex(
                    {t[static_cast<std::size_t>(i * 2)], t[static_cast<std::size_t>(i * 2 + 1)], 0.0f, 1.0f}, w, h)
                    .point;
        const auto cross = [](detail::ScreenPoint a, detail::ScreenPoint b, double x, double y)
        { return static_cast<double>(b.x - a.x) * (y - a.y) - static_cast<double>(b.y - a.y) * (x - a.x); };
        // Twice the signed area. Its sign is also in the weights, so the winding cancels out when
        // they are divided. It can be 0 for a tiny triangle, but then no centre counts as inside
        // and the division is not reached.
        const double area = cross(corners[0], corners[1], corners[2].x, corners[2].y);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const bool inside = centreInside(corners, x, y);
                const auto& pixel = drawable.at(x, y);
                // Checked for the pixels outside as well, so one pixel too many fails just as one
                // too few does.
                ASSERT_EQ(pixel.w, inside ? 1.0f : 0.0f) << "triangle " << n << " at " << x << "," << y;
                if (!inside)
                    continue;
                // The value at the centre, from the vertices' weights worked out in double precision.
                const double cx = x * 256.0 + 128.0, cy = y * 256.0 + 128.0;
                // A corner's weight is the share of the area opposite it, and the three add up to
                // 1. Weights of 0.2, 0.5 and 0.3 would give 0 × 0.2 + 1 × 0.5 + 0.5 × 0.3 = 0.65.
                const double w0 = cross(corners[1], corners[2], cx, cy) / area;
                const double w1 = cross(corners[2], corners[0], cx, cy) / area;
                const double expected = values[0] * w0 + values[1] * w1 + values[2] * (1.0 - w0 - w1);
                ASSERT_NEAR(pixel.x, expected, 1.0e-3) << "triangle " << n << " at " << x << "," << y;
            }
    }
}

TEST(CpuRenderer, LoadActionAndMissingBuffers)
{
    // Two floats are fewer than the four that FlatShader::bind asks for, so it returns nothing and
    // both passes below run without a draw.
    auto buffers = std::make_shared<FlatBuffers>(std::vector<float>{-1, -1, 1, -1, -1, 1},
                                                 std::vector<float>{1.0f, 1.0f}); // too short a colour
    MetalRenderCommandBufferFactory<FlatShader, FlatBuffers> factory(3, PrimitiveType::triangle, buffers);
    Drawable drawable(4, 4);
    drawable.clear({0.25f, 0.25f, 0.25f, 1.0f});
    factory.encode(drawable, {RenderPassDescriptor::LoadAction::load, {}});
    EXPECT_EQ(drawable.at(0, 3), (Float4{0.25f, 0.25f, 0.25f, 1.0f})); // kept, and nothing drawn
    // The clear belongs to the pass and not to the draw, so it happens even though the arguments
    // could not be bound.
    factory.encode(drawable, {RenderPassDescriptor::LoadAction::clear, {0.0f, 0.0f, 0.0f, 1.0f}});
    EXPECT_EQ(drawable.at(0, 3), (Float4{0.0f, 0.0f, 0.0f, 1.0f}));
}

TEST(CpuRenderer, LineStripDrawsOnePixelPerColumnAndSkipsSegmentsOfNoLength)
{
    // Across the middle row, each point given twice as a line-mode curve does.
    auto buffers =
        std::make_shared<FlatBuffers>(std::vector<float>{-1, 0.05f, -1, 0.05f, 0, 0.05f, 0, 0.05f, 1, 0.05f, 1, 0.05f},
                                      std::vector<float>{0.0f, 1.0f, 0.0f, 1.0f});
    // Six points make five segments. The first, third and last join a point to its own copy and
    // have no length, which leaves two to be drawn.
    MetalRenderCommandBufferFactory<FlatShader, FlatBuffers> factory(6, PrimitiveType::lineStrip, buffers);
    Drawable drawable(20, 10);
    factory.encode(drawable, {});
    drawable.store();
    int lit = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            if (drawable.texel(x, y).g == 255)
            {
                ++lit;
                // A clip-space y of 0.05 lies (1 - 0.05) / 2 × 10 = 4.75 rows from the top, which
                // is in row 4.
                EXPECT_EQ(y, 4);
            }
    // One texel for each of the 20 columns, with no gap at either end or where the two segments
    // meet.
    EXPECT_EQ(lit, 20);
}

// Notes that it was asked to draw and whether there was a drawable, but draws and presents
// nothing.
struct CountingDelegate : MTKViewDelegate
{
    int frames = 0;
    bool hadDrawable = false;
    void draw(MetalView& view) override
    {
        ++frames;
        hadDrawable = view.currentDrawable() != nullptr;
    }
};

TEST(CpuRenderer, ViewConfiguration)
{
    // Declared first, because both views are given a pointer to it and must be gone before it is.
    CountingDelegate delegate;
    // The second argument selects a view that draws on demand: it starts paused and draws when
    // setNeedsDisplay is called.
    auto onDemand = MetalView::createWithInitialConfig(&delegate, true);
    EXPECT_TRUE(onDemand->isPaused());
    EXPECT_EQ(onDemand->preferredFramesPerSecond(), 30);
    EXPECT_EQ(onDemand->clearColor(), (Float4{0, 0, 0, 0}));
    onDemand->setNeedsDisplay();
    // The count is right straight after the call, without pumping: an on-demand view draws within
    // setNeedsDisplay.
    EXPECT_EQ(delegate.frames, 1);
    EXPECT_FALSE(delegate.hadDrawable); // no area yet: no drawable
    onDemand->setSize(30, 20);
    onDemand->setNeedsDisplay();
    EXPECT_TRUE(delegate.hadDrawable);
    EXPECT_EQ(onDemand->drawableSize(), juce::Point<int>(30, 20));

    auto continuous = MetalView::createWithInitialConfig(&delegate, false);
    EXPECT_FALSE(continuous->isPaused());
    EXPECT_FALSE(continuous->enablesSetNeedsDisplay());
    const int before = delegate.frames;
    continuous->setNeedsDisplay(); // only an on-demand view draws when asked
    EXPECT_EQ(delegate.frames, before);
}

// Fills every frame with one grey.
struct GreyDelegate : MTKViewDelegate
{
    // The drawable may be null while the view has no area. Otherwise the order is clear, store,
    // present, since the store is what turns the floats into texels.
    void draw(MetalView& view) override
    {
        if (auto* d = view.currentDrawable())
        {
            d->clear({0.25f, 0.25f, 0.25f, 1.0f});
            d->store();
            view.present(*d);
        }
    }
};

TEST(CpuRenderer, CachedLayersBeneathStayUntilInvalidatedOrResized)
{
    GreyDelegate delegate;
    auto view = MetalView::createWithInitialConfig(&delegate, true);
    view->setSize(6, 4);
    juce::Colour under(0xff102030);
    int paints = 0;
    // Counts how often the view asks for its background, which is how the test sees whether the
    // kept layers were used.
    view->layersBeneath = [&](juce::Graphics& g)
    {
        ++paints;
        g.fillAll(under);
    };
    view->setCachesLayersBeneath(true);
    view->drawFrame();
    // What GreyDelegate's 0.25 becomes in the store: 0.25 × 255 = 63.75, rounded to 64.
    const auto grey = Rgba8{64, 64, 64, 255};
    const auto expected = [&](juce::Colour c) { return juce::Colour(screenBlend(c.getPixelARGB(), grey)); };
    // Each composite blends the frame over the beneath once, not over the last composite.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(view->composite().getPixelAt(3, 2).getARGB(), expected(under).getARGB());
    // Three composites, but one painting of the layers beneath.
    EXPECT_EQ(paints, 1);
    under = juce::Colour(0xff405060); // not seen until the owner says so
    EXPECT_EQ(view->composite().getPixelAt(0, 0).getARGB(), expected(juce::Colour(0xff102030)).getARGB());
    view->invalidateLayersBeneath();
    EXPECT_EQ(view->composite().getPixelAt(0, 0).getARGB(), expected(under).getARGB());
    EXPECT_EQ(paints, 2);
    under = juce::Colour(0xff000000);
    // A new size alone drops the kept layers, with no call to invalidateLayersBeneath. The frame
    // is then drawn again at that size.
    view->setSize(8, 5);
    view->drawFrame();
    const auto resizedPicture = view->composite();
    EXPECT_EQ(resizedPicture.getWidth(), 8);
    EXPECT_EQ(resizedPicture.getPixelAt(7, 4).getARGB(), expected(under).getARGB());
    EXPECT_EQ(paints, 3);
    // Without caching the beneath is painted for every composite.
    view->setCachesLayersBeneath(false);
    // Two more composites without keeping the layers take the count from 3 to 5.
    view->composite();
    view->composite();
    EXPECT_EQ(paints, 5);
}

// Lights one device row of every frame.
struct RowDelegate : MTKViewDelegate
{
    // Set by the test before each frame; it has to be below the drawable's height.
    int row = 0;
    void draw(MetalView& view) override
    {
        if (auto* d = view.currentDrawable())
        {
            d->clear({0.0f, 0.0f, 0.0f, 1.0f});
            // Comes after the clear, which would wipe the row, and before the store, which would
            // miss it.
            for (int x = 0; x < d->width(); ++x)
                d->at(x, row) = {1.0f, 1.0f, 1.0f, 1.0f};
            d->store();
            view.present(*d);
        }
    }
};

// The rows of a column that the lit row shows on (white over the dark beneath).
std::vector<int> litRows(const juce::Image& picture, int x)
{
    std::vector<int> rows;
    // The limit lies between the background's 0x19 and white, so a row that only shines through
    // faintly does not count.
    for (int y = 0; y < picture.getHeight(); ++y)
        if (picture.getPixelAt(x, y).getRed() > 0x80)
            rows.push_back(y);
    return rows;
}

TEST(CpuRenderer, AContentScaleOfTwoShowsEveryDeviceRowOfAFrame)
{
    // A host that scales the editor's content by 2: the view is 20 x 10 points, 40 x 20 pixels in the window.
    RowDelegate delegate;
    auto view = MetalView::createWithInitialConfig(&delegate, true);
    test::ScaledStage stage(*view, 20, 10, 2.0f);
    view->layersBeneath = [](juce::Graphics& g) { g.fillAll(juce::Colour(0xff191919)); };
    // The drawable is sized in device pixels and not in points, so 20 x 10 points at a scale of 2
    // need 40 x 20.
    EXPECT_EQ(view->drawableSize(), juce::Point<int>(40, 20));
    // Kept layers and freshly painted ones are both tried, as both have to keep the device
    // resolution.
    for (bool cached : {false, true})
    {
        view->setCachesLayersBeneath(cached);
        for (int row : {7, 8, 19}) // odd and even rows, the last included
        {
            delegate.row = row;
            view->drawFrame();
            const auto shown = stage.snapshot();
            // The first column, one inside and the last one. The list must hold exactly this row,
            // so a frame drawn at 20 x 10 and stretched, which would light two rows or none,
            // fails.
            for (int x : {0, 17, 39})
                EXPECT_EQ(litRows(shown, x), std::vector<int>{row}) << "row " << row << " column " << x;
            // Besides the lit row this probes one that must show the plain background: row 6 when
            // row 7 is lit, otherwise row 9.
            EXPECT_TRUE(test::pixelsMatch(
                shown, {{5, row, juce::Colours::white}, {5, row == 7 ? 6 : 9, juce::Colour(0xff191919)}}));
            EXPECT_EQ(view->composite().getBounds(), juce::Rectangle<int>(0, 0, 40, 20));
        }
    }
    // Detached at the end, so that the view does not call the delegate while the test's objects
    // are taken down.
    view->setDelegate(nullptr);
}

TEST(CpuRenderer, OpaqueCompositeWithoutAlphaHasThePixelsOfTheBlendedOne)
{
    // Widths around the four-pixel rounds, a frame of another size (stretched), and no frame at all.
    struct Case
    {
        int w, h;
        juce::Point<int> frameSize;
    };
    // The 10 x 6 picture gets a 5 x 3 frame, so each texel spreads over two pixels each way. The
    // last case has an empty frame, which must leave the layers beneath as they are.
    const Case cases[] = {{23, 5, {23, 5}}, {4, 3, {4, 3}},  {5, 2, {5, 2}}, {1, 3, {1, 3}},
                          {9, 4, {9, 4}},   {10, 6, {5, 3}}, {7, 3, {0, 0}}};
    juce::Random random(11);
    for (const auto& c : cases)
    {
        juce::Image beneath(juce::Image::ARGB, c.w, c.h, true);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                beneath.setPixelAt(x, y,
                                   juce::Colour(static_cast<juce::uint8>(random.nextInt(256)),
                                                static_cast<juce::uint8>(random.nextInt(256)),
                                                static_cast<juce::uint8>(random.nextInt(256)), juce::uint8{255}));
        std::vector<Rgba8> frame(static_cast<std::size_t>(c.frameSize.x * c.frameSize.y));
        for (std::size_t i = 0; i < frame.size(); ++i)
            if (i % 3 != 0) // every third texel black
                frame[i] = {static_cast<std::uint8_t>(random.nextInt(256)),
                            static_cast<std::uint8_t>(random.nextInt(256)),
                            static_cast<std::uint8_t>(random.nextInt(256)), 255};
        // A copy with its own pixels, so that blending in place leaves the layers untouched for
        // the second routine.
        auto expected = beneath.createCopy();
        screenBlendInto(expected, frame, c.frameSize);
        // Created without clearing, so the routine has to write every pixel itself, also where the
        // frame is black or absent.
        juce::Image picture(juce::Image::RGB, c.w, c.h, false);
        screenBlendOpaque(picture, beneath, frame, c.frameSize);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(picture.getPixelAt(x, y).getARGB(), expected.getPixelAt(x, y).getARGB())
                    << c.w << "x" << c.h << " at " << x << "," << y;
    }
}

TEST(CpuRenderer, AViewOverKeptOpaqueLayersShowsWhatItShowsOverPaintedOnes)
{
    GreyDelegate delegate;
    // Makes a new view for each call, so nothing kept by one call can reach the next.
    const auto picture = [&](juce::Colour under, bool cached)
    {
        auto view = MetalView::createWithInitialConfig(&delegate, true);
        view->setSize(13, 7);
        // Captures the colour by value, as the view keeps the function and calls it later.
        view->layersBeneath = [under](juce::Graphics& g)
        {
            g.fillAll(under);
            g.setColour(juce::Colours::white);
            // One pixel thick and centred on y = 3.5, the line fills row 3 alone. It gives the
            // layers a detail that would show if the kept picture were shifted or blurred.
            g.drawLine(0.0f, 3.5f, 13.0f, 3.5f);
        };
        view->setCachesLayersBeneath(cached);
        view->drawFrame();
        view->composite(); // the second composite is made from the kept layers
        return view->composite();
    };
    // One opaque colour and one with an alpha of 0x80, so that both ways of making the composite
    // are taken.
    for (const auto under : {juce::Colour(0xff191919), juce::Colour(0x80191919)})
    {
        const auto kept = picture(under, true);
        const auto painted = picture(under, false);
        // Only a picture over opaque layers goes without its alpha channel.
        EXPECT_EQ(kept.getFormat(), under.isOpaque() ? juce::Image::RGB : juce::Image::ARGB);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(kept.getPixelAt(x, y).getARGB(), painted.getPixelAt(x, y).getARGB()) << x << "," << y;
    }
}

} // namespace
} // namespace kelvora::ui
