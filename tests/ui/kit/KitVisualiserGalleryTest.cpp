/*
 * Builds meters, analyzers, pads and split views from prepared data and passes each to
 * saveGalleryEntry as a function from a colour scheme to a component. That function wraps the view
 * in a Stage, which sets the theme, lays the view out inside a margin and then draws one frame of
 * each MetalView in it. Nothing here waits for real time: the main queues are manual, the random
 * meter feed gets a scheduler that never ticks, and the peak-hold view reads a clock that the code
 * advances by hand. Data sources are handed to the Stage along with the view, so that they outlive
 * it.
 */
#include "tests/support/ComponentSnapshot.h"
#include "tests/support/ManualMainQueue.h"
#include "ui/basics/mocks/GeneratedMocks.h"
#include "ui/kit/analyzer/SpectrumAnalyzerViews.h"
#include "ui/kit/analyzer/SplitView.h"
#include "ui/kit/analyzer/Warning.h"
#include "ui/kit/analyzer/XYPadView.h"
#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/previews/PreviewProviders.h"
#include "ui/kit/style/TamoTheme.h"
#include "ui/kit/visualisers/LevelMeter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace kelvora::ui
{
namespace
{

// Only the first two colours follow the scheme; the last two are the same in dark and light.
TamoTheme themeFor(test::Scheme scheme)
{
    if (scheme == test::Scheme::dark)
        return {Color::white(), Color::background(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
    return {Color::black(), Color::backgroundLight(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
}

// The scheme's window background behind the view, which is inset by a margin; the stage keeps what the view
// needs alive.
class Stage : public juce::Component
{
public:
    // The view must not be null, since the constructor dereferences it. The kept objects are held
    // as shared_ptr<void>, which still destroys each of them as its real type.
    Stage(test::Scheme scheme, std::unique_ptr<juce::Component> v, std::vector<std::shared_ptr<void>> keep = {})
        : background(true), view(std::move(v)), kept(std::move(keep))
    {
        setTamoTheme(*this, themeFor(scheme));
        setColorScheme(*this, scheme == test::Scheme::dark ? ColorScheme::dark : ColorScheme::light);
        // JUCE paints children in the order they were added, so the background has to come before
        // the view.
        addAndMakeVisible(background);
        addAndMakeVisible(*view);
    }
    // Members are destroyed in reverse order of declaration, which would release the kept objects
    // before the view that uses them. Resetting the view first turns that order round.
    ~Stage() override
    {
        view.reset();
        kept.clear();
    }

    // Bounds come first and frames last, because a surface drawn before layout would still have no
    // size. A 432 by 272 stage gives its view 400 by 240.
    void resized() override
    {
        background.setBounds(getLocalBounds());
        view->setBounds(getLocalBounds().reduced(16));
        drawFrames(*view);
    }

    // One frame of every drawing surface, in child order (a curve behind another is drawn first).
    static void drawFrames(juce::Component& c)
    {
        // Goes down into the children before looking at the component itself, so a nested surface
        // draws before the one that contains it. The cast gives null for ordinary components,
        // which are passed over.
        for (auto* child : c.getChildren())
            drawFrames(*child);
        if (auto* surface = dynamic_cast<MetalView*>(&c))
            surface->drawFrame();
    }

    BackgroundView background;
    std::unique_ptr<juce::Component> view;
    std::vector<std::shared_ptr<void>> kept;
};

// Eight channels of levels, as a kernel would report them mid-song.
class MeterPreview final : public LevelsProvider, public OptionalNumChannelsProvider
{
public:
    // In each channel the RMS level lies below the peak and the hold above it, for example -20,
    // -12 and -6 in the first. The third and fourth channels peak above 0 dB, at 2 and 6.
    std::vector<float> peaksDB() const override { return {-12, -3, 2, 6, -24, -8, -1, -40}; }
    std::vector<float> rmsDB() const override { return {-20, -9, -4, 0, -30, -14, -6, -50}; }
    std::vector<float> peakHoldsDB() const override { return {-6, -1, 4, 9, -18, -5, 0, -36}; }
    std::optional<std::int64_t> numChannels() const override { return 8; }
    std::optional<AnyPublisher<std::int64_t>> numChannelsPublisher() const override
    {
        // Nothing in these tests sends on this subject, so the channel count stays at the 8 given
        // by numChannels().
        return counts->eraseToAnyPublisher();
    }
    std::shared_ptr<PassthroughSubject<std::int64_t>> counts = std::make_shared<PassthroughSubject<std::int64_t>>();
};

// A spectrum in decibels with a slope and two resonances, for views that draw a provider directly.
std::shared_ptr<SpectrumProviderWithPublisherMock> decibelSpectrum(std::int64_t bins)
{
    // The handler captures the bin count by value, because it runs after this function has
    // returned.
    auto mock = std::make_shared<SpectrumProviderWithPublisherMock>(bins, 1, 48000.0, true);
    mock->readSpectrumHandler = [bins]
    {
        std::vector<float> values(static_cast<std::size_t>(bins));
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            // Spreads the bins evenly from 0 to 24000 Hz, half the sample rate. Dividing by bins -
            // 1 puts the last bin exactly on 24000; with 1024 bins the step is about 23.5 Hz. It
            // needs at least two bins, as one would divide by zero.
            const float f = static_cast<float>(i) * 24000.0f / static_cast<float>(bins - 1);
            // Frequencies under 20 Hz count as 20, which keeps the logarithm away from zero and
            // makes the slope start at octave 0.
            const float octave = std::log2(std::max(f, 20.0f) / 20.0f);
            // Falls 6 dB per octave from -30, with bumps of 18 dB at 120 Hz and 12 dB at 3000 Hz
            // and a ripple of up to 4 dB either way. At 120 Hz, about 2.58 octaves up, that is -30
            // - 15.5 + 18 = -27.5 dB before the ripple.
            values[i] = -30.0f - 6.0f * octave + 18.0f * std::exp(-std::pow((f - 120.0f) / 60.0f, 2.0f)) +
                        12.0f * std::exp(-std::pow((f - 3000.0f) / 800.0f, 2.0f)) +
                        4.0f * std::sin(static_cast<float>(i) * 0.7f);
        }
        return ChannelList{values};
    };
    return mock;
}

// Drops the callback and returns an empty cancellable, so a mock that asks for repeated ticks gets
// none and keeps the values it started with.
RepeatingScheduler noTicks()
{
    return [](double, std::function<void()>) { return AnyCancellable(); };
}

// Takes the value in the parameter's own range, not as a fraction from 0 to 1: callers pass 1500
// or -36.5.
std::shared_ptr<ObservableAudioParameterFloatMock> param(float v)
{
    auto p = std::make_shared<ObservableAudioParameterFloatMock>();
    p->setRangedValue(v);
    return p;
}

// Random spectra, a quiet one last and a while later: the held maxima lie as a line over the live fill, which
// has fallen since.
std::unique_ptr<juce::Component> peakHoldStage(test::Scheme s)
{
    using namespace SpectrumAnalyzer;
    auto provider = SpectrumProviderWithPublisherMock::makeMockWithRandomData(256, 48000.0);
    auto queue = std::make_shared<test::ManualMainQueue>();
    // The clock is a shared number that the view reads through its lambda. Advancing it here moves
    // the view's time without any waiting.
    auto now = std::make_shared<double>(0.0);
    auto view = std::make_unique<SpectrumAnalyzerViewWithPeakHold>(provider, queue, [now] { return *now; });
    for (int i = 0; i < 6; ++i)
    {
        auto values = createRandomizedSpectrumArray(256, {0.0f, 1.0f});
        // The first five spectra are scaled by 0.3 and arrive 0.05 s apart, up to 0.25 s. The
        // sixth is scaled by 0.002 and arrives a full second later, at 1.25 s. The divisor below
        // tilts each one downwards: bin 0 is divided by 1, bin 20 by 2 and bin 255 by 13.75.
        const float scale = i == 5 ? 0.002f : 0.3f;
        for (std::size_t b = 0; b < values.size(); ++b)
            values[b] *= scale / (1.0f + static_cast<float>(b) * 0.05f);
        *now += i == 5 ? 1.0 : 0.05;
        provider->spectrumPublisherSubject->send({values});
        // Draining inside the loop lets the work queued for one spectrum run while the clock still
        // shows that spectrum's time.
        queue->drain();
    }
    return std::make_unique<Stage>(s, std::move(view), std::vector<std::shared_ptr<void>>{provider, queue, now});
}

// A host window that scales the editor's content by 2: the content is laid out at half the window's size.
class ScaledByTwo : public juce::Component
{
public:
    explicit ScaledByTwo(std::unique_ptr<juce::Component> c) : content(std::move(c))
    {
        content->setTransform(juce::AffineTransform::scale(2.0f));
        addAndMakeVisible(*content);
    }
    // Bounds are set before the transform applies, so half the size fills the window: 1184 by 664
    // gives 592 by 332, the size of the unscaled peak-hold entry.
    void resized() override { content->setBounds(0, 0, getWidth() / 2, getHeight() / 2); }

private:
    std::unique_ptr<juce::Component> content;
};

TEST(VisualiserGallery, LevelMeterAndPeakText)
{
    test::saveGalleryEntry("level-meter", 432, 272,
                           [](test::Scheme s)
                           {
                               // The preview's random levels, taken once (its ticks are not run here).
                               auto feed = std::make_shared<LevelsProviderMockWithRandomizedValues>(8, noTicks());
                               // The view gets a manual queue of its own that the test keeps no
                               // hold on and never drains.
                               return std::make_unique<Stage>(
                                   s,
                                   std::make_unique<LevelMeter::View>(feed, std::make_shared<test::ManualMainQueue>()),
                                   std::vector<std::shared_ptr<void>>{feed});
                           });
    test::saveGalleryEntry("level-meter-fixed", 432, 272,
                           [](test::Scheme s)
                           {
                               // Fixed levels instead of random ones, so the input is the same on
                               // every run.
                               auto feed = std::make_shared<MeterPreview>();
                               return std::make_unique<Stage>(
                                   s,
                                   std::make_unique<LevelMeter::View>(feed, std::make_shared<test::ManualMainQueue>()),
                                   std::vector<std::shared_ptr<void>>{feed});
                           });
    test::saveGalleryEntry("peak-db-text", 360, 80,
                           [](test::Scheme s)
                           {
                               // On the meter's dark panel, where the text is shown beside it.
                               struct Row : juce::Component
                               {
                                   std::vector<std::unique_ptr<PeakDBText>> texts;
                                   void paint(juce::Graphics& g) override
                                   {
                                       g.fillAll(LevelMeter::View::backgroundColor().toJuce());
                                   }
                                   void resized() override
                                   {
                                       // Each text is 100 wide and starts 110 after the one
                                       // before, a gap of 10. Three of them end at 320, inside the
                                       // 328 that the stage leaves of 360.
                                       for (std::size_t i = 0; i < texts.size(); ++i)
                                           texts[i]->setBounds(static_cast<int>(i) * 110, 0, 100, getHeight());
                                   }
                               };
                               auto row = std::make_unique<Row>();
                               std::vector<std::shared_ptr<void>> keep;
                               // Negative infinity is the decibel value of silence; the other two
                               // have two decimals, one on each side of 0 dB.
                               for (float v : {-std::numeric_limits<float>::infinity(), -3.04f, 1.26f})
                               {
                                   auto provider = std::make_shared<ObservablePeakDBProviderMock>(v);
                                   keep.push_back(provider);
                                   row->texts.push_back(std::make_unique<PeakDBText>(
                                       provider, 18.0f, std::make_shared<test::ManualMainQueue>()));
                                   // The text stays where it is when the vector grows, since only
                                   // the owning pointers move, so the row may hold it as a child.
                                   row->addAndMakeVisible(*row->texts.back());
                               }
                               return std::make_unique<Stage>(s, std::move(row), keep);
                           });
}

TEST(VisualiserGallery, SpectrumAnalyzers)
{
    using namespace SpectrumAnalyzer;
    // The preview's random spectrum (values 0 to 1, drawn as decibels: just under the 0 dB line).
    for (auto mode : {SpectrumAnalyzerDrawMode::fill, SpectrumAnalyzerDrawMode::line})
        test::saveGalleryEntry(
            mode == SpectrumAnalyzerDrawMode::fill ? "analyzer-generic-fill" : "analyzer-generic-line", 592, 332,
            [mode](test::Scheme s)
            {
                auto provider = std::make_shared<SpectrumProviderWithMockWithRandomData>(512, 48000.0, 1);
                return std::make_unique<Stage>(s, std::make_unique<GenericAnalyzerview>(provider, mode),
                                               std::vector<std::shared_ptr<void>>{provider});
            });
    // A shaped spectrum shows the axes' whole range.
    for (auto mode : {SpectrumAnalyzerDrawMode::fill, SpectrumAnalyzerDrawMode::line})
        test::saveGalleryEntry(
            mode == SpectrumAnalyzerDrawMode::fill ? "analyzer-shaped-fill" : "analyzer-shaped-line", 592, 332,
            [mode](test::Scheme s)
            {
                auto provider = decibelSpectrum(1024);
                return std::make_unique<Stage>(s, std::make_unique<GenericAnalyzerview>(provider, mode),
                                               std::vector<std::shared_ptr<void>>{provider});
            });
    test::saveGalleryEntry("analyzer-freq-filter", 592, 332,
                           [](test::Scheme s)
                           {
                               auto provider = decibelSpectrum(1024);
                               // The cutoff goes to the stage as well as to the view, so it is
                               // released only after the view.
                               auto cutoff = param(1500.0f);
                               return std::make_unique<Stage>(
                                   s,
                                   std::make_unique<SpectrumAnalyzerViewWithFreqFilter>(
                                       provider, cutoff, std::make_shared<test::ManualMainQueue>()),
                                   std::vector<std::shared_ptr<void>>{provider, cutoff});
                           });
    test::saveGalleryEntry(
        "analyzer-handles", 592, 332,
        [](test::Scheme s)
        {
            auto provider = decibelSpectrum(1024);
            // Listed in the order in which the view's constructor takes them; all five are also
            // kept by the stage.
            std::vector<std::shared_ptr<ObservableAudioParameterFloatMock>> p{
                param(200.0f), param(2500.0f), param(-12.0f), param(-36.5f), param(3.0f)};
            return std::make_unique<Stage>(
                s,
                std::make_unique<SpectrumAnalyzerViewWithHandles>(provider, p[0], p[1], p[2], p[3], p[4],
                                                                  std::make_shared<test::ManualMainQueue>()),
                std::vector<std::shared_ptr<void>>{provider, p[0], p[1], p[2], p[3], p[4]});
        });
    // peakHoldStage already maps a scheme to a component, so it is passed as it is. The scaled
    // entry below wraps its result.
    test::saveGalleryEntry("analyzer-peak-hold", 592, 332, peakHoldStage);
    // The same in a host that scales the editor's content by 2: the held line stays one device pixel thin.
    test::saveGalleryEntry("analyzer-peak-hold-scale2", 1184, 664,
                           [](test::Scheme s) { return std::make_unique<ScaledByTwo>(peakHoldStage(s)); });
}

TEST(VisualiserGallery, WarningPadAndSplitView)
{
    test::saveGalleryEntry("warning", 432, 232,
                           [](test::Scheme s)
                           {
                               auto pad = std::make_unique<XYPadView>(juce::Point<double>(0.4, -0.3));
                               struct Layers : juce::Component
                               {
                                   std::unique_ptr<juce::Component> under;
                                   Warning warning{[] {}};
                                   void resized() override
                                   {
                                       // The pad is inset by 40 on each side and the warning
                                       // covers everything: in the 400 by 200 that the stage
                                       // leaves, the pad gets 320 by 120.
                                       under->setBounds(getLocalBounds().reduced(40));
                                       warning.setBounds(getLocalBounds());
                                   }
                               };
                               auto layers = std::make_unique<Layers>();
                               layers->under = std::move(pad);
                               // The pad is added first so that the warning is painted over it.
                               layers->addAndMakeVisible(*layers->under);
                               layers->addAndMakeVisible(layers->warning);
                               return std::make_unique<Stage>(s, std::move(layers));
                           });
    test::saveGalleryEntry(
        "xy-pad", 232, 232,
        [](test::Scheme s)
        { return std::make_unique<Stage>(s, std::make_unique<XYPadView>(juce::Point<double>(0.5, 0.25))); });
    test::saveGalleryEntry(
        "split-view", 332, 432,
        [](test::Scheme s)
        {
            struct Fill : juce::Component
            {
                juce::Colour c;
                void paint(juce::Graphics& g) override
                {
                    g.setColour(c);
                    // The inset of 2 pixels keeps a visible gap around each pane.
                    g.fillRoundedRectangle(getLocalBounds().toFloat().reduced(2), 6.0f);
                }
            };
            // The size defaults to zero: the first two panes start at 16 by 16, the last two with
            // no size of their own.
            auto pane = [](juce::Colour c, int w = 0, int h = 0)
            {
                auto f = std::make_unique<Fill>();
                f->c = c;
                f->setSize(w, h);
                return f;
            };
            return std::make_unique<Stage>(
                s, std::make_unique<SplitView>(
                       SplitView::Direction::column, 20.0, 50.0, juce::Point<double>(0, 0),
                       pane(Color::tamoCyan().toJuce(), 16, 16), pane(Color::tamoOrangeLight().toJuce(), 16, 16),
                       pane(Color::tamoPrimaryDark().toJuce()), pane(Color::tamoPrimaryLight().toJuce())));
        });
}

} // namespace
} // namespace kelvora::ui
