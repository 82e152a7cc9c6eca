// The MIDI Effect bundle in this process against a test worker host (a child process) that misbehaves,
// reached through libusbmuxd and the stand-in usbmuxd daemon: a hang, non-finite samples, a MIDI flood, MIDI
// stamped outside its block, and the host's bypass. Each output block is judged against the input one latency earlier.
#include "tests/plugin/ChildProcess.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/HeadlessHost.h"
#include "tests/support/HostedVst3State.h"
#include "tests/support/SavedStateWire.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::test
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int latency = 4 * blockSize; // the default buffer size multiplier
constexpr float processGain = 0.5f;    // what the test worker host multiplies ProcessAudio's audio by
constexpr const char* serverId = "audio-path-device";

float inputAt(int channel, int64_t position)
{
    return 0.25f * float(std::sin(0.0123 * double(position))) * (channel == 0 ? 1.0f : -1.0f);
}

enum class Kind
{
    silent,
    processed,
    dry,
    other
};

class AudioPathEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { config.emplace(); }
    static void TearDownTestSuite() { config.reset(); }

    void SetUp() override
    {
        // The other end-to-end tests of this binary set the daemon's address for the whole process.
        const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
        ASSERT_NE(address, nullptr);
        const std::string socket = std::string(address).substr(std::string("UNIX:").size());

        workerHost = std::make_unique<ChildProcess>(
            KELVORA_TEST_WORKER_HOST,
            std::vector<std::string>{"--port", "0", "--server-id", serverId, "--server-name", "Audio Path iPad"});
        const auto listening = workerHost->waitForLineContaining("listening on 127.0.0.1:", 0, 20s);
        ASSERT_TRUE(listening) << workerHost->tail();
        const auto port = listening->substr(listening->rfind(':') + 1);
        daemon = std::make_unique<ChildProcess>(KELVORA_FAKE_USBMUXD,
                                                std::vector<std::string>{"--socket", socket, "--forward-port", port});
        ASSERT_TRUE(daemon->waitForLineContaining("attached device 1", 0, 20s)) << daemon->tail();

        host = std::make_unique<HeadlessHost>(
            juce::File(KELVORA_MIDI_EFFECT_LIBRARY_DIR).getParentDirectory().getParentDirectory(), sampleRate,
            blockSize);
        host->prepare(sampleRate, blockSize);
        ASSERT_EQ(host->waitForLatency(latency), latency);
        host->restoreState(wrapHostedVst3State(testRackState(serverId, "ap", "Audio Path Rack", 0xff204080).encode()));
        ASSERT_TRUE(runUntilProcessed(20)) << diagnostics();
    }

    void TearDown() override
    {
        host.reset();
        daemon.reset();
        workerHost.reset();
    }

    // One block in real time, through the host's bypass when bypassed.
    Kind runBlock(bool bypassed = false)
    {
        const auto now = Clock::now();
        if (next > now)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(
                int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1);
        next = std::max(next, Clock::now()) + std::chrono::microseconds(int64_t(1e6 * blockSize / sampleRate));

        juce::AudioBuffer<float> audio(host->numChannels(), blockSize);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                audio.setSample(c, i, inputAt(c, position + i));
        lastMidi.clear();
        const auto started = Clock::now();
        if (bypassed)
            host->plugin().processBlockBypassed(audio, lastMidi);
        else
            host->processBlock(audio, lastMidi);
        longest = std::max(longest, Clock::now() - started);

        bool silent = true, processed = true, dry = true;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const int64_t source = position + i - latency;
                const float expected = source < 0 ? 0.0f : inputAt(c, source);
                const float actual = audio.getSample(c, i);
                silent = silent && source < 0 && actual == 0.0f;
                processed = processed && source >= 0 && std::abs(actual - expected * processGain) <= 1e-6f;
                dry = dry && source >= 0 && std::abs(actual - expected) <= 1e-6f;
            }
        const auto kind = silent ? Kind::silent : processed ? Kind::processed : dry ? Kind::dry : Kind::other;
        if (kind == Kind::other)
            others.push_back("block at " + std::to_string(position) + ": first sample " +
                             std::to_string(audio.getSample(0, 0)));
        ++counts[int(kind)];
        inARow = kind == Kind::processed ? inARow + 1 : 0;
        position += blockSize;
        return kind;
    }

    bool runUntilProcessed(int blocks)
    {
        const auto end = Clock::now() + 30s;
        inARow = 0;
        while (inARow < blocks)
        {
            if (Clock::now() > end)
                return false;
            runBlock();
        }
        return true;
    }

    int count(Kind kind) const { return counts[int(kind)]; }

    std::string diagnostics() const
    {
        std::string text = "processed " + std::to_string(count(Kind::processed)) + ", dry " +
                           std::to_string(count(Kind::dry)) + ", other " + std::to_string(count(Kind::other)) + "\n";
        for (const auto& o : others)
            text += "  " + o + "\n";
        return text + (workerHost ? workerHost->tail(20) : "") + (daemon ? daemon->tail(5) : "");
    }

    static inline std::optional<ScopedConfigFolder> config;
    std::unique_ptr<ChildProcess> workerHost, daemon;
    std::unique_ptr<HeadlessHost> host;
    juce::MidiBuffer lastMidi;
    Clock::time_point next = Clock::now();
    Clock::duration longest{};
    int64_t position = 0;
    int counts[4] = {};
    int inARow = 0;
    std::vector<std::string> others;
};

TEST_F(AudioPathEndToEnd, AFiveSecondHangNeverHoldsTheHostsAudioThread)
{
    ASSERT_TRUE(workerHost->command("hang 5000", {"ProcessAudio waits"}));
    longest = {};
    const auto started = Clock::now();
    while (Clock::now() - started < 5s)
        runBlock();
    EXPECT_GT(count(Kind::dry), 100) << diagnostics();
    // The old path waited for each call's 1 s deadline.
    EXPECT_LT(longest, 300ms) << std::chrono::duration<double>(longest).count() << " s";
    ASSERT_TRUE(workerHost->command("hang 0", {"ProcessAudio answers at once"}));
    EXPECT_TRUE(runUntilProcessed(20)) << diagnostics();
    EXPECT_EQ(count(Kind::other), 0) << diagnostics();
}

TEST_F(AudioPathEndToEnd, NonFiniteRepliesGoOutDry)
{
    for (const char* mode : {"nan", "inf"})
    {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(workerHost->command(std::string("reply ") + mode, {"ProcessAudio answers with"}));
        const int dryBefore = count(Kind::dry);
        for (int i = 0; i < 30; ++i)
            runBlock();
        EXPECT_GE(count(Kind::dry) - dryBefore, 20) << diagnostics();
        ASSERT_TRUE(workerHost->command("reply normal", {"ProcessAudio answers normally"}));
        EXPECT_TRUE(runUntilProcessed(10)) << diagnostics();
    }
    EXPECT_EQ(count(Kind::other), 0) << diagnostics();
}

TEST_F(AudioPathEndToEnd, AFloodOfMidiKeepsTheFirstEventsAndTheHostsAudioThreadOnTime)
{
    ASSERT_TRUE(workerHost->command("reply midi 20000", {"ProcessAudio answers with"}));
    int flooded = 0;
    const auto runFlooded = [&]
    {
        if (runBlock() == Kind::processed && lastMidi.getNumEvents() > 0)
        {
            ++flooded;
            // The plug-in keeps 4,096 events of a reply; JUCE's VST3 event list then carries at most
            // 2,048 a block to the host.
            EXPECT_EQ(lastMidi.getNumEvents(), 2048);
        }
    };
    longest = {};
    for (int i = 0; i < 60; ++i)
        runFlooded();
    // 20,000 events cost the old path most of a second per block.
    EXPECT_LT(longest, 300ms) << std::chrono::duration<double>(longest).count() << " s";

    // Rendered offline every block waits for its reply, so that replies are judged however slowly a
    // sanitised build makes and reads 20,000 events.
    host->plugin().setNonRealtime(true);
    flooded = 0;
    for (int i = 0; i < 60 && flooded < 5; ++i)
        runFlooded();
    host->plugin().setNonRealtime(false);
    EXPECT_EQ(flooded, 5) << diagnostics();
    EXPECT_EQ(count(Kind::other), 0) << diagnostics();
}

TEST_F(AudioPathEndToEnd, MidiStampedOutsideTheBlockNeverReachesTheHostAndTheRestKeepsItsPlace)
{
    // Notes 60 to 66 at these stamps; only 61 (at 0) and 62 (at the last sample) lie inside the block.
    ASSERT_TRUE(workerHost->command("reply stamps -1 0 n-1 n n+1000 2147483648 4294967295",
                                    {"ProcessAudio answers with notes stamped at"}));
    // Offline every block waits for its reply, so that each comes back processed.
    host->plugin().setNonRealtime(true);
    int withNotes = 0;
    for (int i = 0; i < 40 && withNotes < 10; ++i)
    {
        const auto kind = runBlock();
        std::vector<std::pair<int, int>> notes; // note, sample
        for (const auto m : lastMidi)
            notes.emplace_back(m.getMessage().getNoteNumber(), m.samplePosition);
        if (notes.empty())
            continue;
        // A reply comes back whole, one latency late: its notes only with its processed audio.
        EXPECT_EQ(kind, Kind::processed) << diagnostics();
        EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{61, 0}, {62, blockSize - 1}}));
        ++withNotes;
    }
    host->plugin().setNonRealtime(false);
    EXPECT_EQ(withNotes, 10) << diagnostics();
    EXPECT_EQ(count(Kind::other), 0) << diagnostics();
}

TEST_F(AudioPathEndToEnd, BypassKeepsTheLatencyWithoutReplayOrGap)
{
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 20; ++i)
            EXPECT_NE(runBlock(true), Kind::processed) << "a bypassed block is the delayed input";
        EXPECT_TRUE(runUntilProcessed(10)) << diagnostics();
    }
    EXPECT_EQ(count(Kind::other), 0) << diagnostics();
}

} // namespace
} // namespace kelvora::test
