#include "core/storage/GenericValueTreeFileSynchronizer.h"
#include "core/storage/IDs.h"
#include "core/storage/SettingsFileLock.h"
#include "core/storage/UserPreferenceRepository.h"
#include "core/storage/ValueTreeSharedStorage.h"
#include "tests/storage/SettingsTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>
#include <thread>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

// tools/settings_writer: another process with its own settings instance.
juce::File helperExecutable()
{
#ifdef KELVORA_SETTINGS_WRITER
    return juce::File(KELVORA_SETTINGS_WRITER);
#else
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getSiblingFile("tools")
        .getChildFile("settings_writer");
#endif
}

struct Helper
{
    explicit Helper(juce::StringArray arguments)
    {
        arguments.insert(0, helperExecutable().getFullPathName());
        started = process.start(arguments, juce::ChildProcess::wantStdOut);
    }

    // The exit code, or -1 when it did not end in time.
    int wait(std::chrono::milliseconds timeout)
    {
        if (!started || !process.waitForProcessToFinish(static_cast<int>(timeout.count())))
        {
            process.kill();
            return -1;
        }
        return static_cast<int>(process.getExitCode());
    }

    juce::ChildProcess process;
    bool started = false;
};

struct MultiProcessFixture : ::testing::Test
{
    void SetUp() override
    {
        if (!helperExecutable().existsAsFile())
            GTEST_FAIL() << "build the settings_writer tool: " << helperExecutable().getFullPathName();
    }

    juce::StringArray arguments(const char* mode) const
    {
        return {mode, file.getFullPathName(), lockName, test::testKey};
    }

    test::TempFolder folder;
    const juce::File file = folder.settingsFile();
    const juce::String lockName = test::uniqueLockName();
};

// juce::InterProcessLock is an fcntl lock: a second holder in the same process would get it at
// once, and its exit would close a descriptor and so drop the first holder's lock for every
// other process.
TEST_F(MultiProcessFixture, SecondHolderInTheProcessWaitsAndDoesNotDropTheLock)
{
    SettingsFileLock first(lockName);
    SettingsFileLock second(lockName, 120s); // waits for as long as the test holds the first
    first.enter();

    std::atomic<bool> secondEntered{false};
    std::thread other(
        [&]
        {
            second.enter();
            secondEntered = true;
            second.exit();
        });
    std::this_thread::sleep_for(200ms); // time for a broken second holder to enter and leave
    EXPECT_FALSE(secondEntered);

    EXPECT_EQ(Helper({"trylock", lockName}).wait(20s), 2) << "another process still finds the lock busy";

    first.exit();
    other.join();
    EXPECT_TRUE(secondEntered);
    EXPECT_EQ(Helper({"trylock", lockName}).wait(20s), 0);
}

struct InProcessInstance
{
    InProcessInstance(const juce::File& file, const juce::String& lockName)
        : storage(tree), synchronizer(storage, file, lockName, test::testKey, notifier)
    {
        preferences.bind(tree);
    }
    int multiplier() const { return static_cast<int>(preferences.getPreference(IDs::bufferSizeMultiplier)); }

    test::RecordingNotifier notifier;
    juce::ValueTree tree{IDs::sharedStorage};
    ValueTreeSharedStorage storage;
    GenericValueTreeFileSynchronizer synchronizer;
    UserPreferenceRepository preferences;
};

TEST_F(MultiProcessFixture, TwoProcessesSeeEachOthersChange)
{
    InProcessInstance here(file, lockName);

    auto set = arguments("set");
    set.add("10");
    EXPECT_EQ(Helper(set).wait(30s), 0);
    EXPECT_TRUE(test::pumpUntil([&] { return here.multiplier() == 10; }, 10s));

    auto wait = arguments("wait");
    wait.addArray({"20", "30000"});
    Helper waiter(wait);
    ASSERT_TRUE(waiter.started);
    ASSERT_TRUE(test::pumpUntil([&] { return file.getSiblingFile("helper.ready").exists(); }, 30s));
    here.preferences.setPreference(IDs::bufferSizeMultiplier, 20);
    EXPECT_EQ(waiter.wait(30s), 0) << "the other process saw 20";
    EXPECT_TRUE(here.notifier.boxes.empty());
}

// Two processes take turns: each writes the next number when it sees the other's. Meanwhile this
// process reads the file without the lock: every read must parse (a save replaces the file in one
// step) and the numbers never go back (no completed write is lost).
TEST_F(MultiProcessFixture, AlternatingWritersKeepTheFileWholeAndLoseNothing)
{
    constexpr int last = 60;
    juce::ValueTree initial(IDs::sharedStorage);
    initial.setProperty(IDs::pluginVersion, "1.11.0", nullptr);
    initial.getOrCreateChildWithName(IDs::userPreferences, nullptr).setProperty(IDs::bufferSizeMultiplier, 2, nullptr);
    ASSERT_EQ(ValueTreeUtils::saveValueTree(
                  file, initial, {std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(test::testKey)})
                  .code,
              0);

    auto odd = arguments("alternate");
    odd.addArray({"1", juce::String(last), "60000"});
    auto even = arguments("alternate");
    even.addArray({"0", juce::String(last), "60000"});
    Helper oddWriter(odd);
    Helper evenWriter(even);
    ASSERT_TRUE(oddWriter.started && evenWriter.started);

    int reads = 0, unreadable = 0, wentBack = 0, previous = 2;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while ((oddWriter.process.isRunning() || evenWriter.process.isRunning()) &&
           std::chrono::steady_clock::now() < deadline)
    {
        const auto tree = test::readTree(file);
        ++reads;
        const auto text = tree.getChildWithName(IDs::userPreferences).getProperty(IDs::bufferSizeMultiplier).toString();
        if (!tree.hasType(IDs::sharedStorage) || !text.containsOnly("0123456789") || text.isEmpty())
        {
            ++unreadable;
            continue;
        }
        if (text.getIntValue() < previous)
            ++wentBack;
        previous = text.getIntValue();
        std::this_thread::sleep_for(1ms); // pacing, not a condition
    }

    EXPECT_EQ(oddWriter.wait(5s), 0);
    EXPECT_EQ(evenWriter.wait(5s), 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(unreadable, 0) << "of " << reads << " reads";
    EXPECT_EQ(wentBack, 0);
    EXPECT_EQ(
        test::readTree(file).getChildWithName(IDs::userPreferences).getProperty(IDs::bufferSizeMultiplier).toString(),
        juce::String(last));
    EXPECT_TRUE(test::readTree(file).getProperty(IDs::pluginVersion) == "1.11.0") << "the rest of the file is kept";
}

// Several instances each change a value of their own, all from a tree loaded before any of them
// wrote: a save that wrote its whole stale tree would keep only the last writer's change.
TEST_F(MultiProcessFixture, WritersOfDifferentValuesKeepEachOthersChange)
{
    juce::ValueTree initial(IDs::sharedStorage);
    initial.setProperty(IDs::pluginVersion, "1.11.0", nullptr);
    initial.getOrCreateChildWithName(IDs::userPreferences, nullptr).setProperty(IDs::bufferSizeMultiplier, 2, nullptr);
    ASSERT_EQ(ValueTreeUtils::saveValueTree(
                  file, initial, {std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(test::testKey)})
                  .code,
              0);

    const juce::StringArray names{"first", "second", "third", "fourth"};
    const auto go = folder.get().getChildFile("go");
    std::vector<std::unique_ptr<Helper>> writers;
    for (const auto& name : names)
    {
        auto setprop = arguments("setprop");
        setprop.addArray({name, "value-" + name, go.getFullPathName()});
        writers.push_back(std::make_unique<Helper>(setprop));
        ASSERT_TRUE(writers.back()->started);
    }
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            for (const auto& name : names)
                if (!file.getSiblingFile("ready-" + name).exists())
                    return false;
            return true;
        },
        60s));
    ASSERT_TRUE(go.create());
    for (auto& writer : writers)
        EXPECT_EQ(writer->wait(60s), 0);

    const auto stored = test::readTree(file);
    const auto preferences = stored.getChildWithName(IDs::userPreferences);
    for (const auto& name : names)
        EXPECT_EQ(preferences.getProperty(juce::Identifier(name)).toString(), "value-" + name) << name;
    EXPECT_EQ(preferences.getProperty(IDs::bufferSizeMultiplier).toString(), "2");
    EXPECT_EQ(stored.getProperty(IDs::pluginVersion).toString(), "1.11.0");
}

} // namespace
} // namespace kelvora
