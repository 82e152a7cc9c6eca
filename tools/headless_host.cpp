// Loads a built .vst3 bundle as a DAW would, without a display, and streams audio and MIDI through it:
//   headless_host <bundle.vst3>... [--sample-rate R] [--block-size B] [--blocks N]
// For each bundle it prepares the plug-in, sends an impulse and a note, reports the latency and
// where the impulse and the note came back, saves the state, restores it, releases and unloads.
// Several bundles are loaded side by side into this one process. Exit status 0 when every bundle
// passed its audio through with the latency it reported.
#include "tests/support/HeadlessHost.h"

#include <iostream>
#include <juce_events/juce_events.h>
#include <memory>
#include <vector>

namespace
{

struct Options
{
    std::vector<juce::File> bundles;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int blocks = 0; // 0: enough to see the impulse come back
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
        else if (arg.startsWith("--"))
            return false;
        else
            options.bundles.push_back(juce::File::getCurrentWorkingDirectory().getChildFile(arg));
    }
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

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
    {
        std::cerr << "usage: headless_host <bundle.vst3>... [--sample-rate R] [--block-size B] [--blocks N]\n";
        return 2;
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
