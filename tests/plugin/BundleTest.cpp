#include "tests/support/ConfigFolder.h"
#include "tests/support/HeadlessHost.h"

#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::test
{
namespace
{

struct Bundle
{
    const char* name;
    const char* libraryFolder; // <bundle>.vst3/Contents/<arch>-linux, from the build
    bool hasInput;
    bool producesMidi;
    bool isInstrument;
};

const Bundle bundles[] = {
    {"Vandrel MIDI Effect", KELVORA_MIDI_EFFECT_LIBRARY_DIR, true, true, false},
    {"Vandrel Audio Effect", KELVORA_AUDIO_EFFECT_LIBRARY_DIR, true, false, false},
    {"Vandrel Instrument", KELVORA_INSTRUMENT_LIBRARY_DIR, false, false, true},
};

juce::File bundleFolder(const Bundle& b)
{
    return juce::File(b.libraryFolder).getParentDirectory().getParentDirectory();
}

constexpr int blockSize = 256;
constexpr int latency = 4 * blockSize;
constexpr int impulseAt = 10;

int firstNonZero(const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample(channel, i) != 0.0f)
            return i;
    return -1;
}

std::vector<int> noteOnPositions(const juce::MidiBuffer& midi)
{
    std::vector<int> positions;
    for (const auto m : midi)
        if (m.getMessage().isNoteOn())
            positions.push_back(m.samplePosition);
    return positions;
}

// One round of what a DAW does with a loaded instance between prepare and release.
void runOneRound(HeadlessHost& host, const Bundle& b)
{
    SCOPED_TRACE(b.name);
    host.prepare(48000.0, blockSize);
    ASSERT_EQ(host.waitForLatency(latency), latency);

    const int channels = host.numChannels();
    ASSERT_EQ(channels, 2);
    juce::AudioBuffer<float> input(channels, latency + 4 * blockSize);
    input.clear();
    for (int c = 0; c < channels; ++c)
        input.setSample(c, impulseAt, 0.5f);
    juce::MidiBuffer midiIn, midiOut;
    midiIn.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), impulseAt);

    const auto output = host.stream(input, midiIn, blockSize, &midiOut);
    // The instrument sends silence to the worker host; the effects hear their input L samples late.
    EXPECT_EQ(firstNonZero(output, 0), b.hasInput ? impulseAt + latency : -1);
    EXPECT_EQ(noteOnPositions(midiOut), b.producesMidi ? std::vector<int>{impulseAt + latency} : std::vector<int>{});
}

// The bundles write their log under the XDG config folder: keep it out of the user's.
class Bundles : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { config.emplace(); }
    static void TearDownTestSuite() { config.reset(); }

    static inline std::optional<ScopedConfigFolder> config;
};

// The dynamic flags the bundle's shared object asks of the loader (DT_FLAGS_1), read from its file.
std::optional<uint64_t> loaderFlagsOf(const std::filesystem::path& library)
{
    std::ifstream file(library, std::ios::binary);
    const auto read = [&](auto& record, uint64_t at)
    {
        return static_cast<bool>(
            file.seekg(static_cast<std::streamoff>(at)).read(reinterpret_cast<char*>(&record), sizeof record));
    };
    Elf64_Ehdr header;
    if (!read(header, 0))
        return std::nullopt;
    for (int i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment;
        if (!read(segment, header.e_phoff + static_cast<uint64_t>(i) * header.e_phentsize))
            return std::nullopt;
        if (segment.p_type != PT_DYNAMIC)
            continue;
        for (uint64_t at = segment.p_offset; at + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz;
             at += sizeof(Elf64_Dyn))
        {
            Elf64_Dyn dynamic;
            if (!read(dynamic, at))
                return std::nullopt;
            if (dynamic.d_tag == DT_FLAGS_1)
                return dynamic.d_un.d_val;
        }
        return 0;
    }
    return std::nullopt;
}

TEST_F(Bundles, StayMappedWhenTheirHostUnloadsThem)
{
    // Threads that the bundle cannot always stop (libusbmuxd's monitor, gRPC's) run the bundle's code and its
    // libraries' until the process ends: unmapping them under those threads would crash the host.
    for (const auto& b : bundles)
    {
        SCOPED_TRACE(b.name);
        const auto library = std::filesystem::path(b.libraryFolder) / (std::string(b.name) + ".so");
        const auto flags = loaderFlagsOf(library);
        ASSERT_TRUE(flags.has_value()) << library;
        EXPECT_NE(*flags & DF_1_NODELETE, 0u);
    }
}

TEST_F(Bundles, EachLoadsProcessesSavesRestoresAndReleases)
{
    for (const auto& b : bundles)
    {
        SCOPED_TRACE(b.name);
        HeadlessHost host(bundleFolder(b), 48000.0, blockSize);

        const auto& d = host.description();
        EXPECT_EQ(d.name, b.name);
        EXPECT_EQ(d.manufacturerName, "Kelvora");
        EXPECT_EQ(d.version, "1.11.0");
        EXPECT_EQ(d.isInstrument, b.isInstrument);
        EXPECT_EQ(host.plugin().getTotalNumInputChannels(), b.hasInput ? 2 : 0);
        EXPECT_EQ(host.plugin().getTotalNumOutputChannels(), 2);
        EXPECT_TRUE(host.plugin().acceptsMidi());
        EXPECT_EQ(host.plugin().producesMidi(), b.producesMidi);
        // The 32 modulation parameters come first; JUCE's VST3 client adds its MIDI-controller
        // and bypass parameters after them.
        const auto& parameters = host.plugin().getParameters();
        ASSERT_GE(parameters.size(), 32);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(parameters[i]->getName(100), "mod-" + juce::String(i + 1));

        runOneRound(host, b);

        auto* mod5 = host.plugin().getParameters()[4];
        mod5->setValueNotifyingHost(0.42f);
        const auto state = host.saveState();
        ASSERT_GT(state.getSize(), 0u);
        mod5->setValueNotifyingHost(0.0f);
        host.restoreState(state);
        EXPECT_NEAR(mod5->getValue(), 0.42f, 1e-6);

        host.release();
        // Prepared again after a release, it starts again with one latency of silence.
        runOneRound(host, b);
        host.release();
    }
}

TEST_F(Bundles, AllThreeRunSideBySideInOneProcess)
{
    // Each bundle carries its own protobuf runtime and hides the symbols of everything it links
    // statically, so loading the second and third does not collide with the first (a shared
    // descriptor pool would abort the process here).
    std::vector<std::unique_ptr<HeadlessHost>> hosts;
    for (const auto& b : bundles)
        hosts.push_back(std::make_unique<HeadlessHost>(bundleFolder(b), 48000.0, blockSize));

    for (size_t i = 0; i < hosts.size(); ++i)
        runOneRound(*hosts[i], bundles[i]);

    // Interleaved, block by block, as a DAW with three tracks runs them.
    const int total = latency + 2 * blockSize;
    std::vector<juce::AudioBuffer<float>> outputs;
    for (auto& host : hosts)
    {
        host->release();
        host->prepare(48000.0, blockSize);
        ASSERT_EQ(host->waitForLatency(latency), latency);
        outputs.emplace_back(2, total);
    }
    for (int start = 0; start < total; start += blockSize)
        for (size_t i = 0; i < hosts.size(); ++i)
        {
            juce::AudioBuffer<float> block(2, blockSize);
            block.clear();
            block.setSample(0, 0, start == 0 ? 1.0f : 0.0f);
            juce::MidiBuffer midi;
            hosts[i]->processBlock(block, midi);
            outputs[i].copyFrom(0, start, block, 0, 0, blockSize);
        }
    for (size_t i = 0; i < hosts.size(); ++i)
        EXPECT_EQ(firstNonZero(outputs[i], 0), bundles[i].hasInput ? latency : -1) << bundles[i].name;

    hosts.clear();
}

TEST_F(Bundles, AllThreeInOneProcessShareOneHandleOnTheLogFile)
{
    // Each bundle has its own copy of the logging code; a rotating sink per bundle on the one file
    // would keep a handle each and rotate the file under the others.
    std::vector<std::unique_ptr<HeadlessHost>> hosts;
    for (const auto& b : bundles)
        hosts.push_back(std::make_unique<HeadlessHost>(bundleFolder(b), 48000.0, blockSize));

    // The sinks live for the whole process, so the file may sit in the config folder of whichever test
    // loaded a bundle first, and may be gone with it ("... (deleted)"): count handles on any copy.
    int handles = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
        if (std::filesystem::read_symlink(entry.path(), error).string().find("Kelvora/Vandrel/logs/Vandrel.log") !=
            std::string::npos)
            ++handles;
    EXPECT_EQ(handles, 1);

    hosts.clear();
}

TEST_F(Bundles, TheHeadlessHostToolLoadsAllThreeAndUnloadsThemCleanly)
{
#if defined(__SANITIZE_THREAD__)
    // The tool is an uninstrumented process of its own here; under ThreadSanitizer libusbmuxd's
    // cancelled thread makes it exit with TSan's error code whatever happened.
    GTEST_SKIP() << "libusbmuxd's thread cancellation cannot run under ThreadSanitizer";
#endif
    // A process of its own: it ends by unloading the bundles, which must not crash at exit.
    juce::StringArray command{KELVORA_HEADLESS_HOST, "--block-size", "128"};
    for (const auto& b : bundles)
        command.add(bundleFolder(b).getFullPathName());

    juce::ChildProcess child;
    ASSERT_TRUE(child.start(command));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE(child.waitForProcessToFinish(60000)) << output;
    EXPECT_EQ(child.getExitCode(), 0u) << output;
    EXPECT_TRUE(output.contains("latency 512 samples")) << output;
    EXPECT_TRUE(output.contains("unloaded\nOK")) << output;
    EXPECT_TRUE(config->path().getChildFile("Kelvora/Vandrel/logs/Vandrel.log").existsAsFile());
}

} // namespace
} // namespace kelvora::test
