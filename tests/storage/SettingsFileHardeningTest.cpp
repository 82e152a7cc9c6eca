#include "core/storage/FileSystemWatcher.h"
#include "core/storage/GenericValueTreeFileSynchronizer.h"
#include "core/storage/IDs.h"
#include "core/storage/UserPreferenceRepository.h"
#include "core/storage/ValueTreeSharedStorage.h"
#include "core/storage/XmlLimits.h"
#include "tests/storage/SettingsTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

struct Instance
{
    Instance(const juce::File& file, const juce::String& lockName, test::RecordingNotifier& notifier,
             std::chrono::milliseconds lockWaitLimit = SettingsFileLock::defaultWaitLimit)
        : storage(tree), synchronizer(storage, file, lockName, test::testKey, notifier, lockWaitLimit)
    {
    }
    int multiplier() const { return static_cast<int>(preferences.getPreference(IDs::bufferSizeMultiplier)); }

    juce::ValueTree tree{IDs::sharedStorage};
    ValueTreeSharedStorage storage;
    GenericValueTreeFileSynchronizer synchronizer;
    UserPreferenceRepository preferences;
};

struct HardeningFixture : ::testing::Test
{
    void writeAsAnotherInstance(int multiplier)
    {
        test::writeBytes(
            file, test::encipheredText(test::settingsXml("pluginVersion=\"1.11.0\"",
                                                         "bufferSizeMultiplier=\"" + juce::String(multiplier) + "\"")));
    }

    test::TempFolder folder;
    const juce::File file = folder.settingsFile();
    const juce::String lockName = test::uniqueLockName();
    test::RecordingNotifier notifier;
};

// A file that would overflow the XML parser's stack, or is far too large, reads as defaults with a
// log line; the next save keeps it as a backup and replaces it with an enciphered file.
TEST_F(HardeningFixture, DeepOrHugeSettingsFileReadsAsDefaultsAndIsKeptAsBackup)
{
    const struct
    {
        const char* name;
        std::string bytes;
        const char* logged;
    } cases[] = {
        // Plain text whose length is no multiple of 8 is read as it is, even with a key.
        {"nested 30000 levels", "<SHARED_STORAGE>" + test::nestedXml(30000) + "</SHARED_STORAGE>\n",
         "not read: it holds elements nested deeper than 16 levels"},
        {"enciphered and nested",
         test::encipheredText("<SHARED_STORAGE>" + test::nestedXml(30000) + "</SHARED_STORAGE>"), "nested deeper"},
        {"larger than the limit",
         test::settingsXml("pluginVersion=\"9\"", "bufferSizeMultiplier=\"9\"") +
             std::string(XmlLimits::maxBytes + 100, ' ') + "x",
         "bytes, more than 1048576"},
        {"not XML", std::string(64, '\x07'), "is damaged or unreadable"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::writeBytes(file, c.bytes);
        file.getSiblingFile(file.getFileName() + ".damaged").deleteFile();
        test::LogCapture log({"XmlLimits", "ValueTreeFileSynchronizer"});
        {
            Instance instance(file, lockName, notifier);
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
            EXPECT_TRUE(log.contains("is damaged or unreadable")) << log.text();
            EXPECT_EQ(instance.storage.pluginVersion(), "");
            EXPECT_EQ(test::bytesOf(file), c.bytes) << "nothing is written before a change";

            instance.preferences.bind(instance.tree);
            EXPECT_EQ(instance.multiplier(), 4);
        }
        EXPECT_TRUE(notifier.boxes.empty());
        const auto backup = file.getSiblingFile(file.getFileName() + ".damaged");
        EXPECT_EQ(test::bytesOf(backup), c.bytes);
        EXPECT_TRUE(log.contains("kept as " + backup.getFullPathName().toStdString())) << log.text();
        EXPECT_EQ(test::readTree(file).getChildWithName(IDs::userPreferences).getProperty(IDs::bufferSizeMultiplier),
                  juce::var("4"));
    }
}

// An empty file is no damage: nothing to keep.
TEST_F(HardeningFixture, EmptyFileIsReplacedWithoutBackup)
{
    test::writeBytes(file, "");
    {
        Instance instance(file, lockName, notifier);
        instance.storage.setPluginVersion("1.11.0");
    }
    EXPECT_FALSE(file.getSiblingFile(file.getFileName() + ".damaged").exists());
    EXPECT_EQ(test::readTree(file).getProperty(IDs::pluginVersion), juce::var("1.11.0"));
}

// A pipe's open blocks until a writer comes, so loading one would hang the message thread. The load
// runs in a child with an alarm, so that a hang fails the test instead of stopping it.
TEST_F(HardeningFixture, PipeAtTheSettingsPathIsRefusedWithoutBeingOpened)
{
    file.getParentDirectory().createDirectory();
    ASSERT_EQ(::mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0);

    const int loadCode = test::runInChild(
        [&]
        {
            ::alarm(20);
            const auto loaded = FileIOUtils::loadFileAsString(file, {});
            const auto* error = std::get_if<FileIOUtils::ErrorInfo>(&loaded);
            return error != nullptr ? error->code : 0;
        },
        false);
    EXPECT_EQ(loadCode, FileIOUtils::NotAFile);

    FileIOUtils::NullTranslator plain;
    EXPECT_EQ(FileIOUtils::saveFile(file, plain, [](juce::OutputStream*) { return FileIOUtils::ErrorInfo{}; }).code,
              FileIOUtils::NotAFile);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the save did not replace it";
}

// Under the lock no save is in progress, so a temporary file of the settings file belongs to a
// writer that was killed. Other files stay.
TEST_F(HardeningFixture, StaleTemporaryFilesAreRemovedUnderTheLock)
{
    const auto settingsFolder = file.getParentDirectory();
    settingsFolder.createDirectory();
    const juce::StringArray stale{"Vandrel_temp1a2b3c4d.settings", "Vandrel_tempffffffff.settings",
                                  "Vandrel_temp0.settings"};
    const juce::StringArray kept{"Vandrel_tempnotes.settings", "Vandrel_temp1a2b.txt", "Other_temp1a2b.settings",
                                 "Vandrel.settings.damaged"};
    const auto makeAll = [&]
    {
        for (const auto& name : stale)
            settingsFolder.getChildFile(name).replaceWithText("half a save");
        for (const auto& name : kept)
            settingsFolder.getChildFile(name).replaceWithText("not ours");
    };
    const auto expectOnlyKeptRemain = [&]
    {
        for (const auto& name : stale)
            EXPECT_FALSE(settingsFolder.getChildFile(name).exists()) << name;
        for (const auto& name : kept)
            EXPECT_TRUE(settingsFolder.getChildFile(name).exists()) << name;
    };

    makeAll();
    Instance instance(file, lockName, notifier); // the first load
    expectOnlyKeptRemain();

    makeAll();
    instance.storage.setPluginVersion("1.11.0"); // a save
    expectOnlyKeptRemain();
    EXPECT_TRUE(notifier.boxes.empty());
}

// Another process holds the lock and does not let go: the load and the save give up after the wait
// limit, log it and report it to the error handler; once the lock is free, saving works again.
TEST_F(HardeningFixture, LockHeldTooLongFailsThroughTheErrorHandler)
{
    const auto held = folder.get().getChildFile("held");
    juce::ChildProcess holder;
#ifdef KELVORA_SETTINGS_WRITER
    ASSERT_TRUE(
        holder.start(juce::StringArray{KELVORA_SETTINGS_WRITER, "hold", lockName, held.getFullPathName(), "60000"}));
#else
    GTEST_SKIP() << "needs the settings_writer tool";
#endif
    ASSERT_TRUE(test::pumpUntil([&] { return held.exists(); }, 30s)) << holder.readAllProcessOutput();

    test::LogCapture log({"SettingsFileLock"});
    Instance instance(file, lockName, notifier, 200ms);
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].message,
              "Failed to load the plugin data.\r\n[Error]: Failed to read the file.\r\n"
              "[Info]: Another instance kept the settings file locked for more than 200 ms.");
    instance.storage.setPluginVersion("1.11.0");
    ASSERT_EQ(notifier.boxes.size(), 2u);
    EXPECT_TRUE(notifier.boxes[1].message.startsWith("Failed to save the plugin data.\r\n[ErrorCode]: Failed to write "
                                                     "the file.\r\n[Info]: Another instance kept"));
    EXPECT_FALSE(file.exists());
    EXPECT_TRUE(log.contains("gave up waiting for the settings lock")) << log.text();

    held.deleteFile();
    EXPECT_TRUE(holder.waitForProcessToFinish(30000));
    instance.storage.setPluginVersion("1.11.1");
    EXPECT_EQ(notifier.boxes.size(), 2u);
    EXPECT_EQ(test::readTree(file).getProperty(IDs::pluginVersion), juce::var("1.11.1"));
}

// The lock file is the user's own: under the user's cache folder, readable by nobody else, and not
// in a folder that every user of the machine shares.
TEST(SettingsFileLockPlace, LockFileLivesInTheUsersCacheFolder)
{
    test::TempFolder cache;
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_CACHE_HOME", cache.get().getFullPathName().toRawUTF8(), 1);

    const auto name = test::uniqueLockName();
    {
        SettingsFileLock lock(name);
        ASSERT_TRUE(lock.enter());
        lock.exit();
    }
    const auto lockFile = cache.get().getChildFile("Kelvora").getChildFile(name);
    EXPECT_EQ(SettingsFileLock::lockFileFor(name), lockFile);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(lockFile.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(juce::File("/var/tmp").getChildFile(name).exists());
    EXPECT_FALSE(juce::File("/tmp").getChildFile(name).exists());

    if (previous != nullptr)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(HardeningFixture, DeletedAndRemadeSettingsFolderIsWatchedAgain)
{
    const auto settingsFolder = file.getParentDirectory();
    writeAsAnotherInstance(5);
    test::LogCapture log({"FileSystemWatcher"});
    Instance instance(file, lockName, notifier);
    instance.preferences.bind(instance.tree);
    ASSERT_EQ(instance.multiplier(), 5);

    ASSERT_TRUE(settingsFolder.deleteRecursively());
    const auto removed =
        "the watched folder " + settingsFolder.getFullPathName().toStdString() + " was removed or moved";
    EXPECT_TRUE(test::pumpUntil([&] { return log.contains(removed); }, 10s)) << log.text();

    // Made again by another instance, which writes its file at once.
    writeAsAnotherInstance(7);
    EXPECT_TRUE(test::pumpUntil([&] { return instance.multiplier() == 7; }, 10s)) << log.text();

    // And later changes are seen too.
    writeAsAnotherInstance(9);
    EXPECT_TRUE(test::pumpUntil([&] { return instance.multiplier() == 9; }, 10s)) << log.text();
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST(FileSystemWatcherWarning, MissingFolderIsNamedAsTheCause)
{
    test::TempFolder temp;
    const auto missing = temp.get().getChildFile("not/there");
    test::LogCapture log({"FileSystemWatcher"});
    FileSystemWatcher watcher;
    EXPECT_FALSE(watcher.addFolder(missing));
    EXPECT_TRUE(log.contains("cannot watch " + missing.getFullPathName().toStdString() + ": the folder does not exist"))
        << log.text();
}

} // namespace
} // namespace kelvora
