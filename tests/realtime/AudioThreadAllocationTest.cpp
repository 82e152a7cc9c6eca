#include "core/processor/AudioPluginAudioProcessor.h"
#include "tests/processor/ProcessorTestKit.h"
#include "tests/realtime/AllocationCounter.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvora
{
namespace
{

constexpr double sampleRate = 48000.0;

// A host transport that is playing and moves on by every block, looping over four bars.
struct Transport : juce::AudioPlayHead
{
    Transport()
    {
        position.setBpm(120.0);
        position.setTimeSignature(TimeSignature{4, 4});
        position.setIsPlaying(true);
        position.setIsLooping(true);
        position.setLoopPoints(LoopPoints{0.0, 16.0});
        advance(0);
    }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void advance(int numSamples)
    {
        samples += numSamples;
        const double ppq = static_cast<double>(samples) / sampleRate * 2.0; // 120 bpm: two quarters a second
        position.setTimeInSamples(samples);
        position.setTimeInSeconds(static_cast<double>(samples) / sampleRate);
        position.setPpqPosition(ppq);
        position.setPpqPositionOfLastBarStart(4.0 * std::floor(ppq / 4.0));
    }

    PositionInfo position;
    int64_t samples = 0;
};

// What a host does around processBlock: the same audio and MIDI buffers every block, refilled each time,
// some blocks shorter than the prepared size.
class Host
{
public:
    Host(AudioPluginAudioProcessor& p, int blockSize) : processor(p), blockSize(blockSize), audio(2, blockSize)
    {
        processor.setPlayHead(&transport);
        // Fed as fast as it goes, as a host renders offline, so that every block reaches the buffer
        // thread and comes back processed instead of going out dry.
        processor.setNonRealtime(true);
        processor.prepareToPlay(sampleRate, blockSize);
    }

    ~Host() { processor.setPlayHead(nullptr); }

    // Fills the next block (not counted), then runs processBlock, counted into counts when given.
    void runBlock(test::AllocationCounts* counts = nullptr)
    {
        const int n = block % 4 == 3 ? std::max(blockSize / 3, 1) : blockSize;
        audio.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                audio.setSample(c, i, 0.25f * std::sin(0.01f * static_cast<float>(i + c)));
        midi.clear();
        const int note = 60 + block % 12;
        midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), 0);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, block % 128), n / 2);
        midi.addEvent(juce::MidiMessage::noteOff(1, note), n - 1);
        if (block % 8 == 0)
            midi.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + block % 100), n / 3);
        if (block % 5 == 0) // longer than a juce::MidiMessage holds without the heap
        {
            const juce::uint8 bytes[] = {0x7e, 0x7f, 0x06, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x11};
            midi.addEvent(juce::MidiMessage::createSysExMessage(bytes, sizeof(bytes)), n / 4);
        }

        if (counts != nullptr)
        {
            test::CountAllocations counting(*counts);
            processor.processBlock(audio, midi);
        }
        else
        {
            processor.processBlock(audio, midi);
        }
        eventsBack += midi.getNumEvents();
        transport.advance(n);
        ++block;
    }

    int eventsBack = 0;

private:
    AudioPluginAudioProcessor& processor;
    const int blockSize;
    Transport transport;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    int block = 0;
};

struct Case
{
    PluginVariant::Kind kind;
    int blockSize;
};

std::string nameOf(const testing::TestParamInfo<Case>& info)
{
    const char* kinds[] = {"MidiEffect", "AudioEffect", "Instrument"};
    return kinds[static_cast<int>(info.param.kind)] + std::to_string(info.param.blockSize);
}

// Warm-up blocks let the host's buffers and the rings' reserves reach their working size, as they do in
// the first moments of playback; after that not one heap call may happen inside processBlock, whatever
// the buffer thread does meanwhile. Returns the counts of the measured blocks.
test::AllocationCounts countSteadyState(Host& host)
{
    for (int i = 0; i < 64; ++i)
        host.runBlock();
    test::AllocationCounts counts;
    for (int i = 0; i < 400; ++i)
        host.runBlock(&counts);
    return counts;
}

// The test thread is the host's audio thread.
class AudioThread : public testing::TestWithParam<Case>
{
};

// No device: every call of the buffer thread fails and the block goes back as it came.
TEST_P(AudioThread, DoesNotTouchTheHeapInSteadyStateWithNoWorkerHost)
{
    AudioPluginAudioProcessor p(PluginVariant::of(GetParam().kind), test::noDevices());
    Host host(p, GetParam().blockSize);

    const auto counts = countSteadyState(host);

    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
    if (p.getVariant().producesMidi)
    {
        EXPECT_GT(host.eventsBack, 0) << "MIDI went round the buffer thread and back";
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, AudioThread,
                         testing::Values(Case{PluginVariant::Kind::midiEffect, 64},
                                         Case{PluginVariant::Kind::midiEffect, 512},
                                         Case{PluginVariant::Kind::audioEffect, 128},
                                         Case{PluginVariant::Kind::instrument, 128}),
                         nameOf);

class AudioThreadWithWorkerHost : public testing::TestWithParam<Case>
{
protected:
    test::TestWorkerHost workerHost;
    test::ProcessorUsb usb{workerHost.port()};
};

// The blocks go through a real worker-host client over the fake USB side to a test worker host, which
// halves the audio and echoes the MIDI; the gRPC calls run on the buffer thread only.
TEST_P(AudioThreadWithWorkerHost, DoesNotTouchTheHeapInSteadyState)
{
    using namespace std::chrono_literals;
    AudioPluginAudioProcessor p(PluginVariant::of(GetParam().kind), usb.discovery());
    auto& manager = *p.getApplication().workerHostManager;
    usb.usb.attach(1);
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            for (const auto& row : manager.listConnectivity())
                if (row.id == workerHost.options().serverId && row.state == IWorkerHost::ConnectionState::Connected)
                    return true;
            return false;
        },
        20s));
    manager.setActiveWorkerHost(workerHost.options().serverId);
    ASSERT_EQ(manager.getActiveWorkerHost(), workerHost.options().serverId);

    Host host(p, GetParam().blockSize);
    const auto before = workerHost.callCount("ProcessAudio");
    const auto counts = countSteadyState(host);

    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
    EXPECT_GE(workerHost.callCount("ProcessAudio") - before, 400u) << "the blocks reached the worker host";
}

INSTANTIATE_TEST_SUITE_P(Builds, AudioThreadWithWorkerHost,
                         testing::Values(Case{PluginVariant::Kind::midiEffect, 64},
                                         Case{PluginVariant::Kind::audioEffect, 512}),
                         nameOf);

// The counter itself: each form of heap call counts once, and only on the counting thread.
TEST(AllocationCounter, CountsEveryFormOnceAndOnlyOnItsOwnThread)
{
    struct alignas(64) Wide
    {
        char bytes[64];
    };
    // Each pointer passes through a volatile, so the optimiser cannot drop the pair as unused.
    static void* volatile escaped = nullptr;
    const std::vector<std::pair<const char*, std::function<void()>>> forms{
        {"new/delete",
         []
         {
             escaped = new int(1);
             delete static_cast<int*>(escaped);
         }},
        {"new[]/delete[]",
         []
         {
             escaped = new char[3];
             delete[] static_cast<char*>(escaped);
         }},
        {"aligned new/delete",
         []
         {
             escaped = new Wide;
             delete static_cast<Wide*>(escaped);
         }},
        {"nothrow new/delete",
         []
         {
             escaped = ::operator new(8, std::nothrow);
             ::operator delete(escaped, std::nothrow);
         }},
        {"aligned nothrow new[]/delete[]",
         []
         {
             escaped = ::operator new[](8, std::align_val_t{32}, std::nothrow);
             ::operator delete[](escaped, std::align_val_t{32});
         }},
        {"JUCE's malloc/free",
         []
         {
             juce::HeapBlock<float> block(16);
             escaped = block.get();
         }},
        {"JUCE's calloc/free",
         []
         {
             juce::HeapBlock<float> block(16, true);
             escaped = block.get();
         }},
    };
    for (const auto& [name, form] : forms)
    {
        SCOPED_TRACE(name);
        test::AllocationCounts counts;
        {
            test::CountAllocations counting(counts, false);
            form();
        }
        EXPECT_EQ(counts.allocations, 1u);
        EXPECT_EQ(counts.deallocations, 1u);
    }

    std::atomic<int> step{0};
    std::thread other(
        [&step]
        {
            while (step.load() != 1)
                std::this_thread::yield();
            escaped = new int(2);
            delete static_cast<int*>(escaped);
            step = 2;
        });
    test::AllocationCounts counts;
    {
        test::CountAllocations counting(counts, false);
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
    }
    other.join();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
}

} // namespace
} // namespace kelvora
