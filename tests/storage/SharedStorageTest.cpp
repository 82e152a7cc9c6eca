/*
 * Checks how ValueTreeSharedStorage prepares, watches and replaces a juce::ValueTree it shares
 * with its caller. The tests change the tree directly or through the storage and then look at
 * both, since the two are handles to one node. Change messages arrive only when the message loop
 * is pumped, so a test first flushes what its set-up caused, then acts, then counts. The last
 * tests fix which parts of a foreign tree replaceState() takes over, and the identifier texts.
 */
#include "core/storage/IDs.h"
#include "core/storage/ValueTreeSharedStorage.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

// Counts callbacks, not changes: several changes made before the loop is pumped add only one.
struct CountingListener : juce::ChangeListener
{
    int calls = 0;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
};

// A storage over a fresh tree with a change listener; change messages are pumped by the tests.
struct StorageFixture : ::testing::Test
{
    // The storage has already added the version and the preferences child by now. Tests that
    // expect zero callbacks on a fresh fixture rely on that set-up leaving no message behind.
    StorageFixture() { storage.addChangeListener(&listener); }
    // The listener is declared after the storage and so dies first; it must be off the storage's
    // list before that.
    ~StorageFixture() override { storage.removeChangeListener(&listener); }

    // Reports the callbacks since the last call and resets the count. Calling it and dropping the
    // result flushes the messages of a test's set-up.
    int deliveredChanges()
    {
        test::pumpFor(50ms);
        return std::exchange(listener.calls, 0);
    }

    // Must come before the storage, which is built from it.
    juce::ValueTree tree{IDs::sharedStorage};
    ValueTreeSharedStorage storage{tree};
    CountingListener listener;
};

TEST_F(StorageFixture, FreshTreeHasEmptyVersionAndPreferencesChild)
{
    // ValueTree's == asks whether both handles refer to the same node, so an equal copy would fail
    // here.
    EXPECT_EQ(storage.state, tree) << "the storage shares the caller's tree";
    EXPECT_TRUE(tree.hasProperty(IDs::pluginVersion));
    EXPECT_EQ(storage.pluginVersion(), "");
    EXPECT_EQ(storage.concreteType(), "");
    EXPECT_FALSE(tree.hasProperty(IDs::concreteType)) << "concreteType is never written by the system";
    EXPECT_TRUE(tree.getChildWithName(IDs::userPreferences).isValid());

    const auto text = storage.toString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_TRUE(text.contains("<SHARED_STORAGE")) << text;
}

TEST_F(StorageFixture, SetPluginVersionSendsOneMessageOnlyWhenChanged)
{
    // The stored version is already "", so this is no change.
    storage.setPluginVersion("");
    EXPECT_EQ(deliveredChanges(), 0);

    storage.setPluginVersion("1.11.0");
    EXPECT_EQ(storage.pluginVersion(), "1.11.0");
    EXPECT_EQ(deliveredChanges(), 1);

    storage.setPluginVersion("1.11.0");
    EXPECT_EQ(deliveredChanges(), 0);
}

TEST_F(StorageFixture, BurstOfChangesCoalescesIntoOneCallback)
{
    // A root property, a property of a child and a new child: three kinds of change, made past the
    // storage's own methods, before one pump.
    tree.setProperty(IDs::pluginVersion, "a", nullptr);
    tree.getChildWithName(IDs::userPreferences).setProperty(IDs::bufferSizeMultiplier, 5, nullptr);
    tree.appendChild(juce::ValueTree("OTHER"), nullptr);
    EXPECT_EQ(deliveredChanges(), 1);
}

TEST_F(StorageFixture, ReplaceStateWithOwnTreeDoesNothing)
{
    tree.setProperty("extra", 1, nullptr);
    // Flushes the message for "extra", so that a later count can only come from replaceState().
    deliveredChanges();
    storage.replaceState(tree);
    EXPECT_EQ(deliveredChanges(), 0);
    EXPECT_TRUE(tree.hasProperty("extra"));
}

TEST_F(StorageFixture, ReplaceStateTakesRootPropertiesAndPreferencesOnly)
{
    tree.setProperty("stale", "x", nullptr);
    tree.appendChild(juce::ValueTree("LOCAL_CHILD"), nullptr);

    juce::ValueTree fromFile(IDs::sharedStorage);
    fromFile.setProperty(IDs::concreteType, "Concrete", nullptr);
    fromFile.setProperty(IDs::pluginVersion, "1.10.0", nullptr);
    // Text rather than a number, as a value read from XML would be.
    fromFile.getOrCreateChildWithName(IDs::userPreferences, nullptr)
        .setProperty(IDs::bufferSizeMultiplier, "10", nullptr);
    fromFile.appendChild(juce::ValueTree("FILE_CHILD"), nullptr);
    deliveredChanges();

    // A handle to the existing node. It must still be the tree's child afterwards, so that others
    // holding it see the new content.
    const auto preferencesBefore = tree.getChildWithName(IDs::userPreferences);
    storage.replaceState(fromFile);

    EXPECT_EQ(storage.concreteType(), "Concrete");
    EXPECT_EQ(storage.pluginVersion(), "1.10.0");
    EXPECT_FALSE(tree.hasProperty("stale")) << "root properties missing from the file are removed";
    EXPECT_EQ(tree.getChildWithName(IDs::userPreferences), preferencesBefore) << "same child object, new content";
    EXPECT_EQ(preferencesBefore.getProperty(IDs::bufferSizeMultiplier).toString(), "10");
    EXPECT_TRUE(tree.getChildWithName("LOCAL_CHILD").isValid());
    EXPECT_FALSE(tree.getChildWithName("FILE_CHILD").isValid());
    EXPECT_EQ(deliveredChanges(), 1);
}

// A root of another type gives up its preferences but not its root properties: version "9" is
// ignored while multiplier "7" is taken.
TEST_F(StorageFixture, ReplaceStateEdgeTrees)
{
    struct Case
    {
        const char* name;
        juce::ValueTree newState;
        juce::var expectedMultiplier; // void: the preferences are emptied
    };
    juce::ValueTree otherTypeWithPreferences("OTHER");
    otherTypeWithPreferences.setProperty(IDs::pluginVersion, "9", nullptr);
    otherTypeWithPreferences.getOrCreateChildWithName(IDs::userPreferences, nullptr)
        .setProperty(IDs::bufferSizeMultiplier, "7", nullptr);
    juce::ValueTree otherTypeWithout("OTHER");
    otherTypeWithout.setProperty(IDs::concreteType, "x", nullptr);
    juce::ValueTree sharedWithoutVersion(IDs::sharedStorage);
    sharedWithoutVersion.setProperty(IDs::concreteType, "C", nullptr);

    const Case cases[] = {
        {"other type, with preferences", otherTypeWithPreferences, "7"},
        {"other type, without preferences", otherTypeWithout, {}},
        {"invalid tree", juce::ValueTree(), {}},
        {"shared storage lacking the version", sharedWithoutVersion, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one tree, so each starts from values that would show if replaceState()
        // left them behind.
        tree.setProperty(IDs::pluginVersion, "1.11.0", nullptr);
        tree.setProperty("stale", 1, nullptr);
        tree.getChildWithName(IDs::userPreferences).setProperty(IDs::bufferSizeMultiplier, 3, nullptr);

        storage.replaceState(c.newState);

        const bool sharedType = c.newState.hasType(IDs::sharedStorage);
        // The version is always there, empty if not supplied; a shared storage root adds its
        // concreteType, which makes two. "stale" must be gone in both cases.
        EXPECT_EQ(tree.getNumProperties(), sharedType ? 2 : 1) << tree.toXmlString();
        EXPECT_TRUE(tree.hasProperty(IDs::pluginVersion));
        EXPECT_EQ(storage.pluginVersion(), "");
        EXPECT_EQ(storage.concreteType(), sharedType ? "C" : "");
        const auto preferences = tree.getChildWithName(IDs::userPreferences);
        ASSERT_TRUE(preferences.isValid());
        EXPECT_EQ(preferences.getProperty(IDs::bufferSizeMultiplier), c.expectedMultiplier);
        if (c.expectedMultiplier.isVoid())
        {
            // The child stays but holds nothing at all, not just no multiplier.
            EXPECT_EQ(preferences.getNumProperties(), 0);
        }
    }
}

// These are the element and attribute names in saved settings, so changing one would make existing
// files unreadable under the new name.
TEST(SharedStorageIdentifiers, TextsAreExact)
{
    EXPECT_EQ(IDs::sharedStorage.toString(), "SHARED_STORAGE");
    EXPECT_EQ(IDs::userPreferences.toString(), "USER_PREFERENCES");
    EXPECT_EQ(IDs::concreteType.toString(), "concreteType");
    EXPECT_EQ(IDs::pluginVersion.toString(), "pluginVersion");
    EXPECT_EQ(IDs::bufferSizeMultiplier.toString(), "bufferSizeMultiplier");
}

} // namespace
} // namespace kelvora
