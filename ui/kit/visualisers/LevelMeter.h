#pragma once

#include "ui/basics/Providers.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/kit/analyzer/SpectrumAxes.h"
#include "ui/kit/controls/Containers.h"
#include "ui/kit/visualisers/MetalRendering.h"
#include "ui/kit/visualisers/PeakDBProvider.h"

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
};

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
    PeakDBText(std::shared_ptr<ObservablePeakDBProvider> provider, float fontSize,
               std::shared_ptr<MainQueue> queue = MainQueue::messageThread());
    ~PeakDBText() override;

    // "- inf dB" below −70 dB, else a "+" from 0 dB up, "%.1f" and " dB".
    static std::string label(float maxPeakDB);
    static Color color(float maxPeakDB);
    std::string label() const { return label(provider->maxPeakDBAfterReset()); }
    Color color() const { return color(provider->maxPeakDBAfterReset()); }

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    const std::shared_ptr<ObservablePeakDBProvider> provider;
    const float fontSize;
    AnyCancellable changes;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace kelvora::ui
