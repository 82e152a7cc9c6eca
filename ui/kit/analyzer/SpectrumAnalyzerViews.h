#pragma once

#include "ui/basics/AudioProcessorParameter.h"
#include "ui/kit/analyzer/SpectrumAxes.h"
#include "ui/kit/analyzer/SpectrumOverlays.h"
#include "ui/kit/analyzer/SpectrumPath.h"
#include "ui/kit/controls/MouseEventBridge.h"
#include "ui/kit/visualisers/CrossoverHandles.h"
#include "ui/kit/visualisers/SpectrumKernels.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvora::ui::SpectrumAnalyzer
{

// The frame every analyzer shares: the level scale on the left, the frequency scale above the plot, and the
// plot's layers: an optional solid colour, the grid, the curves (only while the provider has bins) and an
// overlay. The curves are screen-blended over the colour and the grid; the overlay lies on top.
class AnalyzerFrame : public juce::Component
{
public:
    static constexpr float xTickLabelsHeight = 12.0f;
    static constexpr float spacing = 8.0f;
    static constexpr float yTickLabelsWidth = 28.0f;
    // Room below and right of the plot, so that the scales' end labels are not cut by the frame's edges.
    static constexpr float labelOverhang = 12.0f;

    juce::Rectangle<int> plotBounds() const;
    YTickLabels& yTickLabels() { return yLabels; }
    XTickLabels& xTickLabels() { return xLabels; }
    // Fixed once the frame is made: the back curve keeps its picture of the colour and grid between frames.
    const BackgroundGrid& grid() const { return backgroundGrid; }
    // The curves present now, back to front.
    std::vector<SpectrumPath*> curves() const;
    juce::Component* overlay() const { return overlayView.get(); }

    // Builds the curves again when the provider's bin count turned positive, and drops them when it is 0.
    void update();
    // The plot's picture as shown: colour, grid and curves (the overlay is a child on top).
    juce::Image plotComposite();

    void resized() override;

protected:
    struct CurveSpec
    {
        SpectrumPath::ProviderBinding provider;
        SpectrumAnalyzerDrawMode drawMode;
        std::optional<Color> startColor, endColor;
    };

    AnalyzerFrame(std::optional<Color> solidColor, std::function<std::int64_t()> binSize,
                  std::vector<CurveSpec> curveSpecs, std::unique_ptr<juce::Component> overlay, bool overlayNeedsBins);
    ~AnalyzerFrame() override;

private:
    class PlotArea;
    void paintBeneath(juce::Graphics& g, std::size_t curveIndex);

    const std::optional<Color> solidColor;
    const std::function<std::int64_t()> binSize;
    const std::vector<CurveSpec> curveSpecs;
    const bool overlayNeedsBins;
    YTickLabels yLabels;
    XTickLabels xLabels;
    BackgroundGrid backgroundGrid;
    std::unique_ptr<PlotArea> plot;
    std::vector<std::unique_ptr<SpectrumPath>> paths;
    std::unique_ptr<juce::Component> overlayView;
};

class GenericAnalyzerview : public AnalyzerFrame
{
public:
    GenericAnalyzerview(std::shared_ptr<Provider> spectrumProvider, SpectrumAnalyzerDrawMode drawMode);
    const std::shared_ptr<Provider> spectrumProvider;
    const SpectrumAnalyzerDrawMode drawMode;
};

class SpectrumAnalyzerViewWithFreqFilter : public AnalyzerFrame
{
public:
    SpectrumAnalyzerViewWithFreqFilter(std::shared_ptr<Provider> spectrumProvider,
                                       std::shared_ptr<ObservableAudioParameterFloat> freq,
                                       std::shared_ptr<MainQueue> queue = MainQueue::messageThread());
    const std::shared_ptr<Provider> spectrumProvider;
};

class SpectrumAnalyzerViewWithHandles : public AnalyzerFrame
{
public:
    using Parameter = ObservableAudioParameterFloat;
    SpectrumAnalyzerViewWithHandles(std::shared_ptr<Provider> spectrumProvider, std::shared_ptr<Parameter> lowMidFreq,
                                    std::shared_ptr<Parameter> midHighFreq, std::shared_ptr<Parameter> lowBandGain,
                                    std::shared_ptr<Parameter> midBandGain, std::shared_ptr<Parameter> highBandGain,
                                    std::shared_ptr<MainQueue> queue = MainQueue::messageThread());
    const std::shared_ptr<Provider> spectrumProvider;
    CrossoverHandles& handles() { return *static_cast<CrossoverHandles*>(overlay()); }
};

// A smoothed live spectrum, filled, with the held maxima as a line over it. A press anywhere on the view starts
// both again with new kernels.
class SpectrumAnalyzerViewWithPeakHold : public AnalyzerFrame
{
public:
    using Source = SpectrumProviderWithPublisher<ChannelList>;
    explicit SpectrumAnalyzerViewWithPeakHold(std::shared_ptr<Source> spectrumProvider,
                                              std::shared_ptr<MainQueue> queue = MainQueue::messageThread(),
                                              CurrentTimeProvider clock = getCurrentTime);
    ~SpectrumAnalyzerViewWithPeakHold() override;

    const std::shared_ptr<Source> provider;
    std::shared_ptr<SpectrumAnalyzerKernel<ChannelList>> kernel() const { return *liveKernel; }
    std::shared_ptr<SpectrumAnalyzerPeakHoldKernel<ChannelList>> peakHoldKernel() const { return *heldKernel; }
    MouseEventBridgingView& mouseBridge() { return *bridge; }

    // Replaces both kernels by new ones over the same provider.
    void restartKernels();

private:
    SpectrumAnalyzerViewWithPeakHold(
        std::shared_ptr<Source> spectrumProvider, std::shared_ptr<MainQueue> queue, CurrentTimeProvider clock,
        std::shared_ptr<std::shared_ptr<SpectrumAnalyzerKernel<ChannelList>>> live,
        std::shared_ptr<std::shared_ptr<SpectrumAnalyzerPeakHoldKernel<ChannelList>>> held);

    const std::shared_ptr<MainQueue> queue;
    const CurrentTimeProvider clock;
    // The curves read the kernels through these slots, so each draws from the kernel held at that moment.
    const std::shared_ptr<std::shared_ptr<SpectrumAnalyzerKernel<ChannelList>>> liveKernel;
    const std::shared_ptr<std::shared_ptr<SpectrumAnalyzerPeakHoldKernel<ChannelList>>> heldKernel;
    std::unique_ptr<MouseEventBridgingView> bridge;
};

} // namespace kelvora::ui::SpectrumAnalyzer
