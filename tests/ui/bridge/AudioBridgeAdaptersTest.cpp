/*
 * Checks the spectrum and tap adapters against real native objects, generated mocks and threads
 * that run at the same time. A block sent by the fake provider goes to the adapter's analyzer on
 * the sending thread; finished frames come back through the listener's callback, and the adapter
 * delivers each to its subscribers before storing it for readers. The fixture's shared factory has
 * to be in place first, since a tap adapter made without one throws. Two of the threaded tests
 * park the analysing thread at a gate and time the call under test on another thread, so a call
 * that blocks becomes a failure.
 */
#include "ui/bridge/audio/AudioBridgeAdapters.h"

#include "tests/support/MessagePump.h"
#include "ui/bridge/Factory.h"
#include "ui/bridge/audio/AudioBridgeWrappers.h"
#include "ui/bridge/audio/GeneratedMocks.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvora::bridge
{
namespace
{

// Installs the native audio-analysis factory for one test and takes it away again.
class AudioBridgeAdapters : public ::testing::Test
{
protected:
    // The shared factory is global state, so it is set before each test body and cleared after it;
    // otherwise one test's factory would still be installed in the next.
    void SetUp() override { audio::Factory::setShared(factory); }
    void TearDown() override { audio::Factory::setShared(nullptr); }

    // Fills every channel with one value. A constant signal lands in bin 0 with its own value as
    // magnitude, so tests can tell frames apart by that bin: 1.0 reads as 1.0.
    std::shared_ptr<BridgedAudioBuffer> constantBuffer(int numChannels, int numSamples, float value)
    {
        auto buffer = factory->makeBridgedAudioBufferWithNumChannelsToAllocate(numChannels, numSamples);
        for (int c = 0; c < numChannels; ++c)
            std::fill_n(buffer->getWritePointerWithChannelNumber(c), numSamples, value);
        return buffer;
    }

    // Built with the fixture object, so it exists before SetUp installs it. GoogleTest makes a new
    // fixture for each test, which gives each test its own factory.
    std::shared_ptr<TamoAudioBridgeNative_ObjectFactory> factory =
        std::make_shared<TamoAudioBridgeNative_ObjectFactory>();
};

// A buffer provider whose blocks and channel counts the test sends.
class FakeProvider final : public ui::AudioBufferProvider<BridgedAudioBufferWrapper>
{
public:
    // An empty channel count makes the adapter's constructor throw. Without a count publisher the
    // adapter keeps the analyzer it made first.
    FakeProvider(std::optional<std::int64_t> channels, bool withCountPublisher)
        : channels(channels), withCountPublisher(withCountPublisher)
    {
    }

    // Keeps answering the count given at construction, whatever sendCount sends. An adapter that
    // reports a new count must therefore have taken it from the publisher.
    std::optional<std::int64_t> numChannels() const override { return channels; }
    std::optional<ui::AnyPublisher<std::int64_t>> numChannelsPublisher() const override
    {
        if (!withCountPublisher)
            return std::nullopt;
        return counts->eraseToAnyPublisher();
    }
    std::optional<double> sampleRate() const override { return 48000.0; }
    ui::AnyPublisher<BridgedAudioBufferWrapper> audioBufferPublisher() const override
    {
        return blocks->eraseToAnyPublisher();
    }
    // Throws instead of inventing a buffer, so an adapter that asked for the current block rather
    // than subscribing would not pass unnoticed.
    BridgedAudioBufferWrapper currentAudioBuffer() const override { throw std::logic_error("not used"); }
    bool isActive() const override { return active; }

    // Delivery is synchronous: the analysis and the subscribers run on the calling thread before
    // this returns. The tests rely on it when they read the spectrum straight after sending.
    void send(std::shared_ptr<BridgedAudioBuffer> buffer)
    {
        blocks->send(BridgedAudioBufferWrapper(std::move(buffer)));
    }
    void sendCount(std::int64_t n) { counts->send(n); }

    std::optional<std::int64_t> channels;
    bool withCountPublisher;
    bool active = true;
    // Tests reach both subjects directly to count their subscribers, which shows whether a
    // released adapter has cancelled its subscriptions.
    std::shared_ptr<ui::PassthroughSubject<BridgedAudioBufferWrapper>> blocks =
        std::make_shared<ui::PassthroughSubject<BridgedAudioBufferWrapper>>();
    std::shared_ptr<ui::PassthroughSubject<std::int64_t>> counts =
        std::make_shared<ui::PassthroughSubject<std::int64_t>>();
};

using SpectrumAdapter = BridgedSpectrumAnalyzerWrapper<FakeProvider>;

// Long enough never to run out on a loaded machine; a call that does not wait returns in microseconds. Only
// reached when a call waits where it must not: the test then fails instead of hanging.
constexpr auto finishes = std::chrono::seconds(10);

// Shut until opened; opening it again does nothing.
class Gate
{
public:
    // The flag changes under the mutex so that a waiter cannot check it, find it false and then
    // miss the notification before it sleeps.
    void open()
    {
        {
            std::lock_guard lock(mutex);
            isOpen = true;
        }
        opened.notify_all();
    }
    // Returns at once if the gate is already open, so it does not matter whether the waiter or the
    // opener comes first. There is no time limit: something must open the gate, or the thread
    // stays here.
    void wait()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return isOpen; });
    }
    // Returns false if the gate is still shut when the time runs out.
    bool waitFor(std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex);
        return opened.wait_for(lock, timeout, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
};

// A thread that ends its work when the test ends, passed or failed: the gate it waits at is opened first.
class GatedThread
{
public:
    // The thread starts here and the gate is kept by reference, so the gate must be declared
    // before this object in order to outlive it.
    template <typename F> GatedThread(Gate& g, F&& work) : gate(g), thread(std::forward<F>(work)) {}
    // Also runs when a failed ASSERT leaves the test early. Destroying a std::thread that is still
    // joinable would terminate the whole test program.
    ~GatedThread() { join(); }
    // The gate has to open before the join, or the join would wait for a thread that is itself
    // waiting at the gate. The joinable check lets a test call this and the destructor call it
    // again.
    void join()
    {
        gate.open();
        if (thread.joinable())
            thread.join();
    }

private:
    // Declared before the thread, so the reference is bound before the work can start.
    Gate& gate;
    std::thread thread;
};

// Leaves the future usable, so the caller can still call get(). A future from std::async with
// launch::async blocks in its destructor until the task ends; after a false result the caller must
// therefore open the gate before leaving the scope.
template <typename T> bool returnsWithin(std::future<T>& call)
{
    return call.wait_for(finishes) == std::future_status::ready;
}

} // namespace

// Order 9 means frames of 2^9 = 512 samples and 512 / 2 + 1 = 257 bins, so the single block of 512
// completes exactly one frame.
TEST_F(AudioBridgeAdapters, SpectrumIsZerosUntilTheFirstFrameThenTheFramesMagnitudes)
{
    auto provider = std::make_shared<FakeProvider>(2, true);
    int made = 0;
    SpectrumAdapter adapter(
        provider,
        [&](std::int64_t n)
        {
            ++made;
            return factory->makeSpectrumAnalyzerWithNumChannels(n, 9);
        },
        factory->makeSpectrumAnalyzerListener());
    // The analyzer is made in the constructor from the provider's current count, before any block
    // or count has been sent.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(adapter.numChannels(), 2);
    EXPECT_EQ(adapter.binSize(), 257);
    EXPECT_EQ(adapter.sampleRate(), 48000.0);
    EXPECT_TRUE(adapter.isActive());
    // Before any frame a reader already gets the final shape, two channels of 257 bins, while the
    // publisher stays silent and no frame is stored.
    EXPECT_EQ(adapter.readSpectrum(), ui::ChannelList(2, std::vector<float>(257, 0.0f)));
    EXPECT_EQ(adapter.analyzed.get(), nullptr);

    std::vector<ui::ChannelList> published;
    auto subscription = adapter.spectrumPublisher().sink([&](const ui::ChannelList& s) { published.push_back(s); });
    EXPECT_TRUE(published.empty()) << "nothing before the first frame";

    provider->send(constantBuffer(2, 512, 1.0f));
    // An ASSERT because the pointer is dereferenced below.
    ASSERT_NE(adapter.analyzed.get(), nullptr);
    const auto spectrum = adapter.readSpectrum();
    ASSERT_EQ(spectrum.size(), 2u);
    ASSERT_EQ(spectrum[0].size(), 257u);
    EXPECT_NEAR(spectrum[0][0], 1.0f, 1e-5f);
    EXPECT_NEAR(spectrum[1][0], 1.0f, 1e-5f);
    const auto magnitudes = adapter.analyzed.get()->wrapped->spectrum();
    // Compared for exact equality: the adapter hands over the analyzer's magnitudes without
    // rescaling or rounding them.
    for (int k = 0; k < 257; ++k)
        ASSERT_EQ(spectrum[1][static_cast<size_t>(k)], magnitudes->getReadPointerWithChannelNumber(1)[k]);
    EXPECT_EQ(adapter.currentSpectrum(), spectrum);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], spectrum);

    // A later subscriber gets the latest frame at once.
    std::vector<ui::ChannelList> late;
    auto lateSubscription = adapter.spectrumPublisher().sink([&](const ui::ChannelList& s) { late.push_back(s); });
    EXPECT_EQ(late.size(), 1u);
}

// Order 4 means frames of 16 samples and a hop of 8. Sixteen stereo samples complete the first
// frame before the count changes.
TEST_F(AudioBridgeAdapters, AChannelCountChangeMakesANewAnalyzerAndKeepsTheLastFrameMeanwhile)
{
    auto provider = std::make_shared<FakeProvider>(2, true);
    std::vector<std::int64_t> made;
    SpectrumAdapter adapter(
        provider,
        [&](std::int64_t n)
        {
            made.push_back(n);
            return factory->makeSpectrumAnalyzerWithNumChannels(n, 4);
        },
        factory->makeSpectrumAnalyzerListener());
    provider->send(constantBuffer(2, 16, 1.0f));
    ASSERT_EQ(adapter.readSpectrum().size(), 2u);

    provider->sendCount(1);
    EXPECT_EQ(made, (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(adapter.numChannels(), 1);
    EXPECT_EQ(adapter.readSpectrum().size(), 2u) << "the two-channel frame stays until the new analyzer has one";
    // The new analyzer starts empty, so these 8 samples are only half of its first frame; the next
    // 8 complete it. Had the old analyzer stayed in use, this block would already have filled a
    // hop and produced a frame.
    provider->send(constantBuffer(1, 8, 1.0f));
    EXPECT_EQ(adapter.readSpectrum().size(), 2u);
    provider->send(constantBuffer(1, 8, 1.0f));
    EXPECT_EQ(adapter.readSpectrum().size(), 1u);
}

// Mocks stand in for the analyzer and the listener, so the calls that the adapter makes on them
// can be counted from its construction to its release.
TEST_F(AudioBridgeAdapters, WithoutACountPublisherTheFirstAnalyzerStays)
{
    auto provider = std::make_shared<FakeProvider>(2, false);
    auto mockAnalyzer = std::make_shared<audio::BridgedSpectrumAnalyzerMock>();
    int made = 0;
    auto listener = std::make_shared<audio::BridgedSpectrumAnalyzerListenerMock>();
    {
        SpectrumAdapter adapter(
            provider,
            [&](std::int64_t)
            {
                ++made;
                return mockAnalyzer;
            },
            listener);
        // The constructor sets the listener's callback once and registers the listener with the
        // analyzer once.
        EXPECT_EQ(listener->onAnalysisFrameSetCallCount(), 1);
        EXPECT_EQ(mockAnalyzer->addListenerCallCount(), 1);
        provider->sendCount(1); // nobody listens
        provider->send(constantBuffer(2, 4, 0.0f));
        provider->send(constantBuffer(2, 4, 0.0f));
        EXPECT_EQ(made, 1);
        EXPECT_EQ(mockAnalyzer->addSamplesCallCount(), 2) << "each block goes to the one analyzer";

        // The analyzer mock never calls back: the test plays the analyzer.
        const SpectrumAnalyzer::SpectrumData frame{juce::AudioBuffer<float>(2, 3)};
        listener->onAnalysisFrame()(mockAnalyzer, std::make_shared<SpectrumAnalyzerSpectrumDataWrapper>(&frame));
        EXPECT_NE(adapter.analyzed.get(), nullptr);
    }
    EXPECT_EQ(mockAnalyzer->removeListenerCallCount(), 1) << "the adapter takes its listener off when it goes";
    // The listener taken off has to be the very object that was added, or the analyzer would go on
    // holding the adapter's listener.
    EXPECT_EQ(mockAnalyzer->removeListenerArgValues.back(), listener);
    provider->send(constantBuffer(2, 4, 0.0f));
    EXPECT_EQ(mockAnalyzer->addSamplesCallCount(), 2) << "no blocks after the adapter is gone";
    // A frame announced after the adapter is gone sets nothing and does not crash.
    listener->onAnalysisFrame()(mockAnalyzer, nullptr);
}

// The interleaving differs from run to run, so the checks are limited to what holds for any order
// of events.
TEST_F(AudioBridgeAdapters, ReleasedAndReplacingItsAnalyzerWhileOtherThreadsDeliverBlocksAndCounts)
{
    // Blocks arrive on one thread and channel counts on another, without pause, while adapters are made, read
    // and released here on the message thread.
    auto provider = std::make_shared<FakeProvider>(2, true);
    // Runs on the message thread when an adapter is constructed and on the counts thread when a
    // new count arrives, so it must not touch unguarded test state.
    const auto make = [this](std::int64_t n) { return factory->makeSpectrumAnalyzerWithNumChannels(n, 4); };
    std::atomic<bool> stop{false};
    std::thread blocks(
        [&]
        {
            while (!stop.load())
                provider->send(constantBuffer(2, 64, 0.5f));
        });
    std::thread counts(
        [&]
        {
            // Alternates 1, 2, 1, 2, so each count differs from the one before and asks for a new
            // analyzer.
            for (std::int64_t n = 1; !stop.load(); n = 3 - n)
                provider->sendCount(n);
        });
    for (int round = 0; round < 300; ++round)
    {
        auto adapter = std::make_unique<SpectrumAdapter>(provider, make, factory->makeSpectrumAnalyzerListener());
        const auto spectrum = adapter->readSpectrum();
        // The stored frame may have one or two channels, depending on which counts and blocks got
        // through. The bin count depends only on the order: 16 / 2 + 1 = 9. These are EXPECTs
        // because an ASSERT would return while both threads are still joinable.
        EXPECT_LE(spectrum.size(), 2u);
        EXPECT_GE(adapter->numChannels(), 1);
        EXPECT_EQ(adapter->binSize(), 9);
        // The release happens while both threads are still sending, so a block or a count may be
        // on its way into this adapter.
        adapter.reset();
    }
    // Both threads use the provider and the flag by reference, so they have to finish before those
    // locals are destroyed.
    stop.store(true);
    blocks.join();
    counts.join();
}

TEST_F(AudioBridgeAdapters, ReadersReturnWhileAFrameIsHeldOnTheAnalysingThread)
{
    // A subscriber holds the second frame on the analysing thread; the message thread reads meanwhile.
    auto provider = std::make_shared<FakeProvider>(2, true);
    SpectrumAdapter adapter(
        provider, [this](std::int64_t n) { return factory->makeSpectrumAnalyzerWithNumChannels(n, 4); },
        factory->makeSpectrumAnalyzerListener());
    provider->send(constantBuffer(2, 16, 1.0f)); // one frame of 16; the next needs a hop of 8 more
    // Kept for comparison: readers must still get exactly this frame while the second one is being
    // delivered.
    const auto first = adapter.readSpectrum();
    ASSERT_NEAR(first[0][0], 1.0f, 1e-5f);

    // One gate reports that the second frame has reached the subscriber, the other lets it go on.
    // Both are declared before the subscription and the thread that use them.
    Gate held, resume;
    const auto messageThread = std::this_thread::get_id();
    auto subscription = adapter.spectrumPublisher().sink(
        [&](const ui::ChannelList&)
        {
            // Subscribing replays the stored frame on this thread. Without this return the test
            // would park itself at a gate that only it can open.
            if (std::this_thread::get_id() == messageThread)
                return; // the latest frame, handed over on subscribing
            held.open();
            resume.wait();
        });
    // Eight samples fill one hop, so the second frame spans the last eight samples at 1 and these
    // eight at 0.5.
    GatedThread analysing(resume, [&] { provider->send(constantBuffer(2, 8, 0.5f)); });
    ASSERT_TRUE(held.waitFor(finishes)) << "the second frame never reached its subscriber";

    // The reads run on a thread of their own, so a reader that blocks can be timed without
    // blocking the test.
    auto read = std::async(std::launch::async, [&]
                           { return std::tuple(adapter.readSpectrum(), adapter.numChannels(), adapter.binSize()); });
    const bool returned = returnsWithin(read);
    // Must come before the ASSERT. On failure the future would be destroyed before the gated
    // thread, and its destructor would wait for readers that are stuck behind a gate nobody has
    // opened.
    analysing.join();
    ASSERT_TRUE(returned) << "the readers waited for the frame held on the analysing thread";
    const auto [spectrum, channels, bins] = read.get();
    // A frame is stored only after its subscribers have returned, so a reader gets the earlier
    // frame until then.
    EXPECT_EQ(spectrum, first) << "the frame stored before the one being delivered";
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bins, 9);
    // Half the frame at 1, half at 0.5, under a symmetric window.
    EXPECT_NEAR(adapter.readSpectrum()[0][0], 0.75f, 1e-5f) << "the held frame, once delivered";
}

TEST_F(AudioBridgeAdapters, ReleasedDuringAnAnalysisItWaitsForNoMoreThanTheFrameInFlight)
{
    // The mock plays an analyzer whose block completes two frames, and the analysis is held between them.
    auto provider = std::make_shared<FakeProvider>(2, false);
    auto analyzer = std::make_shared<audio::BridgedSpectrumAnalyzerMock>();
    auto listener = std::make_shared<audio::BridgedSpectrumAnalyzerListenerMock>();
    const SpectrumAnalyzer::SpectrumData data{juce::AudioBuffer<float>(2, 3)};
    // Fetches the listener's callback anew for each frame, so the second call uses whatever is set
    // there after the release.
    const auto frame = [&]
    { listener->onAnalysisFrame()(analyzer, std::make_shared<SpectrumAnalyzerSpectrumDataWrapper>(&data)); };
    Gate betweenFrames, resume;
    // Runs inside the adapter's call to the analyzer, on the analysing thread. The first frame is
    // fully delivered before the test is told to go on, and the second comes only after the gate
    // opens.
    analyzer->addSamplesHandler = [&](const std::shared_ptr<BridgedAudioBuffer>&)
    {
        frame();
        betweenFrames.open();
        resume.wait();
        frame();
    };
    auto adapter = std::make_unique<SpectrumAdapter>(
        provider, [&](std::int64_t) { return analyzer; }, listener);
    // Atomic because the analysing thread increments it while the test thread owns it. No frame
    // exists at the time of subscribing, so nothing is replayed and it starts from 0.
    std::atomic<int> delivered{0};
    auto subscription = adapter->spectrumPublisher().sink([&](const ui::ChannelList&) { ++delivered; });

    GatedThread analysing(resume, [&] { provider->send(constantBuffer(2, 4, 0.0f)); });
    ASSERT_TRUE(betweenFrames.waitFor(finishes));
    // The release needs its own thread to be timed. Nothing else touches the pointer until that
    // thread is done.
    auto release = std::async(std::launch::async, [&] { adapter.reset(); });
    const bool returned = returnsWithin(release);
    // Opens the gate before judging the result, since a blocked release would otherwise keep its
    // future's destructor waiting.
    analysing.join();
    ASSERT_TRUE(returned) << "the release waited for the whole analysis";
    EXPECT_EQ(delivered.load(), 1) << "the frame after the release reaches nobody";
    // The release can return while the block is still being analysed, so the removal is checked
    // only after the analysing thread has been joined.
    EXPECT_EQ(analyzer->removeListenerCallCount(), 1) << "the listener is taken off once the analysis has ended";
    EXPECT_EQ(analyzer->removeListenerArgValues.back(), listener);
}

TEST_F(AudioBridgeAdapters, ReleasedByASubscriberInsideAFrameOnTheAnalysingThread)
{
    // The frame being sent must outlive the adapter; the rest of the block's frames reach nobody.
    for (const bool fromWillChange : {false, true})
    {
        SCOPED_TRACE(fromWillChange ? "released on objectWillChange" : "released by a spectrum subscriber");
        auto provider = std::make_shared<FakeProvider>(2, true);
        auto adapter = std::make_unique<SpectrumAdapter>(
            provider, [this](std::int64_t n) { return factory->makeSpectrumAnalyzerWithNumChannels(n, 4); },
            factory->makeSpectrumAnalyzerListener());
        int calls = 0;
        // Destroys the adapter from inside its own notification, while the call that sends the
        // frame is still on the stack.
        const auto releaseIt = [&]
        {
            ++calls;
            adapter.reset();
        };
        // Covers both ways out of a frame: the notice that a change is coming and the delivery of
        // the frame itself.
        auto subscription = fromWillChange
                                ? adapter->objectWillChange.sink(releaseIt)
                                : adapter->spectrumPublisher().sink([&](const ui::ChannelList&) { releaseIt(); });
        // The first frame needs 16 samples and each later one 8 more: (64 - 16) / 8 + 1 = 7. The
        // first call releases the adapter, so the other six must not raise the count. Joining here
        // makes the plain int safe to read afterwards.
        std::thread([&] { provider->send(constantBuffer(2, 64, 1.0f)); }).join(); // seven frames
        EXPECT_FALSE(adapter);
        EXPECT_EQ(calls, 1);
        // Releasing the adapter must cancel its block and count subscriptions, even from inside a
        // delivery.
        EXPECT_EQ(provider->blocks->subscriberCount(), 0u);
        EXPECT_EQ(provider->counts->subscriberCount(), 0u);
        provider->send(constantBuffer(2, 64, 1.0f));
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(AudioBridgeAdapters, AProviderWithoutAChannelCountIsRefused)
{
    // The count publisher is present, so the refusal comes from the missing current count alone.
    auto provider = std::make_shared<FakeProvider>(std::nullopt, true);
    EXPECT_THROW(SpectrumAdapter(
                     provider, [&](std::int64_t n) { return factory->makeSpectrumAnalyzerWithNumChannels(n, 4); },
                     factory->makeSpectrumAnalyzerListener()),
                 std::invalid_argument);
}

TEST_F(AudioBridgeAdapters, TapAdapterReadsTheTapAndPublishesEveryChangeMessage)
{
    AudioTap tap;
    tap.prepareToPlay(48000.0, 64);
    auto tapWrapper = std::make_shared<AudioTapWrapper>(&tap);
    auto adapter = std::make_shared<BridgedAudioTapWrapper>(tapWrapper);
    EXPECT_EQ(adapter->numChannels(), 2);
    EXPECT_EQ(adapter->sampleRate(), 48000.0);
    EXPECT_EQ(adapter->id().description(), tap.getID().toString().toStdString());
    EXPECT_TRUE(adapter->id() == BridgedUuidWrapper(tapWrapper->getID()));

    juce::AudioBuffer<float> block(2, 100);
    block.clear();
    // Only the last sample of channel 1 is non-zero. It marks the position: reading 60 samples and
    // discarding 39 leaves exactly sample 99, and one sample too many or too few would miss it.
    block.setSample(1, 99, 0.75f);
    juce::MidiBuffer midi;
    tap.processBlock(block, midi);
    // The whole block is readable although the tap was prepared for blocks of 64.
    EXPECT_EQ(adapter->readableSize(), 100);
    // The length of the buffer decides how much is read: 60 samples here, one below.
    auto buffer = BridgedAudioBufferWrapper::makeAndClear(
        2, 60,
        [&](std::int64_t c, std::int64_t n) { return factory->makeBridgedAudioBufferWithNumChannelsToAllocate(c, n); });
    EXPECT_TRUE(adapter->readAndDiscardAudioSamples(buffer));
    adapter->discardAudioSamples(39);
    buffer = BridgedAudioBufferWrapper::makeAndClear(
        2, 1,
        [&](std::int64_t c, std::int64_t n) { return factory->makeBridgedAudioBufferWithNumChannelsToAllocate(c, n); });
    EXPECT_TRUE(adapter->readAndDiscardAudioSamples(buffer));
    EXPECT_EQ(buffer[1][0], 0.75f);
    // The tap is empty now, so a read that cannot fill its buffer returns false.
    EXPECT_FALSE(adapter->readAndDiscardAudioSamples(buffer));

    std::vector<std::int64_t> counts;
    // Subscribing does not replay the current count: the first value, 2, comes from the message
    // sent below.
    auto subscription = adapter->numChannelsPublisher().sink([&](std::int64_t n) { counts.push_back(n); });
    tap.getNumChannelsBroadcaster().sendChangeMessage(); // a message without a change is passed on as well
    // Change messages are delivered by the message loop, not by the sending call, so the loop has
    // to be pumped before anything arrives.
    ASSERT_TRUE(test::pumpUntil([&] { return counts.size() == 1; }));
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(tap.setBusesLayout(mono));
    tap.prepareToPlay(48000.0, 64);
    ASSERT_TRUE(test::pumpUntil([&] { return counts.size() == 2; }));
    EXPECT_EQ(counts, (std::vector<std::int64_t>{2, 1}));

    // Released before a change message arrives: the message sends nothing.
    tap.getNumChannelsBroadcaster().sendChangeMessage();
    // The message is already queued but the loop has not run, so it is delivered after the adapter
    // is gone.
    adapter.reset();
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time.
    test::pumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(counts.size(), 2u);
}

TEST_F(AudioBridgeAdapters, TapAdapterOverAGoneTapReadsNothing)
{
    auto tap = std::make_unique<AudioTap>();
    tap->prepareToPlay(48000.0, 64);
    // Taken as text while the tap is alive, to compare with what the adapter reports after the tap
    // has gone.
    const auto id = tap->getID().toString().toStdString();
    BridgedAudioTapWrapper adapter(std::make_shared<AudioTapWrapper>(tap.get()));
    tap.reset();
    EXPECT_EQ(adapter.readableSize(), 0);
    EXPECT_EQ(adapter.numChannels(), 0);
    EXPECT_EQ(adapter.sampleRate(), 0.0);
    // A buffer of zero samples asks for nothing, yet the read still returns false because there is
    // no tap.
    auto buffer = BridgedAudioBufferWrapper(factory->makeBridgedAudioBufferWithNumChannelsToAllocate(2, 0));
    EXPECT_FALSE(adapter.readAndDiscardAudioSamples(buffer));
    EXPECT_EQ(adapter.id().description(), id) << "the id the tap had";
}

TEST_F(AudioBridgeAdapters, KitLevelsOfABridgedBufferReadItsChannelsInPlace)
{
    // The kit measures any buffer; a bridged buffer makes each channel on access, which must not dangle.
    auto native = factory->makeBridgedAudioBufferWithNumChannelsToAllocate(2, 4);
    const float left[] = {0.1f, -0.8f, 0.2f, 0.0f};
    const float right[] = {0.5f, 0.5f, -0.5f, -0.5f};
    std::copy_n(left, 4, native->getWritePointerWithChannelNumber(0));
    std::copy_n(right, 4, native->getWritePointerWithChannelNumber(1));
    const BridgedAudioBufferWrapper buffer(native);
    // The peak is an absolute value, so -0.8 gives 0.8. The arguments after the buffer are
    // channel, start and count.
    EXPECT_FLOAT_EQ(ui::getMagnitude(buffer, 0, 0, 4), 0.8f);
    // Starts at sample 1 and covers two samples, 0.5 and -0.5.
    EXPECT_FLOAT_EQ(ui::getMagnitude(buffer, 1, 1, 2), 0.5f);
    // Without a channel argument the peak is taken over all channels: the larger of 0.8 and 0.5.
    EXPECT_FLOAT_EQ(ui::getMagnitude(buffer, 0, 4), 0.8f);
    // Squaring removes the signs: the mean of four times 0.25 is 0.25, and its root is 0.5.
    EXPECT_FLOAT_EQ(ui::getRMSLevel(buffer, 1, 0, 4), 0.5f);
}

TEST_F(AudioBridgeAdapters, InstallingTheAudioFactoryInstallsTheCoreFactoryToo)
{
    // Clearing the audio factory clears the core factory with it, so neither can outlive the
    // other's installation.
    audio::Factory::setShared(nullptr);
    EXPECT_EQ(bridge::Factory::shared(), nullptr);
    EXPECT_THROW(BridgedAudioTapWrapper(std::make_shared<AudioTapWrapper>(nullptr)), std::logic_error)
        << "a tap adapter needs a factory";
    audio::Factory::setShared(factory);
    EXPECT_EQ(audio::Factory::shared(), factory);
    // The address of a base class subobject can differ from that of the whole object, so the
    // factory is cast up step by step before the pointers are compared.
    EXPECT_EQ(bridge::Factory::shared().get(),
              static_cast<const CoreObjectWrappers_BridgedObjectFactory*>(
                  static_cast<const TamoAudioBridge_BridgedObjectFactory*>(factory.get())));
}

} // namespace kelvora::bridge
