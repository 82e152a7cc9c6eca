#pragma once

#include "ui/basics/Providers.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/kit/analyzer/SpectrumAxes.h"
#include "ui/kit/controls/Containers.h"
#include "ui/kit/visualisers/MetalRendering.h"
#include "ui/kit/visualisers/PeakDBProvider.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::ui
{

// The level meter's scale: −60 dB at the bottom (1), +12 dB at the top (0), bent by the power 0.8 so that the
// upper range gets more room; 0 dB sits at (1/6)^0.8 ≈ 0.2385. Lists are converted value by value.
struct LevelMeterDecibelsToRelativePositions : DecibelScale<-60.0f, 12.0f>
{
    static double convert(float decibel);
    static std::vector<float> convert(std::span<const float> decibels);
    static std::vector<float> convert(const std::vector<float>& decibels)
    {
        return convert(std::span<const float>(decibels));
    }
};

namespace LevelMeter
{

enum class VertexBufferType : int
{
    vertexPositionBuffer = 0,
    texCoordBuffer = 1
};

enum class FragmentBufferType : int
{
    peakHeightsBuffer = 0,
    rmsHeightsBuffer = 1,
    peakHoldHeightsBuffer = 2,
    numChannelsBuffer = 3,
    startColorOfNegativeAreaBuffer = 4,
    endColorOfNegativeAreaBuffer = 5,
    startColorOfPositiveAreaBuffer = 6,
    endColorOfPositiveAreaBuffer = 7,
    zeroDBRelativePositionBuffer = 8
};

std::optional<VertexBufferType> vertexBufferTypeFromRaw(int rawValue);
std::optional<FragmentBufferType> fragmentBufferTypeFromRaw(int rawValue);
// Every kind in raw-value order: a buffer's index is its kind's position here.
const std::vector<VertexBufferType>& vertexBufferTypes();
const std::vector<FragmentBufferType>& fragmentBufferTypes();

// The meter's colours below and above the 0 dB mark; the red end of 2.0 saturates only at the store.
MetalGradient negativeAreaGradient();
MetalGradient positiveAreaGradient();

class RenderResourceBuffers final : public MetalRenderResourceBuffers
{
public:
    RenderResourceBuffers(std::int64_t numChannels, const MetalGradient& negativeAreagradation,
                          const MetalGradient& positiveAreaGradation);

    // Positions (0 top, 1 bottom) per channel. Lists longer than the channel count are cut; missing channels
    // are padded with the bottom, so they show nothing.
    void update(std::span<const float> peakHeights, std::span<const float> rmsHeights,
                std::span<const float> peakHoldHeights);

    std::vector<BufferBinding> buffersToVertexShader() const override;
    std::vector<BufferBinding> buffersToFragmentShader() const override;

    MetalResourceBuffer<float> vertexPositionBuffer;
    MetalResourceBuffer<float> texCoordBuffer;
    MetalResourceBuffer<float> peakHeightsBuffer;
    MetalResourceBuffer<float> rmsHeightsBuffer;
    MetalResourceBuffer<float> peakHoldHeightsBuffer;
    MetalResourceBuffer<std::int64_t> numChannelsBuffer;
    const std::int64_t numChannels;
    MetalResourceBuffer<float> startColorOfNegativeAreaBuffer;
    MetalResourceBuffer<float> endColorOfNegativeAreaBuffer;
    MetalResourceBuffer<float> startColorOfPositiveAreaBuffer;
    MetalResourceBuffer<float> endColorOfPositiveAreaBuffer;
    MetalResourceBuffer<float> zeroDBRelativePositionBuffer;

private:
    std::vector<float> padded;
};

// The meter's program: a full-view quad whose fragments pick their channel column from u and colour the
// bars by v.
struct Shader
{
    static constexpr const char* vertexFunctionName = "levelMeterVertexShader";
    static constexpr const char* fragmentFunctionName = "levelMeterFragmentShader";
    static constexpr int numVaryings = 2; // u, v
    // The drawn part of each channel column, and half the thickness of the hold line.
    static constexpr float columnStart = 0.0f;
    static constexpr float columnEnd = 1.0f;
    static constexpr float holdHalfThickness = 0.005f;

    struct Arguments
    {
        std::span<const float> positions, texCoords;
        std::span<const float> relativeHeight, rmsBuffer, peakHoldBuffer;
        int numChannels = 0;
        Float4 startColorOfNegativeArea, endColorOfNegativeArea, startColorOfPositiveArea, endColorOfPositiveArea;
        float zeroDBRelativePosition = 0.0f;
    };

    static std::optional<Arguments> bind(std::span<const BufferBinding> vertexBuffers,
                                         std::span<const BufferBinding> fragmentBuffers);
    static VertexOut<numVaryings> vertex(const Arguments& arguments, std::uint32_t vid);
    static Float4 fragment(const Arguments& arguments, const FragmentIn<numVaryings>& in);
    // The colour of texture coordinate (u, v), as the fragment function computes it.
    static Float4 colourAt(const Arguments& arguments, float u, float v);
    // The fragment function over a run of pixels of one row, blended into them.
    static void shadeSpan(const Arguments& arguments, const FragmentIn<numVaryings>& first,
                          const std::array<float, numVaryings>& step, int count, Float4* dst);

    struct Column
    {
        std::size_t channel;
        float mask;
    };
    static Column columnAt(const Arguments& arguments, float u);
    static Float4 channelColour(const Arguments& arguments, std::size_t channel, float v);
    static Float4 masked(Float4 colour, float mask);
};

// Runs for every pixel: defined here so that the rasteriser can inline it.
inline Float4 Shader::channelColour(const Arguments& a, std::size_t c, float v)
{
    const float peakFill = a.relativeHeight[c] < v ? 1.0f : 0.0f;
    const float rmsFill = a.rmsBuffer[c] < v ? 1.0f : 0.0f;
    const float holdFill = std::abs(v - a.peakHoldBuffer[c]) < holdHalfThickness ? 1.0f : 0.0f;
    if (peakFill == 0.0f && rmsFill == 0.0f && holdFill == 0.0f)
        return {};
    const float z = a.zeroDBRelativePosition;
    const bool negative = v >= z;
    const float y = 1.0f - v;
    const float y0 = 1.0f - z;
    float s = 0.0f;
    if (negative)
        s = y0 != 0.0f ? y / y0 : 0.0f;
    else
        s = y0 != 1.0f ? (y - y0) / (1.0f - y0) : 0.0f;
    const Float4& start = negative ? a.startColorOfNegativeArea : a.startColorOfPositiveArea;
    const Float4& end = negative ? a.endColorOfNegativeArea : a.endColorOfPositiveArea;
    const Float4 g = end * s + start * (1.0f - s);
    return g * (peakFill * 0.5f) + g * (rmsFill * 0.5f) + g * holdFill;
}

inline Shader::Column Shader::columnAt(const Arguments& a, float u)
{
    const float x = u * static_cast<float>(a.numChannels);
    // floor and the fractional part without a library call: this runs for every pixel.
    int whole = static_cast<int>(x);
    if (static_cast<float>(whole) > x)
        --whole;
    const float t = x - static_cast<float>(whole);
    // u of exactly 1 would name the column after the last.
    return {static_cast<std::size_t>(std::clamp(whole, 0, a.numChannels - 1)),
            (t >= columnStart && t <= columnEnd) ? 1.0f : 0.0f};
}

inline Float4 Shader::masked(Float4 colour, float mask)
{
    colour.x *= mask;
    colour.y *= mask;
    colour.z *= mask;
    return colour;
}

inline Float4 Shader::colourAt(const Arguments& a, float u, float v)
{
    const auto column = columnAt(a, u);
    return masked(channelColour(a, column.channel, v), column.mask);
}

inline Float4 Shader::fragment(const Arguments& a, const FragmentIn<numVaryings>& in)
{
    return colourAt(a, in.varyings[0], in.varyings[1]);
}

inline void Shader::shadeSpan(const Arguments& a, const FragmentIn<numVaryings>& first,
                              const std::array<float, numVaryings>& step, int count, Float4* dst)
{
    // Along a row of the quad v does not change, so each channel's colour is worked out once for the row;
    // the pixels only pick their column. The same functions as per pixel, in the same order.
    constexpr int maxColumns = 64;
    if (step[1] != 0.0f || a.numChannels > maxColumns)
    {
        FragmentIn<numVaryings> in = first;
        for (int i = 0; i < count; ++i, in.varyings[0] += step[0], in.varyings[1] += step[1], in.x += 1.0f)
        {
            const auto colour = fragment(a, in);
            if (colour.x != 0.0f || colour.y != 0.0f || colour.z != 0.0f || colour.w != 0.0f)
                dst[i] = blendSourceOver(dst[i], colour);
        }
        return;
    }
    const float v = first.varyings[1];
    Float4 perChannel[maxColumns];
    for (int c = 0; c < a.numChannels; ++c)
        perChannel[c] = channelColour(a, static_cast<std::size_t>(c), v);
    const float u0 = first.varyings[0];
    // Finite and far from the int limits, the column index follows u monotonically (IEEE rounding is
    // monotonic) and every pixel is unmasked.
    const float uLast = u0 + step[0] * static_cast<float>(count - 1);
    const bool ordered = std::abs(u0) < 1.0e6f && std::abs(uLast) < 1.0e6f && std::abs(step[0]) < 1.0e6f;
    // Pixels come in runs of one column and one colour: each run is blended as a whole.
    int i = 0;
    while (i < count)
    {
        const auto column = columnAt(a, u0 + step[0] * static_cast<float>(i));
        const auto same = [&](int j)
        {
            const auto next = columnAt(a, u0 + step[0] * static_cast<float>(j));
            return next.channel == column.channel && next.mask == column.mask;
        };
        int end = i + 1;
        if (ordered)
        {
            // u only moves one way along the row, so a column's pixels are one run: its end is searched for.
            int above = count;
            while (end < above)
            {
                const int middle = end + (above - end) / 2;
                if (same(middle))
                    end = middle + 1;
                else
                    above = middle;
            }
        }
        else
            while (end < count && same(end))
                ++end;
        const auto colour = masked(perChannel[column.channel], column.mask);
        if (colour.x != 0.0f || colour.y != 0.0f || colour.z != 0.0f || colour.w != 0.0f)
            blendRunSourceOver(dst + i, end - i, colour);
        i = end;
    }
}

// Draws one frame of the provider's levels at each call of the view.
class Coordinator final : public MTKViewDelegate
{
public:
    Coordinator(std::shared_ptr<LevelsProvider> levelsProvider, std::int64_t numChannels);

    void draw(MetalView& view) override;
    // Step one of a frame: the provider's levels, converted, into the buffers.
    void updateResources();

    const std::shared_ptr<RenderResourceBuffers> renderResources;
    MetalRenderCommandBufferFactory<Shader, RenderResourceBuffers> commandBufferFactory;
    const std::shared_ptr<LevelsProvider> levelsProvider;
    const std::int64_t numChannels;
    const RenderPassDescriptor descriptor;
};

// Hosts the meter's surface; it has a coordinator only for more than 0 channels.
class IndicatorView : public juce::Component
{
public:
    IndicatorView(std::shared_ptr<LevelsProvider> levelsProvider, std::int64_t numChannels);
    ~IndicatorView() override;

    Coordinator* coordinator() const { return coordinatorObject.get(); }
    MetalView& metalView() { return *view; }
    void resized() override;

private:
    std::unique_ptr<Coordinator> coordinatorObject;
    std::unique_ptr<MetalView> view;
};

// One bar per channel: RMS solid, peak fainter above it, the held peak as a thin line; green to orange and
// red at 0 dB; a grey grid over it at the channel boundaries and at the top, 0 dB and bottom.
class View : public juce::Component
{
public:
    template <typename Provider>
    requires std::derived_from<Provider, LevelsProvider> && std::derived_from<Provider, OptionalNumChannelsProvider>
    explicit View(std::shared_ptr<Provider> provider, std::shared_ptr<MainQueue> queue = MainQueue::messageThread())
        : View(std::static_pointer_cast<LevelsProvider>(provider),
               std::static_pointer_cast<OptionalNumChannelsProvider>(provider), std::move(queue))
    {
    }
    View(std::shared_ptr<LevelsProvider> levels, std::shared_ptr<OptionalNumChannelsProvider> channels,
         std::shared_ptr<MainQueue> queue);
    ~View() override;

    std::int64_t numChannels() const { return channelCount; }
    IndicatorView* indicator() const { return indicatorView.get(); }
    GridLines* grid() const { return gridLines.get(); }

    static const Color& backgroundColor();
    void resized() override;

private:
    void rebuild();

    std::shared_ptr<LevelsProvider> levelsProvider;
    std::shared_ptr<OptionalNumChannelsProvider> channelsProvider;
    std::int64_t channelCount = 0;
    std::unique_ptr<IndicatorView> indicatorView;
    std::unique_ptr<GridLines> gridLines;
    AnyCancellable channelCountSubscription;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace LevelMeter

// The highest peak since the last reset as text, red from 0 dB up; a click resets it.
class PeakDBText : public juce::Component
{
public:
    static constexpr float defaultFontSize = 14.0f;

    PeakDBText(std::shared_ptr<ObservablePeakDBProvider> provider, float fontSize = defaultFontSize,
               std::shared_ptr<MainQueue> queue = MainQueue::messageThread());
    ~PeakDBText() override;

    // "- inf dB" below −70 dB, else a "+" from 0 dB up, "%.1f" and " dB".
    static std::string label(float maxPeakDB);
    static Color color(float maxPeakDB);
    std::string label() const { return label(provider->maxPeakDBAfterReset()); }
    Color color() const { return color(provider->maxPeakDBAfterReset()); }

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

    // The text's size in points.
    const float fontSize;

private:
    const std::shared_ptr<ObservablePeakDBProvider> provider;
    AnyCancellable changes;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace kelvora::ui
