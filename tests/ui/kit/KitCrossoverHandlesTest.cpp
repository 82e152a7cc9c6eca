/*
 * Drives the crossover and gain handles, and the cutoff filter, against mock parameters and a
 * queue drained by hand. HandlesFixture lays the handles out at 1000 by 400 points; tests reach
 * them through bindings, through mouse events sent straight to child views, or by changing a
 * parameter and calling update(). The expected numbers rest on two scales: frequency is
 * logarithmic from 10 Hz to 20 kHz across the width, and gain is linear from -120 to 20 up the
 * height.
 */
#include "tests/support/ManualMainQueue.h"
#include "tests/support/MessagePump.h"
#include "ui/basics/mocks/GeneratedMocks.h"
#include "ui/kit/analyzer/SpectrumOverlays.h"
#include "ui/kit/visualisers/CrossoverHandles.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace kelvora::ui::SpectrumAnalyzer
{
namespace
{

using Param = ObservableAudioParameterFloatMock;

// The handler holds a raw pointer because the mock itself owns the handler; a shared pointer there
// would keep the mock alive for ever.
std::shared_ptr<Param> param(float ranged)
{
    auto p = std::make_shared<Param>();
    p->setRangedValue(ranged);
    // Writes land in the value, as a host parameter's would.
    p->setRangedValueNotifyingHostHandler = [raw = p.get()](float v) { raw->setRangedValue(v); };
    return p;
}

// The press position equals the current one and the dragged flag is false, so this is a click in
// place. The point must be in the target's own coordinates.
juce::MouseEvent raw(juce::Component& target, juce::Point<float> local, int clicks)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                            juce::Time::getCurrentTime(), local, juce::Time::getCurrentTime(), clicks, false);
}

struct HandlesFixture
{
    std::shared_ptr<Param> lowMid = param(100.0f), midHigh = param(1000.0f), low = param(0.0f), mid = param(-6.0f),
                           high = param(20.0f);
    // Members are initialised in the order they are declared, so the parameters and the queue must
    // stay above the handles that take them.
    std::shared_ptr<test::ManualMainQueue> queue = std::make_shared<test::ManualMainQueue>();
    CrossoverHandles handles{lowMid, midHigh, low, mid, high, 10.0f, queue};

    HandlesFixture()
    {
        handles.setSize(1000, 400);
        // getComponentAt() finds nothing in a component that is not visible, so click() depends on
        // this call.
        handles.setVisible(true);
    }

    // A press and release on a mouse area of the layer, at a point in the layer's coordinates.
    void click(juce::Point<int> at, int clicks = 1)
    {
        auto* area = dynamic_cast<MouseEventBridgingView*>(handles.getComponentAt(at));
        // A failed assertion leaves only click(); the calling test runs on.
        ASSERT_NE(area, nullptr) << "no mouse area at " << at.toString();
        const auto local = area->getLocalPoint(&handles, at).toFloat();
        area->mouseDown(raw(*area, local, clicks));
        area->mouseUp(raw(*area, local, clicks));
    }
};

TEST(CrossoverHandlesTest, GainHeightsAndLabels)
{
    // The height is (gain + 120) / 140, held to 0..1: a gain of 0 gives 120 / 140 = 0.857143.
    const std::pair<float, double> heights[] = {
        {-200.0f, 0.0}, {-120.0f, 0.0}, {0.0f, 0.857143}, {20.0f, 1.0}, {40.0f, 1.0}};
    for (auto [gain, y] : heights)
        EXPECT_NEAR(CrossoverHandles::gainHeight(gain), y, 1e-6) << gain;
    // -6.25 is an exact tie in binary and must round away from zero; rounding to even would give
    // -6.2.
    const std::pair<float, const char*> labels[] = {{-0.04f, "-0.0"}, {-6.25f, "-6.3"}, {12.0f, "12.0"},
                                                    {3.5f, "3.5"},    {-6.0f, "-6.0"},  {0.0f, "0.0"}};
    for (auto [gain, text] : labels)
        EXPECT_EQ(CrossoverHandles::gainLabel(gain), text) << gain;
}

TEST(CrossoverHandlesTest, BandsFollowTheCrossovers)
{
    HandlesFixture f;
    // A crossover stands at log(f / 10) / log(2000) of the width: 100 Hz gives 1 / 3.30103, so
    // 302.936 of 1000 points.
    const auto spans = f.handles.bandSpans();
    EXPECT_NEAR(spans[0].width, 302.936, 0.01);
    EXPECT_NEAR(spans[1].x, 302.936, 0.01);
    EXPECT_NEAR(spans[1].width, 302.936, 0.01);
    EXPECT_NEAR(spans[2].x + spans[2].width, 1000.0, 1e-9);
    EXPECT_EQ(f.handles.gainSlider(CrossoverHandles::mid).getX(), 303);
    // A marker at 0 Hz stands on the left edge.
    f.lowMid->setRangedValue(0.0f);
    f.handles.update();
    EXPECT_EQ(f.handles.crossoverSlider(0).handleCentre().x, 0.0);
    EXPECT_EQ(f.handles.bandSpans()[0].width, 0.0);
}

TEST(CrossoverHandlesTest, GainWritesAreClampedToTheScale)
{
    HandlesFixture f;
    auto binding = f.handles.gainBinding(CrossoverHandles::low);
    binding.set(0.5);
    binding.set(1.5);
    binding.set(-0.5);
    EXPECT_EQ(f.low->setRangedValueNotifyingHostArgValues, (std::vector<float>{-50.0f, 20.0f, -120.0f}));
    EXPECT_NEAR(f.handles.midBandGainY(), 114.0 / 140.0, 1e-6);
}

TEST(CrossoverHandlesTest, CrossoverWritesStayInRangeAndInOrder)
{
    HandlesFixture f;
    // Each write is limited by what the other crossover holds at that moment, so the order of the
    // steps matters. The first asks for about 9350 Hz while the other marker is still at 1000.
    auto lowMid = f.handles.crossoverBinding(0);
    auto midHigh = f.handles.crossoverBinding(1);
    lowMid.set(0.9); // beyond the mid-high crossover: held at it
    EXPECT_EQ(f.lowMid->rangedValue(), 1000.0f);
    lowMid.set(0.0); // exactly 0 is 0 Hz
    EXPECT_EQ(f.lowMid->rangedValue(), 0.0f);
    lowMid.set(-0.2); // else at least 10 Hz
    EXPECT_EQ(f.lowMid->rangedValue(), 10.0f);
    midHigh.set(0.0); // below the low-mid crossover: held at it
    EXPECT_EQ(f.midHigh->rangedValue(), 10.0f);
    midHigh.set(2.0);
    EXPECT_EQ(f.midHigh->rangedValue(), 20000.0f);
    lowMid.set(1.0); // equal crossovers are allowed
    EXPECT_NEAR(f.lowMid->rangedValue(), 20000.0f, 0.1f);
    EXPECT_LE(f.lowMid->rangedValue(), f.midHigh->rangedValue());
}

TEST(CrossoverHandlesTest, CrossoverDragIsOneGestureAndGainDragsAreNone)
{
    HandlesFixture f;
    const auto marker = f.handles.crossoverSlider(1).handleCentre().roundToInt();
    f.click({marker.x, 200});
    EXPECT_EQ(f.midHigh->beginChangeGestureCallCount(), 1);
    EXPECT_EQ(f.midHigh->endChangeGestureCallCount(), 1);
    EXPECT_EQ(f.lowMid->beginChangeGestureCallCount(), 0);

    // A press in the high band's column moves its gain to the pointer's height (the press, then its drag of
    // no length); no gesture around it.
    f.click({800, 100});
    ASSERT_EQ(f.high->setRangedValueNotifyingHostCallCount(), 2);
    // y = 100 of 400 is three quarters of the way up, a gain of -15. One point is worth 0.35,
    // which the tolerance covers.
    for (float written : f.high->setRangedValueNotifyingHostArgValues)
        EXPECT_NEAR(written, -120.0f + 140.0f * 0.75f, 0.5f);
    EXPECT_EQ(f.high->beginChangeGestureCallCount(), 0);
    // A double click resets the gain, after both presses moved it.
    f.click({800, 100}, 1);
    f.click({800, 100}, 2);
    EXPECT_EQ(f.high->setValueToDefaultCallCount(), 1);
}

TEST(CrossoverHandlesTest, MarkerOrderAtTheTopEnd)
{
    HandlesFixture f;
    // A higher child index is in front and is hit first. With both markers at 20 kHz the low-mid
    // one must be in front: the mid-high one can go neither higher nor below the other, so on top
    // it would block both.
    const auto indexOf = [&](juce::Component& c) { return f.handles.getIndexOfChildComponent(&c); };
    EXPECT_GT(indexOf(f.handles.crossoverSlider(1)), indexOf(f.handles.crossoverSlider(0)));
    f.lowMid->setRangedValue(20000.0f);
    f.midHigh->setRangedValue(20000.0f);
    f.handles.update();
    EXPECT_GT(indexOf(f.handles.crossoverSlider(0)), indexOf(f.handles.crossoverSlider(1)));
}

TEST(CrossoverHandlesTest, GainFieldOnlyInBandsWiderThan70Points)
{
    HandlesFixture f;
    // With the crossovers at the two ends the mid band is as wide as the component, so setSize()
    // sets the band's width directly.
    f.lowMid->setRangedValue(0.0f);
    f.midHigh->setRangedValue(20000.0f);
    f.handles.setSize(70, 300);
    EXPECT_EQ(f.handles.gainField(CrossoverHandles::mid), nullptr);
    f.handles.setSize(71, 300);
    ASSERT_NE(f.handles.gainField(CrossoverHandles::mid), nullptr);
    EXPECT_EQ(f.handles.gainField(CrossoverHandles::mid)->getValue(), "-6.0");
    EXPECT_EQ(f.handles.gainField(CrossoverHandles::low), nullptr);
}

TEST(CrossoverHandlesTest, CommittedTextGoesThroughTheParameter)
{
    HandlesFixture f;
    // The answer has nothing to do with the typed 3, so 0.25 reaching the host shows that the
    // parameter converted the text, not the field.
    f.mid->getValueForTextHandler = [](const std::string&) { return 0.25f; };
    auto* field = f.handles.gainField(CrossoverHandles::mid);
    ASSERT_NE(field, nullptr);
    field->clickArea().mouseUp(raw(field->clickArea(), {5, 5}, 1));
    ASSERT_TRUE(field->isTextEditMode());
    field->field().setText("3", true);
    field->field().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    // The field reports Return through the message loop.
    ASSERT_TRUE(test::pumpUntil([&] { return f.mid->setValueNotifyingHostCallCount() > 0; }));
    EXPECT_EQ(f.mid->getValueForTextArgValues, (std::vector<std::string>{"3"}));
    EXPECT_EQ(f.mid->setValueNotifyingHostArgValues, (std::vector<float>{0.25f}));
}

TEST(CrossoverHandlesTest, ParameterChangesAreReadOnTheMainQueue)
{
    HandlesFixture f;
    f.mid->setRangedValue(12.0f);
    // The value has already changed when the signal goes out, yet the field must keep its old text
    // until the queue is drained.
    f.mid->objectWillChange.send();
    EXPECT_EQ(f.handles.gainField(CrossoverHandles::mid)->getValue(), "-6.0");
    f.queue->drain();
    EXPECT_EQ(f.handles.gainField(CrossoverHandles::mid)->getValue(), "12.0");
}

TEST(FreqFilterTest, ShapeAndCutoffWrites)
{
    auto cutoff = param(1000.0f);
    auto queue = std::make_shared<test::ManualMainQueue>();
    FreqFilter filter(cutoff, queue);
    // At this height one unit of gain is one point, so -40 lies 20 + 40 = 60 points down, and the
    // slider of height 20 is centred there.
    filter.setSize(1000, 140);
    EXPECT_NEAR(FreqFilter::minus40Y(140.0f), 60.0f, 1e-4f);
    const auto bounds = FreqFilter::filterShape(1000.0f, 140.0f, 1000.0f).getBounds();
    EXPECT_NEAR(bounds.getRight(), 726.4f, 0.1f); // the slope's foot at 2.5 kHz
    EXPECT_NEAR(bounds.getY(), 60.0f, 1e-3f);
    // The foot lies at 2.5 times the cutoff, here 50 kHz, and the shape is not cut at the plot's
    // edge: log(5000) / log(2000) = 1.1206.
    EXPECT_NEAR(FreqFilter::filterShape(1000.0f, 140.0f, 20000.0f).getBounds().getRight(), 1120.6f, 0.1f);
    EXPECT_EQ(FreqFilter::filterShape(1000.0f, 140.0f, 0.0f).getBounds().getWidth(), 0.0f);
    EXPECT_EQ(filter.slider().getBounds(), juce::Rectangle<int>(0, 50, 1000, 20));

    auto binding = filter.cutoffBinding();
    binding.set(0.0);
    binding.set(0.0001);
    binding.set(1.5);
    ASSERT_EQ(cutoff->setRangedValueNotifyingHostArgValues.size(), 3u);
    EXPECT_EQ(cutoff->setRangedValueNotifyingHostArgValues[0], 0.0f);
    EXPECT_NEAR(cutoff->setRangedValueNotifyingHostArgValues[1], 10.008f, 0.001f);
    EXPECT_EQ(cutoff->setRangedValueNotifyingHostArgValues[2], 20000.0f);
    // Below 10 Hz (not 0) the handle stands left of the plot.
    cutoff->setRangedValue(5.0f);
    // log(0.5) / log(2000) is about -0.091, and the binding returns it without holding it to 0.
    EXPECT_LT(binding.get(), 0.0);
}

} // namespace
} // namespace kelvora::ui::SpectrumAnalyzer
