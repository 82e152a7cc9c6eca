/*
 * Runs the kit's parameter editor on a real plug-in processor instead of mocks. Values travel from
 * the JUCE parameters through the wrapper and the adapter to the panels, and a mouse drag takes
 * the same way back. Panels catch up with parameter changes on the message thread, so the tests
 * pump messages before they look at a panel, while the parameter itself can be read at once. The
 * last test renders the editor for the gallery, in the colours of the scheme it is asked for.
 */
#include "tests/support/ComponentSnapshot.h"
#include "tests/ui/bridge/BridgeTestKit.h"
#include "tests/ui/kit/KitMouse.h"
#include "ui/bridge/KitAdapters.h"
#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/panels/ParameterPanel.h"
#include "ui/kit/style/TamoTheme.h"

#include <gtest/gtest.h>

namespace kelvora::bridge
{
namespace
{

using test::KitMouse;
using test::onOtherThread;
using ProcessorAdapter = BridgedAudioProcessorWrapper<JuceAudioProcessorWrapper>;

// Installs the native factory while it lives, as a screen that shows core objects would.
class NativeFactory
{
public:
    // The current factory has to be remembered before the body replaces it, as the destructor puts
    // it back.
    NativeFactory() : previous(Factory::shared())
    {
        Factory::setShared(std::make_shared<CoreObjectWrappersNative_ObjectFactory>());
    }
    // Objects of this class that overlap must end in reverse order, or an older factory would be
    // left installed.
    ~NativeFactory() { Factory::setShared(previous); }

private:
    std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> previous;
};

// The kit's group editor over the real processor, through the wrappers and adapters.
struct EditorRig
{
    // The order of the members matters: they are destroyed from the last to the first, so the
    // editor goes before the adapter, the adapter before the processor, and the native factory
    // stays installed until the end.
    NativeFactory factory;
    test::RealProcessor processor;
    // The wrapper gets a plain pointer, so the processor has to outlive it.
    std::shared_ptr<ProcessorAdapter> adapter =
        std::make_shared<ProcessorAdapter>(std::make_shared<JuceAudioProcessorWrapper>(processor.get()));
    std::unique_ptr<ui::ParameterGroupEditor<ProcessorAdapter>> editor =
        std::make_unique<ui::ParameterGroupEditor<ProcessorAdapter>>(adapter);

    // Tests use the same number for core and panel, which relies on row n showing parameter n.
    juce::AudioProcessorParameter& core(int index) { return *(*processor).getParameters()[index]; }
    // Only for rows of the floating kind, since the result of floatPanel is dereferenced
    // unchecked.
    ui::FloatParameterPanel& panel(int row) { return *editor->column(0).row(row).floatPanel(); }
};

TEST(BridgedProcessorEditor, ShowsTheRealProcessorsParametersInOneColumn)
{
    EditorRig rig;
    rig.editor->setBounds(0, 0, 520, 600);
    ASSERT_EQ(rig.editor->numColumns(), 1); // the one group "Global"
    auto& column = rig.editor->column(0);
    ASSERT_EQ(column.numRows(), 32);
    for (int row = 0; row < 32; ++row)
    {
        SCOPED_TRACE(row);
        EXPECT_EQ(column.row(row).kind(), ui::ParameterPanel::Kind::floating);
        // Names count from 1 and rows from 0: row 0 shows "mod-1" and row 31 "mod-32".
        EXPECT_EQ(rig.panel(row).view().inputs().name, "mod-" + juce::String(row + 1));
        EXPECT_EQ(rig.panel(row).view().inputs().textValue, rig.core(row).getCurrentValueAsText());
    }
}

TEST(BridgedProcessorEditor, DraggingAPanelChangesTheJuceParameterAndAHostChangeReachesThePanel)
{
    EditorRig rig;
    // The drag below starts at the centre of a handle, so the editor needs its layout first.
    rig.editor->setBounds(0, 0, 520, 600);
    // Plays the host by noting what the processor reports. It is destroyed before the rig and is
    // therefore removed from the processor at the end.
    struct Host : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
        {
            changed.push_back(index);
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
        {
            gestures.push_back("begin " + std::to_string(index));
        }
        void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
        {
            gestures.push_back("end " + std::to_string(index));
        }
        std::vector<int> changed;
        std::vector<std::string> gestures;
    } host;
    (*rig.processor).addListener(&host);

    auto& handle = rig.panel(2).view().slider().handleMouseArea();
    const auto start = KitMouse::centreOf(handle);
    KitMouse::press(handle, start);
    KitMouse::drag(handle, start + juce::Point<float>(1000.0f, 0.0f)); // past the end: the top of the range
    KitMouse::release(handle, start + juce::Point<float>(1000.0f, 0.0f), 0);

    EXPECT_FLOAT_EQ(rig.core(2).getValue(), 1.0f);
    // One drag must give exactly one begin and one end. The number of value changes in between is
    // left open.
    EXPECT_EQ(host.gestures, (std::vector<std::string>{"begin 2", "end 2"}));
    EXPECT_FALSE(host.changed.empty());
    EXPECT_TRUE(test::pumpUntil([&] { return rig.panel(2).view().inputs().indicatorValue == 1.0; }));
    EXPECT_EQ(rig.panel(2).view().inputs().textValue, rig.core(2).getCurrentValueAsText());

    // The host automates another parameter from its own thread: the panel follows once the message thread ran.
    onOtherThread([&] { rig.core(5).setValueNotifyingHost(0.37f); });
    // The other thread has finished, so the parameter is already at 0.37, but no message has run
    // here yet. The panel must still show the old value.
    EXPECT_EQ(rig.panel(5).view().inputs().indicatorValue, 0.0);
    // The parameter holds a float, and 0.37f differs from the double 0.37 by about 5e-9, hence the
    // tolerance.
    EXPECT_TRUE(test::pumpUntil([&] { return std::abs(rig.panel(5).view().inputs().indicatorValue - 0.37) < 1e-6; }));
    EXPECT_EQ(rig.panel(5).view().inputs().textValue, rig.core(5).getCurrentValueAsText());

    (*rig.processor).removeListener(&host);
}

ui::TamoTheme themeFor(test::Scheme scheme)
{
    using ui::Color;
    // Only the first two colours depend on the scheme.
    if (scheme == test::Scheme::dark)
        return {Color::white(), Color::background(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
    return {Color::black(), Color::backgroundLight(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
}

// The editor on the scheme's background, with the scheme's theme, as a window would show it.
class Stage : public juce::Component
{
public:
    Stage(test::Scheme scheme, std::unique_ptr<juce::Component> shown) : background(true), view(std::move(shown))
    {
        ui::setTamoTheme(*this, themeFor(scheme));
        ui::setColorScheme(*this, scheme == test::Scheme::dark ? ui::ColorScheme::dark : ui::ColorScheme::light);
        addAndMakeVisible(background);
        addAndMakeVisible(*view);
    }
    void resized() override
    {
        background.setBounds(getLocalBounds());
        // Leaves a margin of 8 on each side, so a stage of 520 by 640 gives the editor 504 by 624.
        view->setBounds(getLocalBounds().reduced(8));
    }

    ui::BackgroundView background;
    std::unique_ptr<juce::Component> view;
};

TEST(BridgedProcessorEditor, Gallery)
{
    NativeFactory factory;
    test::RealProcessor processor;
    // Some values off their default, so that the picture shows the panels' bars and texts.
    const float values[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.33f};
    // Set before any editor exists, so the panels have to pick these values up when they are
    // built.
    for (int i = 0; i < 6; ++i)
        (*processor).getParameters()[i]->setValueNotifyingHost(values[i]);
    auto adapter = std::make_shared<ProcessorAdapter>(std::make_shared<JuceAudioProcessorWrapper>(processor.get()));
    test::saveGalleryEntry("bridge-processor-editor", 520, 640,
                           [&](test::Scheme scheme) {
                               // Each call builds a new stage with its own editor, while the
                               // adapter is shared.
                               return std::make_unique<Stage>(
                                   scheme, std::make_unique<ui::ParameterGroupEditor<ProcessorAdapter>>(adapter));
                           });
    test::drainMessages(); // the announcements of the values set above find no panel any more
}

} // namespace
} // namespace kelvora::bridge
