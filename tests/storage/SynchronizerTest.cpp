/*
 * Runs complete settings instances against real files in a temporary folder and checks when they
 * load, save, reload and report errors. A change to an instance's tree is saved at once, while a
 * change to the file reaches the tree only through a folder watcher, once the message loop runs.
 * Tests therefore start a probe on the folder, act, wait for the probe and then count change
 * callbacks. Saves put a new file in place of the old one, so comparing inode numbers tells
 * whether anything was written.
 */
#include "core/storage/FileSystemWatcher.h"
#include "core/storage/GenericValueTreeFileSynchronizer.h"
#include "core/storage/IDs.h"
#include "core/storage/SettingsLocation.h"
#include "core/storage/UserPreferenceRepository.h"
#include "core/storage/ValueTreeSharedStorage.h"
#include "tests/storage/SettingsTestSupport.h"
#include "tests/support/MessagePump.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

// Counts callbacks rather than single changes, as changes made between two pumps are merged.
struct CountingListener : juce::ChangeListener
{
    int calls = 0;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
};

// One plug-in instance's share of the settings, as the processor builds it.
struct Instance
{
    // The synchronizer loads the file while it is being constructed, so the preferences are bound
    // to a tree that already holds the loaded values. Binding puts the default 4 in place of a
    // missing or unusable multiplier, which is itself a change and causes a save. Pass false to
    // look at the state before that first write.
    Instance(const juce::File& file, const juce::String& lockName, test::RecordingNotifier& notifier,
             bool bindPreferences = true)
        : storage(tree), synchronizer(storage, file, lockName, test::testKey, notifier)
    {
        storage.addChangeListener(&changes);
        if (bindPreferences)
            preferences.bind(tree);
    }
    // The listener is the last member and is destroyed first, so it has to leave the storage here.
    ~Instance() { storage.removeChangeListener(&changes); }

    // The value as the repository presents it, an integer even when the tree holds text.
    int multiplier() const { return static_cast<int>(preferences.getPreference(IDs::bufferSizeMultiplier)); }
    // The raw value in the tree, which shows its kind: text after a reload, an integer after
    // setPreference() was given one.
    juce::var storedMultiplier() const
    {
        return tree.getChildWithName(IDs::userPreferences).getProperty(IDs::bufferSizeMultiplier);
    }
    // Lets pending messages and watcher events arrive, then returns the callbacks since the last
    // call and starts again from zero.
    int deliveredChanges()
    {
        test::pumpFor(100ms);
        return std::exchange(changes.calls, 0);
    }

    // The order of these members matters: the storage is built on the tree and the synchronizer on
    // the storage, and destruction runs the other way, so the synchronizer goes while both still
    // exist.
    juce::ValueTree tree{IDs::sharedStorage};
    ValueTreeSharedStorage storage;
    GenericValueTreeFileSynchronizer synchronizer;
    UserPreferenceRepository preferences;
    CountingListener changes;
};

// Watches the settings folder beside the instances: when it has seen an event, the instances'
// watchers (served in the same pass of the message loop) have seen it too.
struct EventProbe : FileSystemWatcher::Listener
{
    // The folder must exist already, as a missing one cannot be watched and every later waitFor()
    // would time out. Tests create it before the probe, and the probe before the instance whose
    // first write they wait for.
    explicit EventProbe(const juce::File& folder)
    {
        watcher.addFolder(folder);
        watcher.addListener(this);
    }
    ~EventProbe() override { watcher.removeListener(this); }
    // Only the path is kept; creation, change and removal all count as an event for the file.
    void fileChanged(const juce::File& file, FileSystemWatcher::FileSystemEvent) override { seen.add(file); }

    // Also succeeds at once when the event came before the call, since paths collect from the last
    // clear onwards.
    bool waitFor(const juce::File& file)
    {
        const bool ok = test::pumpUntil([&] { return seen.contains(file); }, 10s);
        // One write can bring several events. Those that trail behind are taken in here and
        // cleared, so that the next wait does not end on a leftover.
        test::pumpFor(50ms);
        seen.clear();
        return ok;
    }

    FileSystemWatcher watcher;
    juce::Array<juce::File> seen;
};

struct SynchronizerFixture : ::testing::Test
{
    // Writes the file without touching any instance's tree, so an instance can learn of it only
    // from its watcher. A failed ASSERT leaves just this helper; the test itself goes on.
    void writeAsAnotherInstance(const juce::String& version, const juce::var& multiplier)
    {
        juce::ValueTree other(IDs::sharedStorage);
        other.setProperty(IDs::pluginVersion, version, nullptr);
        other.getOrCreateChildWithName(IDs::userPreferences, nullptr)
            .setProperty(IDs::bufferSizeMultiplier, multiplier, nullptr);
        ASSERT_EQ(ValueTreeUtils::saveValueTree(
                      file, other, {std::make_shared<FileIOUtils::BlowFishEncryptionTranslator>(test::testKey)})
                      .code,
                  0);
    }

    test::TempFolder folder;
    const juce::File file = folder.settingsFile();
    // Shared by all instances of one test, so that they contend for the same lock as real ones
    // would.
    const juce::String lockName = test::uniqueLockName();
    test::RecordingNotifier notifier;
};

TEST_F(SynchronizerFixture, FirstStartCreatesFolderAndWritesOnFirstChange)
{
    Instance instance(file, lockName, notifier, false);
    EXPECT_TRUE(file.getParentDirectory().isDirectory());
    EXPECT_FALSE(file.exists()) << "nothing to write before the first change";
    EXPECT_TRUE(notifier.boxes.empty());

    instance.storage.setPluginVersion("1.11.0");
    // No pumping is needed: the save is finished when setPluginVersion() returns.
    ASSERT_TRUE(file.existsAsFile());
    // BlowFish works on blocks of 8 bytes, so the enciphered text is padded to a multiple of 8.
    EXPECT_EQ(test::bytesOf(file).size() % 8, 0u) << "enciphered";
    EXPECT_EQ(test::readTree(file).getProperty(IDs::pluginVersion).toString(), "1.11.0");

    // Binding finds no multiplier, stores the default 4 in the tree and thereby triggers another
    // save.
    instance.preferences.bind(instance.tree);
    EXPECT_EQ(instance.multiplier(), 4);
    const auto stored = test::readTree(file).getChildWithName(IDs::userPreferences);
    EXPECT_EQ(stored.getProperty(IDs::bufferSizeMultiplier).toString(), "4");
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(SynchronizerFixture, EquivalentFileChangesNothing)
{
    file.getParentDirectory().createDirectory();
    EventProbe probe(file.getParentDirectory());
    Instance instance(file, lockName, notifier);
    ASSERT_TRUE(probe.waitFor(file)) << "binding the preferences wrote the defaults";
    // Drops the callbacks from binding, so that the count below covers the version change alone.
    instance.deliveredChanges();

    // Own save, echoed back by the watcher.
    instance.storage.setPluginVersion("1.11.0");
    // Taken before the loop runs, hence before the echo can be handled; a write-back would give
    // the file another inode.
    const auto ownWrite = test::inodeOf(file);
    ASSERT_TRUE(probe.waitFor(file));
    EXPECT_EQ(instance.deliveredChanges(), 1) << "the change itself, nothing from its echo";
    EXPECT_EQ(test::inodeOf(file), ownWrite) << "no write-back";

    // The same content written by someone else, formatted otherwise.
    test::writeBytes(file,
                     test::encipheredText(test::settingsXml("pluginVersion=\"1.11.0\"", "bufferSizeMultiplier=\"4\"")));
    const auto external = test::inodeOf(file);
    ASSERT_TRUE(probe.waitFor(file));
    // The file delivers the multiplier as the text "4"; that must count as the same setting, or
    // each echo would look like a change.
    EXPECT_EQ(instance.deliveredChanges(), 0);
    EXPECT_EQ(test::inodeOf(file), external);
}

TEST_F(SynchronizerFixture, ChangeByAnotherInstanceUpdatesOnceWithoutWriteBack)
{
    file.getParentDirectory().createDirectory();
    EventProbe probe(file.getParentDirectory());
    Instance instance(file, lockName, notifier);
    instance.storage.setPluginVersion("1.11.0");
    ASSERT_TRUE(probe.waitFor(file));
    instance.deliveredChanges();

    // A listener that changes the tree while the reload replaces it: that change is not written.
    struct ChangesDuringReload : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override
        {
            // Setting "duringReload" calls this listener again, but with that property's name, so
            // the first condition ends the recursion. The second keeps the change to a single
            // time.
            if (property == IDs::bufferSizeMultiplier && !tree.getRoot().hasProperty("duringReload"))
                tree.getRoot().setProperty("duringReload", true, nullptr);
        }
    } nested;
    instance.tree.addListener(&nested);

    writeAsAnotherInstance("1.11.0", 10);
    // Read before pumping, so it names the other instance's file and not one written by the
    // reload.
    const auto written = test::inodeOf(file);
    ASSERT_TRUE(test::pumpUntil([&] { return instance.multiplier() == 10; }));
    // The tree keeps only a pointer to the listener, so it must be removed before the local object
    // goes.
    instance.tree.removeListener(&nested);

    // The reloaded multiplier and the nested change fall between two pumps and share one callback.
    EXPECT_EQ(instance.deliveredChanges(), 1);
    EXPECT_TRUE(instance.storedMultiplier().isString()) << "values read from the file are text";
    // The other instance wrote the integer 10, the file gave back "10", and the repository turns
    // it into an integer again.
    EXPECT_TRUE(instance.preferences.getPreference(IDs::bufferSizeMultiplier).isInt());
    EXPECT_TRUE(instance.tree.hasProperty("duringReload"));
    EXPECT_EQ(test::inodeOf(file), written) << "a reload writes nothing back";
    // The tree has the property and the file does not: after a reload the two may differ.
    EXPECT_FALSE(test::readTree(file).hasProperty("duringReload"));
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(SynchronizerFixture, SetPreferenceWritesOnlyWhenTheStoredValueChanges)
{
    file.getParentDirectory().createDirectory();
    EventProbe probe(file.getParentDirectory());
    Instance instance(file, lockName, notifier);
    ASSERT_TRUE(probe.waitFor(file));
    instance.deliveredChanges();

    const auto before = test::inodeOf(file);
    instance.preferences.setPreference(IDs::bufferSizeMultiplier, 4);
    EXPECT_EQ(test::inodeOf(file), before) << "same value, same kind";
    EXPECT_EQ(instance.deliveredChanges(), 0);

    // The version is empty on both sides, so the multiplier is the only difference.
    writeAsAnotherInstance("", 6);
    ASSERT_TRUE(probe.waitFor(file));
    ASSERT_EQ(instance.multiplier(), 6);
    const auto reloaded = test::inodeOf(file);
    instance.deliveredChanges();

    // The tree holds the text "6" now; an integer 6 is another kind of value.
    instance.preferences.setPreference(IDs::bufferSizeMultiplier, 6);
    // 6 and "6" are the same number, yet the change of kind alone is enough to store and save it.
    EXPECT_NE(test::inodeOf(file), reloaded);
    EXPECT_EQ(instance.deliveredChanges(), 1);
    EXPECT_TRUE(instance.storedMultiplier().isInt());
}

TEST_F(SynchronizerFixture, SettingsPathIsAFolder)
{
    // Makes a folder where the settings file belongs, together with its parents.
    file.createDirectory();
    Instance instance(file, lockName, notifier, false);
    // The load during construction has already failed and reported; nothing is bound or saved yet.
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].title, "Error");
    EXPECT_EQ(notifier.boxes[0].message, "Failed to load the plugin data.\r\n[Error]: Target exists but not a file.");

    instance.storage.setPluginVersion("1.11.0");
    instance.preferences.bind(instance.tree);
    // One box from the load, one from setting the version and one from the default multiplier that
    // binding stores.
    ASSERT_EQ(notifier.boxes.size(), 3u) << "each save reports";
    EXPECT_EQ(notifier.boxes[1].message,
              "Failed to save the plugin data.\r\n[ErrorCode]: Target exists but not a file.");
    EXPECT_EQ(instance.storage.pluginVersion(), "1.11.0") << "the tree stays usable";
    EXPECT_EQ(instance.multiplier(), 4);
    // From here on, a box can only come from a reload.
    notifier.boxes.clear();

    // Other files of the folder, such as temporary files of saves, do not reload (a reload here
    // would report the folder again) ...
    EventProbe probe(file.getParentDirectory());
    // Shaped like a save's temporary file, in the same folder and with the same extension, so only
    // a comparison of the full name tells it apart.
    const auto temporary = file.getSiblingFile("Vandrel_temp1a2b3c.settings");
    test::writeBytes(temporary, "x");
    ASSERT_TRUE(probe.waitFor(temporary));
    EXPECT_TRUE(notifier.boxes.empty());

    // ... while an event for the settings path does.
    file.deleteRecursively();
    file.createDirectory();
    ASSERT_TRUE(probe.waitFor(file));
    // The number is left open, as removing and creating the folder may each cause a reload.
    EXPECT_FALSE(notifier.boxes.empty());
}

TEST_F(SynchronizerFixture, SaveFailureOfTheFolderIsShownWithTheSystemReason)
{
    // A regular file in the middle of the path: nothing below it can exist, and no folder can be
    // made there. The load treats that as a first start, and only the save fails.
    const auto blocked = folder.get().getChildFile("regular");
    test::writeBytes(blocked, "a file where the folder should be");
    Instance instance(blocked.getChildFile("Vandrel/Vandrel.settings"), lockName, notifier, false);
    EXPECT_TRUE(notifier.boxes.empty()) << "a file that cannot exist is simply missing";

    instance.storage.setPluginVersion("1.11.0");
    ASSERT_EQ(notifier.boxes.size(), 1u);
    // Only the start is compared, because the reason after [Info] is worded by the system.
    EXPECT_TRUE(notifier.boxes[0].message.startsWith(
        "Failed to save the plugin data.\r\n[ErrorCode]: Failed to create directories.\r\n[Info]: "))
        << notifier.boxes[0].message;
    EXPECT_EQ(instance.storage.pluginVersion(), "1.11.0");
}

// Damaged or hand-edited settings: no crash; the default multiplier; everything else that could be
// read is kept.
TEST_F(SynchronizerFixture, DamagedSettingsFiles)
{
    // Every other setting is valid, so a case built with this differs only in the multiplier.
    // "futurePref" stands for a preference this code does not know and must not drop.
    const auto withMultiplier = [](const char* value)
    {
        return test::encipheredText(
            test::settingsXml("concreteType=\"Keep\" pluginVersion=\"1.9.0\"",
                              juce::String("futurePref=\"y\" bufferSizeMultiplier=\"") + value + "\""));
    };
    const auto valid = withMultiplier("9");
    struct Case
    {
        const char* name;
        std::string bytes; // empty with isFolder: a folder instead of a file
        bool isFolder;
        bool readable; // the file's other settings reach the tree
        int expectedMultiplier;
    };
    // Cutting 5 bytes off a multiple of 8 leaves a partial block, whereas size / 16 * 8 keeps
    // about half the file in whole blocks: 400 bytes become 200. The garbage comes in both forms
    // too, as 333 is 41 * 8 + 5 and 256 is 32 * 8. Multipliers 0, -3 and 101 fall back to 4 and
    // are not moved to the nearest allowed value; 7.5 is not rounded.
    const Case cases[] = {
        {"valid", valid, false, true, 9},
        {"truncated mid-block", valid.substr(0, valid.size() - 5), false, false, 4},
        {"truncated at a block", valid.substr(0, valid.size() / 16 * 8), false, false, 4},
        {"garbage", std::string(333, '\xA5'), false, false, 4},
        {"garbage, block-sized", std::string(256, '\x5A'), false, false, 4},
        {"empty", "", false, false, 4},
        {"another key",
         test::encipheredText(test::settingsXml("concreteType=\"Keep\"", "bufferSizeMultiplier=\"9\""), "otherkey"),
         false, false, 4},
        {"a folder", "", true, false, 4},
        {"multiplier 0", withMultiplier("0"), false, true, 4},
        {"multiplier -3", withMultiplier("-3"), false, true, 4},
        {"multiplier 101", withMultiplier("101"), false, true, 4},
        {"multiplier 4.0", withMultiplier("4.0"), false, true, 4},
        {"multiplier 7.5", withMultiplier("7.5"), false, true, 4},
        {"multiplier abc", withMultiplier("abc"), false, true, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new folder, lock and notifier for each case, so that no file or message carries over
        // to the next.
        test::TempFolder caseFolder;
        const auto caseFile = caseFolder.settingsFile();
        if (c.isFolder)
            caseFile.createDirectory();
        else
            test::writeBytes(caseFile, c.bytes);
        test::RecordingNotifier caseNotifier;

        Instance instance(caseFile, test::uniqueLockName(), caseNotifier);
        // No case starts with this version, so this is a real change and forces a save after the
        // one binding may have made.
        instance.storage.setPluginVersion("1.11.0");

        EXPECT_EQ(instance.multiplier(), c.expectedMultiplier);
        EXPECT_EQ(instance.storage.concreteType(), c.readable ? "Keep" : "");
        const auto preferences = instance.tree.getChildWithName(IDs::userPreferences);
        EXPECT_EQ(preferences.getProperty("futurePref").toString(), c.readable ? "y" : "");
        if (c.isFolder)
        {
            ASSERT_EQ(caseNotifier.boxes.size(), 3u); // the load, then the two saves
            EXPECT_EQ(caseNotifier.boxes[0].message,
                      "Failed to load the plugin data.\r\n[Error]: Target exists but not a file.");
        }
        else
        {
            // Damaged content is passed over without a message box, unlike a folder in the file's
            // place.
            EXPECT_TRUE(caseNotifier.boxes.empty());
            // The next save leaves a file that reads back as the tree.
            EXPECT_TRUE(test::readTree(caseFile).isEquivalentTo(instance.tree))
                << test::readTree(caseFile).toXmlString();
        }
    }
}

TEST_F(SynchronizerFixture, TwoSynchronizersInOneProcessSeeEachOther)
{
    // Both use the same file and lock name but have separate trees, so the file is their only
    // link.
    Instance a(file, lockName, notifier);
    Instance b(file, lockName, notifier);

    a.preferences.setPreference(IDs::bufferSizeMultiplier, 10);
    ASSERT_TRUE(test::pumpUntil([&] { return b.multiplier() == 10; }, 10s));
    // The other direction: b has just reloaded and must still be able to save, and a must notice a
    // file it did not write.
    b.preferences.setPreference(IDs::bufferSizeMultiplier, 20);
    ASSERT_TRUE(test::pumpUntil([&] { return a.multiplier() == 20; }, 10s));

    // Settled: no instance keeps writing because of the other's reload.
    test::pumpFor(300ms);
    const auto settled = test::inodeOf(file);
    // If each reload caused a save, the two would keep replacing the file during this pause.
    test::pumpFor(300ms);
    EXPECT_EQ(test::inodeOf(file), settled);
    EXPECT_EQ(a.multiplier(), 20);
    EXPECT_EQ(b.multiplier(), 20);
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST(FileSystemWatcher, ListenerMayDestroyTheWatcherFromItsCallback)
{
    test::TempFolder folder;
    auto watcher = std::make_unique<FileSystemWatcher>();
    struct Destroyer : FileSystemWatcher::Listener
    {
        // Points at the test's own pointer, so that the callback can destroy the watcher that is
        // calling it.
        std::unique_ptr<FileSystemWatcher>* owner = nullptr;
        int calls = 0;
        void fileChanged(const juce::File&, FileSystemWatcher::FileSystemEvent) override
        {
            // Counted before the reset, while the watcher still exists.
            ++calls;
            owner->reset();
        }
    } destroyer;
    destroyer.owner = &watcher;
    ASSERT_TRUE(watcher->addFolder(folder.get()));
    watcher->addListener(&destroyer);

    // Several files in one batch: the rest must not reach a watcher that is gone.
    for (auto name : {"a", "b", "c"})
        test::writeBytes(folder.get().getChildFile(name), "x");
    ASSERT_TRUE(test::pumpUntil([&] { return watcher == nullptr; }, 10s));
    // Gives events left over from the batch time to arrive; one more call would raise the count
    // above 1.
    test::pumpFor(50ms);
    EXPECT_EQ(destroyer.calls, 1);
}

TEST(SettingsLocation, FolderFollowsXdgConfigHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv() may invalidate the pointer from getenv(). After that, `saved` only
    // tells whether the variable was set.
    const std::string savedValue = saved != nullptr ? saved : "";

    ::setenv("XDG_CONFIG_HOME", "/tmp/kelvora-xdg", 1);
    EXPECT_EQ(settingsFile().getFullPathName(), "/tmp/kelvora-xdg/Kelvora/Vandrel/Vandrel.settings");
    // The folder is worked out from the variable on each call; a cached path would miss the second
    // value set below.
    EXPECT_EQ(settingsFolder().getChildFile("logs").getFullPathName(), "/tmp/kelvora-xdg/Kelvora/Vandrel/logs");

    // A relative value is to be ignored by the XDG rules.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(settingsFolder(),
              juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Kelvora/Vandrel"));

    // Puts the variable back for later tests in this process. One that was unset is unset again,
    // not left empty.
    if (saved != nullptr)
        ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace kelvora
