// Processors write the shared settings file and the log under the XDG config folder: keep them out of
// the user's for the whole test process.
#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{

class ConfigFolderEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = juce::File::createTempFile("realtime-tests-config");
        folder.createDirectory();
        setenv("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { folder.deleteRecursively(); }

private:
    juce::File folder;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ConfigFolderEnvironment);

} // namespace
