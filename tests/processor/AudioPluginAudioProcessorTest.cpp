/*
 * Drives the plugin's audio processor as a host would and compares what comes out, sample by
 * sample and note by note, with what went in. Most of the audio tests prepare the processor, push
 * a ramp through processBlock with a shared streaming helper, and expect the same signal four
 * prepared block lengths later. A callback installed with setBlockProcessor stands in for the
 * worker host; it runs on another thread, so what it records for the test is atomic or guarded by
 * a mutex. Further tests cover bus layouts, parameters, saved state, behaviour before preparation,
 * and destruction while a callback is still running.
 */
#include "core/processor/AudioPluginAudioProcessor.h"

#include "core/processor/ModulationParameter.h"
#include "tests/processor/ProcessorTestKit.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
using Variant = PluginVariant;

int channelsOf(const juce::AudioProcessor& p)
{
    // An instrument has no input bus, so the input count alone would give it a buffer with no
    // channels to write its output to.
    return std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
}

// Holds the output of a whole run joined back together, so tests can reason in stream positions
// instead of block offsets.
struct Streamed
{
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi; // positions in the whole stream
};

// Feeds input through processBlock in blocks of the given sizes (repeated as needed), as a host would.
Streamed stream(juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, const juce::MidiBuffer& midiIn,
                const std::vector<int>& blockSizes)
{
    // Faster than real time, as a host renders offline: every block waits for its result.
    p.setNonRealtime(true);
    const int channels = channelsOf(p);
    // The output is as long as the input, so the last latency samples of input never appear in it.
    // Callers must make the input longer than the latency to see any result.
    const int total = input.getNumSamples();
    Streamed out{juce::AudioBuffer<float>(channels, total), {}};
    out.audio.clear();
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < total;)
    {
        // The size list must not be empty and needs at least one positive entry, or the loop could
        // not advance. A size of 0 makes an empty processBlock call and moves on to the next size.
        // The last block is cut to what is left: with 300 samples and sizes 64 and 100, the blocks
        // are 64, 100, 64 and 72.
        const int n = std::min(blockSizes[next++ % blockSizes.size()], total - start);
        block.setSize(channels, n);
        // Channels that the input lacks must enter as silence, not as what the previous block left
        // in the reused buffer.
        block.clear();
        for (int c = 0; c < std::min(channels, input.getNumChannels()); ++c)
            block.copyFrom(c, 0, input, c, start, n);
        midi.clear();
        // Takes the events in [start, start + n) and shifts them to block offsets: an event at 67
        // in a block starting at 64 arrives at 3.
        midi.addEvents(midiIn, start, n, -start);
        p.processBlock(block, midi);
        for (int c = 0; c < channels; ++c)
            out.audio.copyFrom(c, start, block, c, 0, n);
        // The length of -1 takes all events from offset 0 on, even those beyond the block, so a
        // wrongly placed event shows up in the result instead of being filtered out here. Adding
        // start turns offsets back into stream positions.
        out.midi.addEvents(midi, 0, -1, start);
        start += n;
    }
    return out;
}

std::vector<int> noteOnPositions(const juce::MidiBuffer& midi)
{
    // Other message types are skipped, and the order is that of the buffer, which JUCE keeps
    // sorted by sample position.
    std::vector<int> positions;
    for (const auto m : midi)
        if (m.getMessage().isNoteOn())
            positions.push_back(m.samplePosition);
    return positions;
}

// Checks output == input delayed by latency, with silence before; returns the first mismatch or -1.
int firstMismatchOfDelayedCopy(const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int latency)
{
    // The input needs at least as many channels as the output, and enough samples for the delayed
    // index. The returned index does not tell which channel differed. With latency 256, output
    // sample 300 is compared with input sample 44.
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            // Exact comparison is right here because a pure delay does no arithmetic on the
            // samples.
            const float expected = i < latency ? 0.0f : in.getSample(c, i - latency);
            if (out.getSample(c, i) != expected)
                return i;
        }
    return -1;
}

// Runs each TEST_P below once per plugin build; the parameter is the kind, and variant() looks up
// its description.
class EveryBuild : public ::testing::TestWithParam<PluginVariant::Kind>
{
protected:
    const PluginVariant& variant() const { return PluginVariant::of(GetParam()); }
};

TEST_P(EveryBuild, AnswersTheHostAsItsBuildSays)
{
    AudioPluginAudioProcessor p(variant(), test::noDevices());
    const bool instrument = GetParam() == Variant::Kind::instrument;

    EXPECT_EQ(p.getName(), juce::String(variant().name));
    // The instrument has no input bus at all, rather than a disabled one, which is why the input
    // checks below are skipped for it.
    EXPECT_EQ(p.getBusCount(true), instrument ? 0 : 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_TRUE(p.getBus(false, 0)->isEnabled());
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    if (!instrument)
    {
        EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
        EXPECT_TRUE(p.getBus(true, 0)->isEnabled());
        EXPECT_EQ(p.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    }
    EXPECT_EQ(p.getNumChannels(), 2);

    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_EQ(p.producesMidi(), GetParam() == Variant::Kind::midiEffect);
    // False even for the MIDI-effect build, which carries stereo audio in and out as checked
    // above.
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    // Only index 0 names an existing program; the others check that out-of-range and negative
    // indexes also give an empty name.
    for (int index : {0, 1, -1, 1000})
        EXPECT_EQ(p.getProgramName(index), "");
}

TEST_P(EveryBuild, HasThirtyTwoModulationParametersInOneGroup)
{
    AudioPluginAudioProcessor p(variant(), test::noDevices());
    const auto& params = p.getParameters();
    ASSERT_EQ(params.size(), 32);
    for (int i = 0; i < 32; ++i)
    {
        SCOPED_TRACE(i);
        auto* param = dynamic_cast<juce::AudioParameterFloat*>(params[i]);
        ASSERT_NE(param, nullptr);
        // The parameter object must also be a DestructionBroadcaster; this casts sideways from
        // JUCE's parameter base to that second base.
        EXPECT_NE(dynamic_cast<DestructionBroadcaster*>(params[i]), nullptr);
        // IDs count from 1 while indexes count from 0, so index 0 is "mod-1" and index 31 is
        // "mod-32". Saved state and the modulation test further down look parameters up by these
        // IDs.
        EXPECT_EQ(param->getParameterID(), "mod-" + juce::String(i + 1));
        EXPECT_EQ(param->getName(100), "mod-" + juce::String(i + 1));
        EXPECT_EQ(param->getVersionHint(), 1);
        EXPECT_EQ(param->range.start, 0.0f);
        EXPECT_EQ(param->range.end, 1.0f);
        EXPECT_EQ(param->range.interval, 0.01f);
        EXPECT_EQ(param->get(), 0.0f);
        EXPECT_TRUE(param->isAutomatable());
    }
    // Passing false looks at direct children only. One group directly holding 32 of the 32
    // parameters means that none sits outside it or in a nested group.
    const auto& groups = p.getParameterTree().getSubgroups(false);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0]->getID(), "Group");
    EXPECT_EQ(groups[0]->getName(), "Global");
    EXPECT_EQ(groups[0]->getParameters(false).size(), 32);
}

TEST_P(EveryBuild, LatencyIsMultiplierTimesBlockAndTheFirstLatencySamplesAreSilentAfterEveryPrepare)
{
    AudioPluginAudioProcessor p(variant(), test::noDevices());
    const bool instrument = GetParam() == Variant::Kind::instrument;
    // A worker host that leaves the audio as it is but makes the instrument's silence visible.
    p.setBlockProcessor(
        [&](float* const* ch, int n, int channels, auto&, auto&, auto&)
        {
            if (instrument)
                for (int c = 0; c < channels; ++c)
                    std::fill(ch[c], ch[c] + n, 0.25f);
        });

    // Re-prepared with other block sizes, also a smaller one and one that is not a power of two.
    for (int blockSize : {512, 256, 1000, 64})
    {
        SCOPED_TRACE(blockSize);
        p.prepareToPlay(48000.0, blockSize);
        // The multiplier is 4, so the sizes give latencies of 2048, 1024, 4000 and 256 samples.
        const int latency = 4 * blockSize;
        EXPECT_EQ(p.getLatencySamples(), latency);

        // Three blocks beyond the latency leave room for both notes to come back. The final
        // latency samples stay inside the processor at the end of a pass, so the next prepare must
        // discard them or they would break the silence expected at the start.
        const auto input = test::ramp(channelsOf(p), latency + 3 * blockSize);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 10);
        // Falls in the second block, so a mistake in carrying positions across a block boundary
        // would show. With block size 64 the notes go in at 10 and 67 and come back at 266 and
        // 323.
        midi.addEvent(juce::MidiMessage::noteOn(1, 62, 0.5f), blockSize + 3);
        const auto out = stream(p, input, midi, {blockSize});

        if (instrument)
        {
            for (int i = 0; i < out.audio.getNumSamples(); ++i)
                ASSERT_EQ(out.audio.getSample(0, i), i < latency ? 0.0f : 0.25f) << i;
        }
        else
        {
            EXPECT_EQ(firstMismatchOfDelayedCopy(input, out.audio, latency), -1);
        }

        if (variant().producesMidi)
            EXPECT_EQ(noteOnPositions(out.midi), (std::vector<int>{10 + latency, blockSize + 3 + latency}));
        else
            EXPECT_TRUE(out.midi.isEmpty());
    }
}

// The type key becomes the suffix of the test name, so keys must be unique and hold only
// characters that GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Builds, EveryBuild,
                         ::testing::Values(Variant::Kind::midiEffect, Variant::Kind::audioEffect,
                                           Variant::Kind::instrument),
                         [](const auto& info) { return std::string(PluginVariant::of(info.param).typeKey); });

TEST(AudioPluginAudioProcessor, BusLayoutRulesPerBuild)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Variant::Kind kind;
        Set in;
        Set out;
        bool supported;
    };
    // The effects accept mono or stereo with the same layout on both sides, and refuse a mismatch,
    // a disabled input or 5.1. The instrument accepts mono or stereo output, and refuses 5.1 or a
    // disabled output.
    const Case cases[] = {
        {Variant::Kind::midiEffect, Set::stereo(), Set::stereo(), true},
        {Variant::Kind::audioEffect, Set::mono(), Set::mono(), true},
        {Variant::Kind::midiEffect, Set::mono(), Set::stereo(), false},
        {Variant::Kind::audioEffect, Set::disabled(), Set::stereo(), false},
        {Variant::Kind::midiEffect, Set::create5point1(), Set::create5point1(), false},
        {Variant::Kind::instrument, Set::disabled(), Set::mono(), true},
        {Variant::Kind::instrument, Set::disabled(), Set::stereo(), true},
        {Variant::Kind::instrument, Set::disabled(), Set::create5point1(), false},
        {Variant::Kind::instrument, Set::disabled(), Set::disabled(), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(PluginVariant::of(c.kind).typeKey) + " " + c.in.getDescription().toStdString() +
                     " -> " + c.out.getDescription().toStdString());
        AudioPluginAudioProcessor p(PluginVariant::of(c.kind), test::noDevices());
        juce::AudioProcessor::BusesLayout layout;
        // JUCE refuses a layout whose bus count differs from the processor's, so the instrument's
        // layout must have no input entry. Its disabled input in the table serves only the trace
        // text.
        if (c.kind != Variant::Kind::instrument)
            layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.supported);
    }
}

TEST(AudioPluginAudioProcessor, BeforePrepareBlocksPassUntouchedExceptTheInstrumentsAudio)
{
    for (auto kind : {Variant::Kind::midiEffect, Variant::Kind::audioEffect, Variant::Kind::instrument})
    {
        SCOPED_TRACE(PluginVariant::of(kind).typeKey);
        AudioPluginAudioProcessor p(PluginVariant::of(kind), test::noDevices());
        auto block = test::ramp(2, 128);
        // processBlock works in place, so the comparison needs a copy taken beforehand.
        const auto original = block;
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 5);
        p.processBlock(block, midi);

        // Holds for the two builds that give the host no MIDI once prepared as well: before
        // prepareToPlay the buffer is simply left alone.
        EXPECT_EQ(noteOnPositions(midi), std::vector<int>{5});
        // The block went in holding a ramp, so zero magnitude shows that the processor cleared it.
        // The effects are compared with latency 0, as no delay exists yet.
        if (kind == Variant::Kind::instrument)
            EXPECT_EQ(block.getMagnitude(0, 128), 0.0f);
        else
            EXPECT_EQ(firstMismatchOfDelayedCopy(original, block, 0), -1);
    }
}

TEST(AudioPluginAudioProcessor, OutputIsClippedToPlusMinusTwo)
{
    AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
    p.prepareToPlay(44100.0, 32);
    juce::AudioBuffer<float> input(2, 256);
    // Covers values beyond both limits, exactly on them and inside them. Seven values do not
    // divide the block of 32, so each value lands at different offsets from block to block.
    const float values[] = {3.0f, -5.0f, 2.0f, -2.0f, 1.5f, 1e30f, -1e30f};
    for (int i = 0; i < 256; ++i)
    {
        input.setSample(0, i, values[i % 7]);
        input.setSample(1, i, -values[i % 7]);
    }
    const auto out = stream(p, input, {}, {32});
    // Starts at 128, the latency of 4 * 32. Sample 128 therefore carries values[0], where 3.0
    // becomes 2.0, while 1.5 at sample 132 stays as it is. The second channel is the mirror image,
    // so both limits are tested on both channels.
    for (int i = 128; i < 256; ++i)
    {
        const float expected = std::clamp(values[(i - 128) % 7], -2.0f, 2.0f);
        ASSERT_EQ(out.audio.getSample(0, i), expected) << i;
        ASSERT_EQ(out.audio.getSample(1, i), -expected) << i;
    }
}

TEST(AudioPluginAudioProcessor, BlocksOfAnyLengthKeepAudioAndMidiAligned)
{
    // Shorter blocks, empty ones, and blocks far longer than prepared (which the rings cannot
    // hold whole and must not hang on).
    AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
    p.prepareToPlay(48000.0, 64);
    const int latency = 256;
    const auto input = test::ramp(2, 6000);
    juce::MidiBuffer midi;
    for (int at : {0, 63, 64, 700, 1999, 4000})
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), at);

    // The sizes add up to 4209 and then repeat until 6000 samples are through. The latency stays
    // at 256 whatever the block length, so the note at 700 returns at 956 and the one at 4000
    // returns at 4256.
    const auto out = stream(p, input, midi, {64, 17, 0, 1000, 64, 1, 3000, 63});
    EXPECT_EQ(firstMismatchOfDelayedCopy(input, out.audio, latency), -1);
    EXPECT_EQ(noteOnPositions(out.midi), (std::vector<int>{256, 319, 320, 956, 2255, 4256}));
}

TEST(AudioPluginAudioProcessor, ABlockSizeBelowOneIsPreparedAsOneAndNeverMakesEmptyRings)
{
    AudioPluginAudioProcessor p(PluginVariant::audioEffect(), test::noDevices());
    p.prepareToPlay(48000.0, 0);
    // A size of 0 counts as 1, and 4 * 1 gives the latency. The blocks streamed next are 64 and
    // 100 samples, far longer than the prepared length, and must still come out delayed by exactly
    // 4.
    EXPECT_EQ(p.getLatencySamples(), 4);
    const auto input = test::ramp(2, 300);
    const auto out = stream(p, input, {}, {64, 100});
    EXPECT_EQ(firstMismatchOfDelayedCopy(input, out.audio, 4), -1);
}

TEST(AudioPluginAudioProcessor, WorkerResultsComeBackOneLatencyLaterAndFailuresPassTheBlockThrough)
{
    AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
    std::atomic<int> calls{0};
    p.setBlockProcessor(
        [&](float* const* ch, int n, int channels, std::vector<IWorkerHost::MidiMessage>& midi, IWorkerHost::PlayHead&,
            const IWorkerHost::ModulationData&)
        {
            // The stream uses the prepared block size, so the call number equals the index of the
            // source block: even calls process, odd ones fail. A failure must not stop later
            // blocks from being processed.
            const int call = calls++;
            if (call % 2 == 1)
                throw std::runtime_error("rpc stub is not ready"); // the block must pass as it came
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    ch[c][i] = -ch[c][i];
            // The vector is both input and output: what it holds when the callback returns is the
            // block's MIDI result.
            midi.clear();
            // A note-on for channel 1, note 72, velocity 100.
            const uint8_t note[] = {0x90, 72, 100};
            midi.emplace_back(note, 3, 10);
            // Out of the block: dropped, never moved into it.
            midi.emplace_back(note, 3, -1);
            // Valid timestamps run from 0 to n - 1. With n = 128, the messages at 10 and 127
            // survive, while -1, 128 and 100000 are dropped.
            midi.emplace_back(note, 3, n);
            midi.emplace_back(note, 3, 100000);
            midi.emplace_back(note, 3, n - 1);
        });
    const int block = 128, latency = 512;
    p.prepareToPlay(48000.0, block);
    // Eight blocks go in and the latency takes four of them, so the results of source blocks 0 to
    // 3 are visible in the output.
    const auto input = test::ramp(2, 8 * block);
    const auto out = stream(p, input, {}, {block});

    for (int i = latency; i < input.getNumSamples(); ++i)
    {
        // Maps an output sample to the block it came from: sample 512 belongs to block 0 and is
        // negated, while sample 640 belongs to block 1, whose call threw, and keeps its sign.
        const int sourceBlock = (i - latency) / block;
        const float sign = sourceBlock % 2 == 0 ? -1.0f : 1.0f;
        ASSERT_EQ(out.audio.getSample(0, i), sign * input.getSample(0, i - latency)) << i;
    }
    // Processed blocks 0 and 2 come back with their notes at samples 10 and n - 1, m blocks later, and
    // none elsewhere; the failed blocks 1 and 3 had no MIDI to pass.
    EXPECT_EQ(noteOnPositions(out.midi),
              (std::vector<int>{latency + 10, latency + block - 1, latency + 2 * block + 10, latency + 3 * block - 1}));
}

TEST(AudioPluginAudioProcessor, AudioEffectAndInstrumentNeverPassMidiToTheHost)
{
    for (auto kind : {Variant::Kind::audioEffect, Variant::Kind::instrument})
    {
        SCOPED_TRACE(PluginVariant::of(kind).typeKey);
        AudioPluginAudioProcessor p(PluginVariant::of(kind), test::noDevices());
        p.setBlockProcessor(
            [](float* const*, int, int, std::vector<IWorkerHost::MidiMessage>& midi, auto&, auto&)
            {
                // MIDI could leak from two sources, this note added to each block and the host's
                // own note at 0. The 512 samples streamed are well beyond the latency of 128, so
                // either would have time to appear.
                const uint8_t note[] = {0x90, 72, 100};
                midi.emplace_back(note, 3, 0);
            });
        p.prepareToPlay(48000.0, 32);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
        const auto out = stream(p, test::ramp(2, 512), midi, {32});
        EXPECT_TRUE(out.midi.isEmpty());
    }
}

TEST(AudioPluginAudioProcessor, TheBufferThreadSendsModulationTransportAndMidiOfEachBlock)
{
    AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
    // The call takes a normalised value, which equals the real one because the range is 0 to 1.
    // The first and last parameters are set to check both ends of the modulation array.
    p.getParameterState().getParameter("mod-1")->setValueNotifyingHost(0.5f);
    p.getParameterState().getParameter("mod-32")->setValueNotifyingHost(1.0f);

    // Keeps copies of the callback's arguments so that the test thread can inspect them after the
    // call has returned.
    struct Seen
    {
        int n;
        std::vector<float> modulation;
        IWorkerHost::PlayHead playHead;
        std::vector<std::pair<int, int>> midi; // note, timestamp
    };
    std::vector<Seen> seen;
    std::mutex seenMutex;
    p.setBlockProcessor(
        [&](float* const*, int n, int, std::vector<IWorkerHost::MidiMessage>& midi, IWorkerHost::PlayHead& playHead,
            const IWorkerHost::ModulationData& modulation)
        {
            Seen s{n, modulation.modulationValues, playHead, {}};
            for (const auto& m : midi)
                s.midi.emplace_back(m.data[1], m.timestamp);
            std::lock_guard lock(seenMutex);
            seen.push_back(std::move(s));
        });

    struct PlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        PositionInfo position;
    } host;
    host.position.setBpm(120.0);
    host.position.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    // Halfway between beats 2 and 3. At 120 bpm a beat lasts 0.5 s, so the next one is 0.25 s
    // away, or 12000 samples at 48 kHz, which is the offset expected below.
    host.position.setPpqPosition(2.5);
    host.position.setIsPlaying(true);
    p.setPlayHead(&host);

    p.prepareToPlay(48000.0, 64);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 61, 0.5f), 7);
    stream(p, test::ramp(2, 64), midi, {64});
    // The block comes back only a latency later, so wait for the call itself.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until)
    {
        // The lock is released on each turn so that the callback can get in to store its record.
        // If none arrives within the deadline, the loop ends and the size check below fails.
        std::lock_guard lock(seenMutex);
        if (!seen.empty())
            break;
    }
    // The processor was declared before the play head and so outlives it; the pointer must be
    // cleared before the play head goes out of scope.
    p.setPlayHead(nullptr);

    std::lock_guard lock(seenMutex);
    // One block streamed means one call. This must be an ASSERT, since the lines below index the
    // first record.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].n, 64);
    ASSERT_EQ(seen[0].modulation.size(), 32u);
    EXPECT_EQ(seen[0].modulation[0], 0.5f);
    EXPECT_EQ(seen[0].modulation[1], 0.0f);
    EXPECT_EQ(seen[0].modulation[31], 1.0f);
    EXPECT_EQ(seen[0].playHead.bpm, 120.0);
    EXPECT_EQ(seen[0].playHead.sampleOffsetToNextBeat, 12000);
    EXPECT_TRUE(seen[0].playHead.moving);
    // The play head above sets no position in samples, and -1 is what the callback then receives.
    EXPECT_EQ(seen[0].playHead.currentSamplePosition, -1.0);
    EXPECT_EQ(seen[0].midi, (std::vector<std::pair<int, int>>{{61, 7}}));
}

TEST(AudioPluginAudioProcessor, TeardownWaitsForTheBlockInHandAndNeverHangs)
{
    // Destroyed unprepared, prepared and idle, and in the middle of a slow worker-host call.
    {
        AudioPluginAudioProcessor p(PluginVariant::instrument(), test::noDevices());
    }
    {
        AudioPluginAudioProcessor p(PluginVariant::audioEffect(), test::noDevices());
        p.prepareToPlay(48000.0, 256);
    }

    std::atomic<bool> callStarted{false}, callFinished{false};
    // Held by pointer so that the test can choose the moment of destruction and run it on another
    // thread.
    auto p = std::make_unique<AudioPluginAudioProcessor>(PluginVariant::midiEffect(), test::noDevices());
    p->setBlockProcessor(
        [&](float* const*, int, int, auto&, auto&, auto&)
        {
            callStarted = true;
            std::this_thread::sleep_for(300ms); // longer than any short stop time-out
            callFinished = true;
        });
    p->prepareToPlay(48000.0, 64);
    auto block = test::ramp(2, 64);
    juce::MidiBuffer midi;
    // One block of the prepared length is enough to start a call. processBlock itself need not
    // wait for the result, so the test waits for the flag below.
    p->processBlock(block, midi);
    const auto start = std::chrono::steady_clock::now();
    while (!callStarted && std::chrono::steady_clock::now() - start < 10s)
        std::this_thread::yield();
    // Destruction must begin while the callback is sleeping; without a started call, the final
    // check would prove nothing about waiting for it.
    ASSERT_TRUE(callStarted);

    auto destroyed = std::async(std::launch::async, [&] { p.reset(); });
    ASSERT_EQ(destroyed.wait_for(30s), std::future_status::ready);
    // Read after the destructor has returned, so false would mean that it did not wait for the
    // running callback.
    EXPECT_TRUE(callFinished); // the call ran to its end: the thread was not killed
}

TEST(AudioPluginAudioProcessor, StateRestoresParametersAndMalformedStateKeepsThem)
{
    AudioPluginAudioProcessor a(PluginVariant::midiEffect(), test::noDevices());
    // Both values differ from the default of 0, so a fresh instance can match them only by loading
    // the state.
    a.getParameterState().getParameter("mod-3")->setValueNotifyingHost(0.25f);
    a.getParameterState().getParameter("mod-17")->setValueNotifyingHost(0.75f);
    juce::MemoryBlock state;
    a.getStateInformation(state);

    AudioPluginAudioProcessor b(PluginVariant::midiEffect(), test::noDevices());
    b.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_FLOAT_EQ(b.getParameterState().getParameter("mod-3")->getValue(), 0.25f);
    EXPECT_FLOAT_EQ(b.getParameterState().getParameter("mod-17")->getValue(), 0.75f);

    juce::MemoryBlock otherTree;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("SOMETHING_ELSE"), otherTree);
    const std::string garbage = "not a state";
    // Three kinds of bad input: well-formed XML with a different root tag, bytes that are not in
    // JUCE's binary XML format, and an empty block of size 0. They go to the instance already
    // restored, so both a reset to 0 and a partial load of this parameter would show.
    for (const auto& bad : {otherTree, juce::MemoryBlock(garbage.data(), garbage.size()), juce::MemoryBlock()})
    {
        b.setStateInformation(bad.getData(), static_cast<int>(bad.getSize()));
        EXPECT_FLOAT_EQ(b.getParameterState().getParameter("mod-3")->getValue(), 0.25f);
    }
}

} // namespace
} // namespace kelvora
