// Sessions with the worker host through the built MIDI Effect bundle, libusbmuxd and a stand-in daemon,
// against a test worker host that keeps one rack per session and only for a session that asked for one:
// two instances on one device keep two racks, and a session that the daemon's faults replace is set up
// again in full.
#include "tests/plugin/ChildProcess.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/HeadlessHost.h"
#include "tests/support/HostedVst3State.h"
#include "tests/support/SavedStateWire.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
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
constexpr int latency = 4 * blockSize; // the default buffer size multiplier
constexpr float level = 0.25f;         // the constant input
constexpr float processGain = 0.5f;    // what the test worker host multiplies ProcessAudio's audio by
constexpr const char* serverId = "e2e-sessions";
constexpr auto connectTimeout = 30s;

const std::vector<std::string> activationThenRack{"CreateRack",         "SetAudioSetting",   "SetRackAppearance",
                                                  "SetTrackAppearance", "SetMainPluginInfo", "SetWorkerPlugins"};

juce::File midiEffectBundle()
{
    return juce::File(KELVORA_MIDI_EFFECT_LIBRARY_DIR).getParentDirectory().getParentDirectory();
}

// The daemon's socket: the plug-in's discovery reads it once per process, so every bundle test shares the
// path that the first one set up (USBMUXD_SOCKET_ADDRESS is "UNIX:" and the path).
std::string daemonSocketPath()
{
    const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
    const std::string text = address != nullptr ? address : "";
    return text.rfind("UNIX:", 0) == 0 ? text.substr(5) : std::string();
}

// One Qo call as the test worker host prints it: "/kelvora.tamo.qo.Qo/<Method> session <id>[ ...]".
struct PrintedCall
{
    std::string method, session;
};

std::optional<PrintedCall> parseCall(const std::string& line)
{
    static const std::string prefix = "/kelvora.tamo.qo.Qo/";
    if (line.rfind(prefix, 0) != 0)
        return std::nullopt;
    const auto methodEnd = line.find(' ', prefix.size());
    const auto sessionAt = line.find(" session ");
    if (methodEnd == std::string::npos || sessionAt == std::string::npos)
        return std::nullopt;
    const auto sessionStart = sessionAt + 9;
    return PrintedCall{line.substr(prefix.size(), methodEnd - prefix.size()),
                       line.substr(sessionStart, line.find(' ', sessionStart) - sessionStart)};
}

class Sessions : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { config.emplace(); }
    static void TearDownTestSuite() { config.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(daemonSocketPath().empty()) << "the bundle tests set the daemon's address first";
        workerHost = std::make_unique<ChildProcess>(
            KELVORA_TEST_WORKER_HOST, std::vector<std::string>{"--port", "0", "--server-id", serverId, "--server-name",
                                                               "Sessions iPad", "--require-create-rack"});
        const auto listening = workerHost->waitForLineContaining("listening on 127.0.0.1:", 0, 20s);
        ASSERT_TRUE(listening) << workerHost->tail();
        port = listening->substr(listening->rfind(':') + 1);
        ASSERT_NO_FATAL_FAILURE(startDaemon());
    }

    void TearDown() override
    {
        hosts.clear();
        daemon.reset();
        workerHost.reset();
    }

    void startDaemon()
    {
        daemon = std::make_unique<ChildProcess>(
            KELVORA_FAKE_USBMUXD, std::vector<std::string>{"--socket", daemonSocketPath(), "--forward-port", port});
        ASSERT_TRUE(daemon->waitForLineContaining("attached device 1", 0, 20s)) << daemon->tail();
    }

    // A loaded, prepared instance restored from a state whose rack lives on this test's worker host.
    HeadlessHost& addInstance(const SavedStateWire& state)
    {
        auto& host = *hosts.emplace_back(std::make_unique<HeadlessHost>(midiEffectBundle(), sampleRate, blockSize));
        host.prepare(sampleRate, blockSize);
        EXPECT_EQ(host.waitForLatency(latency), latency);
        host.restoreState(wrapHostedVst3State(state.encode()));
        inARow.push_back(0);
        return host;
    }

    // Streams a constant level through every instance in real time, block by block, until each has
    // given back `count` blocks in a row processed by the worker host.
    bool streamUntilAllProcessed(int count)
    {
        std::fill(inARow.begin(), inARow.end(), 0);
        const auto end = Clock::now() + connectTimeout;
        auto next = Clock::now();
        while (std::any_of(inARow.begin(), inARow.end(), [&](int n) { return n < count; }))
        {
            if (Clock::now() >= end)
                return false;
            const auto now = Clock::now();
            if (next > now)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(
                    int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1);
            next = std::max(next, Clock::now()) + std::chrono::microseconds(int64_t(1e6 * blockSize / sampleRate));
            for (size_t i = 0; i < hosts.size(); ++i)
            {
                juce::AudioBuffer<float> block(hosts[i]->numChannels(), blockSize);
                for (int c = 0; c < block.getNumChannels(); ++c)
                    juce::FloatVectorOperations::fill(block.getWritePointer(c), level, blockSize);
                juce::MidiBuffer midi;
                hosts[i]->processBlock(block, midi);
                bool processed = true;
                for (int c = 0; c < block.getNumChannels(); ++c)
                    for (int s = 0; s < blockSize; ++s)
                        processed = processed && std::abs(block.getSample(c, s) - level * processGain) <= 1e-6f;
                inARow[i] = processed ? inARow[i] + 1 : 0;
            }
        }
        return true;
    }

    std::optional<SavedStateWire> saved(HeadlessHost& host)
    {
        const auto bytes = unwrapHostedVst3State(host.saveState());
        return bytes ? SavedStateWire::decode(*bytes) : std::nullopt;
    }

    // The session the worker host processed the last block of.
    std::optional<std::string> sessionOfLastBlock() const
    {
        const auto lines = workerHost->linesFrom(0);
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (const auto call = parseCall(*it); call && call->method == "ProcessAudio")
                return call->session;
        return std::nullopt;
    }

    // The calls that set this session up, in order.
    std::vector<std::string> setUpCalls(const std::string& session) const
    {
        static const std::vector<std::string> setUp{"CreateRack",        "DeleteRack",         "SetAudioSetting",
                                                    "SetRackAppearance", "SetTrackAppearance", "SetMainPluginInfo",
                                                    "SetWorkerPlugins"};
        std::vector<std::string> names;
        for (const auto& line : workerHost->linesFrom(0))
            if (const auto call = parseCall(line);
                call && call->session == session && std::find(setUp.begin(), setUp.end(), call->method) != setUp.end())
                names.push_back(call->method);
        return names;
    }

    static inline std::optional<ScopedConfigFolder> config;
    std::unique_ptr<ChildProcess> workerHost;
    std::unique_ptr<ChildProcess> daemon;
    std::string port;
    std::vector<std::unique_ptr<HeadlessHost>> hosts;
    std::vector<int> inARow;
};

std::vector<std::string> names(const SavedStateWire& state)
{
    std::vector<std::string> result;
    for (const auto& plugin : state.workerPlugins)
        result.push_back(plugin.instanceId + " " + plugin.name);
    return result;
}

// Two instances of one project on one device, with different racks: each saved state lists its own.
TEST_F(Sessions, TwoInstancesOnOneDeviceEachSaveTheirOwnRack)
{
    auto drums = testRackState(serverId, "drums", "Drums", 0xff203040);
    auto keys = testRackState(serverId, "keys", "Keys", 0xff405060);
    keys.workerPlugins = {{fourCc("aumu"), fourCc("synt"), fourCc("Test"), "keys-1", "Test Synth", "Test Maker"}};
    auto& first = addInstance(drums);
    auto& second = addInstance(keys);
    ASSERT_TRUE(streamUntilAllProcessed(20)) << workerHost->tail(30);

    const auto one = saved(first), two = saved(second);
    ASSERT_TRUE(one && two) << "a saved state does not parse";
    EXPECT_EQ(names(*one), (std::vector<std::string>{"drums-1 Test Delay", "drums-2 Test Reverb"}));
    EXPECT_EQ(names(*two), (std::vector<std::string>{"keys-1 Test Synth"}));
    EXPECT_EQ(one->rackName, "Drums");
    EXPECT_EQ(two->rackName, "Keys");
    EXPECT_EQ(one->lastDevice, serverId);
    EXPECT_EQ(two->lastDevice, serverId);
}

// The daemon drops its listeners (the device is lost and announced again while its tunnel stays), or it
// is restarted on its socket: the session that then processes the audio was set up in full, and the
// worker host holds the rack for it.
class DaemonFaults : public Sessions, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(DaemonFaults, TheSessionThatCarriesOnIsSetUpInFullAndHoldsTheRack)
{
    const std::string fault = GetParam();
    addInstance(testRackState(serverId, "e2e", "Faults", 0xff10a050));
    ASSERT_TRUE(streamUntilAllProcessed(20)) << workerHost->tail(30);
    const auto before = sessionOfLastBlock();
    ASSERT_TRUE(before);

    if (fault == "drop")
        ASSERT_TRUE(daemon->command("drop", {"fake_usbmuxd: dropped every Listen connection"})) << daemon->tail();
    else
    {
        daemon.reset();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
    }

    // Until the audio is processed again on another session.
    const auto end = Clock::now() + connectTimeout;
    std::optional<std::string> after;
    while (Clock::now() < end)
    {
        ASSERT_TRUE(streamUntilAllProcessed(20)) << workerHost->tail(30);
        after = sessionOfLastBlock();
        if (after && after != before)
            break;
    }
    ASSERT_TRUE(after && after != before) << "the session never changed\n" << workerHost->tail(30);

    EXPECT_EQ(setUpCalls(*after), activationThenRack) << workerHost->tail(40);
    const auto rack = workerHost->command("rack " + *after, {"rack "});
    ASSERT_TRUE(rack);
    EXPECT_EQ(*rack, "rack 2 plug-in(s): Test Delay (e2e-1), Test Reverb (e2e-2)");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, DaemonFaults, ::testing::Values("drop", "restart"));

} // namespace
} // namespace kelvora::test
