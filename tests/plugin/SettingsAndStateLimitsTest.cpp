#include "tests/support/ConfigFolder.h"
#include "tests/support/HeadlessHost.h"
#include "tests/support/HostedVst3State.h"
#include "tests/support/SavedStateWire.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kelvora::test
{
namespace
{

juce::File midiEffectBundle()
{
    return juce::File(KELVORA_MIDI_EFFECT_LIBRARY_DIR).getParentDirectory().getParentDirectory();
}

std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// What the process writes to its standard output while it lives: the bundles log there as well as to
// their log file, and flush every line.
class StandardOutputCapture
{
public:
    StandardOutputCapture() : file(juce::File::createTempFile("stdout"))
    {
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StandardOutputCapture()
    {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        file.deleteFile();
    }
    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    std::string text() const
    {
        std::fflush(stdout);
        return file.loadFileAsString().toStdString();
    }

private:
    juce::File file;
    int saved = -1;
};

// A project whose saved parameter text nests 30000 elements: the restore must not reach the XML
// parser with it (its recursion would overflow the stack); the parameters keep their values.
TEST(SettingsAndStateLimits, DeeplyNestedStateIsRefusedAndTheParametersStay)
{
    ScopedConfigFolder config;
    HeadlessHost host(midiEffectBundle(), 48000.0, 256);
    auto* mod5 = host.plugin().getParameters()[4];
    mod5->setValueNotifyingHost(0.42f);

    SavedStateWire state;
    state.schemaVersion = 1;
    state.mainPluginParameters = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<parameters>" + nested(30000) +
                                 "<PARAM id=\"mod-5\" value=\"0.9\"/></parameters>";
    StandardOutputCapture output;
    host.restoreState(wrapHostedVst3State(state.encode()));

    EXPECT_NEAR(mod5->getValue(), 0.42f, 1e-6);
    EXPECT_NE(output.text().find("saved parameter text not read: it holds elements nested deeper than"),
              std::string::npos)
        << output.text();

    const auto saved = unwrapHostedVst3State(host.saveState());
    ASSERT_TRUE(saved.has_value());
    const auto decoded = SavedStateWire::decode(*saved);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_NE(decoded->mainPluginParameters.find("id=\"mod-5\""), std::string::npos);
    EXPECT_LT(decoded->mainPluginParameters.size(), 16384u) << "the nested text is not saved back";
}

// A settings file that nests 30000 elements loads as defaults, is kept aside, and the file the
// bundle writes in its place is enciphered: no readable XML on disk.
TEST(SettingsAndStateLimits, DeeplyNestedSettingsFileLoadsAsDefaultsAndIsReplacedEnciphered)
{
    ScopedConfigFolder config;
    const auto file = config.path().getChildFile("Kelvora/Vandrel/Vandrel.settings");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    // Plain text whose length is no multiple of 8 is read as it is whatever the key.
    auto deep = "<SHARED_STORAGE>" + nested(30000) + "<USER_PREFERENCES bufferSizeMultiplier=\"9\"/></SHARED_STORAGE>";
    while (deep.size() % 8 == 0)
        deep += "\n";
    ASSERT_TRUE(file.replaceWithData(deep.data(), deep.size()));

    StandardOutputCapture output;
    HeadlessHost host(midiEffectBundle(), 48000.0, 256);
    host.prepare(48000.0, 256);
    EXPECT_EQ(host.waitForLatency(4 * 256), 4 * 256) << "the default multiplier";
    EXPECT_NE(output.text().find("not read: it holds elements nested deeper than"), std::string::npos) << output.text();

    juce::MemoryBlock backup;
    ASSERT_TRUE(file.getSiblingFile("Vandrel.settings.damaged").loadFileAsData(backup));
    EXPECT_EQ(backup.toString().toStdString(), deep);

    juce::MemoryBlock written;
    ASSERT_TRUE(file.loadFileAsData(written));
    const std::string bytes(static_cast<const char*>(written.getData()), written.getSize());
    EXPECT_GT(bytes.size(), 0u);
    EXPECT_EQ(bytes.size() % 8, 0u);
    for (const char* readable : {"<?xml", "SHARED_STORAGE", "pluginVersion", "bufferSizeMultiplier", "1.11.0"})
        EXPECT_EQ(bytes.find(readable), std::string::npos) << readable;
    host.release();
}

} // namespace
} // namespace kelvora::test
