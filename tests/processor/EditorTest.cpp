/*
 * Opens the processor's editor as a host would and checks its size, its resize limits, what it
 * logs when no worker host is there and what it lets go of on closing. Each test builds its own
 * processor on test::noDevices() and gets the editor from openEditor. The editor is declared after
 * the processor or reset before it, so it is gone before the processor it belongs to.
 */
#include "core/interop/InteropQo.h"
#include "core/processor/AudioPluginAudioProcessor.h"
#include "core/processor/AudioPluginAudioProcessorEditor.h"
#include "tests/processor/ProcessorTestKit.h"
#include "tests/storage/SettingsTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace kelvora
{
namespace
{

// createEditor hands over a raw pointer that the caller must delete; the unique_ptr takes it at
// once. The result must not outlive p.
std::unique_ptr<juce::AudioProcessorEditor> openEditor(AudioPluginAudioProcessor& p)
{
    return std::unique_ptr<juce::AudioProcessorEditor>(p.createEditor());
}

TEST(EditorTest, OpensAt620By360FilledByTheWindowAndTheWindowFollowsResizes)
{
    AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
    ASSERT_TRUE(p.hasEditor());
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    // A cast to a reference throws on a wrong type, so the test fails here instead of going on
    // with a null pointer.
    auto& typed = dynamic_cast<AudioPluginAudioProcessorEditor&>(*editor);

    EXPECT_EQ(editor->getWidth(), 620);
    EXPECT_EQ(editor->getHeight(), 360);
    // The window, and over it the host's resize corner.
    ASSERT_EQ(editor->getNumChildComponents(), 2);
    // Child 0 is drawn at the back, so this order keeps the corner above the window, where the
    // mouse can reach it.
    EXPECT_EQ(editor->getChildComponent(0), &typed.window());
    EXPECT_NE(dynamic_cast<juce::ResizableCornerComponent*>(editor->getChildComponent(1)), nullptr);
    EXPECT_TRUE(typed.window().isVisible());
    EXPECT_EQ(typed.window().getBounds(), juce::Rectangle<int>(0, 0, 620, 360));

    editor->setSize(1000, 700);
    EXPECT_EQ(typed.window().getBounds(), juce::Rectangle<int>(0, 0, 1000, 700));
}

TEST(EditorTest, TheHostCannotResizeBeyondTheLimits)
{
    AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
    auto editor = openEditor(p);
    EXPECT_TRUE(editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);

    struct Case
    {
        juce::Rectangle<int> asked;
        juce::Rectangle<int> expected;
    };
    // Width and height are clamped separately: 479 x 801 is one below the least width and one
    // above the greatest height, and becomes 480 x 800.
    for (const auto& c : {Case{{0, 0, 100, 100}, {0, 0, 480, 320}}, Case{{0, 0, 5000, 3000}, {0, 0, 1200, 800}},
                          Case{{0, 0, 479, 801}, {0, 0, 480, 800}}, Case{{0, 0, 1000, 700}, {0, 0, 1000, 700}}})
    {
        auto bounds = c.asked;
        // checkBounds changes the rectangle in place. The four false flags say that no edge is
        // being dragged, so the top left corner stays at 0, 0.
        constrainer->checkBounds(bounds, editor->getBounds(), {}, false, false, false, false);
        EXPECT_EQ(bounds, c.expected) << c.asked.toString();
    }
}

TEST(EditorTest, OpensWithoutAWorkerHostAndLogsTheFailedShowRequestOnce)
{
    AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
    // Must exist before the editor is opened, because the failed request is logged during opening.
    test::LogCapture log({"PluginProcessor"});
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(dynamic_cast<AudioPluginAudioProcessorEditor&>(*editor).window().isVisible());

    const auto text = log.text();
    size_t count = 0;
    for (auto at = text.find("showMyRack request failed"); at != std::string::npos;
         at = text.find("showMyRack request failed", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    EXPECT_NE(text.find("[warning]"), std::string::npos) << text;
}

TEST(EditorTest, ClosingReleasesEachWindowAndLeavesNoStreamInTheCore)
{
    AudioPluginAudioProcessor p(PluginVariant::midiEffect(), test::noDevices());
    // Held by reference, since a copied pointer would itself count as a holder.
    const auto& service = p.getApplication().interop;
    const auto holdersBefore = service.use_count();

    // The second opening is measured against the same starting count, so anything left by the
    // first would show.
    for (int opening = 0; opening < 2; ++opening)
    {
        auto editor = openEditor(p);
        // The window's bridge and its streams share the service while it is open.
        EXPECT_GT(service.use_count(), holdersBefore);
        editor.reset();
        EXPECT_EQ(p.getActiveEditor(), nullptr);
        // No bridge, stream token or stream callback of the window holds the service any more.
        EXPECT_EQ(service.use_count(), holdersBefore) << "opening " << opening;
    }
}

} // namespace
} // namespace kelvora
