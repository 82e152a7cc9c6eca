#pragma once

#include "ui/kit/analyzer/SpectrumAxes.h"
#include "ui/kit/visualisers/MetalRendering.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvora::ui::SpectrumAnalyzer
{

enum class VertexBufferType : int
{
    vertexPositionBuffer = 0,
    yPositionBuffer = 1,
    xPositionBuffer = 2,
    subdivideLevelBuffer = 3,
    drawModeBuffer = 4
};

enum class FragmentBufferType : int
{
    startColorBuffer = 0,
    endColorBuffer = 1,
    resolutionBuffer = 2
};

std::optional<VertexBufferType> vertexBufferTypeFromRaw(int rawValue);
std::optional<FragmentBufferType> fragmentBufferTypeFromRaw(int rawValue);
// Every kind in raw-value order: a buffer's index is its kind's position here.
const std::vector<VertexBufferType>& vertexBufferTypes();
const std::vector<FragmentBufferType>& fragmentBufferTypes();

// Yellow at the top of the plot to green at the bottom, both at opacity 0.8.
const MetalGradient& defaultGradient();

// The curve's gradient from a view's two optional colours: both absent gives the default; one alone serves as
// both ends.
MetalGradient colorsToMetalGradient(std::optional<Color> startColor, std::optional<Color> endColor);

// The buffers of one curve. Positions are fractions of the plot (x from the left, y from the top).
class RenderResourceBuffers final : public MetalRenderResourceBuffers
{
public:
    RenderResourceBuffers(std::int64_t binSize, const MetalGradient& gradient, std::int64_t pathSubdivisionLevel,
                          SpectrumAnalyzerDrawMode drawMode);

    // Lists longer than the bin count are cut; missing bins are padded with the last x given (the right edge
    // when none) and the bottom edge, so they add nothing to the curve.
    void update(std::span<const float> xPositions, std::span<const float> yPositions,
                std::span<const float> resolution);

    std::vector<BufferBinding> buffersToVertexShader() const override;
    std::vector<BufferBinding> buffersToFragmentShader() const override;

    const std::int64_t binSize;
    MetalResourceBuffer<float> vertexPositionBuffer;
    MetalResourceBuffer<float> yPositionBuffer;
    MetalResourceBuffer<float> xPositionBuffer;
    MetalResourceBuffer<std::int64_t> subdivideLevelBuffer;
    MetalResourceBuffer<float> startColorBuffer;
    MetalResourceBuffer<float> endColorBuffer;
    MetalResourceBuffer<std::int64_t> drawModeBuffer;
    MetalResourceBuffer<float> resolutionBuffer;

private:
    std::vector<float> padded;
};

struct Point2
{
    float x = 0.0f, y = 0.0f;
    friend Point2 operator+(Point2 a, Point2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Point2 operator-(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Point2 operator*(Point2 a, float s) { return {a.x * s, a.y * s}; }
    bool operator==(const Point2&) const = default;
};

// A relative position (x from the left, y from the top) as (2x − 1, 2y − 1); the vertex function flips y.
Point2 convertToNDC(float x, float y);
// Cubic Hermite from p0 (t = 0) to p1 (t = 1) with the tangents p1 − p0 at p0 and p2 − p0 at p1.
Point2 hermiteInterpolate(Point2 p0, Point2 p1, Point2 p2, float t);
// The gradient at a pixel row: the start colour at the top row, the end colour at the bottom.
inline Float4 pathFragmentColour(Float4 start, Float4 end, float pixelY, float resolutionHeight)
{
    const float f = resolutionHeight > 0.0f ? 1.0f - pixelY / resolutionHeight : 1.0f;
    return start * f + end * (1.0f - f);
}

// The number of vertices of a curve through binSize points, two per subdivided point; none below two bins.
std::int64_t pathVertexCount(std::int64_t binSize, std::int64_t subdivisionLevel);

struct Shader
{
    static constexpr const char* vertexFunctionName = "spectrumAnalyzerPathVertexShader";
    static constexpr const char* fragmentFunctionName = "spectrumAnalyzerPathFragmentShader";
    static constexpr int numVaryings = 0;

    struct Arguments
    {
        std::span<const float> positions, yPositions, xPositions;
        int subdivideLevel = 0;
        int drawMode = 0;
        Float4 startColor, endColor;
        float resolutionHeight = 0.0f;
        std::size_t bins = 0;
        // The gradient at the centre of each pixel row of the resolution, worked out once a frame with the
        // same function, as a GPU would read a ramp: the fragment function looks a row up instead of dividing.
        std::vector<Float4> rowColours;
        std::vector<PremultipliedSource> rowBlends; // the same colours, ready to blend
    };

    // Nothing to draw below two bins or without a subdivision.
    static std::optional<Arguments> bind(std::span<const BufferBinding> vertexBuffers,
                                         std::span<const BufferBinding> fragmentBuffers);
    // The points after the last bin, which the last two sections ask for, are the last bin itself.
    static VertexOut<numVaryings> vertex(const Arguments& arguments, std::uint32_t vid);
    static Float4 fragment(const Arguments& arguments, const FragmentIn<numVaryings>& in);
    // A run down a column: the fill's strips are a pixel or so wide and the plot's height tall.
    static void shadeColumn(const Arguments& arguments, const FragmentIn<numVaryings>& first,
                            const std::array<float, numVaryings>& step, int count, Float4* dst, std::size_t stride);
};

// Runs for every pixel: defined here so that the rasteriser can inline it.
inline Float4 Shader::fragment(const Arguments& a, const FragmentIn<numVaryings>& in)
{
    // The rasteriser gives pixel centres; any other y is worked out as it stands.
    if (in.y > 0.0f && in.y < static_cast<float>(a.rowColours.size()))
    {
        const auto row = static_cast<std::size_t>(in.y);
        if (static_cast<float>(row) + 0.5f == in.y)
            return a.rowColours[row];
    }
    return pathFragmentColour(a.startColor, a.endColor, in.y, a.resolutionHeight);
}

inline void Shader::shadeColumn(const Arguments& a, const FragmentIn<numVaryings>& first,
                                const std::array<float, numVaryings>&, int count, Float4* dst, std::size_t stride)
{
    const bool inTable = count > 0 && first.y > 0.0f && first.y < static_cast<float>(a.rowBlends.size());
    const auto row = inTable ? static_cast<std::size_t>(first.y) : 0;
    if (inTable && static_cast<float>(row) + 0.5f == first.y &&
        row + static_cast<std::size_t>(count) <= a.rowBlends.size())
    {
        const PremultipliedSource* blend = a.rowBlends.data() + row;
        for (int i = 0; i < count; ++i, dst += stride, ++blend)
            if (blend->draws)
                *dst = blendPremultiplied(*dst, *blend);
        return;
    }
    FragmentIn<numVaryings> in = first;
    for (int i = 0; i < count; ++i, dst += stride, in.y += 1.0f)
    {
        const Float4 colour = fragment(a, in);
        if (colour.x != 0.0f || colour.y != 0.0f || colour.z != 0.0f || colour.w != 0.0f)
            *dst = blendSourceOver(*dst, colour);
    }
}

} // namespace kelvora::ui::SpectrumAnalyzer
