/*
 * Builds analyzer views over mock providers and checks their layout, their curves, the picture
 * kept between frames and the peak hold. Levels come from a provider's read handler or, for the
 * peak hold, from lists of linear amplitudes sent through its publisher. A test that looks at
 * pixels sizes the view first, draws its curves by hand and only then takes a composite or
 * snapshot. A manual queue and an injected clock leave the timing to the test.
 */
#include "tests/support/ComponentSnapshot.h"
#include "tests/support/ManualMainQueue.h"
#include "ui/basics/mocks/GeneratedMocks.h"
#include "ui/kit/analyzer/SpectrumAnalyzerViews.h"

#include <cmath>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace kelvora::ui::SpectrumAnalyzer
{
namespace
{

std::shared_ptr<SpectrumProviderWithPublisherMock> feed(std::int64_t bins)
{
    auto mock = std::make_shared<SpectrumProviderWithPublisherMock>(bins, 1, 48000.0, true);
    // The handler holds a plain pointer because the mock owns the handler: a shared pointer here
    // would make the mock keep itself alive. The bin count is read at each call, so the list
    // follows a later setBinSize().
    mock->readSpectrumHandler = [m = mock.get()]
    { return ChannelList{std::vector<float>(static_cast<std::size_t>(m->binSize()), -40.0f)}; };
    return mock;
}

std::shared_ptr<ObservableAudioParameterFloatMock> param(float v)
{
    auto p = std::make_shared<ObservableAudioParameterFloatMock>();
    p->setRangedValue(v);
    return p;
}

juce::MouseEvent press(juce::Component& target, juce::Point<float> at)
{
    // The current position and the mouse-down position are the same point, and the target is both
    // event and original component, so this is a single click that has not been dragged.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                            juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}

TEST(SpectrumAnalyzerViewsTest, FrameLayout)
{
    GenericAnalyzerview view(feed(64), SpectrumAnalyzerDrawMode::fill);
    view.setSize(500, 300);
    const auto plot = view.plotBounds();
    EXPECT_EQ(plot.getX(), 36); // the level scale's 28 and one gap of 8
    EXPECT_EQ(plot.getY(), 20); // the frequency scale's 12 and one gap of 8
    // The level scale's axis starts level with the plot's top edge, 20 below the view's.
    auto& y = view.yTickLabels();
    // Label frames are relative to the scale, so its own offset is added to get view coordinates.
    // Label 4 is the highest level and label 0 the lowest, hence top edge first.
    EXPECT_NEAR(y.getY() + y.labelFrame(4).getCentreY(), 20.0f, 1e-3f);
    EXPECT_NEAR(y.getY() + y.labelFrame(0).getCentreY(), static_cast<float>(plot.getBottom()), 1e-3f);
    EXPECT_EQ(y.textAlignment, juce::Justification::centredRight);
    // The frequency scale's 10 Hz and 20 kHz labels sit over the plot's edges, inside the view.
    auto& x = view.xTickLabels();
    EXPECT_NEAR(x.getX() + x.labelCentre(0).x, static_cast<float>(plot.getX()), 1e-3f);
    EXPECT_NEAR(x.getX() + x.labelCentre(4).x, static_cast<float>(plot.getRight()), 1e-3f);
    EXPECT_LE(x.getRight(), view.getWidth());
    EXPECT_EQ(x.freqs, (std::vector<float>{10, 100, 1000, 10000, 20000}));
}

TEST(SpectrumAnalyzerViewsTest, CurvesOnlyWhileTheProviderHasBins)
{
    // All three views share this one provider, so a single change of its bin count later puts each
    // of them to the test.
    auto provider = feed(0);
    GenericAnalyzerview generic(provider, SpectrumAnalyzerDrawMode::line);
    SpectrumAnalyzerViewWithFreqFilter filter(provider, param(1000.0f), std::make_shared<test::ManualMainQueue>());
    SpectrumAnalyzerViewWithHandles handles(provider, param(100), param(1000), param(0), param(-6), param(3),
                                            std::make_shared<test::ManualMainQueue>());
    for (AnalyzerFrame* frame : std::initializer_list<AnalyzerFrame*>{&generic, &filter, &handles})
        frame->setSize(400, 240);
    EXPECT_TRUE(generic.curves().empty());
    // The two overlays follow different rules: the filter's hides while there are no bins, the
    // handles' stays visible.
    EXPECT_FALSE(filter.overlay()->isVisible());
    EXPECT_TRUE(handles.overlay()->isVisible());
    // Without curves the generic view still shows its "191919" area and the grid.
    const auto picture = generic.plotComposite();
    EXPECT_TRUE(test::pixelsMatch(picture, {{100, 100, juce::Colour(0xff191919)}}));

    // Changing the count on the mock is followed by an explicit update() of each frame; the curves
    // are looked up only after that.
    provider->setBinSize(64);
    for (AnalyzerFrame* frame : std::initializer_list<AnalyzerFrame*>{&generic, &filter, &handles})
        frame->update();
    // A fatal check, since the next line indexes the first curve.
    ASSERT_EQ(generic.curves().size(), 1u);
    EXPECT_EQ(generic.curves()[0]->drawMode, SpectrumAnalyzerDrawMode::line);
    EXPECT_TRUE(filter.overlay()->isVisible());
    EXPECT_EQ(filter.curves().size(), 1u);
    EXPECT_EQ(handles.curves()[0]->drawMode, SpectrumAnalyzerDrawMode::fill);
    EXPECT_EQ(handles.handles().handleWidth, 10.0f);
}

TEST(SpectrumAnalyzerViewsTest, AResizedAnalyzerShowsWhatOneMadeAtThatSizeShows)
{
    // The back curve keeps its picture of the colour and grid between frames: a new size must paint them again.
    const auto picture = [](AnalyzerFrame& frame)
    {
        // Curves are drawn before the composite is taken, so that it holds their frame for the
        // present size.
        for (auto* curve : frame.curves())
            curve->metalView().drawFrame();
        return frame.plotComposite();
    };
    const auto same = [](const juce::Image& a, const juce::Image& b)
    {
        // Comparing the bounds first keeps the pixel loops inside both images.
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };
    auto provider = feed(64);
    GenericAnalyzerview resized(provider, SpectrumAnalyzerDrawMode::fill);
    // Both dimensions shrink at the second size and grow at the third, so a stale picture that is
    // too large or too small would show.
    for (const auto size : {juce::Point<int>(420, 260), juce::Point<int>(300, 200), juce::Point<int>(360, 280)})
    {
        resized.setSize(size.x, size.y);
        // This view is new for each size, while the resized one lives through the whole loop and
        // carries over what it kept from the size before.
        GenericAnalyzerview fresh(provider, SpectrumAnalyzerDrawMode::fill);
        fresh.setSize(size.x, size.y);
        const auto shown = picture(resized);
        EXPECT_TRUE(same(shown, picture(fresh))) << size.toString();
        EXPECT_TRUE(same(shown, picture(resized))) << size.toString(); // and again from the kept picture
    }
}

TEST(SpectrumAnalyzerViewsTest, PeakHoldStartsAgainOnAnyPress)
{
    auto provider = feed(32);
    auto queue = std::make_shared<test::ManualMainQueue>();
    SpectrumAnalyzerViewWithPeakHold view(provider, queue);
    view.setSize(400, 240);
    ASSERT_EQ(view.curves().size(), 2u);
    EXPECT_EQ(view.curves()[0]->drawMode, SpectrumAnalyzerDrawMode::fill);
    EXPECT_EQ(view.curves()[1]->drawMode, SpectrumAnalyzerDrawMode::line);
    EXPECT_EQ(view.curves()[1]->coordinator().spectrumProvider(), view.peakHoldKernel());

    // The publisher carries linear amplitudes: 1.0 is 20 · log10(1) = 0 dB, which the hold kernel
    // reports at once, without the queue being drained.
    provider->spectrumPublisherSubject->send({std::vector<float>(32, 1.0f)});
    EXPECT_EQ(view.peakHoldKernel()->readSpectrum()[0][0], 0.0f);
    const auto firstLive = view.kernel();
    // A press over the level scale, outside the plot, counts too.
    view.mouseBridge().mouseDown(press(view.mouseBridge(), {5.0f, 100.0f}));
    EXPECT_NE(view.kernel(), firstLive);
    // The new hold kernel starts at minus infinity, below every finite level, so whatever level
    // arrives next becomes the maximum.
    EXPECT_EQ(view.peakHoldKernel()->readSpectrum()[0][0], -std::numeric_limits<float>::infinity());
    // The curve has to be moved to the new kernel too; otherwise it would go on drawing the one
    // that was replaced.
    EXPECT_EQ(view.curves()[0]->coordinator().spectrumProvider(), view.kernel());
    const auto second = view.peakHoldKernel();
    view.mouseBridge().mouseDown(press(view.mouseBridge(), {200.0f, 100.0f}));
    EXPECT_NE(view.peakHoldKernel(), second);
}

TEST(SpectrumAnalyzerViewsTest, PeakHoldLineShowsInAWindowScaledByTwo)
{
    // A host's content scale of 2. The held maxima at -50.8 dB lie at 0.5057 of the 213-point plot: on device
    // row 215 of its 426, an odd one.
    auto provider = std::make_shared<SpectrumProviderWithPublisherMock>(64, 1, 48000.0, true);
    auto queue = std::make_shared<test::ManualMainQueue>();
    // Declared before the view because the view's clock function refers to this variable and must
    // not outlive it.
    double now = 0.0;
    SpectrumAnalyzerViewWithPeakHold view(provider, queue, [&now] { return now; });
    test::ScaledStage stage(view, 400, 240, 2.0f);
    const auto plot = view.plotBounds();
    ASSERT_EQ(plot.getHeight(), 213);
    // The amplitude is 10^(-2.54), about 0.0029, which converts back to the -50.8 dB wanted for
    // the held line.
    provider->spectrumPublisherSubject->send({std::vector<float>(64, std::pow(10.0f, -50.8f / 20.0f))});
    provider->spectrumPublisherSubject->send({std::vector<float>(64, 0.0f)}); // the live fill falls away
    queue->drain();
    // The clock moves on before the curves are drawn, which gives the live fill time to drop away
    // from the held line.
    now += 5.0;
    for (auto* curve : view.curves())
        curve->metalView().drawFrame();
    const auto shown = stage.snapshot();

    // Counted in device pixels, hence the factors of 2: (20 + 50.8) / 140 = 0.5057, times 426
    // gives 215.4, and the floor picks row 215 of the plot.
    const int lineRow =
        2 * plot.getY() +
        static_cast<int>(std::floor(DecibelsToRelativePositions::convert(-50.8f) * (2.0 * plot.getHeight())));
    EXPECT_EQ(lineRow, 2 * 20 + 215);
    // Columns between the grid's vertical lines (2 and 3 kHz, 200 and 300 Hz).
    for (float freq : {2450.0f, 245.0f})
    {
        const int column =
            2 * plot.getX() + juce::roundToInt(FreqsToRelativePosition::convert(freq) * (2.0 * plot.getWidth()));
        int lit = 0;
        // The window of 17 rows stays clear of the grid's level lines: -40 dB lies near plot row
        // 183 and -80 dB near row 304, both more than 8 rows from 215.
        for (int y = lineRow - 8; y <= lineRow + 8; ++y)
            lit += shown.getPixelAt(column, y).getGreen() > 0x60 ? 1 : 0;
        // At least one lit row shows that the thin line is not lost on an odd device row; more
        // than two would mean that it is drawn too thick.
        EXPECT_GE(lit, 1) << freq << " Hz";
        EXPECT_LE(lit, 2) << freq << " Hz: a line of one device pixel";
    }
}

} // namespace
} // namespace kelvora::ui::SpectrumAnalyzer
