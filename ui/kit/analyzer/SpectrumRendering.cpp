/*
 * Prepares the data for a spectrum curve and does the vertex work of its shader on the CPU. Bin
 * positions are copied into fixed-size buffers, which are handed over as two ordered lists;
 * Shader::bind() reads those lists by index and checks them, and Shader::vertex() then turns each
 * vertex number into a point on a smoothed curve. The order of the lists is therefore a contract
 * between the buffers and the shader. Vertices may only be computed from arguments that bind()
 * returned.
 */
#include "ui/kit/analyzer/SpectrumRendering.h"

#include <algorithm>
#include <cmath>

namespace kelvora::ui::SpectrumAnalyzer
{
namespace
{

Float4 colourFrom(std::span<const float> c)
{
    // A grey colour has two components (level, opacity): it spreads to red, green and blue.
    if (c.size() == 2)
        return {c[0], c[0], c[0], c[1]};
    // Components that are not given keep these defaults, so three components give an opaque colour
    // and none gives opaque black. Components past the fourth are ignored.
    Float4 out{0.0f, 0.0f, 0.0f, 1.0f};
    float* slots[4] = {&out.x, &out.y, &out.z, &out.w};
    for (std::size_t i = 0; i < 4 && i < c.size(); ++i)
        *slots[i] = c[i];
    return out;
}

std::size_t count(std::int64_t n)
{
    // A negative count cast directly would wrap to a huge size and a huge allocation.
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

} // namespace

std::optional<VertexBufferType> vertexBufferTypeFromRaw(int rawValue)
{
    // The bounds must follow the enumeration: casting an unlisted number would produce a value
    // that the switches below do not handle.
    if (rawValue < 0 || rawValue > 4)
        return std::nullopt;
    return static_cast<VertexBufferType>(rawValue);
}

std::optional<FragmentBufferType> fragmentBufferTypeFromRaw(int rawValue)
{
    if (rawValue < 0 || rawValue > 2)
        return std::nullopt;
    return static_cast<FragmentBufferType>(rawValue);
}

const std::vector<VertexBufferType>& vertexBufferTypes()
{
    // Shader::bind() takes the buffers by their place in this order, so a new or moved type has to
    // be changed there too.
    static const std::vector<VertexBufferType> types{
        VertexBufferType::vertexPositionBuffer, VertexBufferType::yPositionBuffer, VertexBufferType::xPositionBuffer,
        VertexBufferType::subdivideLevelBuffer, VertexBufferType::drawModeBuffer};
    return types;
}

const std::vector<FragmentBufferType>& fragmentBufferTypes()
{
    static const std::vector<FragmentBufferType> types{
        FragmentBufferType::startColorBuffer, FragmentBufferType::endColorBuffer, FragmentBufferType::resolutionBuffer};
    return types;
}

const MetalGradient& defaultGradient()
{
    static const MetalGradient gradient{Color::rgba(1.0, 1.0, 0.2, 0.8), Color::rgba(0.0, 1.0, 0.4, 0.8)};
    return gradient;
}

MetalGradient colorsToMetalGradient(std::optional<Color> startColor, std::optional<Color> endColor)
{
    // One colour alone is used for both ends, which gives a flat fill; the default gradient
    // applies only when neither is set.
    if (!startColor && !endColor)
        return defaultGradient();
    if (!startColor)
        return {*endColor, *endColor};
    if (!endColor)
        return {*startColor, *startColor};
    return {*startColor, *endColor};
}

// Buffer sizes are settled here from the bin count and level, and update() later fits its data to
// that count. Negative counts become 0 and give empty buffers.
RenderResourceBuffers::RenderResourceBuffers(std::int64_t bins, const MetalGradient& gradient, std::int64_t level,
                                             SpectrumAnalyzerDrawMode drawMode)
    : binSize(std::max<std::int64_t>(bins, 0)),
      vertexPositionBuffer(std::vector<float>(count(bins) * count(level) * 8, 0.0f)),
      yPositionBuffer(std::vector<float>(count(bins), 0.0f)), xPositionBuffer(std::vector<float>(count(bins), 0.0f)),
      subdivideLevelBuffer(std::vector<std::int64_t>{level}), startColorBuffer(gradient.startColorAsArray()),
      endColorBuffer(gradient.endColorAsArray()),
      drawModeBuffer(std::vector<std::int64_t>{static_cast<std::int64_t>(drawMode)}),
      resolutionBuffer(std::vector<float>{1.0f, 1.0f})
{
}

void RenderResourceBuffers::update(std::span<const float> xPositions, std::span<const float> yPositions,
                                   std::span<const float> resolution)
{
    const auto n = count(binSize);
    // Missing levels are filled with 1, the bottom of the plot, since positions count down from
    // the top. With four bins, {0.2, 0.3} becomes {0.2, 0.3, 1, 1}; values beyond the bin count
    // are dropped.
    padded.assign(n, 1.0f);
    std::copy_n(yPositions.begin(), std::min(n, yPositions.size()), padded.begin());
    yPositionBuffer.update(padded);
    // The last x that fits; buffers made for no bins take none (a provider may gain bins after they were made).
    const auto xs = std::min(n, xPositions.size());
    // The scratch vector is shared, so the levels have to be handed over before this line
    // overwrites them. Missing x positions repeat the last one, so surplus bins stack up there
    // instead of running back to the left.
    padded.assign(n, xs == 0 ? 1.0f : xPositions[xs - 1]);
    std::copy_n(xPositions.begin(), xs, padded.begin());
    xPositionBuffer.update(padded);
    resolutionBuffer.update(resolution);
}

std::vector<BufferBinding> RenderResourceBuffers::buffersToVertexShader() const
{
    std::vector<BufferBinding> list;
    for (auto type : vertexBufferTypes())
    {
        switch (type)
        {
        case VertexBufferType::vertexPositionBuffer:
            list.push_back(vertexPositionBuffer.binding());
            break;
        case VertexBufferType::yPositionBuffer:
            list.push_back(yPositionBuffer.binding());
            break;
        case VertexBufferType::xPositionBuffer:
            list.push_back(xPositionBuffer.binding());
            break;
        case VertexBufferType::subdivideLevelBuffer:
            list.push_back(subdivideLevelBuffer.binding());
            break;
        case VertexBufferType::drawModeBuffer:
            list.push_back(drawModeBuffer.binding());
            break;
        }
    }
    return list;
}

std::vector<BufferBinding> RenderResourceBuffers::buffersToFragmentShader() const
{
    std::vector<BufferBinding> list;
    for (auto type : fragmentBufferTypes())
    {
        switch (type)
        {
        case FragmentBufferType::startColorBuffer:
            list.push_back(startColorBuffer.binding());
            break;
        case FragmentBufferType::endColorBuffer:
            list.push_back(endColorBuffer.binding());
            break;
        case FragmentBufferType::resolutionBuffer:
            list.push_back(resolutionBuffer.binding());
            break;
        }
    }
    return list;
}

Point2 convertToNDC(float x, float y)
{
    // Maps 0 to 1 onto -1 to 1, so 0.25 becomes -0.5. The vertical direction is not flipped here;
    // Shader::vertex() does that.
    return {2.0f * x - 1.0f, 2.0f * y - 1.0f};
}

// Runs from p0 at t = 0 to p1 at t = 1, leaving along p1 - p0 and arriving along p2 - p0, so p2
// only bends the curve. For the values 0, 1, 0 at t = 0.5 the result is 0.5 + 0.125 = 0.625, above
// the straight line's 0.5.
Point2 hermiteInterpolate(Point2 p0, Point2 p1, Point2 p2, float t)
{
    const float t2 = t * t, t3 = t2 * t;
    const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
    const float h01 = -2.0f * t3 + 3.0f * t2;
    const float h10 = t3 - 2.0f * t2 + t;
    const float h11 = t3 - t2;
    return p0 * h00 + p1 * h01 + (p1 - p0) * h10 + (p2 - p0) * h11;
}

std::int64_t pathVertexCount(std::int64_t binSize, std::int64_t subdivisionLevel)
{
    if (binSize < 2 || subdivisionLevel < 1)
        return 0;
    // Each of the bins - 1 segments has one point per subdivision, plus a closing point, and each
    // point has two vertices. Four bins at level 3 give 2 * (3 * 3 + 1) = 20.
    return 2 * (subdivisionLevel * (binSize - 1) + 1);
}

std::optional<Shader::Arguments> Shader::bind(std::span<const BufferBinding> vertexBuffers,
                                              std::span<const BufferBinding> fragmentBuffers)
{
    if (vertexBuffers.size() < 5 || fragmentBuffers.size() < 3)
        return std::nullopt;
    Arguments a;
    a.positions = vertexBuffers[0].as<float>();
    a.yPositions = vertexBuffers[1].as<float>();
    a.xPositions = vertexBuffers[2].as<float>();
    const auto level = vertexBuffers[3].as<std::int64_t>();
    const auto mode = vertexBuffers[4].as<std::int64_t>();
    // Only the low 32 bits count. An empty level buffer becomes 0 and is refused below, while an
    // empty mode buffer becomes 0, which means fill.
    a.subdivideLevel = level.empty() ? 0 : static_cast<std::int32_t>(level[0] & 0xffffffff);
    a.drawMode = mode.empty() ? 0 : static_cast<std::int32_t>(mode[0] & 0xffffffff);
    a.startColor = colourFrom(fragmentBuffers[0].as<float>());
    a.endColor = colourFrom(fragmentBuffers[1].as<float>());
    const auto resolution = fragmentBuffers[2].as<float>();
    a.resolutionHeight = resolution.size() >= 2 ? resolution[1] : 0.0f;
    // Taking the shorter length lets one index serve both position buffers.
    a.bins = std::min(a.xPositions.size(), a.yPositions.size());
    if (a.bins < 2 || a.subdivideLevel < 1)
        return std::nullopt;
    // Rows of a sane resolution only: a damaged one is shaded pixel by pixel rather than tabled.
    if (a.resolutionHeight > 0.0f && a.resolutionHeight <= 16384.0f)
    {
        // The height is rounded up so that a partial last row has an entry too: 100.5 gives 101
        // rows. Each is shaded at its pixel centre, so row 0 uses 0.5.
        a.rowColours.resize(static_cast<std::size_t>(std::ceil(a.resolutionHeight)));
        a.rowBlends.resize(a.rowColours.size());
        for (std::size_t row = 0; row < a.rowColours.size(); ++row)
        {
            a.rowColours[row] =
                pathFragmentColour(a.startColor, a.endColor, static_cast<float>(row) + 0.5f, a.resolutionHeight);
            a.rowBlends[row] = PremultipliedSource::of(a.rowColours[row]);
        }
    }
    return a;
}

VertexOut<Shader::numVaryings> Shader::vertex(const Arguments& a, std::uint32_t vid)
{
    // Vertices come in pairs for each curve point, the even one being the lower. At level 3,
    // vertex 10 is the lower one of point 5, which lies in segment 1 at t = 2/3. The level must be
    // at least 1, which bind() ensures, or the division fails.
    const bool lower = vid % 2 == 0;
    const std::uint32_t k = vid / 2;
    const auto level = static_cast<std::uint32_t>(a.subdivideLevel);
    const std::size_t s = k / level;
    const float t = static_cast<float>(k % level) / static_cast<float>(level);
    const auto point = [&a](std::size_t i)
    {
        // The last segment looks one bin past the end, and the closing point two, so the index
        // stays on the last bin.
        const auto j = std::min(i, a.bins - 1);
        return convertToNDC(a.xPositions[j], a.yPositions[j]);
    };
    const auto p = hermiteInterpolate(point(s), point(s + 1), point(s + 2), t);
    VertexOut<numVaryings> out;
    // Plot positions grow downwards but clip space grows upwards, hence the sign change.
    out.position = {p.x, -p.y, 0.0f, 1.0f};
    // Filling drops the lower vertex to the bottom edge, so the pair spans the area under the
    // curve. In line mode both vertices stay on the curve.
    if (lower && a.drawMode == 0)
        out.position.y = -1.0f;
    return out;
}

} // namespace kelvora::ui::SpectrumAnalyzer
