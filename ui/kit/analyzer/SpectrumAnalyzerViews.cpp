/*
 * Draws spectrum curves over a decibel and frequency grid, with tick labels and an optional
 * overlay. The views only describe themselves to AnalyzerFrame through curve specs, a bin count
 * and an overlay; the frame does the rest. update() reads the bin count, builds or drops the
 * curves, and lays everything out. Painting starts at the front curve and goes back through
 * paintBeneath() to the colour and grid. The peak-hold view also swaps its kernels on a mouse
 * press and then calls update().
 */
#include "ui/kit/analyzer/SpectrumAnalyzerViews.h"

namespace kelvora::ui::SpectrumAnalyzer
{
namespace
{

constexpr int rightMargin = 12;
// Equals the overhang in resized(): the y labels reach 7 below the plot, just to the frame's edge.
// With a smaller margin they would be cut off.
constexpr int bottomMargin = 7;

// A missing provider counts as 0 bins, which makes update() drop the curves. The function asks the
// provider anew on each call.
std::function<std::int64_t()> binsOf(std::shared_ptr<Provider> provider)
{
    return [provider] { return provider != nullptr ? provider->binSize() : 0; };
}

SpectrumPath::ProviderBinding constant(std::shared_ptr<Provider> provider)
{
    return [provider] { return provider; };
}

} // namespace

// The plot paints its colour and grid itself only while no curve paints them beneath its frame.
class AnalyzerFrame::PlotArea final : public juce::Component
{
public:
    std::function<void(juce::Graphics&)> paintLayers;
    // Set by AnalyzerFrame::resized(), which update() calls after it adds or drops curves.
    bool curvesShown = false;
    void paint(juce::Graphics& g) override
    {
        if (!curvesShown && paintLayers)
            paintLayers(g);
    }
};

AnalyzerFrame::AnalyzerFrame(std::optional<Color> colour, std::function<std::int64_t()> bins,
                             std::vector<CurveSpec> specs, std::unique_ptr<juce::Component> overlay, bool needsBins)
    : solidColor(std::move(colour)), binSize(std::move(bins)), curveSpecs(std::move(specs)),
      overlayNeedsBins(needsBins),
      yLabels(
          12.0f, yTickLabelsWidth, BackgroundGrid::gridDecibels(),
          [](float d) { return DecibelsToRelativePositions::convert(d); }, juce::Justification::centredRight),
      xLabels(xTickLabelsHeight, {10.0f, 100.0f, 1000.0f, 10000.0f, 20000.0f}), backgroundGrid(Color::gray(), 0.5f),
      plot(std::make_unique<PlotArea>()), overlayView(std::move(overlay))
{
    addAndMakeVisible(yLabels);
    addAndMakeVisible(xLabels);
    addAndMakeVisible(*plot);
    plot->paintLayers = [this](juce::Graphics& g) { paintBeneath(g, 0); };
    // The plot itself takes no clicks but its children may, so overlay handles can be dragged and
    // other clicks can reach the frame.
    plot->setInterceptsMouseClicks(false, true);
    if (overlayView != nullptr)
        plot->addAndMakeVisible(*overlayView);
    update();
}

AnalyzerFrame::~AnalyzerFrame()
{
    // The curves' closures call back into this frame, so they go first, while the plot and the
    // grid still exist.
    paths.clear();
}

juce::Rectangle<int> AnalyzerFrame::plotBounds() const
{
    const int left = static_cast<int>(yTickLabelsWidth + spacing);
    const int top = static_cast<int>(xTickLabelsHeight + spacing);
    return {left, top, std::max(0, getWidth() - left - rightMargin), std::max(0, getHeight() - top - bottomMargin)};
}

// The pointers are borrowed, in back-to-front order, and dangle once update() finds no bins.
std::vector<SpectrumPath*> AnalyzerFrame::curves() const
{
    std::vector<SpectrumPath*> list;
    for (const auto& p : paths)
        list.push_back(p.get());
    return list;
}

// Index 0 means colour and grid; index n means the curve at n - 1. With two curves, the front one
// asks for 1 and gets paths[0], whose own layer beneath is 0.
void AnalyzerFrame::paintBeneath(juce::Graphics& g, std::size_t curveIndex)
{
    if (curveIndex > 0 && curveIndex <= paths.size())
    {
        paths[curveIndex - 1]->metalView().paintComposite(g);
        return;
    }
    if (solidColor)
        g.fillAll(solidColor->toJuce());
    backgroundGrid.paint(g);
}

void AnalyzerFrame::update()
{
    const bool hasBins = binSize && binSize() > 0;
    // The specs are kept, so the curves are rebuilt when bins return. A change from one positive
    // count to another keeps the existing curves.
    if (!hasBins)
        paths.clear();
    else if (paths.empty())
    {
        for (std::size_t i = 0; i < curveSpecs.size(); ++i)
        {
            const auto& spec = curveSpecs[i];
            auto path = std::make_unique<SpectrumPath>(spec.provider, spec.drawMode, spec.startColor, spec.endColor);
            path->metalView().layersBeneath = [this, i](juce::Graphics& g) { paintBeneath(g, i); };
            // Beneath the back curve lie only the fixed colour and grid, painted again when the size changes;
            // beneath any other lies the curve behind it, new every frame.
            path->metalView().setCachesLayersBeneath(i == 0);
            // Only the front curve is shown: it paints the layers beneath, the curves behind it included.
            plot->addChildComponent(*path);
            path->setVisible(i + 1 == curveSpecs.size());
            paths.push_back(std::move(path));
        }
    }
    for (auto& path : paths)
        path->update();
    if (overlayView != nullptr)
    {
        overlayView->setVisible(!overlayNeedsBins || hasBins);
        // Curves just added lie above the overlay, so it is raised again; false leaves the
        // keyboard focus alone.
        overlayView->toFront(false);
    }
    // Called directly because new curves need bounds even when the frame's size has not changed.
    resized();
    repaint();
}

juce::Image AnalyzerFrame::plotComposite()
{
    if (!paths.empty())
        return paths.back()->metalView().composite();
    // Sizes are raised to at least 1, so a plot without area still gives a valid image.
    juce::Image picture(juce::Image::ARGB, std::max(plot->getWidth(), 1), std::max(plot->getHeight(), 1), true);
    juce::Graphics g(picture);
    paintBeneath(g, 0);
    return picture;
}

void AnalyzerFrame::resized()
{
    const auto area = plotBounds();
    const int overhang = 7;
    yLabels.overhang = static_cast<float>(overhang);
    // Starts 7 above the plot and is 14 taller, so labels centred on its top and bottom edges fit:
    // a plot of height 200 gives 214.
    yLabels.setBounds(0, area.getY() - overhang, static_cast<int>(yTickLabelsWidth), area.getHeight() + 2 * overhang);
    xLabels.overhang = static_cast<float>(rightMargin);
    xLabels.setBounds(area.getX() - rightMargin, 0, area.getWidth() + 2 * rightMargin,
                      static_cast<int>(xTickLabelsHeight));
    plot->setBounds(area);
    backgroundGrid.setBounds(plot->getLocalBounds());
    for (auto& path : paths)
        path->setBounds(plot->getLocalBounds());
    if (overlayView != nullptr)
        overlayView->setBounds(plot->getLocalBounds());
    plot->curvesShown = !paths.empty();
}

// The base is initialised before the members, so provider is moved only after the base has copied
// it.
GenericAnalyzerview::GenericAnalyzerview(std::shared_ptr<Provider> provider, SpectrumAnalyzerDrawMode mode)
    : AnalyzerFrame(Color::fromHex("191919"), binsOf(provider),
                    {CurveSpec{constant(provider), mode, std::nullopt, std::nullopt}}, nullptr, true),
      spectrumProvider(std::move(provider)), drawMode(mode)
{
}

SpectrumAnalyzerViewWithFreqFilter::SpectrumAnalyzerViewWithFreqFilter(
    std::shared_ptr<Provider> provider, std::shared_ptr<ObservableAudioParameterFloat> freq,
    std::shared_ptr<MainQueue> queue)
    : AnalyzerFrame(std::nullopt, binsOf(provider),
                    {CurveSpec{constant(provider), SpectrumAnalyzerDrawMode::fill, Color::white(),
                               Color::tamoOrangeLight().opacity(0.3)}},
                    std::make_unique<FreqFilter>(std::move(freq), std::move(queue)), true),
      spectrumProvider(std::move(provider))
{
}

// The last argument is false, so the handles stay visible without bins, unlike the frequency
// filter above.
SpectrumAnalyzerViewWithHandles::SpectrumAnalyzerViewWithHandles(
    std::shared_ptr<Provider> provider, std::shared_ptr<Parameter> lowMidFreq, std::shared_ptr<Parameter> midHighFreq,
    std::shared_ptr<Parameter> lowBandGain, std::shared_ptr<Parameter> midBandGain,
    std::shared_ptr<Parameter> highBandGain, std::shared_ptr<MainQueue> queue)
    : AnalyzerFrame(std::nullopt, binsOf(provider),
                    {CurveSpec{constant(provider), SpectrumAnalyzerDrawMode::fill, std::nullopt, std::nullopt}},
                    std::make_unique<CrossoverHandles>(std::move(lowMidFreq), std::move(midHighFreq),
                                                       std::move(lowBandGain), std::move(midBandGain),
                                                       std::move(highBandGain), 10.0f, std::move(queue)),
                    false),
      spectrumProvider(std::move(provider))
{
}

SpectrumAnalyzerViewWithPeakHold::SpectrumAnalyzerViewWithPeakHold(std::shared_ptr<Source> source,
                                                                   std::shared_ptr<MainQueue> q, CurrentTimeProvider c)
    : SpectrumAnalyzerViewWithPeakHold(source, q, c,
                                       std::make_shared<std::shared_ptr<SpectrumAnalyzerKernel<ChannelList>>>(
                                           std::make_shared<SpectrumAnalyzerKernel<ChannelList>>(source, q, c)),
                                       std::make_shared<std::shared_ptr<SpectrumAnalyzerPeakHoldKernel<ChannelList>>>(
                                           std::make_shared<SpectrumAnalyzerPeakHoldKernel<ChannelList>>(source, c)))
{
}

// The curves read their kernels through shared slots, which must exist before the base is built;
// hence the constructor above creates them and delegates here. The live fill lies behind, the held
// line in front.
SpectrumAnalyzerViewWithPeakHold::SpectrumAnalyzerViewWithPeakHold(
    std::shared_ptr<Source> source, std::shared_ptr<MainQueue> q, CurrentTimeProvider c,
    std::shared_ptr<std::shared_ptr<SpectrumAnalyzerKernel<ChannelList>>> live,
    std::shared_ptr<std::shared_ptr<SpectrumAnalyzerPeakHoldKernel<ChannelList>>> held)
    : AnalyzerFrame(
          Color::fromHex("191919"), [source] { return source != nullptr ? source->binSize() : 0; },
          {CurveSpec{[live]() -> std::shared_ptr<Provider> { return *live; }, SpectrumAnalyzerDrawMode::fill,
                     std::nullopt, std::nullopt},
           CurveSpec{[held]() -> std::shared_ptr<Provider> { return *held; }, SpectrumAnalyzerDrawMode::line,
                     std::nullopt, std::nullopt}},
          nullptr, true),
      provider(std::move(source)), queue(std::move(q)), clock(std::move(c)), liveKernel(std::move(live)),
      heldKernel(std::move(held))
{
    MouseEventListener listener;
    listener.onMouseDown = [this](const MouseEvent&) { restartKernels(); };
    bridge = addMouseEventBridge(*this, std::move(listener));
}

SpectrumAnalyzerViewWithPeakHold::~SpectrumAnalyzerViewWithPeakHold()
{
    // The listener captures this view, so it is removed before the other members go.
    bridge.reset();
}

// Replaces what the slots hold, not the slots: the curves' closures share them and so find the new
// kernels.
void SpectrumAnalyzerViewWithPeakHold::restartKernels()
{
    *liveKernel = std::make_shared<SpectrumAnalyzerKernel<ChannelList>>(provider, queue, clock);
    *heldKernel = std::make_shared<SpectrumAnalyzerPeakHoldKernel<ChannelList>>(provider, clock);
    update();
}

} // namespace kelvora::ui::SpectrumAnalyzer
