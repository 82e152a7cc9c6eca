// The built bundles as a DAW runs them: loaded through JUCE's VST3 hosting on the message thread, their blocks
// processed on an audio thread of the host's. Once warm, not one heap call may happen on that thread, neither in
// the system's code nor in JUCE's VST3 client around it.
//
// Like the bundle tests, this binary carries no copy of the generated schema code: the bundles bring their own.
#include "tests/plugin/ChildProcess.h"
#include "tests/realtime/AllocationCounter.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/HeadlessHost.h"
#include "tests/support/HostedVst3State.h"
#include "tests/support/SavedStateWire.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kelvora::test
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int latencyBlocks = 4;    // the default buffer size multiplier
constexpr float processGain = 0.5f; // what the test worker host multiplies ProcessAudio's audio by
constexpr const char* serverId = "rt-device-1";

struct Bundle
{
    const char* name;
    const char* libraryFolder; // <bundle>.vst3/Contents/<arch>-linux, from the build
};

const Bundle midiEffect{"Vandrel MIDI Effect", KELVORA_MIDI_EFFECT_LIBRARY_DIR};
const Bundle audioEffect{"Vandrel Audio Effect", KELVORA_AUDIO_EFFECT_LIBRARY_DIR};
const Bundle instrument{"Vandrel Instrument", KELVORA_INSTRUMENT_LIBRARY_DIR};

juce::File bundleFolder(const Bundle& b)
{
    return juce::File(b.libraryFolder).getParentDirectory().getParentDirectory();
}

// The bundles' USB discovery reads USBMUXD_SOCKET_ADDRESS once per process, so it is set before any bundle loads:
// a socket of our own, where a test that wants a device starts a stand-in daemon and the others find none.
class UsbMuxSocketEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!socketPath().empty())
            return;
        static const juce::File folder = []
        {
            auto f = juce::File::createTempFile("usbmuxd");
            f.createDirectory();
            return f;
        }();
        socketPath() = folder.getChildFile("usbmuxd.sock").getFullPathName().toStdString();
        setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socketPath()).c_str(), 1);
    }

    void TearDown() override { juce::File(socketPath()).getParentDirectory().deleteRecursively(); }

    static std::string& socketPath()
    {
        static std::string path;
        return path;
    }
};

[[maybe_unused]] const auto* const usbMuxSocketEnvironment =
    ::testing::AddGlobalTestEnvironment(new UsbMuxSocketEnvironment);
[[maybe_unused]] const auto* const configFolderEnvironment =
    ::testing::AddGlobalTestEnvironment(new ConfigFolderEnvironment);

// The host's audio thread: blocks of stereo audio and a few MIDI events, each block's audio a level of its own
// so that the output tells which input block it is and whether the worker host processed it. The buffers are
// made before the thread starts and refilled in place, as a DAW's are.
class AudioThread
{
public:
    explicit AudioThread(HeadlessHost& host) : host(host), audio(host.numChannels(), blockSize)
    {
        midi.ensureSize(1024);
    }

    struct Result
    {
        AllocationCounts counts;
        int blocks = 0;
        int processed = 0; // came back from the worker host, one latency late
        int processedInARow = 0;
    };

    // Runs blocks on a thread of its own until stop(result) holds, counting heap calls when counted is true.
    // With paced, one block per block period, as a sound card calls; the message thread is pumped meanwhile.
    Result run(bool counted, bool paced, const std::function<bool(const Result&)>& stop)
    {
        Result result;
        std::atomic<bool> done{false};
        std::thread thread(
            [&]
            {
                auto next = Clock::now();
                while (!stop(result))
                {
                    if (paced)
                    {
                        // A sound card's clock, not a wait for anything the test could observe.
                        next += std::chrono::microseconds(int64_t(1e6 * blockSize / sampleRate));
                        std::this_thread::sleep_until(next);
                    }
                    fill();
                    if (counted)
                    {
                        CountAllocations counting(result.counts);
                        host.processBlock(audio, midi);
                    }
                    else
                    {
                        host.processBlock(audio, midi);
                    }
                    judge(result);
                    ++index;
                }
                done = true;
            });
        while (!done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        thread.join();
        return result;
    }

private:
    static float levelOf(int64_t block) { return float(block % 97 + 1) / 256.0f; }

    void fill()
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(audio.getWritePointer(c), levelOf(index), blockSize);
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 60 + int(index % 12), 0.8f), 0);
        midi.addEvent(juce::MidiMessage::noteOff(1, 60 + int(index % 12)), blockSize - 1);
        host.playHead.position.setTimeInSamples(index * blockSize);
        host.playHead.position.setIsPlaying(true);
    }

    void judge(Result& result)
    {
        ++result.blocks;
        const bool processed =
            index >= latencyBlocks && audio.getSample(0, 0) == levelOf(index - latencyBlocks) * processGain;
        result.processed += processed ? 1 : 0;
        result.processedInARow = processed ? result.processedInARow + 1 : 0;
    }

    HeadlessHost& host;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    int64_t index = 0;
};

constexpr int warmUpBlocks = 64;
constexpr int measuredBlocks = 300;

// No device: the blocks pass the bundle's delay line dry.
class BundleOnAnAudioThread : public ::testing::TestWithParam<Bundle>
{
};

TEST_P(BundleOnAnAudioThread, DoesNotTouchTheHeapInSteadyStateWithNoWorkerHost)
{
    HeadlessHost host(bundleFolder(GetParam()), sampleRate, blockSize);
    host.prepare(sampleRate, blockSize);
    ASSERT_EQ(host.waitForLatency(latencyBlocks * blockSize), latencyBlocks * blockSize);
    AudioThread audioThread(host);

    audioThread.run(false, false, [](const AudioThread::Result& r) { return r.blocks >= warmUpBlocks; });
    const auto result =
        audioThread.run(true, false, [](const AudioThread::Result& r) { return r.blocks >= measuredBlocks; });

    EXPECT_EQ(result.counts.allocations, 0u);
    EXPECT_EQ(result.counts.deallocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, BundleOnAnAudioThread, ::testing::Values(midiEffect, audioEffect, instrument),
                         [](const ::testing::TestParamInfo<Bundle>& info)
                         {
                             auto name = juce::String(info.param.name).removeCharacters(" ");
                             return name.toStdString();
                         });

// The MIDI Effect bundle reaching a test worker host through libusbmuxd and a stand-in daemon (child processes),
// with a restored rack: the audio thread's blocks come back processed, and the heap stays untouched.
TEST(BundleOnAnAudioThreadWithWorkerHost, DoesNotTouchTheHeapInSteadyState)
{
    ChildProcess workerHost(KELVORA_TEST_WORKER_HOST,
                            {"--port", "0", "--server-id", serverId, "--server-name", "Realtime iPad"});
    const auto listening = workerHost.waitForLineContaining("listening on 127.0.0.1:", 0, 20s);
    ASSERT_TRUE(listening) << workerHost.tail();
    const auto port = listening->substr(listening->rfind(':') + 1);
    ChildProcess daemon(KELVORA_FAKE_USBMUXD,
                        {"--socket", UsbMuxSocketEnvironment::socketPath(), "--forward-port", port});
    ASSERT_TRUE(daemon.waitForLineContaining("attached device 1", 0, 20s)) << daemon.tail();

    HeadlessHost host(bundleFolder(midiEffect), sampleRate, blockSize);
    host.prepare(sampleRate, blockSize);
    ASSERT_EQ(host.waitForLatency(latencyBlocks * blockSize), latencyBlocks * blockSize);
    host.restoreState(wrapHostedVst3State(testRackState(serverId, "rt", "Realtime Rack", 0xff2040a0).encode()));
    AudioThread audioThread(host);

    // Generous: a loaded 2-core machine under a sanitizer, with reconnection paced by a 1 s health check.
    const auto connectBy = Clock::now() + 30s;
    const auto connected = audioThread.run(
        false, true, [&](const AudioThread::Result& r) { return r.processedInARow >= 20 || Clock::now() > connectBy; });
    ASSERT_GE(connected.processedInARow, 20) << "the worker host never processed the blocks\n" << workerHost.tail();

    const auto result =
        audioThread.run(true, true, [](const AudioThread::Result& r) { return r.blocks >= measuredBlocks; });
    EXPECT_EQ(result.counts.allocations, 0u);
    EXPECT_EQ(result.counts.deallocations, 0u);
    EXPECT_GT(result.processed, 0) << "the measured blocks went through the worker host";
}

} // namespace
} // namespace kelvora::test
