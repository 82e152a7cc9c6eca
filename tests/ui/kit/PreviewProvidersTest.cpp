/*
 * Checks the mocks that feed previews with peaks, audio buffers, levels and spectra. Time is under
 * the tests' control: ManualScheduler takes the place of a timer and a variable that of the clock,
 * so a test moves the time, fires a tick and reads what the mock now holds. Where values are
 * random, ranges and relations are checked instead of exact numbers. Publishers are watched
 * through subscriptions that stay alive as locals.
 */
#include "ui/kit/previews/PreviewProviders.h"

#include "ui/basics/mocks/GeneratedMocks.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

// A scheduler the test ticks by hand; it forgets a tick once its cancellable is gone.
struct ManualScheduler
{
    std::vector<double> intervals;
    // Empty until something is scheduled and again after cancelling, so tests can read it to see
    // whether a mock is still ticking. There is room for one: scheduling again replaces the
    // earlier function.
    std::shared_ptr<std::function<void()>> tick;

    RepeatingScheduler get()
    {
        // The scheduler and the cancellable both capture this, so a ManualScheduler must outlive
        // the mocks that use it; tests declare it first.
        return [this](double interval, std::function<void()> f)
        {
            intervals.push_back(interval);
            tick = std::make_shared<std::function<void()>>(std::move(f));
            return AnyCancellable([this] { tick.reset(); });
        };
    }
    // The pointer is checked before each tick, so firing after a cancel does nothing.
    void fire(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            if (tick)
                (*tick)();
    }
};

template <typename Mock> void checkPeakMock()
{
    Mock mock;
    EXPECT_EQ(mock.maxPeakDBAfterReset(), 0.0f);
    EXPECT_EQ(mock.maxPeakDBAfterResetSetCallCount(), 0);
    EXPECT_EQ(mock.resetPeaksCallCount(), 0);
    EXPECT_FALSE(mock.resetPeaksHandler);

    mock.setMaxPeakDBAfterReset(-3.0f);
    // Modifying in place counts as a set like any other: 0 becomes -3, then -4, with two sets
    // counted.
    mock.modifyMaxPeakDBAfterReset([](float& v) { v -= 1.0f; });
    EXPECT_EQ(mock.maxPeakDBAfterReset(), -4.0f);
    EXPECT_EQ(mock.maxPeakDBAfterResetSetCallCount(), 2);

    mock.resetPeaks();
    std::int64_t seenByHandler = -1;
    // The handler reads the count while it runs and sees 2, so the count goes up before the
    // handler is called. The first reset had no handler and is counted all the same.
    mock.resetPeaksHandler = [&] { seenByHandler = mock.resetPeaksCallCount(); };
    mock.resetPeaks();
    EXPECT_EQ(mock.resetPeaksCallCount(), 2);
    EXPECT_EQ(seenByHandler, 2);
    EXPECT_EQ(mock.maxPeakDBAfterReset(), -4.0f) << "a reset changes no value of the mock's own";

    Mock given(-12.0f);
    EXPECT_EQ(given.maxPeakDBAfterReset(), -12.0f);
    EXPECT_EQ(given.maxPeakDBAfterResetSetCallCount(), 0);
}

TEST(PeakDBProviderMocks, CountSetsAndResets)
{
    checkPeakMock<PeakDBProviderMock>();
    checkPeakMock<ObservablePeakDBProviderMock>();

    ObservablePeakDBProviderMock observable;
    int announcements = 0;
    auto subscription = observable.objectWillChange.sink([&] { ++announcements; });
    // This mock does not announce its own changes; whoever changes it has to send
    // objectWillChange.
    observable.setMaxPeakDBAfterReset(1.0f);
    observable.resetPeaks();
    EXPECT_EQ(announcements, 0);
}

TEST(AudioBufferProviderMockWithBinaryValues, StartsWithFourSilentChannelsAndTicksEvery50ms)
{
    ManualScheduler scheduler;
    double now = 0.0;
    AudioBufferProviderMockWithBinaryValues mock(scheduler.get(), [&] { return now; });
    EXPECT_TRUE(mock.cancellable.has_value());
    EXPECT_EQ(scheduler.intervals, std::vector<double>{0.05});
    EXPECT_DOUBLE_EQ(mock.freqHz, 0.4);
    EXPECT_EQ(mock.sampleRate(), 48000.0);
    EXPECT_TRUE(mock.isActive());
    EXPECT_EQ(mock.currentAudioBuffer(), ChannelList(4, std::vector<float>{0.0f}));
    EXPECT_EQ(mock.numChannels(), 4);

    std::vector<ChannelList> seen;
    auto subscription = mock.audioBufferPublisher().sink([&](const ChannelList& b) { seen.push_back(b); });
    // A square wave of period 2.5 s: ones for 1.25 s, then zeros.
    const struct
    {
        double at;
        float sample;
    } table[] = {{0.0, 1.0f}, {1.2, 1.0f}, {1.3, 0.0f}, {2.4, 0.0f}, {2.6, 1.0f}};
    for (const auto& row : table)
    {
        now = row.at;
        scheduler.fire();
        EXPECT_EQ(mock.currentAudioBuffer(), ChannelList(4, std::vector<float>{row.sample})) << "at " << row.at;
    }
    // Five ticks give six buffers, because subscribing delivers the current one at once.
    EXPECT_EQ(seen.size(), 6u);

    // The following ticks keep the shape of a buffer put in its place.
    mock.currentBuffer = ChannelList(2, std::vector<float>(3, 0.5f));
    // Going back in time is fine here, as the sample follows from the clock's reading and not from
    // earlier ticks.
    now = 0.1;
    scheduler.fire();
    EXPECT_EQ(mock.currentAudioBuffer(), ChannelList(2, std::vector<float>(3, 1.0f)));
    EXPECT_EQ(mock.numChannels(), 2);
}

TEST(AudioBufferProviderMockWithBinaryValues, EachChannelCountPublisherSendsTheCountOnce)
{
    ManualScheduler scheduler;
    AudioBufferProviderMockWithBinaryValues mock(scheduler.get());
    // The second round subscribes to a newly asked-for publisher and must get the count again,
    // followed by completion.
    for (int read = 0; read < 2; ++read)
    {
        std::vector<std::int64_t> counts;
        bool finished = false;
        auto subscription =
            mock.numChannelsPublisher()->sink([&](std::int64_t n) { counts.push_back(n); }, [&] { finished = true; });
        EXPECT_EQ(counts, std::vector<std::int64_t>{4});
        EXPECT_TRUE(finished);
    }
}

TEST(AudioBufferProviderMockWithBinaryValues, StopsTickingWhenGone)
{
    ManualScheduler scheduler;
    auto mock = std::make_unique<AudioBufferProviderMockWithBinaryValues>(scheduler.get());
    ASSERT_TRUE(scheduler.tick);
    mock.reset();
    EXPECT_FALSE(scheduler.tick);
}

TEST(LevelsProviderMockWithRandomizedValues, PeaksAndRmsStayInRangeAndHoldsOnlyRise)
{
    ManualScheduler scheduler;
    LevelsProviderMockWithRandomizedValues mock(3, scheduler.get());
    EXPECT_EQ(scheduler.intervals, std::vector<double>{1.0});
    EXPECT_EQ(mock.numChannels(), 3);
    std::vector<std::int64_t> counts;
    auto subscription = mock.numChannelsPublisher()->sink([&](std::int64_t n) { counts.push_back(n); });

    auto previousHolds = mock.peakHoldsDB();
    // Round 0 checks the starting values before any tick; the 40 rounds after it compare the holds
    // with those of the round before.
    for (int tick = 0; tick <= 40; ++tick)
    {
        if (tick > 0)
            scheduler.fire();
        const auto peaks = mock.peaksDB();
        const auto rms = mock.rmsDB();
        const auto holds = mock.peakHoldsDB();
        ASSERT_EQ(peaks.size(), 3u);
        ASSERT_EQ(rms.size(), 3u);
        ASSERT_EQ(holds.size(), 3u);
        for (std::size_t c = 0; c < 3; ++c)
        {
            EXPECT_GE(peaks[c], 0.0f);
            EXPECT_LE(peaks[c], 12.0f);
            EXPECT_GE(rms[c], -60.0f);
            EXPECT_LE(rms[c], 0.0f);
            EXPECT_GE(holds[c], peaks[c]);
            EXPECT_GE(holds[c], previousHolds[c]);
        }
        previousHolds = holds;
    }
    // The channel count never changes during the ticks, and subscribing alone sends nothing.
    EXPECT_TRUE(counts.empty());

    // Sharing the scheduler replaces the first mock's tick, so the three ticks below drive the
    // mock without channels, which must cope with empty lists.
    LevelsProviderMockWithRandomizedValues none(0, scheduler.get());
    scheduler.fire(3);
    EXPECT_TRUE(none.peaksDB().empty());
    EXPECT_TRUE(none.rmsDB().empty());
    EXPECT_TRUE(none.peakHoldsDB().empty());
}

TEST(SpectrumProviderWithMockWithRandomData, ReadsOneChannelWhateverItsChannelCountSays)
{
    SpectrumProviderWithMockWithRandomData mock(64, 44100.0, 0);
    EXPECT_EQ(mock.numChannels(), 0);
    EXPECT_EQ(mock.binSize(), 64);
    EXPECT_EQ(mock.sampleRate(), 44100.0);
    EXPECT_TRUE(mock.isActive());
    const auto spectrum = mock.readSpectrum();
    ASSERT_EQ(spectrum.size(), 1u);
    ASSERT_EQ(spectrum[0].size(), 64u);
    for (float v : spectrum[0])
    {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    EXPECT_EQ(mock.readSpectrum(), spectrum) << "the spectrum is stored, not drawn anew";

    std::vector<ChannelList> sent;
    auto subscription = mock.spectrumPublisher().sink([&](const ChannelList& s) { sent.push_back(s); });
    mock.spectrumPublisherSubject.send(spectrum);
    // One send gives one entry, so nothing arrives on subscribing, unlike with the audio buffers.
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace
} // namespace kelvora::ui
