#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <optional>
#include <string>

namespace kelvora::test
{

// Points XDG_CONFIG_HOME at a fresh temporary folder while it lives, so that the settings file and the
// log of the instances under test stay out of the user's; restores the variable and deletes the folder.
class ScopedConfigFolder
{
public:
    ScopedConfigFolder() : folder(juce::File::createTempFile("config"))
    {
        folder.createDirectory();
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            previous = old;
        setenv("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedConfigFolder()
    {
        if (previous)
            setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        folder.deleteRecursively();
    }

    ScopedConfigFolder(const ScopedConfigFolder&) = delete;
    ScopedConfigFolder& operator=(const ScopedConfigFolder&) = delete;

    const juce::File& path() const { return folder; }

private:
    juce::File folder;
    std::optional<std::string> previous;
};

// The same for a whole test program: register it once with ::testing::AddGlobalTestEnvironment.
class ConfigFolderEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { folder.emplace(); }
    void TearDown() override { folder.reset(); }

private:
    std::optional<ScopedConfigFolder> folder;
};

} // namespace kelvora::test
