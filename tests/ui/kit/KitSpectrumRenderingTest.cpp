/*
 * Follows a spectrum from a mock provider to pixels. The coordinator turns bins and levels into
 * relative positions, the resource buffers hold them at the size they were made with, the shader
 * expands them into a strip of vertices and colours it by height, and a Metal view or a command
 * buffer factory draws the result. The early tests take these stages one at a time, the later ones
 * run whole frames. Several change the provider after the buffers exist, since a bin count that no
 * longer fits must neither be read nor written past the end.
 */
#include "tests/support/ComponentSnapshot.h"
#include "ui/basics/mocks/GeneratedMocks.h"
#include "ui/kit/analyzer/SpectrumPath.h"
#include "ui/kit/analyzer/SpectrumRendering.h"
#include "ui/kit/visualisers/SpectrumAnalyzerCoordinator.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace kelvora::ui::SpectrumAnalyzer
{
namespace
{

constexpr float inf = std::numeric_limits<float>::infinity();

std::shared_ptr<SpectrumProviderMock> provider(std::int64_t bins, ChannelList spectrum,
                                               std::optional<double> sampleRate = 48000.0, bool active = true)
{
    auto mock = std::make_shared<SpectrumProviderMock>(bins, 1, sampleRate, active);
    // The spectrum is copied into the handler and does not follow the bin count, so a test that
    // calls setBinSize() and wants a matching list has to replace the handler as well.
    mock->readSpectrumHandler = [spectrum] { return spectrum; };
    return mock;
}

// The vertex function over relative positions, as the coordinator binds them.
std::vector<VertexOut<0>> vertices(const std::vector<float>& xs, const std::vector<float>& ys,
                                   SpectrumAnalyzerDrawMode mode)
{
    // The buffers are made for exactly as many bins as there are x positions, so the update below
    // neither pads nor cuts them.
    RenderResourceBuffers buffers(static_cast<std::int64_t>(xs.size()), defaultGradient(), 8, mode);
    buffers.update(xs, ys, std::vector<float>{100.0f, 100.0f});
    const auto args = Shader::bind(buffers.buffersToVertexShader(), buffers.buffersToFragmentShader());
    std::vector<VertexOut<0>> out;
    // Binding can fail and then yields no arguments; the caller gets an empty list.
    if (!args)
        return out;
    // Fewer than two points give a count of 0, so the loop is skipped and no vertex is asked for.
    for (std::int64_t v = 0; v < pathVertexCount(static_cast<std::int64_t>(xs.size()), 8); ++v)
        out.push_back(Shader::vertex(*args, static_cast<std::uint32_t>(v)));
    return out;
}

TEST(SpectrumRendering, BufferKindsAndLayout)
{
    // Raw values one past the last kind give nothing, which keeps a wrong slot number from
    // becoming a buffer kind.
    EXPECT_FALSE(vertexBufferTypeFromRaw(5));
    EXPECT_FALSE(fragmentBufferTypeFromRaw(3));
    EXPECT_EQ(vertexBufferTypeFromRaw(4), VertexBufferType::drawModeBuffer);
    EXPECT_EQ(fragmentBufferTypeFromRaw(2), FragmentBufferType::resolutionBuffer);
    ASSERT_EQ(vertexBufferTypes().size(), 5u);
    ASSERT_EQ(fragmentBufferTypes().size(), 3u);

    RenderResourceBuffers buffers(4, defaultGradient(), 8, SpectrumAnalyzerDrawMode::line);
    EXPECT_EQ(buffers.vertexPositionBuffer.numElements(), 4 * 8 * 8);
    EXPECT_EQ(buffers.resolutionBuffer.contents()[0], 1.0f);
    const auto v = buffers.buffersToVertexShader();
    // The slot order is part of the contract with the shader: y comes before x. Both hold floats
    // of equal length, so a swap would still bind and would merely draw the curve with its axes
    // exchanged.
    EXPECT_EQ(v[1].bytes, buffers.yPositionBuffer.binding().bytes);
    EXPECT_EQ(v[2].bytes, buffers.xPositionBuffer.binding().bytes);
    // Slot 3 carries the number of subdivisions and slot 4 the draw mode, both as 64-bit integers;
    // the width matters because the shader's side reads raw bytes.
    EXPECT_EQ(v[3].as<std::int64_t>()[0], 8);
    EXPECT_EQ(v[4].as<std::int64_t>()[0], 1);
    const auto f = buffers.buffersToFragmentShader();
    EXPECT_EQ(f[0].as<float>()[0], 1.0f);
    EXPECT_FLOAT_EQ(f[1].as<float>()[3], 0.8f);

    // Shorter lists keep nothing stale: missing bins sit at the last x given and on the bottom edge.
    buffers.update(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}, std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f},
                   std::vector<float>{800, 400});
    // Both kinds of mismatch at once for 4 bins: two x values are too few and get padded, six y
    // values are too many and get cut.
    buffers.update(std::vector<float>{0.1f, 0.2f}, std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                   std::vector<float>{800, 400});
    EXPECT_EQ(std::vector<float>(buffers.xPositionBuffer.contents().begin(), buffers.xPositionBuffer.contents().end()),
              (std::vector<float>{0.1f, 0.2f, 0.2f, 0.2f}));
    EXPECT_EQ(buffers.yPositionBuffer.contents()[3], 0.0f);
}

TEST(SpectrumRendering, GradientFromOptionalColours)
{
    // With neither colour given the default gradient is used. With one missing, the given colour
    // serves for both ends, so the fill is plain and does not blend into a default.
    EXPECT_EQ(colorsToMetalGradient(std::nullopt, std::nullopt).startColorAsArray(),
              defaultGradient().startColorAsArray());
    const auto onlyEnd = colorsToMetalGradient(std::nullopt, Color::white());
    EXPECT_EQ(onlyEnd.startColor, Color::white());
    EXPECT_EQ(onlyEnd.endColor, Color::white());
    const auto both = colorsToMetalGradient(Color::white(), Color::tamoOrangeLight());
    EXPECT_EQ(both.endColor, Color::tamoOrangeLight());
}

TEST(SpectrumRendering, HermitePointsAndClipSpace)
{
    const Point2 p0{0.0f, 0.0f}, p1{1.0f, 2.0f}, p2{3.0f, 1.0f};
    // The segment runs from p0 at t = 0 to p1 at t = 1; p2 only bends it. Neighbouring segments
    // therefore meet exactly at the spectrum points.
    EXPECT_EQ(hermiteInterpolate(p0, p1, p2, 0.0f), p0);
    EXPECT_EQ(hermiteInterpolate(p0, p1, p2, 1.0f), p1);
    // At t = 0.5: p0/2 + p1/2 + (p1 − p0)/8 − (p2 − p0)/8.
    const auto mid = hermiteInterpolate(p0, p1, p2, 0.5f);
    EXPECT_FLOAT_EQ(mid.x, 0.5f + 0.125f - 0.375f);
    EXPECT_FLOAT_EQ(mid.y, 1.0f + 0.25f - 0.125f);
    // This conversion leaves y unflipped, so 0 goes to the bottom. The vertex function does turn
    // it over, as the corners below show: a relative y of 0 ends up at +1.
    EXPECT_EQ(convertToNDC(0.0f, 0.0f), (Point2{-1.0f, -1.0f}));

    // Relative (0, 0) is the top-left corner, (1, 1) the bottom-right one.
    const auto corners = vertices({0.0f, 1.0f}, {0.0f, 1.0f}, SpectrumAnalyzerDrawMode::line);
    ASSERT_EQ(corners.size(), 18u);
    EXPECT_EQ(corners[0].position, (Float4{-1.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(corners[17].position, (Float4{1.0f, -1.0f, 0.0f, 1.0f}));
}

TEST(SpectrumRendering, VertexCountsAndCurvePoints)
{
    // Each gap between bins has 8 steps, one closing point is added and each point has two
    // vertices: (1023 · 8 + 1) · 2 = 16370. For one bin that would leave 2 and for none a negative
    // number, so both are defined as 0.
    EXPECT_EQ(pathVertexCount(1024, 8), 16370);
    EXPECT_EQ(pathVertexCount(3, 8), 34);
    EXPECT_EQ(pathVertexCount(1, 8), 0);
    EXPECT_EQ(pathVertexCount(0, 8), 0);

    const std::vector<float> xs{0.1f, 0.5f, 0.9f}, ys{0.2f, 0.6f, 0.4f};
    const auto fill = vertices(xs, ys, SpectrumAnalyzerDrawMode::fill);
    ASSERT_EQ(fill.size(), 34u);
    // Points 0, 8 and 16 are the three spectrum points (the upper vertices carry them in fill mode).
    for (auto [point, bin] : {std::pair{0, 0}, std::pair{8, 1}, std::pair{16, 2}})
    {
        // Vertices come in pairs, the lower one at 2 · point and the upper at 2 · point + 1. Bin 1
        // is thus point 8 and vertex 17.
        const auto& upper = fill[static_cast<std::size_t>(point * 2 + 1)].position;
        EXPECT_NEAR(upper.x, 2 * xs[static_cast<std::size_t>(bin)] - 1, 1e-6f);
        // Clip space has y pointing up and spans -1 to 1: a relative y of 0.2 becomes 1 - 0.4 =
        // 0.6.
        EXPECT_NEAR(upper.y, 1 - 2 * ys[static_cast<std::size_t>(bin)], 1e-6f);
    }
    // The even vertices stay on the bottom edge, so the strip fills everything between there and
    // the curve.
    for (std::size_t v = 0; v < fill.size(); v += 2)
        EXPECT_EQ(fill[v].position.y, -1.0f) << v;

    const auto line = vertices(xs, ys, SpectrumAnalyzerDrawMode::line);
    // In line mode both vertices of a pair coincide, so the vertex count and indexing are the same
    // for both modes and the pair adds no visible segment.
    for (std::size_t v = 0; v < line.size(); v += 2)
        EXPECT_EQ(line[v].position, line[v + 1].position) << v;
    // The last pair is the last bin itself; the points after it are never read, only stood in for.
    EXPECT_NEAR(line[33].position.x, 2 * xs[2] - 1, 1e-6f);
    EXPECT_NEAR(line[33].position.y, 1 - 2 * ys[2], 1e-6f);
    // The last segment has no bin after it to shape its slope; a value read from beyond the list
    // could show up here as NaN or infinity.
    for (const auto& vertex : line)
        EXPECT_TRUE(std::isfinite(vertex.position.x) && std::isfinite(vertex.position.y));

    // Fewer than two bins draws nothing.
    EXPECT_TRUE(vertices({0.5f}, {0.5f}, SpectrumAnalyzerDrawMode::fill).empty());
}

TEST(SpectrumRendering, FragmentGradientSpansTheDrawableHeight)
{
    const Float4 start{1.0f, 1.0f, 0.2f, 0.8f}, end{0.0f, 1.0f, 0.4f, 0.8f};
    EXPECT_EQ(pathFragmentColour(start, end, 0.0f, 400.0f), start);
    // The end colour belongs to y equal to the height, the bottom edge, and the start colour to y
    // = 0. Halfway the blue is (0.2 + 0.4) / 2 = 0.3.
    EXPECT_EQ(pathFragmentColour(start, end, 400.0f, 400.0f), end);
    const auto half = pathFragmentColour(start, end, 200.0f, 400.0f);
    EXPECT_FLOAT_EQ(half.x, 0.5f);
    EXPECT_FLOAT_EQ(half.z, 0.3f);

    // The fragment function gives the same colours, bit for bit, at every pixel centre of the bound resolution
    // (odd heights included) and between centres and beyond the bottom.
    for (const float height : {400.0f, 37.0f, 2.5f})
    {
        // The same colours as start and end above, since the expected value is worked out from
        // those two.
        RenderResourceBuffers buffers(4, {Color::rgba(1.0, 1.0, 0.2, 0.8), Color::rgba(0.0, 1.0, 0.4, 0.8)}, 8,
                                      SpectrumAnalyzerDrawMode::fill);
        buffers.update(std::vector<float>{0.0f, 0.3f, 0.6f, 1.0f}, std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f},
                       std::vector<float>{100.0f, height});
        const auto args = Shader::bind(buffers.buffersToVertexShader(), buffers.buffersToFragmentShader());
        ASSERT_TRUE(args);
        // Edges, positions off the pixel centres and values far outside the frame, which would
        // overflow if turned into a row number without a range check.
        std::vector<float> ys{0.0f, 0.25f, height - 0.5f, height, height + 3.5f, -0.5f, 1.0e30f, -1.0e30f};
        // Runs one row further than the whole rows: a height of 37 also tries 37.5, just below the
        // frame.
        for (int row = 0; row < static_cast<int>(height) + 1; ++row)
            ys.push_back(static_cast<float>(row) + 0.5f);
        for (const float y : ys)
        {
            FragmentIn<0> in;
            in.y = y;
            EXPECT_EQ(Shader::fragment(*args, in), pathFragmentColour(start, end, y, height)) << height << " " << y;
        }
    }
}

TEST(SpectrumRendering, CoordinatorMapsBinsAndLevels)
{
    // The provider announces 1024 bins but delivers only four levels, so the positions must come
    // from the bin count and not from the length of the list.
    auto mock = provider(1024, {{0.0f, 0.0f, -inf, 30.0f}});
    Coordinator coordinator(mock, SpectrumAnalyzerDrawMode::fill, defaultGradient());
    EXPECT_EQ(coordinator.commandBufferFactory.numVertices, 16370);
    EXPECT_EQ(coordinator.commandBufferFactory.primitiveType, PrimitiveType::triangleStrip);
    const auto data = coordinator.getResourceBufferData({800, 400});
    ASSERT_EQ(data.xPositions.size(), 1024u);
    EXPECT_EQ(data.xPositions[0], 0.0f);
    EXPECT_NEAR(data.xPositions[1], 0.1122f, 1e-4f);
    EXPECT_NEAR(data.yPositions[0], 1.0f / 7.0f, 1e-6f);
    EXPECT_EQ(data.yPositions[2], 1.0f); // −∞ on the bottom edge
    EXPECT_EQ(data.yPositions[3], 0.0f); // +30 dB on the top edge
    EXPECT_EQ(data.resolution, (std::vector<float>{800.0f, 400.0f}));
    // Making the coordinator reads nothing; a request for a frame's data reads the spectrum once.
    EXPECT_EQ(mock->readSpectrumCallCount(), 1);

    // Only the first channel is drawn.
    mock->readSpectrumHandler = [] { return ChannelList{{-40.0f, -40.0f}, {20.0f, 20.0f}}; };
    // -40 dB gives 60 / 140 = 0.428571. Had the second channel been used, its 20 dB would have
    // given 0.
    EXPECT_NEAR(coordinator.getResourceBufferData({8, 4}).yPositions[0], 0.428571f, 1e-5f);

    // Without a sample rate the bins are placed as at 48 kHz.
    auto noRate = provider(1024, {{}}, std::nullopt);
    Coordinator second(noRate, SpectrumAnalyzerDrawMode::line, defaultGradient());
    EXPECT_EQ(second.getRelativeXPositions(), coordinator.getRelativeXPositions());
    // The primitive depends on the mode: a triangle strip for the fill and a line strip for the
    // line, over the same kind of vertices.
    EXPECT_EQ(second.commandBufferFactory.primitiveType, PrimitiveType::lineStrip);
}

TEST(SpectrumRendering, InactiveProviderLiesOnTheBottomEdgeAndIsNotRead)
{
    auto mock = provider(16, {{}}, 48000.0, false);
    Coordinator coordinator(mock, SpectrumAnalyzerDrawMode::fill, defaultGradient());
    const auto data = coordinator.getResourceBufferData({100, 50});
    // A position of 1 is the bottom edge, so an inactive provider looks the same as one that
    // reports silence.
    EXPECT_EQ(data.yPositions, std::vector<float>(16, 1.0f));
    EXPECT_EQ(mock->readSpectrumCallCount(), 0);

    // Drawn, the fill covers nothing.
    auto view = MetalView::createWithInitialConfig(&coordinator, true);
    view->setSize(100, 50);
    view->setNeedsDisplay();
    ASSERT_EQ(view->presentedFrameCount(), 1);
    // With the curve on the bottom edge, upper and lower vertices coincide and the triangles have
    // no area. What remains is the clear colour, opaque black.
    for (const auto& texel : view->presentedTexture())
        ASSERT_EQ(texel, (Rgba8{0, 0, 0, 255}));
    // The view was given a plain pointer to the coordinator on this stack, so the link is cut
    // before the coordinator goes out of scope.
    view->setDelegate(nullptr);
}

TEST(SpectrumRendering, BinCountChangesNeverReadOrWritePastTheBuffers)
{
    auto mock = provider(8, {std::vector<float>(8, 0.0f)});
    // The buffers are sized here, for 8 bins, and the changes that follow do not enlarge them.
    Coordinator coordinator(mock, SpectrumAnalyzerDrawMode::fill, defaultGradient());
    auto view = MetalView::createWithInitialConfig(&coordinator, true);
    view->setSize(64, 32);
    // The provider grows, then shrinks, then loses its channels: each frame is cut or padded.
    mock->setBinSize(4096);
    mock->readSpectrumHandler = [] { return ChannelList{std::vector<float>(4096, 0.0f)}; };
    view->setNeedsDisplay();
    // Now there are fewer bins than the buffers hold, so the rest has to be padded and not left at
    // the values of the frame before.
    mock->setBinSize(3);
    mock->readSpectrumHandler = [] { return ChannelList{std::vector<float>(3, 0.0f)}; };
    view->setNeedsDisplay();
    mock->readSpectrumHandler = [] { return ChannelList{}; };
    view->setNeedsDisplay();
    // A frame is presented for each call, even the one without channels, so the old curve does not
    // stay on screen.
    EXPECT_EQ(view->presentedFrameCount(), 3);
    view->setDelegate(nullptr);

    // One bin, or none: nothing to draw.
    for (std::int64_t bins : {0, 1})
    {
        // A single point has no segment to draw, so it counts as nothing, just like no point at
        // all.
        Coordinator tiny(provider(bins, {std::vector<float>(static_cast<std::size_t>(bins), 0.0f)}),
                         SpectrumAnalyzerDrawMode::line, defaultGradient());
        EXPECT_EQ(tiny.commandBufferFactory.numVertices, 0);
    }
}

TEST(SpectrumRendering, ACurveMadeBeforeItsProviderHadBinsReadsNoPositionWhenBinsArrive)
{
    // Buffers made for no bins are handed a frame's positions.
    RenderResourceBuffers empty(0, defaultGradient(), 8, SpectrumAnalyzerDrawMode::fill);
    empty.update(std::vector<float>{0.1f, 0.5f, 0.9f}, std::vector<float>{0.2f, 0.4f, 0.6f},
                 std::vector<float>{64, 32});
    EXPECT_EQ(empty.xPositionBuffer.numElements(), 0);
    EXPECT_EQ(empty.yPositionBuffer.numElements(), 0);

    // A coordinator, and a curve with its view, made while the provider had no bins; then it gains some.
    auto mock = provider(0, {});
    Coordinator coordinator(mock, SpectrumAnalyzerDrawMode::fill, defaultGradient());
    auto view = MetalView::createWithInitialConfig(&coordinator, true);
    view->setSize(64, 32);
    // The path uses line mode while the coordinator above fills, so both modes go through the
    // change from no bins to 64.
    SpectrumPath path([mock] { return std::shared_ptr<Provider>(mock); }, SpectrumAnalyzerDrawMode::line);
    path.setSize(64, 32);
    mock->setBinSize(64);
    mock->readSpectrumHandler = [] { return ChannelList{std::vector<float>(64, -20.0f)}; };
    view->setNeedsDisplay();
    path.update();
    path.metalView().drawFrame();
    // Having nothing to draw does not cancel the frame: both views still present one.
    EXPECT_EQ(view->presentedFrameCount(), 1);
    EXPECT_EQ(path.metalView().presentedFrameCount(), 1);
    // It keeps the bin count it was made with: nothing to draw.
    EXPECT_EQ(coordinator.binSize, 0);
    for (const auto& texel : view->presentedTexture())
        ASSERT_EQ(texel, (Rgba8{0, 0, 0, 255}));
    view->setDelegate(nullptr);
}

// The same program shading pixel by pixel, with the gradient worked out at each pixel.
struct PixelByPixelShader
{
    static constexpr const char* vertexFunctionName = Shader::vertexFunctionName;
    static constexpr const char* fragmentFunctionName = Shader::fragmentFunctionName;
    // Nothing is interpolated between vertices, because the colour depends only on the pixel's y.
    static constexpr int numVaryings = 0;
    using Arguments = Shader::Arguments;
    static std::optional<Arguments> bind(std::span<const BufferBinding> v, std::span<const BufferBinding> f)
    {
        // Binding and vertices are handed to the real shader, so both programs start from
        // identical arguments and shapes. Any difference in the picture can only come from the
        // shading.
        return Shader::bind(v, f);
    }
    static VertexOut<0> vertex(const Arguments& a, std::uint32_t vid) { return Shader::vertex(a, vid); }
    static Float4 fragment(const Arguments& a, const FragmentIn<0>& in)
    {
        // The reference value is computed afresh for each pixel. The struct offers no way to shade
        // several pixels in one go.
        return pathFragmentColour(a.startColor, a.endColor, in.y, a.resolutionHeight);
    }
};

TEST(SpectrumRendering, ColumnRunsShadeTheSameBitsAsTheFragmentFunction)
{
    std::vector<float> levels(1024);
    // A falling slope with a ripple, from -20 dB down to roughly -95 dB give or take 9. It stays
    // inside the scale, so no part is flattened at an edge and neighbouring columns start at
    // different heights.
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] =
            -20.0f - 25.0f * std::log10(1.0f + static_cast<float>(i)) + 9.0f * std::sin(0.7f * static_cast<float>(i));
    Coordinator coordinator(provider(1024, {levels}), SpectrumAnalyzerDrawMode::fill, defaultGradient());
    // The bound resolution as the view gives it, and ones shorter and taller than the frame.
    for (const float boundHeight : {150.0f, 90.0f, 400.0f})
    {
        auto data = coordinator.getResourceBufferData({300, 150});
        // Only the height that the gradient sees is changed; the frame stays 150 high. With 90 the
        // lower rows lie beyond the gradient's end, with 400 the frame never reaches it.
        data.resolution[1] = boundHeight;
        auto buffers = coordinator.resourceBuffers;
        buffers->update(data.xPositions, data.yPositions, data.resolution);
        const auto vertexCount = pathVertexCount(1024, Coordinator::subdivisionLevel);
        // Both factories get the same buffers, vertex count and primitive, and differ only in
        // their shader type.
        MetalRenderCommandBufferFactory<Shader, RenderResourceBuffers> runs(vertexCount, PrimitiveType::triangleStrip,
                                                                            buffers);
        MetalRenderCommandBufferFactory<PixelByPixelShader, RenderResourceBuffers> pixels(
            vertexCount, PrimitiveType::triangleStrip, buffers);
        Drawable byRuns(300, 150), byPixels(300, 150);
        // The clear colour does double duty: it marks pixels that were not drawn, and its unequal
        // components would reveal mixed-up channels.
        const RenderPassDescriptor pass{RenderPassDescriptor::LoadAction::clear, {0.1f, 0.2f, 0.3f, 0.4f}};
        runs.encode(byRuns, pass);
        pixels.encode(byPixels, pass);
        int drawn = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 300; ++x)
            {
                // Compares bytes and not values, because == would accept 0.0 for -0.0 and would
                // reject two identical NaNs.
                ASSERT_EQ(std::memcmp(&byRuns.at(x, y), &byPixels.at(x, y), sizeof(Float4)), 0)
                    << boundHeight << " at " << x << "," << y;
                drawn += byRuns.at(x, y) != pass.clearColor ? 1 : 0;
            }
        // Two frames with nothing drawn would also match, so at least a third of the 45000 pixels
        // must have been covered.
        EXPECT_GT(drawn, 300 * 150 / 3) << boundHeight;
    }
}

TEST(SpectrumRendering, ScreenBlendKeepsTheGridUnderTheBlackOfTheCurve)
{
    // A flat spectrum at −40 dB: the plot is filled below y = 0.4286 and black above it.
    auto mock = provider(64, {std::vector<float>(64, -40.0f)});
    SpectrumPath path([mock] { return std::shared_ptr<Provider>(mock); }, SpectrumAnalyzerDrawMode::fill);
    BackgroundGrid grid(Color::gray(), 2.0f);
    path.setSize(400, 200);
    grid.setSize(400, 200);
    path.metalView().layersBeneath = [&grid](juce::Graphics& g)
    {
        // The background goes first because it covers the whole area and would otherwise wipe out
        // the grid.
        g.fillAll(juce::Colour(0xff191919));
        grid.paint(g);
    };
    // The composite needs a drawn frame to blend over the layers beneath, so the curve is drawn
    // first.
    path.metalView().drawFrame();
    const auto image = path.metalView().composite();
    // The 0 dB line (y = 28.6) above the curve keeps the grid's grey; beside it the background.
    const auto gridGrey = Color::gray().toJuce();
    // Screen blending gives 1 - (1 - a)(1 - b): black on top has b = 0 and leaves a unchanged, so
    // exact colours can be expected above the curve, whose edge lies at 0.4286 · 200 = row 85.7.
    EXPECT_TRUE(test::pixelsMatch(image, {{200, 28, gridGrey}, {200, 50, juce::Colour(0xff191919)}}));
    // Under the curve the grid is brightened, not hidden.
    const auto belowCurve = image.getPixelAt(200, 143); // on the −80 dB line
    const auto beside = image.getPixelAt(200, 160);
    // Blending by screen keeps the order of brightness: the lighter grid stays lighter than the
    // background under the same curve colour.
    EXPECT_GT(belowCurve.getBlue(), beside.getBlue());
    // The gradient spans the drawable's height, not the curve's: green grows towards the bottom.
    EXPECT_GT(image.getPixelAt(5, 195).getGreen(), 200);
    // Rows 90 and 100 are both just inside the fill. Red may vary by a few steps from one to the
    // other, but it must not rise by 10 or more on the way down.
    EXPECT_LT(image.getPixelAt(5, 100).getRed(), image.getPixelAt(5, 90).getRed() + 10);
}

} // namespace
} // namespace kelvora::ui::SpectrumAnalyzer
