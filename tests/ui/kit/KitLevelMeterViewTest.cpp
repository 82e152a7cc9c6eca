/*
 * Tests the level meter from the buffers its coordinator fills, through rendered texels, up to the
 * composed view and the peak text beside it. MeterFeed stands in for a kernel, so levels can be
 * set directly. The coordinator copies them into render buffers as positions from 0 at the top to
 * 1 at the bottom, and the shading turns those into bars, gradients and hold lines. View tests use
 * a manual queue, because channel counts reach the view only when it is drained. The text tests
 * cover formatting, colour and the click that resets the maximum.
 */
#include "tests/support/ComponentSnapshot.h"
#include "tests/support/ManualMainQueue.h"
#include "ui/basics/mocks/GeneratedMocks.h"
#include "ui/kit/previews/PreviewProviders.h"
#include "ui/kit/visualisers/LevelMeter.h"
#include "ui/kit/visualisers/LevelMeterKernel.h"

#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace kelvora::ui
{
namespace
{

constexpr float inf = std::numeric_limits<float>::infinity();

// Levels with a channel count to follow, as a kernel offers them.
class MeterFeed final : public LevelsProvider, public OptionalNumChannelsProvider
{
public:
    std::vector<float> peaks, rms, holds;
    std::optional<std::int64_t> count;
    bool offersPublisher = true;
    std::shared_ptr<PassthroughSubject<std::int64_t>> counts = std::make_shared<PassthroughSubject<std::int64_t>>();

    std::vector<float> peaksDB() const override { return peaks; }
    std::vector<float> rmsDB() const override { return rms; }
    std::vector<float> peakHoldsDB() const override { return holds; }
    std::optional<std::int64_t> numChannels() const override { return count; }
    std::optional<AnyPublisher<std::int64_t>> numChannelsPublisher() const override
    {
        // Having no publisher is a different state from having one that has sent nothing; the view
        // treats the first as nothing to show.
        if (!offersPublisher)
            return std::nullopt;
        return counts->eraseToAnyPublisher();
    }
};

std::vector<float> contents(const MetalResourceBuffer<float>& buffer)
{
    return {buffer.contents().begin(), buffer.contents().end()};
}

// One frame of the meter's program into a drawable of the given size.
Drawable renderFrame(LevelMeter::Coordinator& coordinator, int width, int height)
{
    Drawable drawable(width, height);
    // Comes before encoding, since this step copies the feed's present levels into the buffers the
    // shader reads. Without it the frame would show older contents.
    coordinator.updateResources();
    coordinator.commandBufferFactory.encode(drawable, coordinator.descriptor);
    drawable.store();
    return drawable;
}

TEST(LevelMeterView, BufferKindsBindInListOrder)
{
    EXPECT_EQ(LevelMeter::fragmentBufferTypes().size(), 9u);
    // The enumerator's raw value doubles as its place in the binding list, so reordering one
    // without the other would hand the shader the wrong buffer.
    for (int raw = 0; raw < 9; ++raw)
        EXPECT_EQ(static_cast<int>(LevelMeter::fragmentBufferTypes()[static_cast<std::size_t>(raw)]), raw);
    // Raw values run from 0 to 8, so 9 is the first one out of range and has to give nothing
    // instead of an invalid enumerator.
    EXPECT_FALSE(LevelMeter::fragmentBufferTypeFromRaw(9));
    EXPECT_FALSE(LevelMeter::vertexBufferTypeFromRaw(2));
    EXPECT_EQ(LevelMeter::vertexBufferTypeFromRaw(1), LevelMeter::VertexBufferType::texCoordBuffer);

    LevelMeter::RenderResourceBuffers buffers(3, LevelMeter::negativeAreaGradient(),
                                              LevelMeter::positiveAreaGradient());
    const auto fragment = buffers.buffersToFragmentShader();
    ASSERT_EQ(fragment.size(), 9u);
    EXPECT_EQ(fragment[0].bytes, buffers.peakHeightsBuffer.binding().bytes);
    EXPECT_EQ(fragment[3].bytes, buffers.numChannelsBuffer.binding().bytes);
    EXPECT_EQ(fragment[7].as<float>()[0], 2.0f); // the red end stays 2.0
    // The position of the 0 dB mark, measured from the top; the same number returns below as the
    // height of a 0 dB level and as a grid line.
    EXPECT_NEAR(fragment[8].as<float>()[0], 0.23849f, 1e-5f);
    const auto vertex = buffers.buffersToVertexShader();
    ASSERT_EQ(vertex.size(), 2u);
    EXPECT_EQ(vertex[1].as<float>().size(), 8u);
}

TEST(LevelMeterView, FrameConvertsLevelsAndCutsOrPadsToTheChannelCount)
{
    auto feed = std::make_shared<MeterFeed>();
    feed->peaks = {0.0f, -inf, 12.0f, 6.0f}; // one more than the meter has channels
    feed->rms = {-3.0f};                     // fewer
    feed->holds = {-20.0f, -60.0f, 0.0f};
    LevelMeter::Coordinator coordinator(feed, 3);
    // The three lists are fitted to three channels separately: the fourth peak is dropped, and the
    // two missing RMS values become 1.0, the bottom, so that no bar is drawn for them.
    coordinator.updateResources();
    const auto& r = *coordinator.renderResources;
    const auto peaks = contents(r.peakHeightsBuffer);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_NEAR(peaks[0], 0.23849f, 1e-5f);
    EXPECT_EQ(peaks[1], 1.0f); // silence sits at the bottom
    // 12 dB is the top of the scale, so it lands on position 0.
    EXPECT_EQ(peaks[2], 0.0f);
    const auto rms = contents(r.rmsHeightsBuffer);
    EXPECT_NEAR(rms[0], 0.28511f, 1e-5f);
    EXPECT_EQ(rms[1], 1.0f); // a channel without a value draws nothing
    EXPECT_EQ(rms[2], 1.0f);
    EXPECT_NEAR(contents(r.peakHoldHeightsBuffer)[0], 0.52270f, 1e-5f);
    EXPECT_EQ(r.numChannelsBuffer.contents()[0], 3);
}

TEST(LevelMeterView, PixelsShowChannelsBarsAndTheGradientOverTheWholeHeight)
{
    auto feed = std::make_shared<MeterFeed>();
    // Channel 0: both bars full height. Channel 1: peak full, RMS silent (peak-only, a quarter of the colour).
    feed->peaks = {12.0f, 12.0f};
    feed->rms = {12.0f, -inf};
    feed->holds = {-inf, -inf};
    LevelMeter::Coordinator coordinator(feed, 2);
    // With 1000 rows a row is a thousandth of the height, so the 0 dB mark at 0.23849 falls in row
    // 238. The two rows of distance used below keep clear of it.
    const int w = 100, h = 1000;
    const auto frame = renderFrame(coordinator, w, h);
    const int zeroRow = static_cast<int>(0.23849f * h);

    // Near the bottom (above the silent holds' line on the bottom edge): the negative area's start
    // (0.2, 1, 0.5); just below the mark its end (0, 1, 0.2).
    const auto bottom = frame.texel(10, h - 10);
    EXPECT_NEAR(bottom.r, 51, 2);
    EXPECT_EQ(bottom.g, 255);
    EXPECT_NEAR(bottom.b, 128, 2);
    const auto belowMark = frame.texel(10, zeroRow + 2);
    EXPECT_NEAR(belowMark.r, 0, 2);
    EXPECT_NEAR(belowMark.b, 51, 2);
    // Just above the mark the positive area's start (1, 0.5, 0); the top row its end, red 2.0 stored as 255.
    const auto aboveMark = frame.texel(10, zeroRow - 2);
    EXPECT_EQ(aboveMark.r, 255);
    EXPECT_NEAR(aboveMark.g, 128, 3);
    const auto top = frame.texel(10, 0);
    EXPECT_EQ(top.r, 255);
    EXPECT_NEAR(top.g, 0, 2);

    // Peak alone near the top: a quarter of a red close to 2.0, so about 0.5. Clamping the colour before
    // blending would give a quarter of 1.0.
    const auto peakOnly = frame.texel(70, 1);
    EXPECT_NEAR(peakOnly.r, 128, 3);
    EXPECT_NEAR(peakOnly.a, 191, 2); // alpha 0.75 over the opaque black
    // Columns: u < 0.5 is channel 0.
    EXPECT_EQ(frame.texel(49, h / 2).g, 255);
    EXPECT_NEAR(frame.texel(50, h / 2).g, 64, 2);
}

TEST(LevelMeterView, RowShadingGivesWhatTheFragmentFunctionGivesPerPixel)
{
    auto feed = std::make_shared<MeterFeed>();
    feed->peaks = {3.0f, -10.0f, -inf, 12.0f, -45.0f};
    feed->rms = {-2.0f, -30.0f, -inf, 0.0f, -59.0f};
    feed->holds = {6.0f, -6.0f, -inf, 11.0f, -20.0f};
    LevelMeter::Coordinator coordinator(feed, 5);
    // Five channels over 173 columns are 34.6 columns each, so channel boundaries fall inside
    // texels and a rounding difference between the two ways of shading would show.
    const int w = 173, h = 211;
    const auto frame = renderFrame(coordinator, w, h);
    // Uses the buffers that renderFrame has just filled, so both sides shade the same levels.
    const auto args = LevelMeter::Shader::bind(coordinator.renderResources->buffersToVertexShader(),
                                               coordinator.renderResources->buffersToFragmentShader());
    ASSERT_TRUE(args);
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / w, v = (static_cast<float>(y) + 0.5f) / h;
            // Repeats the frame's own steps for one texel: shade at its centre, blend over opaque
            // black, then round to 8 bits. Equality is exact, with no tolerance.
            const auto expected = blendSourceOver({0, 0, 0, 1}, LevelMeter::Shader::colourAt(*args, u, v));
            const auto actual = frame.texel(x, y);
            const Rgba8 wanted{storeUnorm8(expected.x), storeUnorm8(expected.y), storeUnorm8(expected.z),
                               storeUnorm8(expected.w)};
            if (!(actual == wanted))
                ++differing;
        }
    EXPECT_EQ(differing, 0);
}

TEST(LevelMeterView, HoldLineIsTenThousandthsThick)
{
    auto feed = std::make_shared<MeterFeed>();
    // Peak and RMS are silent, so the hold line is the only thing that can light a row with green.
    feed->peaks = {-inf};
    feed->rms = {-inf};
    feed->holds = {-20.0f}; // position 0.5227
    LevelMeter::Coordinator coordinator(feed, 1);
    const int h = 2000;
    const auto frame = renderFrame(coordinator, 4, h);
    int lit = 0, first = -1;
    for (int y = 0; y < h; ++y)
        if (frame.texel(1, y).g > 0)
        {
            ++lit;
            if (first < 0)
                first = y;
        }
    // 0.01 of 2000 rows is 20. One row either way is allowed, as the line's edges need not fall on
    // row boundaries.
    EXPECT_NEAR(lit, 20, 1); // 0.01 of the height
    // First row plus half the count is the middle of the line, so this also shows that the line is
    // centred on its level and does not hang from it.
    EXPECT_NEAR((first + lit / 2.0) / h, 0.5227, 0.002);
}

TEST(LevelMeterView, NoDrawableMeansNoFrameButTheBuffersHoldTheLevels)
{
    auto feed = std::make_shared<MeterFeed>();
    feed->peaks = feed->rms = feed->holds = {0.0f};
    LevelMeter::Coordinator coordinator(feed, 1);
    auto view = MetalView::createWithInitialConfig(&coordinator, true);
    // The view has no size yet, so nothing can be presented, but the delegate still runs and
    // copies the levels before this call returns.
    view->setNeedsDisplay();
    EXPECT_EQ(view->presentedFrameCount(), 0);
    EXPECT_NEAR(contents(coordinator.renderResources->peakHeightsBuffer)[0], 0.23849f, 1e-5f);
    view->setSize(20, 20);
    view->setNeedsDisplay();
    EXPECT_EQ(view->presentedFrameCount(), 1);
    // The view was given the coordinator's address, so it is detached while both still exist.
    view->setDelegate(nullptr);
}

TEST(LevelMeterView, GridFollowsTheChannelCountThroughTheMainQueue)
{
    auto feed = std::make_shared<MeterFeed>();
    feed->count = 2;
    auto queue = std::make_shared<test::ManualMainQueue>();
    LevelMeter::View meter(feed, queue);
    meter.setSize(200, 100);
    ASSERT_NE(meter.grid(), nullptr);
    // One line more than there are channels, at the edges and between them: two channels give 0,
    // 0.5 and 1.
    EXPECT_EQ(meter.grid()->verticalLines, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_NEAR(meter.grid()->lineWidth, 6.0f, 1e-4f); // 0.03 of the width
    ASSERT_EQ(meter.grid()->horizontalLines.size(), 3u);
    EXPECT_NEAR(meter.grid()->horizontalLines[1], 0.23849f, 1e-5f);
    ASSERT_NE(meter.indicator()->coordinator(), nullptr);

    // A count published on another thread reaches the view only through the main queue.
    std::thread([&] { feed->counts->send(4); }).join();
    EXPECT_EQ(meter.numChannels(), 2);
    queue->drain();
    EXPECT_EQ(meter.numChannels(), 4);
    EXPECT_EQ(meter.grid()->verticalLines.size(), 5u);
    EXPECT_EQ(meter.indicator()->coordinator()->numChannels, 4);
    // Twice the channels halve the line width, from 6 to 3 pixels at the same 200 pixels of view
    // width.
    EXPECT_NEAR(meter.grid()->lineWidth, 3.0f, 1e-4f);

    // No channels: no coordinator and no grid (nothing divides by the count).
    feed->counts->send(0);
    queue->drain();
    EXPECT_EQ(meter.indicator()->coordinator(), nullptr);
    EXPECT_EQ(meter.grid(), nullptr);
}

TEST(LevelMeterView, WithoutAChannelPublisherTheMeterShowsNothing)
{
    auto feed = std::make_shared<MeterFeed>();
    // A known count is not enough: without later updates to follow, the view builds no children at
    // all.
    feed->count = 2;
    feed->offersPublisher = false;
    LevelMeter::View meter(feed, std::make_shared<test::ManualMainQueue>());
    EXPECT_EQ(meter.indicator(), nullptr);
    EXPECT_EQ(meter.getNumChildComponents(), 0);
}

TEST(LevelMeterView, BackgroundStaysVisibleUnderTheBlackOfTheFrame)
{
    auto feed = std::make_shared<MeterFeed>();
    feed->count = 1;
    feed->peaks = feed->rms = {-6.0f};
    feed->holds = {-inf};
    LevelMeter::View meter(feed, std::make_shared<test::ManualMainQueue>());
    meter.setSize(120, 200);
    // Draws one frame by hand after the size is set, so the snapshot does not depend on when a
    // display would ask for one.
    meter.indicator()->metalView().drawFrame();
    const auto image = test::renderComponent(meter, 120, 200);
    // Above the bar the frame is black: the "191919" background shows; in the bar, screen brightens it.
    EXPECT_TRUE(test::pixelsMatch(image, {{60, 20, juce::Colour(0xff191919)}}));
    // Near the bottom the bar's red is close to 0.2. Screened over 0x19, about 0.1, it gives
    // roughly 1 - 0.9 * 0.8 = 0.28, or 71 of 255, above the limit of 65; plain replacement would
    // leave about 51.
    const auto bar = image.getPixelAt(60, 190);
    EXPECT_GT(bar.getGreen(), 250);
    EXPECT_GE(bar.getRed(), 0x19 + 40);
}

TEST(PeakDBTextTest, LabelsAndColours)
{
    // The limit and the sign are judged on the value before rounding: -70.05 is already below -70,
    // and -0.04 keeps its minus although it rounds to zero. Zero itself gets a plus.
    const std::pair<float, const char*> cases[] = {{-70.0f, "-70.0 dB"}, {-70.05f, "- inf dB"}, {-inf, "- inf dB"},
                                                   {-3.04f, "-3.0 dB"},  {0.0f, "+0.0 dB"},     {1.26f, "+1.3 dB"},
                                                   {-0.04f, "-0.0 dB"}};
    for (auto [value, text] : cases)
        EXPECT_EQ(PeakDBText::label(value), text) << value;
    EXPECT_EQ(PeakDBText::color(0.0f), Color::fromHex("FF3B30"));
    EXPECT_EQ(PeakDBText::color(1.26f), Color::fromHex("FF3B30"));
    // Colour follows the unrounded value too, so -0.04 stays grey although its digits read 0.0.
    EXPECT_EQ(PeakDBText::color(-0.04f), Color::lightGray());
}

TEST(PeakDBTextTest, FontSizeIsFourteenPointsUnlessGiven)
{
    auto provider = std::make_shared<ObservablePeakDBProviderMock>(-3.0f);
    // Relies on the defaults for both the size and the queue, while the second text passes them
    // explicitly.
    const PeakDBText plain(provider);
    EXPECT_EQ(plain.fontSize, 14.0f);
    const PeakDBText large(provider, 18.0f, std::make_shared<test::ManualMainQueue>());
    EXPECT_EQ(large.fontSize, 18.0f);
}

} // namespace
} // namespace kelvora::ui

namespace kelvora::ui
{
namespace
{

// Builds a click that can be passed straight to mouseUp, so the tests need neither a window nor a
// real pointer. Only the click count varies; there are no modifier keys and no drag.
juce::MouseEvent clickOn(juce::Component& target, int clicks)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {2.0f, 2.0f}, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                            juce::Time::getCurrentTime(), {2.0f, 2.0f}, juce::Time::getCurrentTime(), clicks, false);
}

TEST(PeakDBTextTest, SingleClickResetsTheKernelsMaximum)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto audio = std::make_shared<AudioBufferProviderMock>(1, 48000.0, ChannelList{}, true);
    auto kernel = std::make_shared<LevelMeterKernel<ChannelList>>(audio, queue);
    PeakDBText text(kernel, 14.0f, queue);
    text.setSize(100, 20);
    audio->audioBufferPublisherSubject->send(ChannelList{{0.5f}});
    // Read without draining the queue: the kernel takes its maximum while the block is being sent,
    // and the label asks for the value at that moment. 20 * log10(0.5) is -6.02, shown as -6.0.
    EXPECT_EQ(text.label(), "-6.0 dB");
    text.mouseUp(clickOn(text, 2)); // the second click of a double click resets nothing
    EXPECT_EQ(text.label(), "-6.0 dB");
    text.mouseUp(clickOn(text, 1));
    EXPECT_EQ(text.label(), "- inf dB");
    // Until a block of −70 dB or more arrives.
    audio->audioBufferPublisherSubject->send(ChannelList{{0.0001f}}); // −80 dB
    EXPECT_EQ(text.label(), "- inf dB");
    audio->audioBufferPublisherSubject->send(ChannelList{{0.001f}}); // −60 dB
    EXPECT_EQ(text.label(), "-60.0 dB");

    auto mock = std::make_shared<ObservablePeakDBProviderMock>(3.0f);
    PeakDBText mocked(mock, 14.0f, queue);
    mocked.mouseUp(clickOn(mocked, 1));
    // The mock counts calls, which shows that one click leads to exactly one reset and not merely
    // to a changed label.
    EXPECT_EQ(mock->resetPeaksCallCount(), 1);
    // Runs whatever is still queued while the texts and their providers are alive.
    queue->drain();
}

} // namespace
} // namespace kelvora::ui
