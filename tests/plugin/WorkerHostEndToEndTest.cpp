// The MIDI Effect bundle loaded in this process, reaching a test worker host (a child process) through
// libusbmuxd and a stand-in usbmuxd daemon (another child process), as it reaches a device in a DAW. Faults
// are driven through the children's standard input.
//
// The saved state is written and read by hand (SavedStateWire): a copy of the generated schema code in
// this process would register the schemas a second time when a bundle carrying its own copy loads.
#include "tests/plugin/ChildProcess.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/HeadlessHost.h"
#include "tests/support/HostedVst3State.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SavedStateWire.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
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
constexpr int latencyBlocks = 4; // the default buffer size multiplier
constexpr int latency = latencyBlocks * blockSize;
constexpr float processGain = 0.5f; // what the test worker host multiplies ProcessAudio's audio by
constexpr const char* serverId = "e2e-device-1";
constexpr const char* rackName = "End To End Rack";
constexpr std::uint32_t rackColour = 0xff10a050;
// What the test worker host prints for a SetWorkerPlugins that carries the rack of savedState().
constexpr const char* rackLine = "rack 2 plug-in(s): Test Delay (e2e-1), Test Reverb (e2e-2)";
// Generous: a loaded 2-core machine under AddressSanitizer, and reconnection paced by a 1 s health check.
constexpr auto connectTimeout = 30s;
// processBlock may wait for a worker-host call that runs into its 1 s deadline, but no longer.
constexpr auto longestBlock = 2500ms;

juce::File midiEffectBundle()
{
    return juce::File(KELVORA_MIDI_EFFECT_LIBRARY_DIR).getParentDirectory().getParentDirectory();
}

// libusbmuxd finds the daemon through USBMUXD_SOCKET_ADDRESS, read when the plug-in's process-wide USB
// discovery starts, so it is set before any test of this binary loads a bundle; each test below starts
// its own daemon on this path.
class UsbMuxSocketEnvironment : public ::testing::Environment
{
public:
    // Once per process, even when the tests repeat: the discovery keeps the address it started with.
    void SetUp() override
    {
        if (!socketPath().empty())
            return;
        static const TemporaryFolder folder;
        socketPath() = folder.path.getChildFile("usbmuxd.sock").getFullPathName().toStdString();
        setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socketPath()).c_str(), 1);
    }

    static std::string& socketPath()
    {
        static std::string path;
        return path;
    }

private:
    struct TemporaryFolder
    {
        TemporaryFolder() { path.createDirectory(); }
        ~TemporaryFolder() { path.deleteRecursively(); }
        juce::File path = juce::File::createTempFile("usbmuxd");
    };
};

[[maybe_unused]] const auto* const usbMuxSocketEnvironment =
    ::testing::AddGlobalTestEnvironment(new UsbMuxSocketEnvironment);

// What a DAW keeps for an instance whose rack of two plug-ins lives on the worker host serverId.
juce::MemoryBlock savedState()
{
    return wrapHostedVst3State(testRackState(serverId, "e2e", rackName, rackColour).encode());
}

enum class BlockKind
{
    silent,    // silence for silence: the latency's silence at the start
    processed, // the input L samples earlier times the worker host's gain
    dry,       // the input L samples earlier, unchanged: no worker host took it
    other      // anything else: a gap, a wrong delay, a glitch
};

// Streams a continuous sine with notes through the host in real time, block by block, and judges each
// output block against the input block one latency earlier, with its MIDI.
class Streamer
{
public:
    explicit Streamer(HeadlessHost& host) : host(host), block(host.numChannels(), blockSize), next(Clock::now()) {}

    struct Counts
    {
        int processed = 0, dry = 0, other = 0, silent = 0;
        int processedInARow = 0;
        int midiMismatches = 0;
        Clock::duration longest{};
    };

    // Streams until done(counts) holds or the timeout passes; true when it held.
    bool runUntil(const std::function<bool(const Counts&)>& done, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (!done(counts))
        {
            if (Clock::now() >= end)
                return false;
            step();
        }
        return true;
    }

    void runBlocks(int count)
    {
        for (int i = 0; i < count; ++i)
            step();
    }

    const Counts& totals() const { return counts; }
    std::vector<std::string> otherBlocks() const { return otherDescriptions; }
    void resetInARow() { counts.processedInARow = 0; }

private:
    void step()
    {
        // Real time: the message loop runs until the block is due, as a DAW's message thread does.
        const auto now = Clock::now();
        if (next > now)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(
                int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1);
        next = std::max(next, Clock::now()) + std::chrono::microseconds(int64_t(1e6 * blockSize / sampleRate));

        juce::AudioBuffer<float> in(block.getNumChannels(), blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const float value =
                0.25f *
                float(std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * double(position + i) / sampleRate));
            for (int c = 0; c < in.getNumChannels(); ++c)
                in.setSample(c, i, value);
        }
        juce::MidiBuffer midiIn;
        if (index % 4 == 0)
            midiIn.addEvent(juce::MidiMessage::noteOn(1, 60 + int(index / 4 % 12), 0.8f), 17);
        if (index % 4 == 2)
            midiIn.addEvent(juce::MidiMessage::noteOff(1, 60 + int(index / 4 % 12)), 100);

        block.makeCopyOf(in, true);
        juce::MidiBuffer midi(midiIn);
        host.playHead.position.setTimeInSamples(position);
        host.playHead.position.setIsPlaying(true);
        const auto before = Clock::now();
        host.processBlock(block, midi);
        counts.longest = std::max(counts.longest, Clock::now() - before);

        judge(block, midi);
        history.push_back({std::move(in), std::move(midiIn)});
        if (history.size() > size_t(latencyBlocks))
            history.pop_front();
        position += blockSize;
        ++index;
    }

    void judge(const juce::AudioBuffer<float>& out, const juce::MidiBuffer& midiOut)
    {
        // The block one latency ago, or silence while the stream is younger than that.
        const bool young = history.size() < size_t(latencyBlocks);
        bool silent = true, processed = true, dry = true;
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float expected = young ? 0.0f : history.front().audio.getSample(c, i);
                const float actual = out.getSample(c, i);
                silent = silent && expected == 0.0f && actual == 0.0f;
                processed = processed && std::abs(actual - expected * processGain) <= 1e-6f;
                dry = dry && std::abs(actual - expected) <= 1e-6f;
            }
        const auto kind = silent      ? BlockKind::silent
                          : processed ? BlockKind::processed
                          : dry       ? BlockKind::dry
                                      : BlockKind::other;
        switch (kind)
        {
        case BlockKind::silent:
            ++counts.silent;
            break;
        case BlockKind::processed:
            ++counts.processed;
            break;
        case BlockKind::dry:
            ++counts.dry;
            break;
        case BlockKind::other:
            ++counts.other;
            otherDescriptions.push_back("block " + std::to_string(index) + ": first sample " +
                                        std::to_string(out.getSample(0, 0)) + " for input " +
                                        std::to_string(young ? 0.0f : history.front().audio.getSample(0, 0)));
            break;
        }
        counts.processedInARow = kind == BlockKind::processed ? counts.processedInARow + 1 : 0;

        // The MIDI comes back one latency late, processed (echoed) or dry alike.
        if (!young && !sameEvents(history.front().midi, midiOut))
            ++counts.midiMismatches;
        if (young && !midiOut.isEmpty())
            ++counts.midiMismatches;
    }

    static bool sameEvents(const juce::MidiBuffer& a, const juce::MidiBuffer& b)
    {
        auto i = a.begin(), j = b.begin();
        for (; i != a.end() && j != b.end(); ++i, ++j)
        {
            const auto x = *i, y = *j;
            if (x.samplePosition != y.samplePosition || x.numBytes != y.numBytes ||
                std::memcmp(x.data, y.data, size_t(x.numBytes)) != 0)
                return false;
        }
        return i == a.end() && j == b.end();
    }

    struct Sent
    {
        juce::AudioBuffer<float> audio;
        juce::MidiBuffer midi;
    };

    HeadlessHost& host;
    juce::AudioBuffer<float> block;
    Clock::time_point next;
    std::deque<Sent> history; // the last latencyBlocks input blocks, oldest first
    int64_t position = 0;
    int64_t index = 0;
    Counts counts;
    std::vector<std::string> otherDescriptions;
};

// Each test starts a fresh worker host and daemon, loads the bundle, restores a state naming the worker
// host and streams until the worker host processes the audio.
class WorkerHostEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { config.emplace(); }
    static void TearDownTestSuite() { config.reset(); }

    void SetUp() override
    {
        startChildren(true);
        if (HasFatalFailure())
            return;
        loadAndRestore();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntilProcessed("after the restore")) << diagnostics();
        ASSERT_TRUE(workerHost->waitForLineContaining(rackLine, 0, 20s)) << diagnostics();
    }

    // The worker host, then the daemon; with attached false the daemon shows no device until told.
    void startChildren(bool attached)
    {
        ASSERT_FALSE(UsbMuxSocketEnvironment::socketPath().empty());
        workerHost = std::make_unique<ChildProcess>(
            KELVORA_TEST_WORKER_HOST,
            std::vector<std::string>{"--port", "0", "--server-id", serverId, "--server-name", "End To End iPad"});
        const auto listening = workerHost->waitForLineContaining("listening on 127.0.0.1:", 0, 20s);
        ASSERT_TRUE(listening) << workerHost->tail();
        const auto port = listening->substr(listening->rfind(':') + 1);

        daemon = std::make_unique<ChildProcess>(
            KELVORA_FAKE_USBMUXD,
            std::vector<std::string>{"--socket", UsbMuxSocketEnvironment::socketPath(), "--forward-port", port});
        ASSERT_TRUE(daemon->waitForLineContaining("attached device 1", 0, 20s)) << daemon->tail();
        if (!attached)
        {
            ASSERT_TRUE(daemon->command("detach", {"fake_usbmuxd: detached device 1"})) << daemon->tail();
        }
    }

    void loadAndRestore()
    {
        host = std::make_unique<HeadlessHost>(midiEffectBundle(), sampleRate, blockSize);
        host->prepare(sampleRate, blockSize);
        ASSERT_EQ(host->waitForLatency(latency), latency);
        host->restoreState(savedState());
        streamer = std::make_unique<Streamer>(*host);
    }

    void TearDown() override
    {
        streamer.reset();
        host.reset();
        daemon.reset();
        workerHost.reset();
    }

    // Streams until 20 blocks in a row come back processed.
    bool waitUntilProcessed(const std::string& when)
    {
        SCOPED_TRACE(when);
        streamer->resetInARow();
        return streamer->runUntil([](const Streamer::Counts& c) { return c.processedInARow >= 20; }, connectTimeout);
    }

    // Streams until a block comes back dry.
    bool waitUntilDry()
    {
        const int before = streamer->totals().dry;
        return streamer->runUntil([before](const Streamer::Counts& c) { return c.dry > before; }, connectTimeout);
    }

    // Every block the audio thread got back was the input one latency earlier, processed or dry: no gap, no
    // other delay; its MIDI came back with it; and no block took much longer than one call's deadline.
    void expectContinuousAudio()
    {
        const auto& c = streamer->totals();
        EXPECT_EQ(c.other, 0) << diagnostics();
        EXPECT_EQ(c.silent, latencyBlocks) << "only the latency's silence at the start";
        EXPECT_EQ(c.midiMismatches, 0);
        EXPECT_LT(c.longest, longestBlock) << std::chrono::duration<double>(c.longest).count() << " s";
    }

    std::optional<SavedStateWire> savedNow()
    {
        const auto bytes = unwrapHostedVst3State(host->saveState());
        return bytes ? SavedStateWire::decode(*bytes) : std::nullopt;
    }

    void expectStateKept(const SavedStateWire& saved)
    {
        EXPECT_EQ(saved.lastDevice, serverId);
        ASSERT_EQ(saved.workerPlugins.size(), 2u);
        EXPECT_EQ(saved.workerPlugins[0].name, "Test Delay");
        EXPECT_EQ(saved.workerPlugins[0].instanceId, "e2e-1");
        EXPECT_EQ(saved.workerPlugins[0].subType, fourCc("dely"));
        EXPECT_EQ(saved.workerPlugins[1].name, "Test Reverb");
        EXPECT_EQ(saved.workerPlugins[1].instanceId, "e2e-2");
        EXPECT_EQ(saved.rackName, rackName);
        EXPECT_EQ(saved.rackColor, rackColour);
        EXPECT_FALSE(saved.mainPluginParameters.empty()) << "the parameters are saved too";
    }

    void expectStateKept()
    {
        const auto saved = savedNow();
        ASSERT_TRUE(saved) << "the saved state does not parse";
        expectStateKept(*saved);
    }

    size_t rackSends(size_t from = 0) const
    {
        return workerHost->countLines(
            [](const std::string& line) {
                return line.find("/SetWorkerPlugins ") != std::string::npos && line.find(rackLine) != std::string::npos;
            },
            from);
    }

    std::string diagnostics() const
    {
        const auto& c = streamer->totals();
        std::string text = "blocks: processed " + std::to_string(c.processed) + ", dry " + std::to_string(c.dry) +
                           ", other " + std::to_string(c.other) + ", silent " + std::to_string(c.silent) + "\n";
        for (const auto& o : streamer->otherBlocks())
            text += "  other: " + o + "\n";
        return text + workerHost->tail(30) + daemon->tail(10);
    }

    static inline std::optional<ScopedConfigFolder> config;
    std::unique_ptr<ChildProcess> workerHost;
    std::unique_ptr<ChildProcess> daemon;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<Streamer> streamer;
};

TEST_F(WorkerHostEndToEnd, RestoredStateConnectsAndTheWorkerHostProcessesEveryBlock)
{
    // SetUp restored the state and saw 20 blocks in a row processed, L samples late, with their MIDI. A block
    // whose reply misses its deadline on a loaded machine comes back dry by design, so the run of 50 may start
    // over; every block, processed or dry, must still be the input one latency late.
    EXPECT_TRUE(streamer->runUntil([](const Streamer::Counts& c) { return c.processedInARow >= 50; }, connectTimeout))
        << diagnostics();
    expectContinuousAudio();

    EXPECT_TRUE(workerHost->waitForLineContaining("/kelvora.tamo.Tamo/HelloAck session", 0, 1s));
    EXPECT_GE(rackSends(), 1u) << workerHost->tail();
    const auto rack = workerHost->command("rack", {"rack "});
    ASSERT_TRUE(rack);
    EXPECT_EQ(*rack, rackLine);
    expectStateKept();
}

// A project opened while its device is unplugged: the audio passes through dry, and once the device is
// plugged in the rack goes to its worker host, which then processes the audio.
class RestoreBeforeTheDeviceIsThere : public WorkerHostEndToEnd
{
protected:
    void SetUp() override
    {
        startChildren(false);
        if (!HasFatalFailure())
            loadAndRestore();
    }
};

TEST_F(RestoreBeforeTheDeviceIsThere, TheRackGoesToTheWorkerHostWhenItConnects)
{
    streamer->runBlocks(100);
    EXPECT_EQ(streamer->totals().processed, 0);
    EXPECT_EQ(streamer->totals().dry, 100 - latencyBlocks);
    EXPECT_EQ(rackSends(), 0u) << workerHost->tail();
    {
        SCOPED_TRACE("saved before the device is attached");
        expectStateKept();
    }

    ASSERT_TRUE(daemon->command("attach", {"fake_usbmuxd: attached device 1"}));
    EXPECT_TRUE(waitUntilProcessed("after the attach")) << diagnostics();
    EXPECT_GE(rackSends(), 1u) << workerHost->tail();
    expectContinuousAudio();
    expectStateKept();
}

// The worker host goes away mid-stream and comes back: the audio carries on dry with the same latency,
// then processed again once the plug-in has reconnected, and the rack is sent again.
class WorkerHostFaults : public WorkerHostEndToEnd, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(WorkerHostFaults, AudioCarriesOnDryThenProcessedAgainAndTheRackIsSentAgain)
{
    const std::string fault = GetParam();
    struct Step
    {
        ChildProcess* child;
        std::string command;
        std::vector<std::string> answer;
    };
    std::vector<Step> begin, end;
    if (fault == "drop")
        begin = {{workerHost.get(), "drop", {"dropped "}}};
    else if (fault == "stop")
    {
        begin = {{workerHost.get(), "stop", {"stopped"}}};
        end = {{workerHost.get(), "start", {"listening on ", "error"}}};
    }
    else if (fault == "detach")
    {
        begin = {{daemon.get(), "detach", {"fake_usbmuxd: detached device 1"}}};
        end = {{daemon.get(), "attach", {"fake_usbmuxd: attached device 1"}}};
    }
    ASSERT_FALSE(begin.empty());

    const size_t mark = workerHost->mark();
    for (const auto& step : begin)
    {
        const auto answer = step.child->command(step.command, step.answer);
        ASSERT_TRUE(answer) << step.command << "\n" << diagnostics();
    }
    ASSERT_TRUE(waitUntilDry()) << "the audio never went dry after " << fault << "\n" << diagnostics();
    // A while without the worker host, as long as a user would take to plug the device back in.
    streamer->runBlocks(30);
    {
        SCOPED_TRACE("saved while the worker host is away");
        expectStateKept();
    }
    for (const auto& step : end)
    {
        const auto answer = step.child->command(step.command, step.answer);
        ASSERT_TRUE(answer) << step.command << "\n" << diagnostics();
        EXPECT_EQ(answer->rfind("error", 0), std::string::npos) << *answer;
    }

    EXPECT_TRUE(waitUntilProcessed("after " + fault)) << diagnostics();
    EXPECT_TRUE(workerHost->waitForLineContaining(rackLine, mark, 20s)) << "the rack was not sent again\n"
                                                                        << diagnostics();
    expectContinuousAudio();
    expectStateKept();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, WorkerHostFaults, ::testing::Values("drop", "stop", "detach"));

// A worker host that stops answering ProcessAudio: each call ends at its deadline, the host's audio
// thread waits no longer than that, and a state save still returns the rack and the worker host.
TEST_F(WorkerHostEndToEnd, HangingWorkerHostNeverBlocksTheAudioThreadPastTheDeadline)
{
    ASSERT_TRUE(workerHost->command("hang 3000", {"ProcessAudio waits"}));
    // Enough blocks to use up the latency's slack and wait on hanging calls several times.
    const auto started = Clock::now();
    ASSERT_TRUE(streamer->runUntil([](const Streamer::Counts& c) { return c.dry >= 3; }, connectTimeout))
        << diagnostics();
    streamer->runBlocks(8);
    EXPECT_LT(Clock::now() - started, connectTimeout);

    const auto saveStarted = Clock::now();
    const auto saved = savedNow();
    const auto saveTook = Clock::now() - saveStarted;
    ASSERT_TRUE(saved);
    expectStateKept(*saved);
    EXPECT_LT(saveTook, 10s) << "a state save must not wait on the hanging calls for long";

    ASSERT_TRUE(workerHost->command("hang 0", {"ProcessAudio answers at once"}));
    EXPECT_TRUE(waitUntilProcessed("after the hang")) << diagnostics();
    expectContinuousAudio();
    expectStateKept();
}

} // namespace
} // namespace kelvora::test
