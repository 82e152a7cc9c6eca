// The audio path against a worker host that misbehaves, through the real worker-host manager, client and
// session channel over the fake USB side: a hang, non-finite samples, a MIDI flood and malformed MIDI,
// host blocks longer than prepared, host bypass.
#include "core/processor/AudioPluginAudioProcessor.h"
#include "core/processor/MidiEvents.h"
#include "proto/qo.pb.h"
#include "tests/processor/ProcessorTestKit.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/HeadlessHost.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
namespace qo = tamo::qo;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr float gain = test::TestWorkerHost::kProcessGain;

// The input at a stream position: distinct, non-zero and within the clip range, so that a sample from
// the wrong time shows.
float inputAt(int channel, int64_t position)
{
    return 0.001f * static_cast<float>(position % 997 + 1) * (channel == 0 ? 1.0f : -1.0f);
}

enum class Kind
{
    silent,    // the latency's silence at the start
    processed, // the input L samples earlier at the worker host's gain
    dry,       // the input L samples earlier
    other      // anything else: a gap, a replay, a wrong delay, a non-finite sample
};

// A host calling processBlock on the test's thread in real time, one block per period, judging each
// output block against the input one latency earlier.
class PacedHost
{
public:
    PacedHost(AudioPluginAudioProcessor& p, int blockSize) : processor(p), blockSize(blockSize), audio(2, blockSize)
    {
        processor.prepareToPlay(sampleRate, blockSize);
        latency = processor.getLatencySamples();
    }

    // Runs one block; bypassed blocks go through processBlockBypassed, as a host's bypass does.
    Kind runBlock(bool bypassed = false, juce::MidiBuffer* midiOut = nullptr)
    {
        std::this_thread::sleep_until(next);
        next = std::max(next + std::chrono::microseconds(static_cast<int64_t>(1e6 * blockSize / sampleRate)),
                        Clock::now());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                audio.setSample(c, i, inputAt(c, position + i));
        midi.clear();
        const auto started = Clock::now();
        if (bypassed)
            processor.processBlockBypassed(audio, midi);
        else
            processor.processBlock(audio, midi);
        longest = std::max(longest, Clock::now() - started);
        if (midiOut != nullptr)
            *midiOut = midi;

        bool silent = true, processed = true, dry = true;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const int64_t source = position + i - latency;
                const float expected = source < 0 ? 0.0f : inputAt(c, source);
                const float actual = audio.getSample(c, i);
                silent = silent && source < 0 && actual == 0.0f;
                processed = processed && source >= 0 && actual == expected * gain;
                dry = dry && source >= 0 && actual == expected;
            }
        position += blockSize;
        const auto kind = silent ? Kind::silent : processed ? Kind::processed : dry ? Kind::dry : Kind::other;
        ++counts[static_cast<int>(kind)];
        inARow = kind == Kind::processed ? inARow + 1 : 0;
        return kind;
    }

    // Streams until `blocks` blocks in a row come back processed; false after the timeout.
    bool runUntilProcessed(int blocks, std::chrono::seconds timeout = 30s)
    {
        const auto end = Clock::now() + timeout;
        inARow = 0;
        while (inARow < blocks)
        {
            if (Clock::now() > end)
                return false;
            runBlock();
        }
        return true;
    }

    int count(Kind kind) const { return counts[static_cast<int>(kind)]; }

    AudioPluginAudioProcessor& processor;
    const int blockSize;
    int latency = 0;
    Clock::duration longest{};

private:
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    int64_t position = 0;
    int counts[4] = {};
    int inARow = 0;
    Clock::time_point next = Clock::now();
};

// One processor of a build with one test worker host on an attached USB device, made active.
class AudioPathFaults : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(activate(PluginVariant::midiEffect())); }

    void TearDown() override { processor.reset(); }

    void activate(const PluginVariant& variant)
    {
        processor.reset();
        processor = std::make_unique<AudioPluginAudioProcessor>(variant, usb.discovery());
        usb.usb.attach(1);
        auto& manager = *processor->getApplication().workerHostManager;
        // The fake daemon tells a detach made for the previous processor late, so the device can be lost and
        // found again once more while this one connects: activate once it is connected and stays so.
        ASSERT_TRUE(test::pumpUntil(
            [&]
            {
                for (const auto& row : manager.listConnectivity())
                    if (row.id == host.options().serverId && row.state == IWorkerHost::ConnectionState::Connected)
                    {
                        manager.setActiveWorkerHost(host.options().serverId);
                        return manager.getActiveWorkerHost() == host.options().serverId;
                    }
                return false;
            },
            20s));
    }

    // The worker host's default reply with one sample of the first channel replaced.
    void replyWithSample(float sample)
    {
        host.setHandler<qo::ProcessData, qo::ProcessData>(
            "ProcessAudio",
            [sample](const qo::ProcessData& request, qo::ProcessData& reply)
            {
                reply = request;
                for (auto& channel : *reply.mutable_audiodata()->mutable_channels())
                    for (auto& value : *channel.mutable_samples())
                        value *= gain;
                if (reply.audiodata().channels_size() > 0 && reply.audiodata().channels(0).samples_size() > 3)
                    reply.mutable_audiodata()->mutable_channels(0)->set_samples(3, sample);
                return grpc::Status::OK;
            });
    }

    test::TestWorkerHost host;
    test::ProcessorUsb usb{host.port()};
    std::unique_ptr<AudioPluginAudioProcessor> processor;
};

// A worker host that does not answer for 5 s: each call runs into its 1 s deadline, but the host's audio
// thread never waits for it beyond a short bound. Meanwhile the blocks go out dry with the same latency;
// afterwards they come back processed, and no late result ever shifts the stream.
TEST_F(AudioPathFaults, AHangingWorkerHostNeverHoldsTheAudioThreadAndTheStreamStaysAligned)
{
    PacedHost paced(*processor, 512);
    ASSERT_TRUE(paced.runUntilProcessed(20)) << "processed " << paced.count(Kind::processed);

    host.setDelay("ProcessAudio", 5000ms);
    const auto hangStarted = Clock::now();
    paced.longest = {};
    while (Clock::now() - hangStarted < 5s)
        paced.runBlock();
    const auto longestDuringHang = paced.longest;
    EXPECT_GT(paced.count(Kind::dry), 100) << "the blocks went out dry during the hang";
    // The old path waited for each call's 1 s deadline; now the audio thread waits a quarter of a block
    // at most. The bound here only has to tell the two apart on a loaded machine.
    EXPECT_LT(longestDuringHang, 300ms) << std::chrono::duration<double>(longestDuringHang).count() << " s";

    host.setDelay("ProcessAudio", 0ms);
    EXPECT_TRUE(paced.runUntilProcessed(20));
    EXPECT_EQ(paced.count(Kind::other), 0);
    EXPECT_EQ(paced.count(Kind::silent), 4) << "only the latency's silence at the start";
}

// Closing the plug-in while the worker host holds an audio block cancels the block's call at once: the
// call has ended when the Bye arrives, and the Bye comes well before the block's own 1-s deadline, which
// a close that waits for the block would reach first.
TEST_F(AudioPathFaults, ClosingWhileABlockHangsCancelsItBeforeTheBye)
{
    {
        PacedHost paced(*processor, 512);
        ASSERT_TRUE(paced.runUntilProcessed(20));
        host.setDelay("ProcessAudio", 600s);
        const auto before = host.callCount("ProcessAudio");
        while (host.callCount("ProcessAudio") == before)
            paced.runBlock();
    }
    const auto bye = host.watchByes({"ProcessAudio"});

    processor.reset();

    const auto block = host.lastCall("ProcessAudio");
    const auto byeCall = host.lastCall("Bye");
    ASSERT_TRUE(block && byeCall);
    EXPECT_TRUE(bye->heldCallsEndedFirst);
    EXPECT_LT(byeCall->arrivedAt, block->arrivedAt + block->deadlineRemaining / 2)
        << "cancelled, not left to its deadline";
}

// NaN or infinity in a reply fails the call: the block goes out dry, and nothing non-finite or clipped
// to full scale reaches the host.
TEST_F(AudioPathFaults, ANonFiniteSampleInAReplyMakesTheBlockGoOutDry)
{
    PacedHost paced(*processor, 256);
    ASSERT_TRUE(paced.runUntilProcessed(10));
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(bad);
        replyWithSample(bad);
        const int dryBefore = paced.count(Kind::dry);
        for (int i = 0; i < 30; ++i)
            paced.runBlock();
        EXPECT_GE(paced.count(Kind::dry) - dryBefore, 20);
        EXPECT_EQ(paced.count(Kind::other), 0);
        host.clearScript("ProcessAudio");
        EXPECT_TRUE(paced.runUntilProcessed(10));
    }
}

// A reply carrying 20,000 events keeps the first ones a block can carry, drops the messages whose byte
// count does not fit their status byte, and the blocks stay processed and aligned.
TEST_F(AudioPathFaults, AMidiFloodKeepsTheFirstEventsAndMalformedMessagesAreDropped)
{
    struct Message
    {
        std::string bytes;
        bool wellFormed;
    };
    const std::vector<Message> leading{
        {std::string("\x90\x3c\x64", 3), true},     // note on
        {std::string("\x90\x3c", 2), false},        // note on without its velocity
        {std::string("\xc0\x05", 2), true},         // program change
        {std::string("\xc0\x05\x06", 3), false},    // program change with a byte too many
        {std::string("\xf0\x01\x02\xf7", 4), true}, // SysEx
        {std::string("\xf0\x01\x02", 3), false},    // SysEx without its end
        {std::string("\x80\x3c\x90", 3), false},    // a status byte where a data byte belongs
        {std::string("\x3c\x64", 2), false},        // no status byte
        {std::string("\xf8", 1), true},             // clock
        {std::string(), false},                     // nothing
    };
    host.setHandler<qo::ProcessData, qo::ProcessData>(
        "ProcessAudio",
        // A copy: the worker host answers on its own threads until the processor is gone, after the test body.
        [leading](const qo::ProcessData& request, qo::ProcessData& reply)
        {
            reply.mutable_audiodata()->CopyFrom(request.audiodata());
            for (auto& channel : *reply.mutable_audiodata()->mutable_channels())
                for (auto& value : *channel.mutable_samples())
                    value *= gain;
            auto& messages = *reply.mutable_mididata()->mutable_messages();
            for (const auto& m : leading)
            {
                auto& message = *messages.Add();
                message.set_message(m.bytes);
                message.set_length(static_cast<uint32_t>(m.bytes.size()));
                message.set_timestamp(1);
            }
            for (int i = 0; i < 20000; ++i)
            {
                auto& message = *messages.Add();
                const char bytes[] = {'\x90', static_cast<char>(i % 128), '\x40'};
                message.set_message(std::string(bytes, 3));
                message.set_length(3);
                message.set_timestamp(static_cast<uint32_t>(2 + i / 100));
            }
            return grpc::Status::OK;
        });

    // Rendered offline, so that every block waits for its reply: what is checked here is what a reply
    // carries, not whether a sanitised build makes 20,000 events in time (the benchmark measures that).
    processor->setNonRealtime(true);
    PacedHost paced(*processor, 512);
    juce::MidiBuffer out;
    int blocksWithMidi = 0;
    const auto end = Clock::now() + 30s;
    while (blocksWithMidi < 5 && Clock::now() < end)
    {
        if (paced.runBlock(false, &out) != Kind::processed)
            continue;
        ++blocksWithMidi;
        ASSERT_EQ(out.getNumEvents(), maxMidiEventsPerBlock);
        std::vector<std::string> first;
        int lastPosition = -1;
        bool ordered = true;
        for (const auto event : out)
        {
            if (first.size() < 5)
                first.emplace_back(reinterpret_cast<const char*>(event.data), static_cast<size_t>(event.numBytes));
            ordered = ordered && event.samplePosition >= lastPosition;
            lastPosition = event.samplePosition;
        }
        EXPECT_TRUE(ordered);
        std::vector<std::string> expected;
        for (const auto& m : leading)
            if (m.wellFormed)
                expected.push_back(m.bytes);
        expected.emplace_back("\x90\x00\x40", 3);
        EXPECT_EQ(first, expected);
    }
    EXPECT_EQ(blocksWithMidi, 5) << "processed " << paced.count(Kind::processed) << ", dry " << paced.count(Kind::dry);
    EXPECT_EQ(paced.count(Kind::other), 0);
}

// Every build tells the worker host it is an audio effect when the worker host is made active.
TEST_F(AudioPathFaults, EveryBuildSendsTheAudioEffectTypeToTheWorkerHost)
{
    for (const auto* variant :
         {&PluginVariant::midiEffect(), &PluginVariant::audioEffect(), &PluginVariant::instrument()})
    {
        SCOPED_TRACE(variant->name);
        processor.reset();
        usb.usb.detach(1);
        host.clearCalls();
        ASSERT_NO_FATAL_FAILURE(activate(*variant));
        ASSERT_TRUE(host.waitForCalls("SetMainPluginInfo", 1));
        EXPECT_EQ(host.lastRequest<qo::MainPluginInfo>("SetMainPluginInfo")->mainplugintype(),
                  qo::MainPluginInfo_MainPluginType_AUDIO_EFFECT);
    }
}

// A host block longer than the prepared size goes to the worker host in pieces, each with its own
// sample time and musical position.
TEST_F(AudioPathFaults, ALongHostBlockGoesInPiecesEachWithItsOwnTransportPosition)
{
    test::ScriptedPlayHead playHead;
    playHead.position.setBpm(120.0);
    playHead.position.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    playHead.position.setTimeInSamples(48000);
    playHead.position.setPpqPosition(2.0);
    playHead.position.setIsPlaying(true);
    processor->setPlayHead(&playHead);
    constexpr int prepared = 128;
    processor->prepareToPlay(sampleRate, prepared);
    host.clearCalls();

    juce::AudioBuffer<float> block(2, 3 * prepared + prepared / 2);
    block.clear();
    juce::MidiBuffer midi;
    processor->processBlock(block, midi);
    ASSERT_TRUE(host.waitForCalls("ProcessAudio", 4));
    const auto calls = host.calls("ProcessAudio");
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const auto request = calls[i].requestAs<qo::ProcessData>();
        const int offset = static_cast<int>(i) * prepared;
        EXPECT_EQ(request.audiodata().length(), i < 3 ? uint32_t(prepared) : uint32_t(prepared / 2));
        EXPECT_EQ(request.playhead().currentsampleposition(), 48000.0 + offset);
        // 120 bpm: two quarter notes a second.
        EXPECT_DOUBLE_EQ(request.playhead().currentbeatposition(), 2.0 + offset / sampleRate * 2.0);
    }
    processor->setPlayHead(nullptr);
}

// A bypassed block is the input delayed by exactly L, and going in and out of bypass neither replays old
// audio nor leaves a gap: every block is processed or dry, aligned.
TEST_F(AudioPathFaults, BypassKeepsTheLatencyAndComingBackNeitherReplaysNorLeavesAGap)
{
    {
        SCOPED_TRACE("an impulse at sample 100 leaves at 100 + L");
        AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
        p.prepareToPlay(sampleRate, 512);
        const int latency = p.getLatencySamples();
        ASSERT_EQ(latency, 2048);
        std::vector<int> found;
        for (int block = 0; block < 8; ++block)
        {
            juce::AudioBuffer<float> audio(2, 512);
            audio.clear();
            if (block == 0)
                audio.setSample(0, 100, 1.0f);
            juce::MidiBuffer midi;
            if (block == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 100);
            p.processBlockBypassed(audio, midi);
            for (int i = 0; i < 512; ++i)
                if (audio.getSample(0, i) != 0.0f)
                    found.push_back(block * 512 + i);
            for (const auto event : midi)
                EXPECT_EQ(block * 512 + event.samplePosition, 100 + latency);
        }
        EXPECT_EQ(found, std::vector<int>{100 + latency});
    }

    PacedHost paced(*processor, 256);
    ASSERT_TRUE(paced.runUntilProcessed(10));
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 12; ++i)
            paced.runBlock(true);
        EXPECT_TRUE(paced.runUntilProcessed(10));
    }
    EXPECT_EQ(paced.count(Kind::other), 0);
    EXPECT_GE(paced.count(Kind::dry), 3 * 12) << "bypassed blocks are the delayed input";
}

TEST(MidiEvents, AMessageIsWellFormedWhenItsByteCountFitsItsStatusByte)
{
    const std::vector<std::pair<std::vector<uint8_t>, bool>> cases{
        {{0x90, 60, 100}, true},  {{0x90, 60}, false},   {{0x90, 60, 100, 1}, false},
        {{0xd0, 5}, true},        {{0xe0, 0, 64}, true}, {{0xf2, 1, 2}, true},
        {{0xf1, 1}, true},        {{0xfe}, true},        {{0xff}, true},
        {{0xff, 0x2f, 0}, false}, {{0xf0, 0xf7}, true},  {{0xf0, 1, 0xff, 0xf7}, true},
        {{0xf7}, false},          {{0x40, 1, 2}, false}, {{}, false},
    };
    for (const auto& [bytes, wellFormed] : cases)
    {
        SCOPED_TRACE(juce::String::toHexString(bytes.data(), static_cast<int>(bytes.size())).toStdString());
        EXPECT_EQ(isWellFormedMidiMessage(bytes.data(), bytes.size()), wellFormed);
    }
}

TEST(MidiEvents, TheAppenderKeepsTimeOrderAlsoForAnEarlierEvent)
{
    juce::MidiBuffer buffer;
    buffer.addEvent(juce::MidiMessage::noteOn(1, 1, 0.5f), 5);
    MidiAppender appender(buffer);
    const uint8_t a[] = {0x90, 2, 1}, b[] = {0xf0, 1, 2, 3, 0xf7}, c[] = {0x80, 3, 0};
    appender.add(a, 3, 5);
    appender.add(b, 5, 9);
    appender.add(c, 3, 7);                 // earlier than the last one
    std::vector<std::pair<int, int>> seen; // position, first data byte
    for (const auto event : buffer)
        seen.emplace_back(event.samplePosition, event.data[1]);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{5, 1}, {5, 2}, {7, 3}, {9, 1}}));
    EXPECT_EQ(buffer.getNumEvents(), 4);
}

} // namespace
} // namespace kelvora
