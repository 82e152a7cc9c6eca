/*
 * Drives the level meter and spectrum kernels with blocks of known level and checks the decibel
 * values they report. The fixtures replace the two sources of nondeterminism: time is a number the
 * test advances, and main-queue work runs only when the test drains the queue. A block is sent
 * through the provider mock, handled partly on the sending thread and partly on the queue, and
 * then read back at the chosen time. Some tests leave out the drain on purpose, to show which
 * values change at once. One test uses real threads to check that a kernel can be released while
 * blocks are arriving.
 */
#include "tests/support/ManualMainQueue.h"
#include "ui/basics/mocks/GeneratedMocks.h"
#include "ui/kit/visualisers/LevelMeterKernel.h"
#include "ui/kit/visualisers/SpectrumKernels.h"

#include <atomic>
#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <limits>
#include <mutex>
#include <thread>

namespace kelvora::ui
{
namespace
{

constexpr float inf = std::numeric_limits<float>::infinity();

// Inverse of the kernels' decibel conversion, for amplitudes: -20 dB gives 0.1. Silence is handled
// apart so that it is exactly zero, which must read back as minus infinity.
float gainOf(float decibels)
{
    return decibels == -inf ? 0.0f : std::pow(10.0f, decibels / 20.0f);
}

// A block whose channels peak at the given levels (a constant level, so RMS equals the peak).
ChannelList block(std::vector<float> decibels, std::size_t samples = 16)
{
    ChannelList b;
    for (float d : decibels)
        b.emplace_back(samples, gainOf(d));
    return b;
}

// Members are initialised in the order they are declared, so the queue and provider must stay
// above the kernel that takes them. The clock captures this, so a copied or moved fixture would
// leave the kernel reading the old object's time.
struct MeterFixture
{
    double now = 100.0;
    std::shared_ptr<test::ManualMainQueue> queue = std::make_shared<test::ManualMainQueue>();
    std::shared_ptr<AudioBufferProviderMock> provider =
        std::make_shared<AudioBufferProviderMock>(2, 48000.0, ChannelList{}, true);
    LevelMeterKernel<ChannelList> kernel{provider, queue, [this] { return now; }};

    // Sends and drains in one step, so the levels are up to date on return. Time does not move
    // here; a test that needs a fall must advance now itself.
    void publish(std::vector<float> decibels)
    {
        provider->audioBufferPublisherSubject->send(block(std::move(decibels)));
        queue->drain();
    }
};

void expectLevels(const std::vector<float>& actual, std::vector<float> expected, float tolerance = 1e-3f)
{
    // A failed ASSERT leaves only this helper, not the test that called it; here it keeps the loop
    // from indexing past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        // Infinities need exact comparison: the difference of two equal infinities is NaN, which
        // no tolerance accepts.
        if (std::isinf(expected[i]))
            EXPECT_EQ(actual[i], expected[i]) << "at " << i;
        else
            EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
    }
}

TEST(LevelMeterKernelTest, SilenceIsMinusInfinityAndLevelsAreMeasuredPerChannel)
{
    MeterFixture f;
    expectLevels(f.kernel.peaksDB(), {-inf, -inf});
    f.publish({0.0f, -inf});
    expectLevels(f.kernel.peaksDB(), {0.0f, -inf});
    expectLevels(f.kernel.rmsDB(), {0.0f, -inf});
    // The sign alternates while the magnitude stays at 0.5, so peak and RMS both come to 20 *
    // log10(0.5) = -6.0206 dB. A peak taken without the absolute value would pass as well, but an
    // average of the raw samples would be zero.
    f.provider->audioBufferPublisherSubject->send(ChannelList{{0.5f, -0.5f}, {0.0f, 0.0f}});
    f.queue->drain();
    EXPECT_NEAR(f.kernel.peaksDB()[0], 0.0f, 1e-4f); // still falling from 0 dB at this instant
    // A second allows a fall of 80 dB, far more than the 6 needed, so the shown level must stop at
    // the last measured one.
    f.now += 1.0;
    EXPECT_NEAR(f.kernel.peaksDB()[0], -6.0206f, 1e-3f);
    EXPECT_NEAR(f.kernel.rmsDB()[0], -6.0206f, 1e-3f);
}

TEST(LevelMeterKernelTest, LevelsFallAt80DecibelsASecond)
{
    MeterFixture f;
    f.publish({0.0f, 0.0f});
    f.publish({-inf, -inf});
    // Half a second at 80 dB a second is 40 dB. The target is minus infinity, so the fall goes on
    // at the same rate with nothing to stop it.
    f.now += 0.5;
    expectLevels(f.kernel.peaksDB(), {-40.0f, -40.0f});
    f.now += 0.5;
    expectLevels(f.kernel.peaksDB(), {-80.0f, -80.0f});
    expectLevels(f.kernel.rmsDB(), {-80.0f, -80.0f});
    // A louder block shows at once.
    f.publish({-10.0f, -inf});
    // Channels move independently: the first jumps to -10 dB, while the second receives silence
    // again and carries on from the -80 dB it had reached.
    expectLevels(f.kernel.peaksDB(), {-10.0f, -80.0f});
}

TEST(LevelMeterKernelTest, HeldPeakStaysThenFallsFromWhereItWas)
{
    MeterFixture f;
    f.publish({-3.0f, -3.0f});
    f.now += 0.5;
    f.publish({-20.0f, -20.0f});
    expectLevels(f.kernel.peakHoldsDB(), {-3.0f, -3.0f});
    f.now += 0.3; // 0.8 s: still held
    f.publish({-20.0f, -20.0f});
    expectLevels(f.kernel.peakHoldsDB(), {-3.0f, -3.0f});
    f.now += 0.1; // past the hold: replaced, and the shown hold falls from −3 dB
    f.publish({-20.0f, -20.0f});
    expectLevels(f.kernel.peakHoldsDB(), {-3.0f, -3.0f});
    // A fall of 0.1 s at 80 dB a second takes the hold from -3 to -11 dB.
    f.now += 0.1;
    expectLevels(f.kernel.peakHoldsDB(), {-11.0f, -11.0f});
    // Another second would lead to -91 dB, but the fall ends at -20 dB, the peak that replaced the
    // old hold.
    f.now += 1.0;
    expectLevels(f.kernel.peakHoldsDB(), {-20.0f, -20.0f});
}

TEST(LevelMeterKernelTest, MaximumPeakRisesOnlyUntilReset)
{
    MeterFixture f;
    int announcements = 0;
    // Counts changes of the maximum: the rises to -1 dB and to 0 dB give two, and the reset makes
    // three. The -6 dB block in between must stay silent.
    auto watching = f.kernel.objectWillChange.sink([&] { ++announcements; });
    EXPECT_EQ(f.kernel.maxPeakDBAfterReset(), -inf);
    // Taken on the publishing thread, before the main queue runs.
    f.provider->audioBufferPublisherSubject->send(block({-1.0f, -30.0f}));
    EXPECT_NEAR(f.kernel.maxPeakDBAfterReset(), -1.0f, 1e-4f);
    f.publish({-6.0f, -6.0f});
    EXPECT_NEAR(f.kernel.maxPeakDBAfterReset(), -1.0f, 1e-4f);
    f.publish({0.0f, -6.0f});
    EXPECT_NEAR(f.kernel.maxPeakDBAfterReset(), 0.0f, 1e-4f);
    EXPECT_EQ(announcements, 2);
    f.kernel.resetPeaks();
    EXPECT_EQ(f.kernel.maxPeakDBAfterReset(), -inf);
    EXPECT_EQ(announcements, 3);
    // A block without channels changes nothing.
    f.provider->audioBufferPublisherSubject->send(ChannelList{});
    EXPECT_EQ(f.kernel.maxPeakDBAfterReset(), -inf);
    // The levels were not touched by the reset; a block without channels gives empty lists.
    EXPECT_EQ(f.kernel.peaksDB().size(), 2u);
    // The empty block sent above was still waiting in the queue, which is why two channels were
    // reported until now.
    f.queue->drain();
    EXPECT_TRUE(f.kernel.peaksDB().empty());
}

TEST(LevelMeterKernelTest, ChannelCountChangeResetsEveryList)
{
    MeterFixture f;
    f.publish({0.0f, 0.0f});
    // Not followed by a drain: a new channel count sent on this thread has to show in the lists at
    // once.
    f.provider->numChannelsPublisherSubject->send(3);
    expectLevels(f.kernel.peaksDB(), {-inf, -inf, -inf});
    expectLevels(f.kernel.rmsDB(), {-inf, -inf, -inf});
    expectLevels(f.kernel.peakHoldsDB(), {-inf, -inf, -inf});
    // A block with another channel count also starts every level again.
    f.publish({-6.0f});
    expectLevels(f.kernel.peaksDB(), {-6.0f});
}

TEST(LevelMeterKernelTest, BlocksFromAnotherThreadReachTheLevelsOnTheMainQueue)
{
    MeterFixture f;
    // The thread is joined before the first check, so the block has certainly been sent; the
    // levels still read silent only because the queue has not run.
    std::thread([&] { f.provider->audioBufferPublisherSubject->send(block({0.0f, 0.0f})); }).join();
    expectLevels(f.kernel.peaksDB(), {-inf, -inf});
    f.queue->drain();
    expectLevels(f.kernel.peaksDB(), {0.0f, 0.0f});
}

TEST(LevelMeterKernelTest, ReleasedOnTheMessageThreadWhileABlockIsBeingMeasured)
{
    // The maximum peak is taken on the publishing thread: here its announcement holds that thread until the
    // kernel has been released, and the block must still finish without the kernel.
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto provider = std::make_shared<AudioBufferProviderMock>(2, 48000.0, ChannelList{}, true);
    auto kernel = std::make_shared<LevelMeterKernel<ChannelList>>(provider, queue);
    std::promise<void> announced, released;
    std::once_flag once;
    // Shared, because the sink may wait on it for more than one announcement, whereas a plain
    // future is taken once.
    auto releasedSignal = released.get_future().share();
    auto watching = kernel->objectWillChange.sink(
        [&]
        {
            // Setting a promise twice throws, so only the first announcement may do it.
            std::call_once(once, [&] { announced.set_value(); });
            releasedSignal.wait();
        });
    std::thread publisher([&] { provider->audioBufferPublisherSubject->send(block({-1.0f, -6.0f})); });
    announced.get_future().wait();
    // The publisher is still held inside the sink at this point. If releasing the kernel waited
    // for the block to finish, the two threads would block each other for good.
    kernel.reset();
    released.set_value();
    publisher.join();
    // Work queued for the released kernel runs now and must cope with its absence.
    queue->drain();

    // Many kernels made and released while another thread keeps publishing.
    std::atomic<bool> stop{false};
    std::thread stream(
        [&]
        {
            // Climbs from -60 to 0 dB in steps of 1 dB and starts over, so new kernels keep
            // meeting a rising maximum while they are reset and read on the other thread.
            float level = -60.0f;
            while (!stop.load())
            {
                provider->audioBufferPublisherSubject->send(block({level, level}));
                level = level < 0.0f ? level + 1.0f : -60.0f;
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        auto shortLived = std::make_shared<LevelMeterKernel<ChannelList>>(provider, queue);
        if (i % 2 == 0)
            shortLived->resetPeaks();
        (void)shortLived->maxPeakDBAfterReset();
        // Released before the drain, so blocks already queued for this kernel are delivered after
        // it has gone.
        shortLived.reset();
        queue->drain();
    }
    // Must come before the join, as the stream loop ends only on this flag.
    stop.store(true);
    stream.join();
    queue->drain();
}

TEST(LevelMeterKernelTest, ProviderMustKnowItsChannels)
{
    auto unknown = std::make_shared<AudioBufferProviderMock>(std::nullopt, 48000.0, ChannelList{}, true);
    EXPECT_THROW(LevelMeterKernel<ChannelList>(unknown, std::make_shared<test::ManualMainQueue>()), std::logic_error);
}

// Both kernels listen to one provider with 4 bins and 2 channels and read the same clock. Only the
// smoothed one is given the queue, and the tests depend on that difference in timing.
struct SpectrumFixture
{
    double now = 10.0;
    std::shared_ptr<test::ManualMainQueue> queue = std::make_shared<test::ManualMainQueue>();
    std::shared_ptr<SpectrumProviderWithPublisherMock> provider =
        std::make_shared<SpectrumProviderWithPublisherMock>(4, 2, 44100.0, true);
    SpectrumAnalyzerKernel<ChannelList> smoothed{provider, queue, [this] { return now; }};
    SpectrumAnalyzerPeakHoldKernel<ChannelList> held{provider, [this] { return now; }};
};

TEST(SpectrumKernelsTest, StartSilentAndReportTheProvidersValues)
{
    SpectrumFixture f;
    // One list of four bins although the provider has two channels, since the spectrum is reported
    // as a single mix.
    EXPECT_EQ(f.smoothed.readSpectrum(), (ChannelList{std::vector<float>(4, -inf)}));
    EXPECT_EQ(f.held.readSpectrum(), (ChannelList{std::vector<float>(4, -inf)}));
    EXPECT_EQ(f.smoothed.numChannels(), 2);
    EXPECT_EQ(f.smoothed.binSize(), 4);
    EXPECT_EQ(f.held.sampleRate(), 44100.0);
    f.provider->setSampleRate(std::nullopt);
    EXPECT_FALSE(f.smoothed.sampleRate());

    auto empty = std::make_shared<SpectrumProviderWithPublisherMock>(0, 1, std::nullopt, true);
    SpectrumAnalyzerKernel<ChannelList> none(empty, f.queue);
    EXPECT_EQ(none.readSpectrum(), (ChannelList{{}}));
}

TEST(SpectrumKernelsTest, ChannelsAreMixedToTheirMeanInDecibels)
{
    SpectrumFixture f;
    // The mean is taken on linear magnitudes before the conversion: (1.0 + 0.0) / 2 = 0.5 gives
    // -6.0206 dB and (0.2 + 0.0) / 2 = 0.1 gives -20 dB. A mean of the decibel values would be
    // minus infinity wherever one channel is silent.
    f.provider->spectrumPublisherSubject->send({{1.0f, 0.2f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.2f}});
    // The peak-hold kernel takes it at once; the smoothed one on the main queue.
    expectLevels(f.held.readSpectrum()[0], {-6.0206f, -20.0f, -inf, -20.0f});
    expectLevels(f.smoothed.readSpectrum()[0], {-inf, -inf, -inf, -inf});
    f.queue->drain();
    expectLevels(f.smoothed.readSpectrum()[0], {-6.0206f, -20.0f, -inf, -20.0f});
}

TEST(SpectrumKernelsTest, SmoothedFallsAt60DecibelsASecondAndPeakHoldNeverFalls)
{
    SpectrumFixture f;
    f.provider->spectrumPublisherSubject->send({std::vector<float>(4, 0.1f), std::vector<float>(4, 0.1f)});
    f.queue->drain();
    // Silence gives the smoothed values something to fall towards from -20 dB: 60 dB lower after
    // one second is -80, and after two it is -140.
    f.provider->spectrumPublisherSubject->send({std::vector<float>(4, 0.0f), std::vector<float>(4, 0.0f)});
    f.queue->drain();
    f.now += 1.0;
    expectLevels(f.smoothed.readSpectrum()[0], std::vector<float>(4, -80.0f));
    f.now += 1.0;
    expectLevels(f.smoothed.readSpectrum()[0], std::vector<float>(4, -140.0f));
    f.now += 100.0;
    expectLevels(f.held.readSpectrum()[0], std::vector<float>(4, -20.0f));
}

} // namespace
} // namespace kelvora::ui
