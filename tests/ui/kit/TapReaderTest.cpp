/*
 * Checks how audio samples travel from a tap through a reader to its subscribers, and how screen
 * refreshes drive that. FakeTap queues numbered samples; a reader's update compares the readable
 * size with a minimum, reads everything into a new buffer and publishes it. Seen records the
 * published buffers and change announcements. In the auto-updater tests a refresh fired by hand
 * only posts an update to a main queue, and the reads happen when the test drains that queue. The
 * counters in the fakes let the tests prove that something did not happen.
 */
#include "ui/kit/visualisers/TapReader.h"

#include "tests/support/ManualMainQueue.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>

namespace kelvora::ui
{
namespace
{

// A tap whose channel c holds the samples c * 1000 + 0, 1, 2 ... in order, as many as the test makes readable.
class FakeTap final : public AudioTap<ChannelList, std::string>
{
public:
    explicit FakeTap(std::int64_t channels) : channelCount(channels) {}

    // Samples are numbered by one running count that is not reset, so a gap or a repeat between
    // two reads shows up as a wrong first value.
    void produce(std::int64_t samples)
    {
        for (std::int64_t i = 0; i < samples; ++i)
            pending.push_back(produced++);
    }
    void setChannels(std::int64_t channels)
    {
        channelCount = channels;
        channelCounts.send(channels);
    }

    std::string id() const override { return "tap-1"; }
    std::int64_t readableSize() const override
    {
        ++readableSizeCalls;
        return static_cast<std::int64_t>(pending.size());
    }
    double sampleRate() const override { return 44100.0; }
    std::int64_t numChannels() const override { return channelCount; }
    AnyPublisher<std::int64_t> numChannelsPublisher() const override { return channelCounts.eraseToAnyPublisher(); }

    bool readAndDiscardAudioSamples(ChannelList& buffer) override
    {
        ++reads;
        // Qualified because the member numChannels() would otherwise hide the free function of
        // that name. The shape is recorded for failed reads as well.
        shapesRead.emplace_back(ui::numChannels(buffer), ui::numSamples(buffer));
        // Returns before the queue is touched, so the samples of a failed read stay readable.
        if (failReads)
            return false;
        // An empty channel list counts as size 0, since it has no buffer[0] to ask.
        const auto n = std::min<std::size_t>(buffer.empty() ? 0 : buffer[0].size(), pending.size());
        for (std::size_t i = 0; i < n; ++i)
        {
            for (std::size_t c = 0; c < buffer.size(); ++c)
                buffer[c][i] = float(c * 1000 + pending.front());
            // Taken off only after each channel has received it, so one index holds the same
            // sample number across channels: index 0 of two channels reads 0 and 1000.
            pending.pop_front();
        }
        return true;
    }
    void discardAudioSamples(std::int64_t) override {}

    bool failReads = false;
    int reads = 0;
    mutable int readableSizeCalls = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> shapesRead;

private:
    std::int64_t channelCount;
    std::deque<std::int64_t> pending;
    std::int64_t produced = 0;
    PassthroughSubject<std::int64_t> channelCounts;
};

using Reader = TapReader<FakeTap>;

// Records what a reader publishes from construction on. The callbacks hold this, so the object
// must stay in place; the subscriptions are declared last and are thus destroyed before the vector
// the callbacks fill.
struct Seen
{
    std::vector<ChannelList> buffers;
    int announcements = 0;
    AnyCancellable a;
    AnyCancellable b;

    explicit Seen(Reader& reader)
    {
        a = reader.audioBufferPublisher().sink([this](const ChannelList& buffer) { buffers.push_back(buffer); });
        b = reader.objectWillChange.sink([this] { ++announcements; });
    }
};

TEST(TapReader, TheFirstBufferIsMadeWithTheReadableSizeAndHoldsNoTapSamples)
{
    auto tap = std::make_shared<FakeTap>(2);
    tap->produce(5);
    Reader reader(tap, makeChannelList);
    EXPECT_EQ(reader.currentAudioBuffer(), makeChannelList(2, 5));
    EXPECT_EQ(tap->reads, 0);
    EXPECT_EQ(tap->readableSize(), 5);

    EXPECT_TRUE(reader.isActive());
    EXPECT_EQ(reader.tap(), tap);
    EXPECT_EQ(reader.numChannels(), 2);
    EXPECT_EQ(reader.sampleRate(), 44100.0);
    EXPECT_TRUE(reader.numChannelsPublisher().has_value());
}

// Samples gather in the tap until an update finds enough; that update takes all of them into a fresh buffer.
TEST(TapReader, ReadsOnlyOnceEnoughSamplesAreReadableAndThenTakesThemAll)
{
    auto tap = std::make_shared<FakeTap>(2);
    Reader reader(tap, makeChannelList);
    Seen seen(reader);
    ASSERT_EQ(seen.buffers.size(), 1u); // the current buffer, given to a new subscriber

    tap->produce(800);
    // 800 is below 1024, so nothing is read. The next 800 make 1600, and that update takes all of
    // them, not just 1024.
    reader.update(1024);
    EXPECT_EQ(tap->reads, 0);
    EXPECT_EQ(seen.buffers.size(), 1u);
    EXPECT_EQ(seen.announcements, 0);

    tap->produce(800);
    reader.update(1024);
    ASSERT_EQ(seen.buffers.size(), 2u);
    EXPECT_EQ(seen.announcements, 1);
    // A reference into the vector: the next published buffer may move the elements, so the checks
    // after it go back to seen.buffers by index.
    const auto& first = seen.buffers.back();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(first[0].size(), 1600u);
    EXPECT_EQ(first[0].front(), 0.0f);
    EXPECT_EQ(first[0].back(), 1599.0f);
    EXPECT_EQ(first[1].front(), 1000.0f);
    EXPECT_EQ(tap->readableSize(), 0);
    EXPECT_EQ(reader.currentAudioBuffer(), first);

    // The next buffer is a new one and continues where the last one stopped; the published one is untouched.
    tap->produce(1024);
    reader.update(1024);
    ASSERT_EQ(seen.buffers.size(), 3u);
    EXPECT_EQ(seen.buffers[2][0].front(), 1600.0f);
    EXPECT_EQ(seen.buffers[1][0].back(), 1599.0f);
}

TEST(TapReader, AMinimumOfZeroPublishesOnEveryUpdateEvenWhenEmpty)
{
    auto tap = std::make_shared<FakeTap>(1);
    Reader reader(tap, makeChannelList);
    Seen seen(reader);
    // 0 readable samples satisfy a minimum of 0, so each update publishes; with the buffer
    // received on subscribing that makes three.
    reader.update(0);
    reader.update(0);
    ASSERT_EQ(seen.buffers.size(), 3u);
    EXPECT_EQ(seen.buffers[2], makeChannelList(1, 0));
}

// A failed read leaves nothing that could be shown: the buffer the factory made is not published.
TEST(TapReader, PublishesNothingOnAFailedRead)
{
    auto tap = std::make_shared<FakeTap>(2);
    Reader reader(tap, makeChannelList);
    tap->produce(2000);
    reader.update(1024);
    const auto before = reader.currentAudioBuffer();
    Seen seen(reader);

    tap->failReads = true;
    tap->produce(2000);
    reader.update(1024);
    EXPECT_EQ(tap->reads, 2);
    EXPECT_EQ(seen.buffers.size(), 1u);
    EXPECT_EQ(seen.announcements, 0);
    EXPECT_EQ(reader.currentAudioBuffer(), before);

    tap->failReads = false;
    // The 2000 samples of the failed read are still queued in the tap, so this update finds enough
    // without new ones.
    reader.update(1024);
    EXPECT_EQ(seen.buffers.size(), 2u);
}

TEST(TapReader, FollowsAChannelCountChange)
{
    auto tap = std::make_shared<FakeTap>(2);
    Reader reader(tap, makeChannelList);
    std::vector<std::int64_t> counts;
    auto subscription = reader.numChannelsPublisher()->sink([&](std::int64_t n) { counts.push_back(n); });

    tap->setChannels(4);
    // Only the 4 arrives: the tap's subject does not replay, so the initial count of 2 is not sent
    // to the subscriber.
    EXPECT_EQ(counts, std::vector<std::int64_t>{4});
    EXPECT_EQ(reader.numChannels(), 4);

    tap->produce(1024);
    reader.update(1024);
    EXPECT_EQ(tap->shapesRead.back(), std::make_pair(std::int64_t{4}, std::int64_t{1024}));
    EXPECT_EQ(numChannels(reader.currentAudioBuffer()), 4);
}

TEST(TapReader, AfterReleasingTheTapItIsInactiveAndKeepsItsLastBuffer)
{
    auto tap = std::make_shared<FakeTap>(2);
    Reader reader(tap, makeChannelList);
    tap->produce(1024);
    reader.update(1024);
    const auto last = reader.currentAudioBuffer();

    reader.releaseTap();
    EXPECT_FALSE(reader.isActive());
    EXPECT_EQ(reader.tap(), nullptr);
    EXPECT_EQ(reader.numChannels(), std::nullopt);
    EXPECT_FALSE(reader.numChannelsPublisher().has_value());
    EXPECT_EQ(reader.sampleRate(), std::nullopt);

    tap->produce(4096);
    const int sizeQueries = tap->readableSizeCalls;
    // A minimum of 0 would make an active reader read, and the test's own pointer keeps the tap
    // alive. The unchanged query count shows that the reader no longer reaches it.
    reader.update(0);
    EXPECT_EQ(tap->readableSizeCalls, sizeQueries);
    EXPECT_EQ(reader.currentAudioBuffer(), last);
}

// A display link the test fires by hand; a factory that can also refuse to make one.
struct ManualDisplayLink
{
    // Set when a link is made and emptied by the link's destructor. Calling an empty std::function
    // throws, so a test may fire it only in between.
    std::function<void()> tick;
    int made = 0;
    int destroyed = 0;
    bool available = true;

    DisplayLinkFactory factory()
    {
        // The link refers back to this object, which therefore has to outlive whatever owns the
        // link; the tests declare it first.
        return [this](std::function<void()> f) -> std::unique_ptr<DisplayLink>
        {
            if (!available)
                return nullptr;
            struct Link : DisplayLink
            {
                ManualDisplayLink& owner;
                explicit Link(ManualDisplayLink& o) : owner(o) {}
                ~Link() override
                {
                    owner.tick = nullptr;
                    ++owner.destroyed;
                }
            };
            tick = std::move(f);
            ++made;
            return std::make_unique<Link>(*this);
        };
    }
};

TEST(CVDisplayLinkManager, CallsItsCallbackOnEveryRefreshUntilDestroyed)
{
    ManualDisplayLink link;
    int calls = 0;
    auto manager = std::make_unique<CVDisplayLinkManager>([&] { ++calls; }, link.factory());
    EXPECT_TRUE(manager->hasDisplayLink());
    link.tick();
    link.tick();
    EXPECT_EQ(calls, 2);
    manager.reset();
    EXPECT_EQ(link.destroyed, 1);
    EXPECT_EQ(link.tick, nullptr);

    link.available = false;
    CVDisplayLinkManager none([&] { ++calls; }, link.factory());
    EXPECT_FALSE(none.hasDisplayLink());
}

TEST(TapReaderAutoUpdater, EachRefreshPostsOneUpdateOfEveryReaderWithAMinimumOf1024)
{
    ManualDisplayLink link;
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto tapA = std::make_shared<FakeTap>(1);
    auto tapB = std::make_shared<FakeTap>(1);
    auto readerA = std::make_shared<Reader>(tapA, makeChannelList);
    auto readerB = std::make_shared<Reader>(tapB, makeChannelList);
    TapReaderAutoUpdater<FakeTap> updater({readerA, readerB}, queue, link.factory());
    ASSERT_NE(updater.diplayLinkManager(), nullptr);
    EXPECT_TRUE(updater.diplayLinkManager()->hasDisplayLink());
    EXPECT_EQ(updater.tapReaders().size(), 2u);

    tapA->produce(1023);
    tapB->produce(1024);
    link.tick();
    link.tick();               // not coalesced: every refresh posts its own update
    EXPECT_EQ(tapB->reads, 0); // nothing runs on the refresh itself
    // Two refreshes queue two updates, but the first takes all 1024 samples of tapB and leaves
    // none for the second. tapA stays one sample short of the minimum.
    EXPECT_EQ(queue->drain(), 2u);
    EXPECT_EQ(tapA->reads, 0);
    EXPECT_EQ(tapB->reads, 1);

    tapA->produce(1);
    link.tick();
    queue->drain();
    EXPECT_EQ(tapA->reads, 1);
    EXPECT_EQ(numSamples(readerA->currentAudioBuffer()), 1024);
}

TEST(TapReaderAutoUpdater, UpdatesStillQueuedWhenItIsDestroyedDoNothing)
{
    ManualDisplayLink link;
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto tap = std::make_shared<FakeTap>(1);
    auto reader = std::make_shared<Reader>(tap, makeChannelList);
    // The vector is spelled out because make_unique forwards its arguments and cannot deduce a
    // type from a bare braced list.
    auto updater = std::make_unique<TapReaderAutoUpdater<FakeTap>>(std::vector{reader}, queue, link.factory());
    tap->produce(2048);
    link.tick();
    updater.reset();
    EXPECT_EQ(link.destroyed, 1);
    // The queued update still runs but must notice that its updater is gone: the reader, the tap
    // and 2048 samples are all there, so nothing else would stop a read.
    EXPECT_EQ(queue->drain(), 1u);
    EXPECT_EQ(tap->reads, 0);
}

TEST(TapReaderAutoUpdater, WithoutADisplayLinkNothingIsEverUpdated)
{
    ManualDisplayLink link;
    link.available = false;
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto tap = std::make_shared<FakeTap>(1);
    TapReaderAutoUpdater<FakeTap> updater({std::make_shared<Reader>(tap, makeChannelList)}, queue, link.factory());
    ASSERT_NE(updater.diplayLinkManager(), nullptr);
    EXPECT_FALSE(updater.diplayLinkManager()->hasDisplayLink());
    EXPECT_EQ(queue->pending(), 0u);
}

} // namespace
} // namespace kelvora::ui
