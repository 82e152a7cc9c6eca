/*
 * Drives the whole processor as a host does: construction, settings file, audio blocks, track
 * properties and saved states. The first tests run on test::noDevices(), where blocks come back
 * delayed but unchanged; those on ProcessorWithWorkerHost talk to a test worker host behind a
 * simulated USB device. States pass as bytes through setStateInformation and getStateInformation.
 * Connections are made and racks are sent in the background, so the tests wait with a time limit
 * before they look.
 */
#include "core/link/StateManager.h"
#include "core/link/UseCases.h"
#include "core/processor/AudioPluginAudioProcessor.h"
#include "core/processor/SavedState.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/IDs.h"
#include "core/storage/SettingsLocation.h"
#include "core/storage/UserPreferenceRepository.h"
#include "proto/qo.pb.h"
#include "proto/state.pb.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/processor/ProcessorTestKit.h"
#include "tests/support/ConfigFolder.h"
#include "tests/support/HeadlessHost.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"

#include <algorithm>
#include <cstdlib>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
namespace qo = tamo::qo;

// Streams input block by block; returns the output and the note-on positions in the whole stream.
std::pair<juce::AudioBuffer<float>, std::vector<int>>
stream(juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, const juce::MidiBuffer& midiIn, int blockSize)
{
    // Faster than real time, as a host renders offline: every block waits for its result.
    p.setNonRealtime(true);
    // As long as the input, so the last samples, still held back by the latency, are not fetched;
    // callers add the latency to the input length.
    juce::AudioBuffer<float> out(input.getNumChannels(), input.getNumSamples());
    std::vector<int> notes;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // The last block is shorter when the input is not a multiple of the block size.
        const int n = std::min(blockSize, input.getNumSamples() - start);
        // processBlock works in place, so each block is a copy and the input stays intact for the
        // comparison.
        juce::AudioBuffer<float> block(input.getNumChannels(), n);
        for (int c = 0; c < input.getNumChannels(); ++c)
            block.copyFrom(c, 0, input, c, start, n);
        juce::MidiBuffer midi;
        // Takes the events of this block and shifts them to its start: with blocks of 128, an
        // event at 389 goes into the block that starts at 384, at position 5.
        midi.addEvents(midiIn, start, n, -start);
        p.processBlock(block, midi);
        for (int c = 0; c < input.getNumChannels(); ++c)
            out.copyFrom(c, start, block, c, 0, n);
        // The buffer now holds what came out; adding the block start turns its positions back into
        // stream positions.
        for (const auto m : midi)
            if (m.getMessage().isNoteOn())
                notes.push_back(start + m.samplePosition);
    }
    return {std::move(out), notes};
}

// A rack full of edge cases: a plug-in state with a zero byte in it, an empty state, ids of 0, a
// name outside ASCII, an empty maker, and a modulation assignment that refers to the first
// plug-in.
IWorkerHostManager::RackState sampleRack(const std::string& serverId)
{
    IWorkerHostManager::RackState rack;
    rack.serverId = serverId;
    // The length is given because the text would otherwise end at the zero byte and only one byte
    // would be left.
    rack.workerPlugins.emplace_back(PluginInstanceId{"instance-1"}, std::string("\x01\x00\x02", 3),
                                    IWorkerHost::WorkerPluginDescriptor(serverId, 1635083896, 7, 42, "Delay", "Acme"),
                                    std::vector<IWorkerHost::UserSpecifiedValue>{{"time", 0.25f}, {"mix", 1.0f}});
    rack.workerPlugins.emplace_back(PluginInstanceId{"instance-2"}, std::string(),
                                    IWorkerHost::WorkerPluginDescriptor(serverId, 0, 0, 0, "Ünïcode", ""),
                                    std::vector<IWorkerHost::UserSpecifiedValue>{});
    rack.modulationAssignments.emplace_back("assignment-1", 3, PluginInstanceId{"instance-1"}, "time", 0.5f);
    return rack;
}

// Without the last argument the state carries no parameter text.
std::string stateBytes(const IWorkerHostManager::RackState& rack, IWorkerHost::RackAppearance appearance,
                       std::string parameters = {})
{
    return encodeSavedState({rack, std::move(appearance), std::move(parameters)});
}

// The size is passed along because the bytes may contain zeros.
std::string save(juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Every call makes the processor save anew, so with a worker host connected it can cause a request
// there.
SavedState saved(juce::AudioProcessor& p)
{
    const auto bytes = save(p);
    return decodeSavedState(bytes.data(), static_cast<int>(bytes.size()));
}

void restore(juce::AudioProcessor& p, const std::string& bytes)
{
    p.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

// The number is that of the id, from 1 to 32, while the list counts from 0.
juce::AudioParameterFloat& parameter(AudioPluginAudioProcessor& p, int number)
{
    return *dynamic_cast<juce::AudioParameterFloat*>(p.getParameters()[number - 1]);
}

// Copies the messages, so a test can compare the complete list and notice an extra error as well
// as a missing one.
std::vector<std::string> errorTexts(AudioPluginAudioProcessor& p)
{
    std::vector<std::string> texts;
    for (const auto& e : p.getApplication().errorManager->getErrors())
        texts.push_back(e.message);
    return texts;
}

TEST(ProcessorConstruction, EachBuildStartsWithItsRackNameAHueOfItsOwnAndTheAudioEffectType)
{
    struct Case
    {
        const PluginVariant& variant;
        const char* rackName;
    };
    const Case cases[] = {{PluginVariant::midiEffect(), "MIDI Effect Rack"},
                          {PluginVariant::audioEffect(), "Audio Effect Rack"},
                          {PluginVariant::instrument(), "Instrument Rack"}};
    // Collected over both instances of all three variants, to compare them at the end.
    std::set<uint32_t> colours;
    for (const auto& c : cases)
        for (int instance = 0; instance < 2; ++instance)
        {
            SCOPED_TRACE(c.rackName);
            AudioPluginAudioProcessor p(c.variant, test::noDevices());
            auto& state = *p.getApplication().stateManager;
            const auto appearance = state.getRackAppearance();
            EXPECT_EQ(appearance.name, c.rackName);
            // Only the hue is drawn. Saturation and brightness are fixed, and the tolerance covers
            // the rounding to 8 bits per channel.
            const juce::Colour colour(appearance.color);
            EXPECT_EQ(colour.getAlpha(), 255);
            EXPECT_NEAR(colour.getSaturation(), 0.5f, 0.01f);
            EXPECT_NEAR(colour.getBrightness(), 1.0f, 0.01f);
            colours.insert(appearance.color);
            // Every build tells the worker host it is an audio effect (qo MainPluginInfo 0).
            EXPECT_EQ(state.getMainPluginInfo().mainPluginType, 0);
        }
    // Six draws of a 32-bit hue: equal colours would mean the instances share one.
    EXPECT_GE(colours.size(), 5u);
}

TEST(ProcessorConstruction, FirstStartWritesTheSettingsFileAndALaterStartWritesNothing)
{
    // Must come before the processor, which looks for its settings file when it is constructed.
    test::ScopedConfigFolder config;
    const auto file = settingsFile();
    ASSERT_FALSE(file.exists());
    {
        AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
        // The constructor alone has written the file; nothing was changed or saved yet.
        ASSERT_TRUE(file.existsAsFile());
        const auto tree = p.getSharedStorageTree();
        EXPECT_EQ(tree.getProperty("pluginVersion").toString(), "1.11.0");
        EXPECT_EQ(static_cast<int>(tree.getChildWithName(IDs::userPreferences).getProperty(IDs::bufferSizeMultiplier)),
                  4);
        // Enciphered in every build: nothing of the XML can be read on disk.
        EXPECT_EQ(settingsKey().length(), 8);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        // The enciphered data comes in whole blocks of 8 bytes.
        EXPECT_EQ(bytes.getSize() % 8, 0u);
        const std::string onDisk(static_cast<const char*>(bytes.getData()), bytes.getSize());
        for (const char* readable : {"<?xml", "SHARED_STORAGE", "pluginVersion", "bufferSizeMultiplier"})
            EXPECT_EQ(onDisk.find(readable), std::string::npos) << readable;
    }
    // Read after the first processor is gone, so anything written during its destruction is
    // already included.
    const auto written = file.loadFileAsString();
    const auto modified = file.getLastModificationTime();
    {
        // Two further variants at the same time, since all instances share the one file.
        AudioPluginAudioProcessor p(PluginVariant::instrument(), test::noDevices());
        AudioPluginAudioProcessor q(PluginVariant::audioEffect(), test::noDevices());
    }
    EXPECT_EQ(file.loadFileAsString(), written);
    // Rewriting the same content would not show in the comparison above, only in the time.
    EXPECT_EQ(file.getLastModificationTime(), modified);
}

TEST(ProcessorAudioPath, TheMultiplierComesFromThePreferenceAtEveryPrepare)
{
    test::ScopedConfigFolder config; // the preference reaches every instance through the settings file
    AudioPluginAudioProcessor p(PluginVariant::audioEffect(), test::noDevices());
    auto& preferences = *p.getApplication().userPreferenceRepository;
    // A ValueTree copy refers to the same data, so setting a property here changes the processor's
    // own tree and goes around the checks of setPreference.
    auto stored = p.getSharedStorageTree().getChildWithName(IDs::userPreferences);

    struct Case
    {
        juce::var stored;
        int blockSize;
        int latency;
    };
    // A stored value that the preference would refuse (a damaged file) reads as 4.
    const Case cases[] = {{2, 128, 256}, {7, 100, 700}, {1, 64, 64}, {100, 8, 800}, {0, 64, 256}, {"abc", 64, 256}};
    // The latency is multiplier times block size: 7 * 100 = 700 and 100 * 8 = 800. Both 0 and
    // "abc" are refused and count as 4, which gives 4 * 64 = 256.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored.toString().toStdString());
        stored.setProperty(IDs::bufferSizeMultiplier, c.stored, nullptr);
        p.prepareToPlay(48000.0, c.blockSize);
        EXPECT_EQ(p.getLatencySamples(), c.latency);
        // Two blocks longer than the latency, so that real samples come out after the silence.
        const auto input = test::ramp(2, c.latency + 2 * c.blockSize);
        const auto [out, notes] = stream(p, input, {}, c.blockSize);
        // Without a worker host the input returns exactly as it was, only later, and everything
        // before it is 0.
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ(out.getSample(1, i), i < c.latency ? 0.0f : input.getSample(1, i - c.latency)) << i;
    }
    // Changing the preference alone changes nothing until the next prepare.
    preferences.setPreference(IDs::bufferSizeMultiplier, 3);
    // Still 4 * 64 from the last case; the new value gives 3 * 64 = 192 after the next prepare.
    EXPECT_EQ(p.getLatencySamples(), 256);
    p.prepareToPlay(48000.0, 64);
    EXPECT_EQ(p.getLatencySamples(), 192);
}

TEST(ProcessorAudioPath, PrepareStoresTheAudioSettingWithTheRateTruncated)
{
    struct Case
    {
        const PluginVariant& variant;
        double rate;
        int block;
        IWorkerHost::AudioSetting expected;
    };
    // 48000.9 becomes 48000 and not 48001. Each variant reports 2 channels, the MIDI effect too.
    const Case cases[] = {{PluginVariant::midiEffect(), 44100.0, 512, {44100, 512, 2}},
                          {PluginVariant::instrument(), 48000.9, 64, {48000, 64, 2}},
                          {PluginVariant::audioEffect(), 96000.5, 1000, {96000, 1000, 2}}};
    for (const auto& c : cases)
    {
        AudioPluginAudioProcessor p(c.variant, test::noDevices());
        p.prepareToPlay(c.rate, c.block);
        EXPECT_EQ(p.getApplication().stateManager->getAudioSetting(), c.expected) << c.variant.name;
    }
}

TEST(ProcessorTrackProperties, NameAndColourGoToTheStateManagerOpaque)
{
    struct Case
    {
        const char* label;
        IWorkerHost::TrackAppearance current;
        juce::String name;
        juce::Colour colour;
        IWorkerHost::TrackAppearance expected;
    };
    // An empty name or a colour with alpha 0 means that the host does not know it, and the current
    // one stays. A colour that is taken gets full alpha: 0x80112233 becomes 0xff112233.
    const Case cases[] = {
        {"name and half-transparent colour",
         {"Old", 0xff010203},
         "Lead",
         juce::Colour(0x80112233),
         {"Lead", 0xff112233}},
        {"nothing known keeps the current", {"Old", 0xff010203}, "", juce::Colour(0x00000000), {"Old", 0xff010203}},
        {"nothing known and no current name", {"", 0xff010203}, "", juce::Colour(0x00000000), {"No Name", 0xff010203}},
        {"alpha 0 is no colour, whatever its rgb",
         {"Old", 0xff010203},
         "Bass",
         juce::Colour(0x00ffffff),
         {"Bass", 0xff010203}},
        {"a current colour is made opaque", {"Old", 0x10abcdef}, "", juce::Colour(0x00000000), {"Old", 0xffabcdef}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
        auto& state = *p.getApplication().stateManager;
        // Set directly, so each case starts from a known name and colour.
        state.setTrackAppearance(c.current);
        test::LoggerCapture log("PluginProcessor");
        juce::AudioProcessor::TrackProperties properties;
        properties.name = c.name;
        properties.colour = c.colour;
        p.updateTrackProperties(properties);
        EXPECT_EQ(state.getTrackAppearance(), c.expected);
        // The log line shows the values as the host gave them, before the alpha is filled up and
        // before the current name steps in.
        EXPECT_EQ(log.count(spdlog::level::info,
                            "updateTrackProperties " + c.name.toStdString() + " " + std::to_string(c.colour.getARGB())),
                  1u);
    }
    // The unsigned decimal form of the colour in the log line.
    EXPECT_EQ(std::to_string(juce::Colour(0x80112233).getARGB()), "2148606515");
}

// Parses the bytes without their message type, which shows the fields really written. Through the
// typed message, a field that is missing and one that holds its default read the same. The numbers
// come in the order of the bytes.
std::vector<int> fieldNumbers(const std::string& bytes)
{
    google::protobuf::UnknownFieldSet fields;
    EXPECT_TRUE(fields.ParseFromString(bytes));
    std::vector<int> numbers;
    for (int i = 0; i < fields.field_count(); ++i)
        numbers.push_back(fields.field(i).number());
    return numbers;
}

TEST(ProcessorSavedState, ASaveWithoutWorkerHostHoldsTheAppearanceAndEveryParameter)
{
    AudioPluginAudioProcessor p(PluginVariant::instrument(), test::noDevices());
    // One parameter is moved, so the save has a value to show that is not the default.
    parameter(p, 7) = 0.31f;
    const auto bytes = save(p);

    // schema_version 1, rackAppearance 4, mainPluginParameters 6; no lastDevice, plug-ins or assignments.
    EXPECT_EQ(fieldNumbers(bytes), (std::vector<int>{1, 4, 6}));
    qo::state::MainPluginState state;
    ASSERT_TRUE(state.ParseFromString(bytes));
    EXPECT_EQ(state.schema_version(), 1u);
    // The typed message reads an absent text as empty, in line with the field list above.
    EXPECT_EQ(state.lastdevice(), "");
    const auto appearance = p.getApplication().stateManager->getRackAppearance();
    EXPECT_EQ(state.rackappearance().rackname(), "Instrument Rack");
    EXPECT_EQ(state.rackappearance().rackcolor(), appearance.color);

    const auto xml = juce::parseXML(juce::String::fromUTF8(state.mainpluginparameters().data(),
                                                           static_cast<int>(state.mainpluginparameters().size())));
    ASSERT_NE(xml, nullptr);
    // rfind from position 0 tests for a prefix. The XML declaration and its line end, a carriage
    // return and a line feed, are part of what is checked.
    EXPECT_TRUE(state.mainpluginparameters().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0) == 0);
    EXPECT_EQ(xml->getTagName(), "parameters");
    EXPECT_EQ(xml->getNumChildElements(), 32);
    EXPECT_NEAR(xml->getChildByAttribute("id", "mod-7")->getDoubleAttribute("value"), 0.31, 1e-6);
}

TEST(ProcessorSavedState, RestoreThenSaveWithoutWorkerHostGivesBackTheSameRack)
{
    AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
    parameter(p, 2) = 0.5f;
    // Taken while parameter 2 is at 0.5. It is then set back to 0, so the 0.5 seen later can only
    // come from the restore.
    const auto parametersXml = p.getParameterState().copyState().toXmlString().toStdString();
    parameter(p, 2) = 0.0f;

    // No device has this id, so the rack cannot be sent and has to be kept as it was restored.
    const auto rack = sampleRack("absent-device");
    test::LoggerCapture log("WorkerHostManager");
    restore(p, stateBytes(rack, {"", 0x12345678}, parametersXml));
    EXPECT_FLOAT_EQ(parameter(p, 2).get(), 0.5f);
    EXPECT_EQ(log.count(spdlog::level::warn, "WorkerPlugins was set but the corresponding host was not connected."),
              1u);
    // A missing worker host is worth a warning in the log but is not reported as an error.
    EXPECT_TRUE(errorTexts(p).empty());

    const auto state = saved(p);
    // Compares every part of the rack, including the state with the zero byte and the modulation
    // assignment.
    EXPECT_EQ(state.rack, rack);
    // An empty rack name is replaced by "No Name", while the colour stays as it was saved.
    EXPECT_EQ(state.rackAppearance, (IWorkerHost::RackAppearance{"No Name", 0x12345678}));
    EXPECT_EQ(state.parameters, parametersXml);
}

TEST(ProcessorSavedState, DamagedBytesNeverWipeTheParameters)
{
    // A fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    std::string noise(300, '\0');
    for (auto& ch : noise)
        ch = static_cast<char>(random());
    const auto valid = stateBytes(sampleRack("device"), {"Rack", 1}, "<parameters/>");

    struct Case
    {
        const char* label;
        std::string bytes;
    };
    // The first three cases are empty or broken as bytes. The last two are well-formed states
    // whose parameter text cannot be used.
    const Case cases[] = {
        {"zero bytes", {}},
        {"random bytes", noise},
        {"cut short", valid.substr(0, valid.size() / 2)},
        {"parameters that are not XML", stateBytes({}, {}, "not xml at all")},
        {"XML of another tree", stateBytes({}, {}, "<foreign><PARAM id=\"mod-3\" value=\"1\"/></foreign>")}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        AudioPluginAudioProcessor p(PluginVariant::audioEffect(), test::noDevices());
        // Set to a value other than the default, so a parameter tree that was wiped or reset would
        // be noticed.
        parameter(p, 3) = 0.75f;
        restore(p, c.bytes);
        EXPECT_FLOAT_EQ(parameter(p, 3).get(), 0.75f);
        EXPECT_TRUE(errorTexts(p).empty());

        // A later save still carries the whole parameter tree.
        EXPECT_NE(saved(p).parameters.find("mod-32"), std::string::npos);
    }

    AudioPluginAudioProcessor p(PluginVariant::audioEffect(), test::noDevices());
    // Zero bytes count as a state with nothing in it: the rack becomes empty and the appearance
    // falls back to "No Name" and colour 0, although the parameters stay.
    restore(p, {});
    EXPECT_EQ(p.getApplication().stateManager->getRackAppearance(), (IWorkerHost::RackAppearance{"No Name", 0}));
    EXPECT_EQ(p.getApplication().stateManager->getRackState(), IWorkerHostManager::RackState{});
}

// One processor with one test worker host on an attached USB device.
class ProcessorWithWorkerHost : public ::testing::Test
{
protected:
    // The device is attached before the processor is made, so the processor finds it at its first
    // look. The USB helper needs the host's port, which is why the host is declared first.
    ProcessorWithWorkerHost() : usb(host.port())
    {
        usb.usb.attach(1);
        processor = std::make_unique<AudioPluginAudioProcessor>(PluginVariant::midiEffect(), usb.discovery());
    }

    // The processor goes first, while the host, the USB device and the log capture it works with
    // still exist.
    ~ProcessorWithWorkerHost() override { processor.reset(); }

    AudioPluginAudioProcessor& p() { return *processor; }
    std::string hostId() const { return host.options().serverId; }

    // Until the channel has finished its handshake the manager cannot make the worker host active. The
    // manager's reaction to the connection is waited for too: the row shows the connection before the
    // reaction is queued, and a late reaction would set the session up with a rack restored meanwhile.
    void waitUntilConnected()
    {
        auto& manager = *p().getApplication().workerHostManager;
        // The log line uses the server's name, not the id by which the tests compare the active
        // worker host.
        const auto reacted = "onConnectionStateChanged server:" + host.options().serverName + " state:0";
        // A failed ASSERT only leaves this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(test::pumpUntil(
            [&]
            {
                const auto hosts = manager.listConnectivity();
                return hosts.size() == 1 && hosts[0].state == IWorkerHost::ConnectionState::Connected &&
                       managerLog.count(spdlog::level::info, reacted) >= 1;
            },
            15s));
        // The log line shows that the reaction has begun; the queue must also be idle before it is
        // known to be over.
        ASSERT_TRUE(manager.reactionQueue().waitUntilIdle(15s));
    }

    // Restores a state that names the worker host and waits until the worker host is active.
    void restoreNamingTheWorkerHost(const IWorkerHostManager::RackState& rack)
    {
        // A restore made before the connection would leave the rack waiting instead of sending it
        // at once.
        ASSERT_NO_FATAL_FAILURE(waitUntilConnected());
        restore(p(), stateBytes(rack, {"My Rack", 0xff336699}));
        ASSERT_TRUE(test::pumpUntil(
            [&] { return p().getApplication().workerHostManager->getActiveWorkerHost() == hostId(); }, 15s));
    }

    // Declared first and so destroyed last, after everything that connects to it.
    test::TestWorkerHost host;
    test::ProcessorUsb usb;
    // Made before the processor, whose manager logs its reactions from the start.
    test::LoggerCapture managerLog{"WorkerHostManager"};
    // Declared last and filled in the constructor body, once the device is attached.
    std::unique_ptr<AudioPluginAudioProcessor> processor;
};

TEST_F(ProcessorWithWorkerHost, BlocksComeBackProcessedByTheWorkerHostWithTheFixedLatency)
{
    ASSERT_NO_FATAL_FAILURE(restoreNamingTheWorkerHost(sampleRack(hostId())));
    const auto sent = host.lastRequest<qo::RackState>("SetWorkerPlugins");
    // Checked before it is dereferenced, since there may have been no such request.
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->workerplugins_size(), 2);
    EXPECT_EQ(host.lastRequest<qo::MainPluginInfo>("SetMainPluginInfo")->mainplugintype(),
              qo::MainPluginInfo_MainPluginType_AUDIO_EFFECT);
    EXPECT_EQ(host.lastRequest<qo::RackAppearance>("SetRackAppearance")->rackname(), "My Rack");

    constexpr int block = 128;
    p().prepareToPlay(44100.0, block);
    const int latency = 4 * block;
    // The audio setting is sent in the background, so the request may arrive after prepareToPlay
    // has returned.
    ASSERT_TRUE(host.waitForCalls("SetAudioSetting", 1));
    const auto setting = host.lastRequest<qo::AudioSetting>("SetAudioSetting");
    EXPECT_EQ(setting->samplerate(), 44100.0f);
    EXPECT_EQ(setting->blocksize(), 128u);
    EXPECT_EQ(setting->numchannels(), 2u);

    // Six blocks more than the latency, enough for both notes to come out again.
    const auto input = test::ramp(2, latency + 6 * block);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 10);
    // In the fourth block, at position 5: sent at 389, it must come back at 389 + 512 = 901. The
    // first note comes back at 10 + 512 = 522.
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, 0.5f), 3 * block + 5);
    // The output is compared with the input times the test host's gain, which shows that the
    // samples really went through the worker host and were not just delayed here.
    const auto [out, notes] = stream(p(), input, midi, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ(out.getSample(c, i),
                      i < latency ? 0.0f : input.getSample(c, i - latency) * test::TestWorkerHost::kProcessGain)
                << c << " " << i;
    EXPECT_EQ(notes, (std::vector<int>{10 + latency, 3 * block + 5 + latency}));
}

TEST_F(ProcessorWithWorkerHost, TransportAndModulationValuesReachTheWorkerHost)
{
    ASSERT_NO_FATAL_FAILURE(restoreNamingTheWorkerHost(sampleRack(hostId())));
    test::ScriptedPlayHead playHead;
    // The processor keeps only the pointer, so it is taken back at the end, before playHead goes
    // out of scope.
    p().setPlayHead(&playHead);
    p().prepareToPlay(48000.0, 64);
    // The first and the last parameter are set. They must arrive at index 0 and 31, and the
    // untouched one at index 1 must read 0.
    parameter(p(), 1) = 0.25f;
    parameter(p(), 32) = 1.0f;

    struct Case
    {
        const char* label;
        // Fills the host's transport for the next block; check then looks at what arrived at the
        // worker host.
        std::function<void(juce::AudioPlayHead::PositionInfo&)> set;
        std::function<void(const qo::PlayHead&)> check;
    };
    const Case cases[] = {
        {"no transport", [](auto&) {},
         [](const qo::PlayHead& h)
         {
             EXPECT_EQ(h.bpm(), -1.0);
             EXPECT_EQ(h.timesignaturedenominator(), -1);
             EXPECT_EQ(h.sampleoffsettonextbeat(), -1);
             EXPECT_EQ(h.currentsampleposition(), -1.0);
             EXPECT_FALSE(h.moving());
         }},
        {"4/4 at 120 bpm, half a beat before the next",
         [](auto& pos)
         {
             // A beat at 120 bpm and 48000 Hz is 24000 samples. Position 2.5 is half way through
             // one, which leaves 12000.
             pos.setBpm(120.0);
             pos.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
             pos.setPpqPosition(2.5);
             pos.setPpqPositionOfLastBarStart(0.0);
             pos.setTimeInSamples(96000);
             pos.setIsPlaying(true);
             pos.setIsLooping(true);
             pos.setLoopPoints(juce::AudioPlayHead::LoopPoints{4.0, 8.0});
         },
         [](const qo::PlayHead& h)
         {
             EXPECT_EQ(h.bpm(), 120.0);
             EXPECT_EQ(h.timesignaturenumerator(), 4.0);
             EXPECT_EQ(h.timesignaturedenominator(), 4);
             EXPECT_EQ(h.currentbeatposition(), 2.5);
             EXPECT_EQ(h.sampleoffsettonextbeat(), 12000);
             EXPECT_EQ(h.currentmeasuredownbeatposition(), 0.0);
             EXPECT_EQ(h.currentsampleposition(), 96000.0);
             EXPECT_TRUE(h.moving());
             EXPECT_TRUE(h.cycling());
             EXPECT_FALSE(h.recording());
             EXPECT_EQ(h.cyclestartbeatposition(), 4.0);
             EXPECT_EQ(h.cycleendbeatposition(), 8.0);
         }},
        {"a tempo of 0 gives no beat offset",
         [](auto& pos)
         {
             // Signature and position are given, so the tempo alone is the reason for the -1.
             pos.setBpm(0.0);
             pos.setTimeSignature(juce::AudioPlayHead::TimeSignature{6, 8});
             pos.setPpqPosition(1.25);
         },
         [](const qo::PlayHead& h) { EXPECT_EQ(h.sampleoffsettonextbeat(), -1); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Values set by the previous case would otherwise remain in the position.
        playHead.position = {};
        c.set(playHead.position);
        // With the earlier calls gone, the first one recorded afterwards belongs to this block.
        host.clearCalls();
        // The block of interest comes back four blocks later, once the worker host has seen it.
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block(2, 64);
        block.clear();
        p().processBlock(block, midi);
        // The block travels in the background and may not have arrived when processBlock returns.
        ASSERT_TRUE(host.waitForCalls("ProcessAudio", 1));
        const auto request = host.calls("ProcessAudio").front().requestAs<qo::ProcessData>();
        c.check(request.playhead());
        ASSERT_EQ(request.modulationdata().modulationvalues_size(), 32);
        EXPECT_FLOAT_EQ(request.modulationdata().modulationvalues(0), 0.25f);
        EXPECT_FLOAT_EQ(request.modulationdata().modulationvalues(1), 0.0f);
        EXPECT_FLOAT_EQ(request.modulationdata().modulationvalues(31), 1.0f);
    }
    p().setPlayHead(nullptr);
}

TEST_F(ProcessorWithWorkerHost, MidiTheWorkerHostStampsOutsideTheBlockIsDroppedAndTheRestKeepsItsPlace)
{
    ASSERT_NO_FATAL_FAILURE(restoreNamingTheWorkerHost(sampleRack(hostId())));
    test::LoggerCapture log("WorkerHostGrpc");
    constexpr int block = 128;
    constexpr int latency = 4 * block;
    struct Case
    {
        const char* label;
        int64_t stamp; // as the worker host means it; the wire carries 32 unsigned bits, so -1 is 2^32 - 1
    };
    // With a block of 128 only 0 and 127 lie inside. 128 is the first position outside, and 2^31
    // is the first value that turns negative when the 32 bits are read as signed.
    const std::vector<Case> cases = {{"-1", -1},
                                     {"0", 0},
                                     {"last sample", block - 1},
                                     {"block length", block},
                                     {"block length + 1000", block + 1000},
                                     {"2^31", int64_t{1} << 31},
                                     {"2^32 - 1", (int64_t{1} << 32) - 1}};
    // Every reply carries one note-on per case, the case's note at the case's stamp.
    host.setHandler<qo::ProcessData, qo::ProcessData>(
        "ProcessAudio",
        [cases](const qo::ProcessData& request, qo::ProcessData& reply)
        {
            *reply.mutable_audiodata() = request.audiodata();
            for (auto& channel : *reply.mutable_audiodata()->mutable_channels())
                for (auto& sample : *channel.mutable_samples())
                    sample *= test::TestWorkerHost::kProcessGain;
            // Each case has its own note number, 60 plus its index, so a note in the output can be
            // traced back to its stamp.
            for (size_t i = 0; i < cases.size(); ++i)
            {
                auto& message = *reply.mutable_mididata()->add_messages();
                const char bytes[] = {'\x90', static_cast<char>(60 + i), '\x64'};
                // The array has no terminating zero, so the length must be given.
                message.set_message(std::string(bytes, 3));
                message.set_length(3);
                // The cast wraps modulo 2^32: -1 and 2^32 - 1 both go out as 4294967295.
                message.set_timestamp(static_cast<uint32_t>(cases[i].stamp));
            }
            return grpc::Status::OK;
        });
    p().prepareToPlay(44100.0, block);
    p().setNonRealtime(true); // every block waits for its reply

    // The latency is 4 blocks, so the replies to the first 6 of the 10 blocks come out within the
    // test.
    constexpr int blocks = 10;
    std::map<int, std::vector<int64_t>> noteOns; // positions in the stream, by note
    int events = 0;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> audio(2, block);
        audio.clear();
        juce::MidiBuffer midi;
        p().processBlock(audio, midi);
        for (const auto m : midi)
        {
            ++events;
            // Positions are counted in 64 bits over the whole stream, so a note moved into another
            // block would show.
            if (m.getMessage().isNoteOn())
                noteOns[m.getMessage().getNoteNumber()].push_back(int64_t{b} * block + m.samplePosition);
        }
    }

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].label);
        std::vector<int64_t> expected;
        // The stamps outside expect an empty list. Stamp 127 expects 512 + 127 = 639 first and
        // then one note every 128 samples.
        if (cases[i].stamp >= 0 && cases[i].stamp < block)
            for (int b = 0; b < blocks - latency / block; ++b)
                expected.push_back(latency + int64_t{b} * block + cases[i].stamp);
        // Looking up a note that never came creates an empty list, which is just what the dropped
        // cases expect.
        EXPECT_EQ(noteOns[60 + static_cast<int>(i)], expected);
    }
    // Two notes in each of 6 blocks make 12. Counting all events also catches a dropped note that
    // came back as some other message.
    EXPECT_EQ(events, 2 * (blocks - latency / block)) << "nothing but the two notes inside each block";
    // Every reply carries five stamps outside the block, yet the whole run may log a single
    // warning.
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) {
                                return l.level == spdlog::level::warn &&
                                       l.text.find("events outside the block are dropped") != std::string::npos;
                            }),
              1)
        << "once per session";
}

TEST_F(ProcessorWithWorkerHost, ASaveWhileTheWorkerHostHangsWritesTheCachedRack)
{
    const auto rack = sampleRack(hostId());
    ASSERT_NO_FATAL_FAILURE(restoreNamingTheWorkerHost(rack));
    // While it answers, the rack comes from the worker host itself.
    auto state = saved(p());
    // Only the server and the number of plug-ins are checked for the worker host's own answer; the
    // cached rack below has to equal the restored one in full.
    EXPECT_EQ(state.rack.serverId, hostId());
    EXPECT_EQ(state.rack.workerPlugins.size(), 2u);

    // The worker host stays connected but holds its answer back for three seconds, so the save has
    // to use what the processor remembers.
    host.setDelay("GetWorkerPlugins", 3000ms);
    state = saved(p());
    EXPECT_EQ(state.rack, rack);
    EXPECT_EQ(state.rackAppearance.name, "My Rack");
    // Falling back to the cached rack is not reported as an error.
    EXPECT_TRUE(errorTexts(p()).empty());
}

TEST_F(ProcessorWithWorkerHost, ARackTheConnectedWorkerHostRefusesOnceCostsTheRestoreNothingElse)
{
    ASSERT_NO_FATAL_FAILURE(waitUntilConnected());
    test::LoggerCapture log("PluginProcessor");
    // Only the next call is refused; later ones are answered as usual.
    host.failNext("SetWorkerPlugins", grpc::StatusCode::INTERNAL, "rack refused");
    parameter(p(), 4) = 0.5f;
    // Captured at 0.5 and then set back to 0, so the value checked after the restore can only come
    // from the state.
    const auto parametersXml = p().getParameterState().copyState().toXmlString().toStdString();
    parameter(p(), 4) = 0.0f;

    const auto rack = sampleRack(hostId());
    const IWorkerHost::RackAppearance appearance{"Project Rack", 0xff336699};
    restore(p(), stateBytes(rack, appearance, parametersXml));

    // The whole list is compared, so the refusal must be reported exactly once.
    EXPECT_EQ(errorTexts(p()), std::vector<std::string>{"An unexpected error occurred during restore"});
    EXPECT_EQ(log.count(spdlog::level::err,
                        "setStateInformation: restoring the rack failed: WorkerHostGrpc:299 rack refused"),
              1u);
    // The parameters are restored although the rack failed: the refusal does not end the restore
    // early.
    EXPECT_FLOAT_EQ(parameter(p(), 4).get(), 0.5f);
    // The refused rack is kept in the state manager, which is where the save at the end gets it
    // from.
    EXPECT_EQ(p().getApplication().stateManager->getRackState(), rack);
    EXPECT_EQ(p().getApplication().stateManager->getRackAppearance(), appearance);
    // The device shows the project's rack name and colour, not the defaults.
    const auto shown = host.lastRequest<qo::RackAppearance>("SetRackAppearance");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->rackname(), "Project Rack");
    EXPECT_EQ(shown->rackcolor(), 0xff336699u);

    // The next save writes the project's rack and appearance back, not the device's empty rack.
    const auto state = saved(p());
    EXPECT_EQ(state.rackAppearance, appearance);
    EXPECT_EQ(state.rack, rack);
}

TEST_F(ProcessorWithWorkerHost, AReplugWhileTheRestoresRackCallIsHeldCostsTheRestoreNothingElse)
{
    ASSERT_NO_FATAL_FAILURE(waitUntilConnected());
    test::LoggerCapture log("PluginProcessor");
    // Held well past the old session's teardown, which cancels it.
    host.setDelay("SetWorkerPlugins", 10000ms);
    // The device is replugged while the restore waits for its rack call: the old session ends under it,
    // and the rack goes to the new session instead, so the restore has failed in nothing.
    std::thread replug(
        [&]
        {
            // restore blocks the main thread while its rack call is held, so the replug has to run
            // beside it. If the call never arrives, the thread gives up after 20 s and join cannot
            // hang.
            if (!host.waitForCalls("SetWorkerPlugins", 1, 20s))
                return;
            // Done before the device returns, so that the new session's call is not delayed as
            // well.
            host.clearScript("SetWorkerPlugins"); // the held call keeps its delay
            // The device leaves before its sessions are dropped and returns only afterwards, as
            // when a cable is pulled and put back.
            usb.usb.detach(1);
            host.dropAllSessions();
            usb.usb.attach(1);
        });

    const auto rack = sampleRack(hostId());
    const IWorkerHost::RackAppearance appearance{"Replugged Rack", 0xff603010};
    restore(p(), stateBytes(rack, appearance));
    // The thread uses local variables and the host by reference, so it has to end before the
    // checks begin.
    replug.join();

    const auto lines = log.lines();
    // rfind from position 0 looks for lines that begin with this text, whatever reason follows it.
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const auto& l) {
                                 return l.level == spdlog::level::err &&
                                        l.text.rfind("setStateInformation: restoring the rack failed: ", 0) == 0;
                             }));
    EXPECT_TRUE(errorTexts(p()).empty());
    EXPECT_EQ(p().getApplication().stateManager->getRackAppearance(), appearance);

    // The new session takes the rack; saves then read it back from the worker host.
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            // Both conditions are needed: as long as the rack is pending, a save gives the
            // remembered one and would prove nothing about the new session.
            return !p().getApplication().stateManager->isRestoredRackPending() &&
                   p().getApplication().workerHostManager->getActiveWorkerHost() == hostId();
        },
        30s));
    const auto state = saved(p());
    EXPECT_EQ(state.rackAppearance, appearance);
    EXPECT_EQ(state.rack.serverId, hostId());
    // The ids are compared in order, since the new session must have received the rack complete
    // and unchanged.
    std::vector<std::string> ids;
    for (const auto& plugin : state.rack.workerPlugins)
        ids.push_back(plugin.instanceId.value);
    EXPECT_EQ(ids, (std::vector<std::string>{"instance-1", "instance-2"}));
    const auto shown = host.lastRequest<qo::RackAppearance>("SetRackAppearance");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->rackname(), "Replugged Rack");
}

TEST_F(ProcessorWithWorkerHost, ARackForAKnownButDisconnectedWorkerHostReachesItWhenItComesBack)
{
    ASSERT_NO_FATAL_FAILURE(waitUntilConnected());
    host.stop();
    // The row has to stay in the list without being connected; that is what makes the worker host
    // known but unreachable.
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            const auto hosts = p().getApplication().workerHostManager->listConnectivity();
            return hosts.size() == 1 && hosts[0].state != IWorkerHost::ConnectionState::Connected;
        },
        15s));
    const auto before = p().getApplication().stateManager->getRackAppearance();
    // Forgets the calls of the first session, so the wait below is met only by a rack sent after
    // the restart.
    host.clearCalls();

    const auto rack = sampleRack(hostId());
    restore(p(), stateBytes(rack, {"Later", 2}));
    EXPECT_TRUE(errorTexts(p()).empty()) << "nothing failed: the rack waits for its worker host";
    // The rack is remembered here until the worker host can take it.
    EXPECT_EQ(p().getApplication().stateManager->getRackState(), rack);
    // The appearance is restored although the rack could not be sent yet.
    EXPECT_NE(before.name, "Later");
    EXPECT_EQ(p().getApplication().stateManager->getRackAppearance(), (IWorkerHost::RackAppearance{"Later", 2}));

    // Nothing is restored a second time: the new connection alone must bring the rack over.
    host.start();
    ASSERT_TRUE(host.waitForCalls("SetWorkerPlugins", 1, 20s));
    EXPECT_EQ(host.lastRequest<qo::RackState>("SetWorkerPlugins")->workerplugins_size(), 2);
    ASSERT_TRUE(test::pumpUntil(
        [&] { return p().getApplication().workerHostManager->getActiveWorkerHost() == hostId(); }, 15s));
}

TEST_F(ProcessorWithWorkerHost, ARackTheWorkerHostRefusedIsSavedUntilItsNextConnectionTakesIt)
{
    ASSERT_NO_FATAL_FAILURE(waitUntilConnected());
    // The refusal stays in force until clearScript, so a second attempt in the same session would
    // fail too.
    host.setStatus("SetWorkerPlugins", grpc::StatusCode::INTERNAL, "no");
    const auto rack = sampleRack(hostId());
    restore(p(), stateBytes(rack, {"Mine", 1}));
    // One report of the refusal: the restore's own, or the connection's when its reaction met the rack first.
    const auto errors = errorTexts(p());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0] == "An unexpected error occurred during restore" ||
                errors[0] == "An unexpected error occurred")
        << errors[0];
    // The worker host is active in spite of the refusal, so the next save could ask it and would
    // get the wrong rack.
    ASSERT_EQ(p().getApplication().workerHostManager->getActiveWorkerHost(), hostId());

    // The worker host answers with its own, empty rack; the project keeps the restored one.
    EXPECT_EQ(saved(p()).rack, rack);

    // The refusal is lifted before the sessions are dropped, because the reconnection follows at
    // once and must find the call accepted. The recorded calls are cleared so that the refused one
    // does not satisfy the wait.
    host.clearScript("SetWorkerPlugins");
    host.clearCalls();
    host.dropAllSessions(); // the channel reconnects at once
    ASSERT_TRUE(host.waitForCalls("SetWorkerPlugins", 1, 20s));
    EXPECT_EQ(host.lastRequest<qo::RackState>("SetWorkerPlugins")->workerplugins_size(), 2);
    // The request having arrived does not mean that it was accepted; the rack stops being pending
    // only after that.
    ASSERT_TRUE(test::pumpUntil([&] { return !p().getApplication().stateManager->isRestoredRackPending(); }, 20s));

    // Taken: saves ask the worker host again.
    host.clearCalls();
    const auto state = saved(p());
    // One request shows that the save asked the worker host again instead of using the remembered
    // rack.
    EXPECT_EQ(host.calls("GetWorkerPlugins").size(), 1u);
    EXPECT_EQ(state.rack.serverId, hostId());
    EXPECT_EQ(state.rack.workerPlugins.size(), 2u);
}

} // namespace
} // namespace kelvora
