#pragma once

#include "ui/basics/AudioBuffer.h"
#include "ui/basics/Providers.h"
#include "ui/kit/analyzer/SpectrumRendering.h"
#include "ui/kit/controls/Containers.h"
#include "ui/kit/visualisers/MetalRendering.h"

#include <memory>
#include <tuple>
#include <vector>

namespace kelvora::ui::SpectrumAnalyzer
{

using Provider = SpectrumProvider<ChannelList>;

// The 29 grid frequencies: 10 … 90, 100 … 900, 1000 … 9000 Hz, then 10 and 20 kHz.
std::vector<float> makeGridFreqs();

// Draws a provider's spectrum, read afresh at every frame, as a smooth curve over the plot.
class Coordinator final : public MTKViewDelegate
{
public:
    Coordinator(std::shared_ptr<Provider> spectrumProvider, SpectrumAnalyzerDrawMode drawMode,
                const MetalGradient& gradient);

    // Read from the next frame on; the buffers keep the bin count read at construction.
    std::shared_ptr<Provider> spectrumProvider() const { return provider; }
    void setSpectrumProvider(std::shared_ptr<Provider> newProvider) { provider = std::move(newProvider); }

    void draw(MetalView& view) override;

    struct ResourceBufferData
    {
        std::vector<float> xPositions, yPositions, resolution;
    };
    // A frame's lists for a drawable of the given device pixels; an inactive provider lies on the bottom edge.
    ResourceBufferData getResourceBufferData(juce::Point<int> drawablePixels);
    std::vector<float> getRelativeXPositions() const;
    static std::vector<float> spectrumToRelativeHeights(const ChannelList& spectrum);

    static constexpr std::int64_t subdivisionLevel = 8;
    const std::int64_t binSize;
    const std::shared_ptr<RenderResourceBuffers> resourceBuffers;
    MetalRenderCommandBufferFactory<Shader, RenderResourceBuffers> commandBufferFactory;
    const RenderPassDescriptor descriptor;

private:
    std::shared_ptr<Provider> provider;
};

// The grid behind the curve: the grid frequencies across, the grid levels down, on the plot's coordinates.
class BackgroundGrid : public GridLines
{
public:
    BackgroundGrid(Color lineColor, float lineWidth);

    static const std::vector<float>& gridFreqs();
    static const std::vector<float>& gridDecibels();
};

} // namespace kelvora::ui::SpectrumAnalyzer
