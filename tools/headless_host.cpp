// Loads a built .vst3 bundle as a DAW would, without a display, and streams audio and MIDI through it:
//   headless_host <bundle.vst3>... [--sample-rate R] [--block-size B] [--blocks N]
// For each bundle it prepares the plug-in, sends an impulse and a note, reports the latency and
// where the impulse and the note came back, saves the state, restores it, releases and unloads.
// Several bundles are loaded side by side into this one process. Exit status 0 when every bundle
// passed its audio through with the latency it reported.
//
//   headless_host --demo <bundle.vst3> --state-last-device ID [--seconds S] [--out-dir DIR]
//                 [--connect-timeout S] [--sample-rate R] [--block-size B]
// Restores a saved state whose rack belongs to the worker host with server id ID, waits until that
// worker host processes the audio, streams S seconds of a sine with notes in real time, and tells how
// much of it the worker host processed, the latency it measured against the one reported, how long
// each block took, and whether the saved state still names the worker host. Writes input.wav and
// output.wav to DIR. Exit status 0 when the worker host processed the stream with the reported latency
// and the state kept its worker host.
//
// The saved state is written and read by hand (SavedStateWire): this process loads bundles that bring
// the generated schema code, and a second copy here would register the schemas twice.
#include "tests/support/HeadlessHost.h"
#include "tests/support/HostedVst3State.h"
#include "tests/support/SavedStateWire.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Options
{
    std::vector<juce::File> bundles;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int blocks = 0; // 0: enough to see the impulse come back

    bool demo = false;
    std::string lastDevice;
    double seconds = 5.0;
    double connectTimeout = 20.0;
    juce::File outDir = juce::File::getCurrentWorkingDirectory();
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--sample-rate" && hasValue)
            options.sampleRate = juce::String(argv[++i]).getDoubleValue();
        else if (arg == "--block-size" && hasValue)
            options.blockSize = juce::String(argv[++i]).getIntValue();
        else if (arg == "--blocks" && hasValue)
            options.blocks = juce::String(argv[++i]).getIntValue();
        else if (arg == "--demo")
            options.demo = true;
        else if (arg == "--state-last-device" && hasValue)
            options.lastDevice = argv[++i];
        else if (arg == "--seconds" && hasValue)
            options.seconds = juce::String(argv[++i]).getDoubleValue();
        else if (arg == "--connect-timeout" && hasValue)
            options.connectTimeout = juce::String(argv[++i]).getDoubleValue();
        else if (arg == "--out-dir" && hasValue)
            options.outDir = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (arg.startsWith("--"))
            return false;
        else
            options.bundles.push_back(juce::File::getCurrentWorkingDirectory().getChildFile(arg));
    }
    if (options.demo && (options.bundles.size() != 1 || options.lastDevice.empty() || options.seconds <= 0 ||
                         options.seconds > 600 || options.connectTimeout <= 0))
        return false;
    return !options.bundles.empty() && options.sampleRate > 0 && options.blockSize > 0 && options.blocks >= 0;
}

int firstNonZero(const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample(channel, i) != 0.0f)
            return i;
    return -1;
}

int firstNoteOn(const juce::MidiBuffer& midi)
{
    for (const auto m : midi)
        if (m.getMessage().isNoteOn())
            return m.samplePosition;
    return -1;
}

using Clock = std::chrono::steady_clock;
using kelvora::test::SavedStateWire;

// The test worker host's ProcessAudio answers with the audio times this, so processed audio is told from dry.
constexpr float workerHostGain = 0.5f;

constexpr const char* demoRackName = "Demo Rack";
constexpr std::uint32_t demoRackColour = 0xff2e86de; // ARGB

// The state a DAW would hold for an instance whose rack of two plug-ins (the first two the test worker
// host offers) lives on the worker host lastDevice.
std::string demoState(const std::string& lastDevice)
{
    return kelvora::test::testRackState(lastDevice, "demo", demoRackName, demoRackColour).encode();
}

std::string rackNames(const SavedStateWire& saved)
{
    std::string names;
    for (const auto& plugin : saved.workerPlugins)
        names += (names.empty() ? "" : ", ") + plugin.name;
    return names.empty() ? "no plug-ins" : names;
}

// How one block came back, judged against the input block L samples earlier.
enum class BlockKind
{
    processed, // half the input: the worker host's gain
    dry,       // equal to the input: passed through without the worker host
    silent,    // silence for silence (tells nothing)
    other      // anything else (a fade, a gap, a glitch)
};

BlockKind classify(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int start, int length,
                   int latency)
{
    bool silent = true, processed = true, dry = true;
    for (int c = 0; c < output.getNumChannels(); ++c)
        for (int i = start; i < start + length; ++i)
        {
            const int source = i - latency;
            const float in = source >= 0 && c < input.getNumChannels() ? input.getSample(c, source) : 0.0f;
            const float out = output.getSample(c, i);
            silent = silent && in == 0.0f && out == 0.0f;
            processed = processed && std::abs(out - in * workerHostGain) <= 1e-6f;
            dry = dry && std::abs(out - in) <= 1e-6f;
        }
    if (silent)
        return BlockKind::silent;
    if (processed)
        return BlockKind::processed;
    if (dry)
        return BlockKind::dry;
    return BlockKind::other;
}

int firstNonZeroAny(const juce::AudioBuffer<float>& buffer, int from = 0)
{
    for (int i = from; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (buffer.getSample(c, i) != 0.0f)
                return i;
    return -1;
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned>(audio.getNumChannels()), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

std::string milliseconds(double ms)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(ms < 10 ? 2 : 1) << ms << " ms";
    return text.str();
}

// Streams blocks in real time: each block is handed over when its time has come, and the message loop
// runs in between, as in a DAW whose audio thread and message thread both keep going.
class RealTimeStreamer
{
public:
    RealTimeStreamer(kelvora::test::HeadlessHost& host, int blockSize, double sampleRate)
        : host(host), blockSize(blockSize), blockDuration(std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(blockSize / sampleRate))),
          block(host.numChannels(), blockSize), next(Clock::now())
    {
    }

    // Processes input[start, start + blockSize) into output at the same place; returns the wall time
    // of the plug-in's processBlock in milliseconds.
    double process(const juce::AudioBuffer<float>& input, const juce::MidiBuffer& midiIn, int start,
                   juce::AudioBuffer<float>& output, juce::MidiBuffer& midiOut)
    {
        const auto now = Clock::now();
        if (next > now)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(
                int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
        // A late block (a slow call) does not make the next ones hurry to catch up.
        next = std::max(next, Clock::now() - blockDuration) + blockDuration;

        block.clear();
        for (int c = 0; c < std::min(block.getNumChannels(), input.getNumChannels()); ++c)
            block.copyFrom(c, 0, input, c, start, blockSize);
        midi.clear();
        midi.addEvents(midiIn, start, blockSize, -start);
        host.playHead.position.setTimeInSamples(start);
        host.playHead.position.setIsPlaying(true);

        const auto before = Clock::now();
        host.processBlock(block, midi);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - before).count();

        for (int c = 0; c < std::min(block.getNumChannels(), output.getNumChannels()); ++c)
            output.copyFrom(c, start, block, c, 0, blockSize);
        midiOut.addEvents(midi, 0, -1, start);
        return took;
    }

private:
    kelvora::test::HeadlessHost& host;
    const int blockSize;
    const Clock::duration blockDuration;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    Clock::time_point next;
};

// The test signal: silence of `lead` samples, then a 440 Hz sine at -12 dBFS in every channel.
juce::AudioBuffer<float> sine(int channels, int total, int lead, double sampleRate)
{
    juce::AudioBuffer<float> signal(channels, total);
    signal.clear();
    const float amplitude = juce::Decibels::decibelsToGain(-12.0f);
    for (int i = lead; i < total; ++i)
    {
        const float value =
            amplitude * float(std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * (i - lead) / sampleRate));
        for (int c = 0; c < channels; ++c)
            signal.setSample(c, i, value);
    }
    return signal;
}

int runDemo(const Options& options)
{
    const int blockSize = options.blockSize;
    const double sampleRate = options.sampleRate;
    int failures = 0;
    auto fail = [&](const std::string& sentence)
    {
        std::cout << "FAILED: " << sentence << std::endl;
        ++failures;
    };

    kelvora::test::HeadlessHost host(options.bundles.front(), sampleRate, blockSize);
    const auto name = host.description().name.toStdString();
    std::cout << "Loaded the plug-in \"" << name << "\" as a DAW would." << std::endl;
    host.prepare(sampleRate, blockSize);
    const int latency = host.waitForLatency(4 * blockSize);
    std::cout << "It plays " << blockSize << "-sample blocks at " << sampleRate << " Hz and reports a latency of "
              << latency << " samples (" << milliseconds(1000.0 * latency / sampleRate) << ")." << std::endl;

    host.restoreState(kelvora::test::wrapHostedVst3State(demoState(options.lastDevice)));
    std::cout << "Restored a saved project: the rack \"" << demoRackName << "\" with Test Delay and Test Reverb on the "
              << "worker host \"" << options.lastDevice << "\"." << std::endl;

    const int channels = host.numChannels();
    const bool hasInput = host.plugin().getTotalNumInputChannels() > 0;
    if (!hasInput)
        fail("this plug-in takes no audio input, so the demo cannot tell processed audio from dry");

    // Until the worker host answers, the plug-in passes its input through; the first blocks that come
    // back at the worker host's gain show that it is connected and active.
    RealTimeStreamer streamer(host, blockSize, sampleRate);
    const int warmUpBlocks = int(std::ceil(options.connectTimeout * sampleRate / blockSize));
    const auto warmUp = sine(channels, warmUpBlocks * blockSize, 0, sampleRate);
    juce::AudioBuffer<float> warmUpOut(channels, warmUp.getNumSamples());
    warmUpOut.clear();
    juce::MidiBuffer noMidi, midiSink;
    const auto waitStarted = Clock::now();
    int inARow = 0;
    bool active = false;
    for (int b = 0; b < warmUpBlocks && hasInput && !active; ++b)
    {
        streamer.process(warmUp, noMidi, b * blockSize, warmUpOut, midiSink);
        const bool processed = classify(warmUp, warmUpOut, b * blockSize, blockSize, latency) == BlockKind::processed;
        inARow = processed ? inARow + 1 : 0;
        active = inARow >= 8;
    }
    const double waited = std::chrono::duration<double>(Clock::now() - waitStarted).count();
    if (active)
        std::cout << "The worker host is connected and active: its processed audio came back after "
                  << std::setprecision(2) << std::fixed << waited << " s." << std::endl;
    else
        fail("the worker host did not process any audio within " + std::to_string(int(options.connectTimeout)) +
             " s (the plug-in kept passing its input through)");

    // The measured stream starts with more than a latency of silence, so that the sine's first sample
    // coming back shows the latency, whatever was still in flight from before.
    const int lead = latency + 2 * blockSize;
    const int blocks = std::max(1, int(std::ceil(options.seconds * sampleRate / blockSize)));
    const int total = blocks * blockSize;
    const auto input = sine(channels, total, lead, sampleRate);
    juce::MidiBuffer midiIn, midiOut;
    int notesSent = 0;
    const int noteEvery = int(sampleRate / 4);
    for (int at = lead; at + noteEvery <= total; at += noteEvery)
    {
        const int note = 60 + (notesSent % 12);
        midiIn.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), at);
        midiIn.addEvent(juce::MidiMessage::noteOff(1, note), at + noteEvery / 2);
        ++notesSent;
    }

    juce::AudioBuffer<float> output(channels, total);
    output.clear();
    std::vector<double> times;
    times.reserve(size_t(blocks));
    std::cout << "Streaming " << options.seconds << " s of a 440 Hz sine at -12 dBFS with " << notesSent
              << " notes, block by block in real time..." << std::endl;
    for (int b = 0; b < blocks; ++b)
        times.push_back(streamer.process(input, midiIn, b * blockSize, output, midiOut));

    // Latency: where the sine's first sample came back. The first L output samples still carry what was
    // in flight before this stream, so the search starts after them.
    const int inAt = firstNonZeroAny(input);
    const int outAt = firstNonZeroAny(output, latency);
    const int measured = outAt >= 0 && inAt >= 0 ? outAt - inAt : -1;
    if (measured < 0)
        fail("the sine never came back");
    else if (measured != latency)
        fail("the sine came back " + std::to_string(measured) + " samples late, but the plug-in reports " +
             std::to_string(latency));
    else
        std::cout << "Measured latency: " << measured << " samples, the same as the reported " << latency << " samples."
                  << std::endl;

    int processed = 0, dry = 0, other = 0, audible = 0;
    for (int b = latency / blockSize; b < blocks; ++b)
    {
        switch (classify(input, output, b * blockSize, blockSize, latency))
        {
        case BlockKind::processed:
            ++processed;
            ++audible;
            break;
        case BlockKind::dry:
            ++dry;
            ++audible;
            break;
        case BlockKind::other:
            ++other;
            ++audible;
            break;
        case BlockKind::silent:
            break;
        }
    }
    std::cout << processed << " of " << audible << " blocks with sound came back processed by the worker host";
    if (dry > 0)
        std::cout << ", " << dry << " came back dry (passed through)";
    if (other > 0)
        std::cout << ", " << other << " came back changed otherwise";
    std::cout << "." << std::endl;
    if (audible == 0 || processed < audible)
        fail("not every block was processed by the worker host");

    int notesBack = 0, notesOnTime = 0;
    std::vector<int> sentAt;
    for (const auto m : midiIn)
        if (m.getMessage().isNoteOn())
            sentAt.push_back(m.samplePosition);
    for (const auto m : midiOut)
        if (m.getMessage().isNoteOn())
        {
            ++notesBack;
            notesOnTime += std::count(sentAt.begin(), sentAt.end(), m.samplePosition - latency) > 0 ? 1 : 0;
        }
    const int notesExpected =
        int(std::count_if(sentAt.begin(), sentAt.end(), [&](int at) { return at + latency < total; }));
    std::cout << notesBack << " of the " << notesExpected << " notes due back came back, " << notesOnTime
              << " of them exactly one latency late." << std::endl;
    if (host.plugin().producesMidi() && notesOnTime < notesExpected)
        fail("notes went missing or came back at the wrong time");

    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    const double budget = 1000.0 * blockSize / sampleRate;
    std::cout << "Time the plug-in took per block (of the " << milliseconds(budget) << " a block lasts): median "
              << milliseconds(at(0.5)) << ", 99th percentile " << milliseconds(at(0.99)) << ", longest "
              << milliseconds(times.back()) << "." << std::endl;
    std::cout << "(The worker host's own round trip happens on the plug-in's buffer thread, " << latency / blockSize
              << " blocks ahead of the audio, and is not visible from the host.)" << std::endl;

    const auto saved = kelvora::test::unwrapHostedVst3State(host.saveState());
    const auto reread = saved ? SavedStateWire::decode(*saved) : std::nullopt;
    if (!reread)
        fail("the saved state is not readable");
    else if (reread->lastDevice != options.lastDevice)
        fail("the saved state names the worker host \"" + reread->lastDevice + "\" instead of \"" + options.lastDevice +
             "\"");
    else
    {
        std::cout << "Saved the project again: it still names the worker host \"" << reread->lastDevice
                  << "\" and holds the rack \"" << reread->rackName << "\" (" << rackNames(*reread) << ")."
                  << std::endl;
        if (reread->workerPlugins.size() != 2)
            fail("the saved rack holds " + std::to_string(reread->workerPlugins.size()) + " plug-ins instead of 2");
    }
    host.release();

    if (!options.outDir.createDirectory())
        fail("cannot create " + options.outDir.getFullPathName().toStdString());
    const auto inputFile = options.outDir.getChildFile("input.wav");
    const auto outputFile = options.outDir.getChildFile("output.wav");
    if (writeWav(inputFile, input, sampleRate) && writeWav(outputFile, output, sampleRate))
        std::cout << "Wrote what went in to " << inputFile.getFullPathName() << " and what came out to "
                  << outputFile.getFullPathName() << "." << std::endl;
    else
        fail("cannot write the WAV files to " + options.outDir.getFullPathName().toStdString());

    std::cout << (failures == 0 ? "OK" : "FAILED") << std::endl;
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
    {
        std::cerr << "usage: headless_host <bundle.vst3>... [--sample-rate R] [--block-size B] [--blocks N]\n"
                     "       headless_host --demo <bundle.vst3> --state-last-device ID [--seconds S] [--out-dir DIR]\n"
                     "                     [--connect-timeout S] [--sample-rate R] [--block-size B]\n";
        return 2;
    }

    if (options.demo)
    {
        int status = 1;
        {
            const juce::ScopedJuceInitialiser_GUI juceInitialiser;
            try
            {
                status = runDemo(options);
            }
            catch (const std::exception& e)
            {
                std::cout << "FAILED: " << e.what() << std::endl;
            }
        }
        return status;
    }

    // The thread that loads plug-ins must be JUCE's message thread. Shutting JUCE down unloads the
    // bundles (their module exit runs then).
    auto juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    int failures = 0;

    try
    {
        std::vector<std::unique_ptr<kelvora::test::HeadlessHost>> hosts;
        for (const auto& bundle : options.bundles)
        {
            hosts.push_back(
                std::make_unique<kelvora::test::HeadlessHost>(bundle, options.sampleRate, options.blockSize));
            const auto& d = hosts.back()->description();
            std::cout << "loaded: " << d.name << " (" << d.manufacturerName << ", " << d.version << ", " << d.category
                      << ")\n";
        }

        for (auto& host : hosts)
        {
            const auto name = host->description().name;
            host->prepare(options.sampleRate, options.blockSize);
            const int latency = host->waitForLatency(4 * options.blockSize);
            std::cout << name << ": latency " << latency << " samples\n";

            const int impulseAt = 10;
            const int total =
                options.blocks > 0 ? options.blocks * options.blockSize : latency + impulseAt + 2 * options.blockSize;
            const int channels = host->numChannels();
            juce::AudioBuffer<float> input(channels, total);
            input.clear();
            for (int c = 0; c < channels; ++c)
                input.setSample(c, impulseAt, 0.5f);
            juce::MidiBuffer midiIn, midiOut;
            midiIn.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), impulseAt);

            const auto output = host->stream(input, midiIn, options.blockSize, &midiOut);
            const int audioAt = channels > 0 ? firstNonZero(output, 0) : -1;
            const int midiAt = firstNoteOn(midiOut);
            std::cout << name << ": impulse at " << impulseAt << " came back at " << audioAt << ", note at " << midiAt
                      << "\n";

            const bool passesAudio = host->plugin().getTotalNumInputChannels() > 0;
            if (passesAudio && audioAt != impulseAt + latency)
            {
                std::cout << name << ": FAILED: the impulse should come back " << latency << " samples late\n";
                ++failures;
            }

            const auto state = host->saveState();
            host->restoreState(state);
            const bool same = host->saveState() == state;
            std::cout << name << ": state of " << state.getSize() << " bytes saved and restored"
                      << (same ? "" : " (FAILED: differs after restore)") << "\n";
            failures += same ? 0 : 1;
            host->release();
        }

        hosts.clear();
        std::cout << "deleted " << options.bundles.size() << " instance(s)\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << "headless_host: " << e.what() << "\n";
        return 1;
    }

    juce.reset();
    std::cout << "unloaded\n";

    std::cout << (failures == 0 ? "OK" : "FAILED") << "\n";
    return failures == 0 ? 0 : 1;
}
