/*
 * Pins down how the buffer size multiplier is defined, set and read: strict when it is set,
 * forgiving when it is read. The fixture binds a repository to a tree of its own, so tests can put
 * raw values into that tree past the validator and see what a set left there. Setting takes an int
 * from 1 to 100 and otherwise throws one of the two texts below, while reading turns an unusable
 * stored value into the default 4. The last test covers a repository without a usable tree.
 */
#include "core/storage/IDs.h"
#include "core/storage/UserPreferenceRepository.h"
#include "core/storage/ValueTreeSharedStorage.h"

#include <gtest/gtest.h>
#include <optional>

namespace kelvora
{
namespace
{

// The literal is split before 100 because a hex escape takes in every hex digit that follows:
// \x80100 would be read as one escape, too large for a char.
const std::string rangeText = "Buffer Size Multiplier should be in the range of 1\xE3\x80\x80-\xE3\x80\x80"
                              "100"; // U+3000 on each side of the hyphen
const std::string integerText = "Buffer Size Multiplier should be an integer value";

// The text of the std::runtime_error that f throws, or nothing.
template <typename F> std::optional<std::string> thrownText(F f)
{
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        // Copied into a string, since the text of what() lives no longer than the exception. An
        // exception of another type is not caught here and fails the test.
        return std::string(e.what());
    }
    return std::nullopt;
}

TEST(UserPreferenceDefinitions, OneEntryForTheBufferSizeMultiplier)
{
    ASSERT_EQ(userPreferenceDefinitions.size(), 1u);
    const auto& entry = userPreferenceDefinitions.front();
    EXPECT_EQ(entry.id.toString(), "bufferSizeMultiplier");
    EXPECT_EQ(entry.displayName, "Buffer Size Multiplier");
    EXPECT_EQ(entry.description,
              "This variable sets the internal buffer size as a multiple of the host's block size. For example, if "
              "the host's block size is 512 and the buffer multiplier is set to 2, the internal buffer size will be "
              "1024. This can be crucial for managing plugin latency and the max number of rack instances. Possible "
              "Range: 1-100, Recommended Range: 1-10, Default: 4");
    EXPECT_EQ(entry.type, 1);
    // Checked apart from the value, because the cast below would also turn the text "4" into 4.
    EXPECT_TRUE(entry.defaultValue.isInt());
    EXPECT_EQ(static_cast<int>(entry.defaultValue), 4);
}

struct RepositoryFixture : ::testing::Test
{
    RepositoryFixture() { repository.bind(tree); }

    // A ValueTree is a handle to shared data, so setting a property on the returned copy changes
    // the fixture's tree.
    juce::ValueTree preferences() const { return tree.getChildWithName(IDs::userPreferences); }

    juce::ValueTree tree{IDs::sharedStorage};
    ValueTreeSharedStorage storage{tree};
    UserPreferenceRepository repository;
};

TEST_F(RepositoryFixture, BindStoresDefaultsThatAreMissing)
{
    const auto stored = preferences().getProperty(IDs::bufferSizeMultiplier);
    EXPECT_TRUE(stored.isInt());
    EXPECT_EQ(static_cast<int>(stored), 4);

    // Stored past the validator, as text; the second bind must not put the default 4 over it.
    preferences().setProperty(IDs::bufferSizeMultiplier, "12", nullptr);
    repository.bind(tree);
    EXPECT_EQ(preferences().getProperty(IDs::bufferSizeMultiplier).toString(), "12") << "present values stay";
}

TEST_F(RepositoryFixture, ValidatorAcceptsIntegersFromOneToHundredOnly)
{
    struct Case
    {
        const char* name;
        juce::var value;
        std::optional<std::string> error;
    };
    // Both ends of the range are tried from either side. The type counts as well as the number: a
    // 4 held as a double, text or 64-bit integer gets the integer text, not the range text.
    const Case cases[] = {
        {"1", 1, std::nullopt},
        {"100", 100, std::nullopt},
        {"0", 0, rangeText},
        {"101", 101, rangeText},
        {"-3", -3, rangeText},
        {"double 4.0", 4.0, integerText},
        {"text 4", "4", integerText},
        {"bool", true, integerText},
        {"64-bit 4", juce::var(static_cast<juce::int64>(4)), integerText},
        {"void", juce::var(), integerText},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reset for each case to a number that no case uses, so a value left by an accepted case
        // cannot pass for an untouched one.
        preferences().setProperty(IDs::bufferSizeMultiplier, 50, nullptr);
        // An empty optional stands for no exception, so this one comparison covers accepted and
        // refused values.
        EXPECT_EQ(thrownText([&] { repository.setPreference(IDs::bufferSizeMultiplier, c.value); }), c.error);
        const auto stored = preferences().getProperty(IDs::bufferSizeMultiplier);
        if (c.error)
        {
            EXPECT_EQ(static_cast<int>(stored), 50) << "a refused value stores nothing";
        }
        else
        {
            EXPECT_TRUE(stored.isInt() && static_cast<int>(stored) == static_cast<int>(c.value));
        }
    }
}

TEST_F(RepositoryFixture, UnknownIdentifierIsRefusedByBothOperations)
{
    const juce::Identifier unknown("bufferSizeMultiplierX");
    EXPECT_EQ(thrownText([&] { repository.setPreference(unknown, 4); }), "Unknown preference ID.");
    EXPECT_EQ(thrownText([&] { repository.getPreference(unknown); }), "Unknown preference ID.");
    EXPECT_EQ(thrownText([&] { repository.getPreference("BufferSizeMultiplier"); }), "Unknown preference ID.")
        << "identifiers are case-sensitive";
    // The refused set must not have created the property before it threw.
    EXPECT_FALSE(preferences().hasProperty(unknown));
}

// After a reload every value is text; values that could not have been stored through the
// validator read as the default instead of a multiplier of 0 (rings of size 0).
TEST_F(RepositoryFixture, StoredValuesReadAsIntegerOrDefault)
{
    struct Case
    {
        const char* name;
        juce::var stored;
        int expected;
    };
    // Several bad values would turn into a valid multiplier under a plain conversion, so 4 shows
    // that they were refused: "12abc" would give 12, the double 7.0 would give 7 and true would
    // give 1. 4294967297 is 2^32 + 1, which cut to 32 bits is 1. The text "7.0" is there because
    // "4.0" gives 4 whether it is parsed or refused.
    const Case cases[] = {
        {"text 10", "10", 10},
        {"text 1", "1", 1},
        {"text 100", "100", 100},
        {"integer 7", 7, 7},
        {"text abc", "abc", 4},
        {"text 0", "0", 4},
        {"text -3", "-3", 4},
        {"text 101", "101", 4},
        {"text 4.0", "4.0", 4},
        {"text 7.0", "7.0", 4},
        {"text 12abc", "12abc", 4},
        {"empty text", "", 4},
        {"beyond 32 bits", "4294967297", 4},
        {"double 7.0", 7.0, 4},
        {"bool", true, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Written straight into the tree, since setPreference would throw for most of these
        // values.
        preferences().setProperty(IDs::bufferSizeMultiplier, c.stored, nullptr);
        const auto value = repository.getPreference(IDs::bufferSizeMultiplier);
        EXPECT_TRUE(value.isInt());
        EXPECT_EQ(static_cast<int>(value), c.expected);
        EXPECT_EQ(preferences().getProperty(IDs::bufferSizeMultiplier), c.stored) << "reading changes nothing";
    }
}

TEST(UserPreferenceRepository, UnboundReadsDefaultsAndStoresNothing)
{
    UserPreferenceRepository repository;
    EXPECT_EQ(static_cast<int>(repository.getPreference(IDs::bufferSizeMultiplier)), 4);
    EXPECT_NO_THROW(repository.setPreference(IDs::bufferSizeMultiplier, 8));
    // Still 4, so the 8 accepted above was not kept anywhere.
    EXPECT_EQ(static_cast<int>(repository.getPreference(IDs::bufferSizeMultiplier)), 4);
    EXPECT_EQ(thrownText([&] { repository.setPreference(IDs::bufferSizeMultiplier, 0); }), rangeText)
        << "still validated";

    // A tree without the preferences child reads like no tree at all.
    repository.bind(juce::ValueTree("NO_PREFERENCES_CHILD"));
    EXPECT_EQ(static_cast<int>(repository.getPreference(IDs::bufferSizeMultiplier)), 4);
}

} // namespace
} // namespace kelvora
