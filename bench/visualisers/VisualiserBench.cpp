// One frame of each visualiser at 800 × 400: the frame's buffers brought up to date, its primitives rasterised,
// the frame stored to 8 bits, and (the "shown" cases) screen-blended over the layers beneath it and drawn into a
// window-sized picture, as a paint does.

#include "ui/basics/mocks/GeneratedMocks.h"
#include "ui/kit/analyzer/SpectrumAnalyzerViews.h"
#include "ui/kit/visualisers/LevelMeter.h"
#include "ui/kit/visualisers/SpectrumAnalyzerCoordinator.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <juce_events/juce_events.h>

namespace
{

using namespace kelvora::ui;

constexpr int width = 800;
constexpr int height = 400;

class EightChannels final : public LevelsProvider
{
public:
    std::vector<float> peaksDB() const override { return {-12, -3, 2, 6, -24, -8, -1, -40}; }
    std::vector<float> rmsDB() const override { return {-20, -9, -4, 0, -30, -14, -6, -50}; }
    std::vector<float> peakHoldsDB() const override { return {-6, -1, 4, 9, -18, -5, 0, -36}; }
};

std::shared_ptr<SpectrumProviderMock> spectrum1024()
{
    auto mock = std::make_shared<SpectrumProviderMock>(1024, 1, 48000.0, true);
    std::vector<float> values(1024);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = -30.0f - 20.0f * std::log10(1.0f + static_cast<float>(i)) + 6.0f * std::sin(static_cast<float>(i));
    mock->readSpectrumHandler = [values] { return ChannelList{values}; };
    return mock;
}

template <typename Coordinator> void frame(benchmark::State& state, Coordinator& coordinator, bool shown)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto view = MetalView::createWithInitialConfig(&coordinator, true);
    view->setSize(width, height);
    view->layersBeneath = [](juce::Graphics& g) { g.fillAll(juce::Colour(0xff191919)); };
    view->setCachesLayersBeneath(true); // as the product's do: the meter's and an analyzer's back curve's
    juce::Image window(juce::Image::ARGB, width, height, true); // where the view paints
    for (auto _ : state)
    {
        view->drawFrame();
        if (shown)
        {
            juce::Graphics g(window);
            view->paintComposite(g);
        }
    }
    view->setDelegate(nullptr);
}

void LevelMeter8Channels(benchmark::State& state)
{
    LevelMeter::Coordinator coordinator(std::make_shared<EightChannels>(), 8);
    frame(state, coordinator, state.range(0) != 0);
}

void SpectrumFill1024Bins(benchmark::State& state)
{
    SpectrumAnalyzer::Coordinator coordinator(spectrum1024(), SpectrumAnalyzerDrawMode::fill,
                                              SpectrumAnalyzer::defaultGradient());
    frame(state, coordinator, state.range(0) != 0);
}

void SpectrumLine1024Bins(benchmark::State& state)
{
    SpectrumAnalyzer::Coordinator coordinator(spectrum1024(), SpectrumAnalyzerDrawMode::line,
                                              SpectrumAnalyzer::defaultGradient());
    frame(state, coordinator, state.range(0) != 0);
}

// The analyzer as the window shows it, its plot sized 800 × 400: the curve's frame over the plot's colour and grid,
// composited as the analyzer sets its view up.
void SpectrumAnalyzerView1024Bins(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SpectrumAnalyzer::GenericAnalyzerview analyzer(spectrum1024(), SpectrumAnalyzerDrawMode::fill);
    analyzer.setSize(width, height);
    const auto plot = analyzer.plotBounds();
    analyzer.setSize(2 * width - plot.getWidth(), 2 * height - plot.getHeight());
    auto* curve = analyzer.curves().front();
    auto& view = curve->metalView();
    if (view.getWidth() != width || view.getHeight() != height)
    {
        state.SkipWithError("the plot is not 800 x 400");
        return;
    }
    juce::Image window(juce::Image::ARGB, width, height, true);
    for (auto _ : state)
    {
        view.drawFrame();
        juce::Graphics g(window);
        view.paintComposite(g);
    }
}

BENCHMARK(LevelMeter8Channels)->ArgName("shown")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpectrumFill1024Bins)->ArgName("shown")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpectrumLine1024Bins)->ArgName("shown")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpectrumAnalyzerView1024Bins)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
