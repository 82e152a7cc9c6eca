/*
 * Restores hand-written parameter XML into a fresh processor and checks which of its 32 parameters
 * change, first in the live values and then in the next save. restoreParameters wraps the XML in a
 * state with an empty rack and sends it through setStateInformation; savedParameters takes the way
 * back through getStateInformation and parses the text into a tree.
 */
#include "core/processor/AudioPluginAudioProcessor.h"
#include "core/processor/SavedState.h"
#include "tests/processor/ProcessorTestKit.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace kelvora
{
namespace
{

// Numbers start at 1, as in the ids, so mod-32 is at index 31. The cast is not checked: the number
// must be from 1 to 32.
juce::AudioParameterFloat& parameter(AudioPluginAudioProcessor& p, int number)
{
    return *dynamic_cast<juce::AudioParameterFloat*>(p.getParameters()[number - 1]);
}

void restoreParameters(AudioPluginAudioProcessor& p, const std::string& xml)
{
    const auto bytes = encodeSavedState({{}, {}, xml});
    p.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

// Text that does not parse gives an invalid tree, which the caller has to test for.
juce::ValueTree savedParameters(AudioPluginAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const auto state = decodeSavedState(block.getData(), static_cast<int>(block.getSize()));
    return juce::ValueTree::fromXml(
        juce::String::fromUTF8(state.parameters.data(), static_cast<int>(state.parameters.size())));
}

// Restored parameter trees that are well formed but do not name every parameter, or name others: only
// the values of this instance's own parameters are taken, the rest keep what they had.
TEST(ParameterRestore, TakesOnlyOwnParametersThatTheTreeNames)
{
    struct Case
    {
        const char* label;
        const char* xml;
        std::vector<std::pair<int, float>> expected; // parameter number, value after the restore
    };
    // The first, the last and one middle parameter are watched. mod-33 is one past the end and
    // must be ignored, and so must an element that carries the id mod-1 but is not a PARAM.
    const Case cases[] = {
        {"none of ours, only a foreign one",
         R"(<parameters><PARAM id="foreign" value="0.9"/></parameters>)",
         {{1, 0.1f}, {3, 0.3f}, {32, 0.32f}}},
        {"no children at all", "<parameters/>", {{1, 0.1f}, {3, 0.3f}, {32, 0.32f}}},
        {"one of ours",
         R"(<parameters><PARAM id="mod-3" value="0.75"/></parameters>)",
         {{1, 0.1f}, {3, 0.75f}, {32, 0.32f}}},
        {"one of ours without a value takes its default",
         R"(<parameters><PARAM id="mod-32"/><PARAM id="mod-1" value="0.5"/></parameters>)",
         {{1, 0.5f}, {3, 0.3f}, {32, 0.0f}}},
        {"ours among foreign children and other elements",
         R"(<parameters><PARAM id="mod-33" value="1"/><OTHER id="mod-1" value="1"/><PARAM id="mod-3" value="0.2"/></parameters>)",
         {{1, 0.1f}, {3, 0.2f}, {32, 0.32f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
        // These values differ from each other and from the default 0, so a kept value cannot be
        // mistaken for a reset one.
        parameter(p, 1) = 0.1f;
        parameter(p, 3) = 0.3f;
        parameter(p, 32) = 0.32f;

        restoreParameters(p, c.xml);
        for (const auto& [number, value] : c.expected)
            EXPECT_FLOAT_EQ(parameter(p, number).get(), value) << "mod-" << number;

        // A later save holds exactly the 32 parameters, with the values they have now.
        const auto saved = savedParameters(p);
        ASSERT_TRUE(saved.isValid());
        // A set hides duplicates, so the child count is compared as well: 32 children with 32
        // different ids leave no room for a double or foreign entry.
        std::set<juce::String> ids, ours;
        for (const auto& child : saved)
            ids.insert(child.getProperty("id").toString());
        for (int i = 1; i <= 32; ++i)
            ours.insert("mod-" + juce::String(i));
        EXPECT_EQ(saved.getNumChildren(), 32);
        EXPECT_EQ(ids, ours);
        // The value has gone from float to text and back to double, hence the small tolerance.
        for (const auto& [number, value] : c.expected)
            EXPECT_NEAR(static_cast<double>(
                            saved.getChildWithProperty("id", "mod-" + juce::String(number)).getProperty("value")),
                        value, 1e-6);
    }
}

} // namespace
} // namespace kelvora
