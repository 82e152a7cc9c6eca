/*
 * Draws a provider's spectrum as one curve per frame and lays out the grid behind it, in relative
 * positions where y runs from 0 at the top to 1 at the bottom. Each draw turns the provider's
 * current state into position lists, hands them to the shared buffers and encodes a pass from
 * those buffers. Curve and grid both take x from FreqsToRelativePosition, which keeps a bin in
 * line with the grid line of its frequency.
 */
#include "ui/kit/visualisers/SpectrumAnalyzerCoordinator.h"

#include "ui/basics/Rescale.h"

namespace kelvora::ui::SpectrumAnalyzer
{

std::vector<float> makeGridFreqs()
{
    std::vector<float> freqs;
    // Stopping at 9 keeps 100 and 1000 from appearing twice, since the next decade starts with
    // them.
    for (float decade : {10.0f, 100.0f, 1000.0f})
        for (int i = 1; i <= 9; ++i)
            freqs.push_back(decade * static_cast<float>(i));
    freqs.push_back(10000.0f);
    freqs.push_back(20000.0f);
    return freqs;
}

// Members initialise in declaration order, so binSize reads the argument before provider, the last
// member, moves it away. A null provider gives a bin count of 0.
Coordinator::Coordinator(std::shared_ptr<Provider> spectrumProvider, SpectrumAnalyzerDrawMode drawMode,
                         const MetalGradient& gradient)
    : binSize(spectrumProvider != nullptr ? std::max<std::int64_t>(spectrumProvider->binSize(), 0) : 0),
      resourceBuffers(std::make_shared<RenderResourceBuffers>(binSize, gradient, subdivisionLevel, drawMode)),
      commandBufferFactory(pathVertexCount(binSize, subdivisionLevel),
                           drawMode == SpectrumAnalyzerDrawMode::fill ? PrimitiveType::triangleStrip
                                                                      : PrimitiveType::lineStrip,
                           resourceBuffers),
      descriptor{RenderPassDescriptor::LoadAction::clear, {0.0f, 0.0f, 0.0f, 1.0f}},
      provider(std::move(spectrumProvider))
{
}

std::vector<float> Coordinator::getRelativeXPositions() const
{
    if (provider == nullptr)
        return {};
    // A provider that reports no rate is laid out as if it ran at 48 kHz.
    const double sampleRate = provider->sampleRate().value_or(48000.0);
    return FreqsToRelativePosition::convert(centerFreqs(sampleRate, provider->binSize()));
}

std::vector<float> Coordinator::spectrumToRelativeHeights(const ChannelList& spectrum)
{
    if (spectrum.empty())
        return {}; // no channel: the bins are padded with the bottom edge
    // Only the first channel is drawn.
    return DecibelsToRelativePositions::convert(spectrum.front());
}

Coordinator::ResourceBufferData Coordinator::getResourceBufferData(juce::Point<int> drawablePixels)
{
    ResourceBufferData data;
    data.resolution = {static_cast<float>(drawablePixels.x), static_cast<float>(drawablePixels.y)};
    if (provider == nullptr)
        return data;
    data.xPositions = getRelativeXPositions();
    if (provider->isActive())
        data.yPositions = spectrumToRelativeHeights(provider->readSpectrum());
    else
        data.yPositions.assign(static_cast<std::size_t>(std::max<std::int64_t>(provider->binSize(), 0)), 1.0f);
    return data;
}

void Coordinator::draw(MetalView& view)
{
    const auto data = getResourceBufferData(view.drawableSize());
    // The factory encodes from these same buffers, so they must hold this frame's lists before
    // encode runs.
    resourceBuffers->update(data.xPositions, data.yPositions, data.resolution);
    auto* drawable = view.currentDrawable();
    if (drawable == nullptr)
        return;
    commandBufferFactory.encode(*drawable, descriptor);
    drawable->store();
    view.present(*drawable);
}

const std::vector<float>& BackgroundGrid::gridFreqs()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<float> freqs = makeGridFreqs();
    return freqs;
}

const std::vector<float>& BackgroundGrid::gridDecibels()
{
    static const std::vector<float> decibels{-120.0f, -80.0f, -40.0f, 0.0f, 20.0f};
    return decibels;
}

namespace
{

std::vector<float> gridXPositions()
{
    std::vector<float> xs;
    for (float f : BackgroundGrid::gridFreqs())
        xs.push_back(static_cast<float>(FreqsToRelativePosition::convert(f)));
    return xs;
}

std::vector<float> gridYPositions()
{
    std::vector<float> ys;
    // The output range is reversed because y grows downwards: 20 dB maps to 0 and -120 dB to 1.
    const Rescale<float> toPosition({-120.0f, 20.0f}, {1.0f, 0.0f});
    for (float d : BackgroundGrid::gridDecibels())
        ys.push_back(toPosition.rescale(std::clamp(d, -120.0f, 20.0f)));
    return ys;
}

} // namespace

BackgroundGrid::BackgroundGrid(Color lineColor, float lineWidth)
    : GridLines(gridXPositions(), gridYPositions(), lineWidth, std::move(lineColor))
{
    // Clicks pass through the grid to whatever lies behind it.
    setInterceptsMouseClicks(false, false);
}

} // namespace kelvora::ui::SpectrumAnalyzer
