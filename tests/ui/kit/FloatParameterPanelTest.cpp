/*
 * Drives a float parameter panel with simulated mouse and text input and checks what it shows and
 * what it sends to its parameter. The panel tests build a Rig, whose parameter logs the calls made
 * on it, so one comparison covers both the calls and their order. Input goes from the view to the
 * parameter at once, while a parameter change reaches the view through a manual main queue, so a
 * test has to drain the queue before it looks for the new state. The later tests take the view
 * without a panel, the parameter mock, and the preview that joins them.
 */
#include "ui/kit/panels/FloatParameterPanel.h"

#include "tests/support/ComponentSnapshot.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/ui/kit/KitMouse.h"
#include "ui/basics/mocks/GeneratedMocks.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace kelvora::ui
{
namespace
{

using test::KitMouse;
using Log = std::vector<std::string>;

std::string number(float v)
{
    return juce::String(v, 3).toStdString();
}

// A parameter that records every call the panel makes, in order, and a panel over it on a manual main queue.
struct Rig
{
    // The tests lean on four of these arguments: "-6.0" is the text shown first, "Gain" the name,
    // "dB" the unit and 0.4 the normalised value where the handle starts.
    std::shared_ptr<ObservableAudioProcessorParameterMock> parameter =
        std::make_shared<ObservableAudioProcessorParameterMock>(3, 0.25f, "-6.0", "Gain", "dB", 0.4f, 100, false, false,
                                                                std::vector<std::string>{});
    std::shared_ptr<test::ManualMainQueue> queue = std::make_shared<test::ManualMainQueue>();
    Log log;
    // Decides what the parameter reads from typed text; a test can replace it. The default ignores
    // the text and gives 0.6, which the starting 0.4 cannot be mistaken for in the log.
    std::function<float(const std::string&)> reads = [](const std::string&) { return 0.6f; };
    // Declared last, so it is destroyed first, while the parameter, the queue and the log still
    // exist.
    std::unique_ptr<FloatParameterPanel> panel;

    // The handlers are installed before the panel is built, so a call made during construction
    // would show up in the log as well.
    explicit Rig(std::optional<std::vector<Color>> colors = std::nullopt)
    {
        parameter->beginChangeGestureHandler = [this] { log.push_back("begin"); };
        parameter->endChangeGestureHandler = [this] { log.push_back("end"); };
        parameter->setValueNotifyingHostHandler = [this](float v) { log.push_back("set " + number(v)); };
        parameter->setValueToDefaultHandler = [this] { log.push_back("default"); };
        parameter->getValueForTextHandler = [this](const std::string& text)
        {
            log.push_back("read " + text);
            return reads(text);
        };
        panel = std::make_unique<FloatParameterPanel>(parameter, colors, std::nullopt, std::nullopt, queue);
    }

    FloatParameterPanelView& view() { return panel->view(); }
    MouseEventBridgingView& handle() { return view().slider().handleMouseArea(); }

    // What a real parameter does: announce, then store.
    void change(float normalized, const std::string& text)
    {
        // Subscribers are told while the old value is still in place. A panel that read the
        // parameter right here would show the old text, so it has to wait for the main queue.
        parameter->objectWillChange.send();
        parameter->setNormalizedValue(normalized);
        parameter->setCurrentValueAsText(text);
    }

    // Expects text-edit mode to be open: every caller clicks the value text first.
    void typeAndReturn(const juce::String& text)
    {
        auto& field = view().textField();
        field.setText(text, true);
        field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    }
};

// The handle and the bar's fill are measured in different components, so this helper and the next
// convert to the panel's coordinates before their x positions are compared.
int handleCentreOnPanel(Rig& rig)
{
    auto& handle = rig.view().slider().handle();
    return rig.panel->getLocalPoint(&handle, handle.getLocalBounds().getCentre()).x;
}

int fillEndOnPanel(Rig& rig)
{
    auto& bar = rig.view().levelBar();
    return rig.panel->getLocalPoint(&bar, juce::Point<int>(rig.view().levelBarFill().getRight(), 0)).x;
}

TEST(FloatParameterPanel, ShowsTheParameterAndFollowsItOnlyAfterTheMainQueueRan)
{
    Rig rig;
    auto& in = rig.view().inputs();
    EXPECT_EQ(in.name, "Gain");
    EXPECT_EQ(in.textValue, "-6.0");
    EXPECT_EQ(in.unit, "dB");
    // The expected value is the float 0.4 widened to double, which differs from the double 0.4 by
    // about 6e-9; writing 0.4 here would fail.
    EXPECT_DOUBLE_EQ(in.indicatorValue, 0.4f);
    EXPECT_EQ(rig.panel->getWidth(), 432);
    EXPECT_EQ(rig.panel->getHeight(), 78);
    // The slider reaches half a handle beyond the bar at either end, so that a handle at an end is drawn whole.
    EXPECT_EQ(rig.view().slider().handle().getBounds().getCentreX(), 10 + 160);
    // 0.4 of the 400-point bar is 160; after the change below, 0.75 gives 300.
    EXPECT_EQ(rig.view().levelBarFill().getWidth(), 160);
    EXPECT_EQ(handleCentreOnPanel(rig), fillEndOnPanel(rig)) << "the handle points at the end of the bar";
    EXPECT_TRUE(rig.log.empty());

    rig.change(0.75f, "3.5");
    EXPECT_EQ(rig.view().inputs().textValue, "-6.0") << "the announcement comes before the store";
    rig.queue->drain();
    EXPECT_EQ(rig.view().inputs().textValue, "3.5");
    EXPECT_EQ(rig.view().slider().handle().getBounds().getCentreX(), 10 + 300);
    EXPECT_EQ(rig.view().levelBarFill().getWidth(), 300);
    EXPECT_EQ(handleCentreOnPanel(rig), fillEndOnPanel(rig));

    // An announcement from another thread reaches the panel only through the main queue.
    std::thread producer([&] { rig.change(0.0f, "-inf"); });
    // Joining first means the change is fully stored, so the old text below can only be due to the
    // queue not having run.
    producer.join();
    EXPECT_EQ(rig.view().inputs().textValue, "3.5");
    EXPECT_EQ(rig.queue->drain(), 1u);
    EXPECT_EQ(rig.view().inputs().textValue, "-inf");
    EXPECT_EQ(rig.view().levelBarFill().getWidth(), 0);
    EXPECT_TRUE(rig.log.empty());
}

// The press sends the current 0.4 before any movement. Over a 400-point range, 40 points to the
// right add 0.1 and give 0.5, and 100 points left of the start take away 0.25 and give 0.15. The 3
// points of vertical movement change nothing, and the release closes the gesture without sending
// another value.
TEST(FloatParameterPanel, ADragFramesEveryValueInOneGesture)
{
    Rig rig;
    const auto start = KitMouse::centreOf(rig.handle());
    KitMouse::press(rig.handle(), start);
    KitMouse::drag(rig.handle(), start + juce::Point<float>(40.0f, 3.0f));
    KitMouse::drag(rig.handle(), start + juce::Point<float>(-100.0f, 0.0f));
    KitMouse::release(rig.handle(), start + juce::Point<float>(-100.0f, 0.0f), 0);
    EXPECT_EQ(rig.log, (Log{"begin", "set 0.400", "set 0.500", "set 0.150", "end"}));
}

// Past either end of the slider the host gets the nearest end, never a normalised value outside 0 to 1.
TEST(FloatParameterPanel, ADragPastEitherEndSendsTheEnd)
{
    Rig rig;
    const auto start = KitMouse::centreOf(rig.handle());
    KitMouse::press(rig.handle(), start);
    // 1000 points are 2.5 ranges: 0.4 + 2.5 = 2.9 is limited to 1, and the next drag's 0.4 - 2.5 =
    // -2.1 to 0.
    KitMouse::drag(rig.handle(), start + juce::Point<float>(1000.0f, 0.0f));
    KitMouse::drag(rig.handle(), start + juce::Point<float>(-1000.0f, 0.0f));
    KitMouse::release(rig.handle(), start, 0);
    EXPECT_EQ(rig.log, (Log{"begin", "set 0.400", "set 1.000", "set 0.000", "end"}));
}

// A pointer at x = 300 on the 400-point track means 0.75, without regard to the handle at 0.4.
// Unlike the handle, the track sends its value on the release as well as on the press.
TEST(FloatParameterPanel, AClickBesideTheHandleSetsThePointersValue)
{
    Rig rig;
    auto* track = rig.view().slider().track();
    // Both checks stop the test: the pointer is dereferenced next, and the expected 0.750 holds
    // only for a width of 400.
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->getWidth(), 400);
    KitMouse::press(*track, {300.0f, 10.0f});
    KitMouse::release(*track, {300.0f, 10.0f});
    EXPECT_EQ(rig.log, (Log{"begin", "set 0.750", "set 0.750", "end"}));
}

// Each click frames its own gesture; the double click resets between the second press and its release.
TEST(FloatParameterPanel, ADoubleClickResetsToTheDefault)
{
    Rig rig;
    KitMouse::click(rig.handle(), 1);
    // No value follows the default inside the second gesture, so the release does not overwrite
    // the reset.
    KitMouse::click(rig.handle(), 2);
    EXPECT_EQ(rig.log, (Log{"begin", "set 0.400", "end", "begin", "set 0.400", "default", "end"}));
}

TEST(FloatParameterPanel, TypingAValueReadsItAndSendsItWithoutAGesture)
{
    Rig rig;
    EXPECT_TRUE(rig.view().valueTextArea().getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    KitMouse::click(rig.view().valueTextArea());
    ASSERT_TRUE(rig.view().isTextEditMode());
    EXPECT_EQ(rig.view().textField().getText(), "-6.0");
    EXPECT_TRUE(rig.view().textField().isVisible());
    EXPECT_TRUE(rig.log.empty());

    // The 0.6 is what reads returns; the panel hands over the typed -2.5 as text and sends the
    // answer.
    rig.typeAndReturn("-2.5");
    EXPECT_EQ(rig.log, (Log{"read -2.5", "set 0.600"}));
    EXPECT_FALSE(rig.view().isTextEditMode());
    EXPECT_FALSE(rig.view().textField().isVisible());
}

// The panel passes on what the parameter reads from the text, kept within 0 to 1; a reading that is not a
// number is not sent at all.
TEST(FloatParameterPanel, ATypedValueIsKeptWithinTheRange)
{
    // Finite readings are limited, so 5 becomes 1 and -3 becomes 0. Infinity is dropped like
    // not-a-number instead of being limited to 1.
    const struct
    {
        float read;
        Log expected;
    } table[] = {
        {0.0f, {"read x", "set 0.000"}},
        {5.0f, {"read x", "set 1.000"}},
        {-3.0f, {"read x", "set 0.000"}},
        {std::numeric_limits<float>::quiet_NaN(), {"read x"}},
        {std::numeric_limits<float>::infinity(), {"read x"}},
    };
    for (const auto& row : table)
    {
        Rig rig;
        rig.reads = [&](const std::string&) { return row.read; };
        KitMouse::click(rig.view().valueTextArea());
        rig.typeAndReturn("x");
        EXPECT_EQ(rig.log, row.expected) << "read " << row.read;
        EXPECT_FALSE(rig.view().isTextEditMode());
    }
}

TEST(FloatParameterPanel, LeavingTextEditByAClickOnThePanelSendsNothingAndForgetsTheTypedText)
{
    Rig rig;
    KitMouse::click(rig.view().valueTextArea());
    rig.view().textField().setText("0.9", true);
    KitMouse::click(rig.view().backgroundArea());
    EXPECT_FALSE(rig.view().isTextEditMode());
    EXPECT_TRUE(rig.log.empty());

    // A click on the background outside text-edit mode does nothing either.
    KitMouse::click(rig.view().backgroundArea());
    EXPECT_FALSE(rig.view().isTextEditMode());

    KitMouse::click(rig.view().valueTextArea());
    EXPECT_EQ(rig.view().textField().getText(), "-6.0");
    EXPECT_TRUE(rig.log.empty());
}

TEST(FloatParameterPanel, PressingTheSliderLeavesTextEditWithoutCommitting)
{
    Rig rig;
    KitMouse::click(rig.view().valueTextArea());
    rig.view().textField().setText("0.9", true);
    // Edit mode ends on the press itself, before the release. The log then holds an ordinary
    // gesture with no "read", which shows that 0.9 was discarded.
    KitMouse::press(rig.handle(), KitMouse::centreOf(rig.handle()));
    EXPECT_FALSE(rig.view().isTextEditMode());
    KitMouse::release(rig.handle(), KitMouse::centreOf(rig.handle()), 0);
    EXPECT_EQ(rig.log, (Log{"begin", "set 0.400", "end"}));
}

// The typed text stays while the parameter changes underneath; the field's placeholder follows the value.
TEST(FloatParameterPanel, AnEditInProgressSurvivesAParameterChange)
{
    Rig rig;
    KitMouse::click(rig.view().valueTextArea());
    rig.view().textField().setText("0.9", true);
    rig.change(0.1f, "-20.0");
    rig.queue->drain();
    EXPECT_TRUE(rig.view().isTextEditMode());
    EXPECT_EQ(rig.view().textField().getText(), "0.9");
    EXPECT_EQ(rig.view().tmpValue(), "0.9");
    EXPECT_EQ(rig.view().textField().getTextToShowWhenEmpty(), "-20.0");
    EXPECT_EQ(rig.view().levelBarFill().getWidth(), 40);

    rig.typeAndReturn("0.9");
    EXPECT_EQ(rig.log, (Log{"read 0.9", "set 0.600"}));
    // With the edit finished, tmpValue() is the parameter's text again. It is still -20.0 because
    // the rig's handler logs the 0.6 without storing it.
    EXPECT_EQ(rig.view().tmpValue(), "-20.0");
}

TEST(FloatParameterPanel, NothingRunsOnceThePanelIsGone)
{
    Rig rig;
    rig.change(0.2f, "a");
    // The change above has queued work for the panel, which is destroyed before the queue runs.
    // Nothing is expected after the drain: what matters is that the leftover work does not touch
    // the destroyed panel.
    rig.panel.reset();
    EXPECT_EQ(rig.parameter->objectWillChange.subscriberCount(), 0u);
    rig.queue->drain();
}

// No callback is set in the inputs, so the gestures have nowhere to go. The handle stays put under
// a double click and a drag because the view places it from its inputs, not from the pointer. Text
// edit is the view's own state and so still opens and closes, but the typed 55 does not replace
// the 30.
TEST(FloatParameterPanelView, WithoutCallbacksItStillEntersAndLeavesTextEdit)
{
    FloatParameterPanelInputs in;
    in.name = "Mix";
    in.indicatorValue = 0.3;
    in.textValue = "30";
    in.unit = "%";
    FloatParameterPanelView view(in);
    const auto before = view.slider().handle().getBounds();

    KitMouse::click(view.slider().handleMouseArea(), 2);
    KitMouse::press(view.slider().handleMouseArea(), {0.0f, 0.0f});
    KitMouse::drag(view.slider().handleMouseArea(), {50.0f, 0.0f});
    KitMouse::release(view.slider().handleMouseArea(), {50.0f, 0.0f}, 0);
    EXPECT_EQ(view.slider().handle().getBounds(), before);

    KitMouse::click(view.valueTextArea());
    EXPECT_TRUE(view.isTextEditMode());
    view.textField().setText("55", true);
    view.textField().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_FALSE(view.isTextEditMode());
    EXPECT_EQ(view.inputs().textValue, "30");
}

// Parts are joined by an empty line, and an empty description drops out along with its separator.
// The layout's help text has the name and description without the fixed mouse hints.
TEST(FloatParameterPanelView, TheSliderHelpTextAddsTheDescriptionAfterAnEmptyLine)
{
    const juce::String fixed =
        "Double click: Reset the parameter to its default value\nClick the text value: Keyboard input mode";
    FloatParameterPanelInputs in;
    in.name = "Cutoff";
    FloatParameterPanelView plain(in);
    EXPECT_EQ(plain.sliderHelpText(), "Cutoff\n\n" + fixed);
    in.description = "Low-pass corner";
    FloatParameterPanelView described(in);
    EXPECT_EQ(described.sliderHelpText(), "Cutoff\n\nLow-pass corner\n\n" + fixed);
    EXPECT_EQ(described.layout().helpText(), "Cutoff\n\nLow-pass corner");
    // The slider's mouse areas lie on top, so they carry it.
    EXPECT_EQ(described.slider().handleMouseArea().getTooltip(), described.sliderHelpText());
    EXPECT_EQ(described.slider().track()->getTooltip(), described.sliderHelpText());
}

// The bar: dark gray where nothing is painted, the indicator style across the whole bar where it is.
TEST(FloatParameterPanelView, TheLevelBarPaintsTheValuesFraction)
{
    const auto dark = Color::darkGray().toJuce();
    const auto blue = Color::blue().toJuce();
    // The frame's bottom edge is at 68, so the bar covers rows 63 to 67 and row 65 is its middle.
    const int barY = 10 + 58 - 3; // the bar is the frame's bottom 5 points
    // At 0.5 the fill ends at the panel's middle, x = 216, between the samples at 200 and 230. The
    // 1.7 row checks that the view itself stops at a full bar, since here no panel limits the
    // value first.
    const struct
    {
        double value;
        std::vector<test::PixelAt> pixels;
    } table[] = {
        {0.0, {{30, barY, dark}, {400, barY, dark}}},
        {0.5, {{30, barY, blue}, {200, barY, blue}, {230, barY, dark}, {400, barY, dark}}},
        {1.0, {{30, barY, blue}, {400, barY, blue}}},
        {1.7, {{30, barY, blue}, {400, barY, blue}}},
    };
    for (const auto& row : table)
    {
        FloatParameterPanelInputs in;
        in.name = "Level";
        in.indicatorValue = row.value;
        in.indicatorStyle = LinearGradient{Gradient(std::vector<Color>{Color::blue()})};
        FloatParameterPanelView view(in);
        const auto image = test::renderComponent(view, 432, 78);
        EXPECT_TRUE(test::pixelsMatch(image, row.pixels)) << "value " << row.value;
    }

    // The default style runs from the primary dark colour at the bar's left end to the light one at its right.
    Rig rig;
    rig.change(1.0f, "1");
    rig.queue->drain();
    const auto image = test::renderComponent(*rig.panel, 432, 78);
    const auto left = image.getPixelAt(19, barY);
    const auto right = image.getPixelAt(412, barY);
    // The two ends differ in red by 48 (A0 against 70) and in blue by 34 (FF against DD), so a
    // tolerance of 6 allows for rounding and for sampling a few points in from the end, but not
    // for swapped colours.
    EXPECT_NEAR(left.getRed(), Color::tamoPrimaryDark().toJuce().getRed(), 6);
    EXPECT_NEAR(right.getRed(), Color::tamoPrimaryLight().toJuce().getRed(), 6);
    EXPECT_NEAR(left.getBlue(), Color::tamoPrimaryDark().toJuce().getBlue(), 6);
    EXPECT_NEAR(right.getBlue(), Color::tamoPrimaryLight().toJuce().getBlue(), 6);
}

// Each of the three setter calls announces once, the limited ones too. Text that holds no number
// reads as 0 instead of failing, which the preview test below relies on.
TEST(FloatParameterPanelParameterMock, LimitsItsValueAndWritesTheShortestText)
{
    auto mock = std::make_shared<FloatParameterPanelParameterMock>();
    EXPECT_EQ(mock->currentValueAsText(), "0.5");
    int announcements = 0;
    auto subscription = mock->objectWillChange.sink([&] { ++announcements; });
    mock->setValueNotifyingHost(1.5f);
    EXPECT_EQ(mock->normalizedValue(), 1.0f);
    mock->setValueNotifyingHost(-0.5f);
    EXPECT_EQ(mock->normalizedValue(), 0.0f);
    mock->setValueToDefault();
    EXPECT_EQ(mock->normalizedValue(), 0.5f);
    EXPECT_EQ(announcements, 3);
    EXPECT_EQ(mock->getText(0.1f), "0.1");
    EXPECT_EQ(mock->getValueForText("0.25"), 0.25f);
    EXPECT_EQ(mock->getValueForText("loud"), 0.0f);
    EXPECT_EQ(mock->getValueForText(""), 0.0f);
}

// The preview follows its own slider: the mock stores and announces what the panel sends.
TEST(FloatParameterPanelPreview, FollowsItsSliderAndTypedValues)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto preview = FloatParameterPanel_Preview(queue);
    EXPECT_EQ(preview->view().inputs().name, "Mock Param");
    EXPECT_EQ(preview->view().inputs().textValue, "0.5");
    EXPECT_EQ(preview->view().inputs().unit, "dB");
    auto* track = preview->view().slider().track();
    KitMouse::press(*track, {300.0f, 10.0f});
    KitMouse::release(*track, {300.0f, 10.0f});
    // The mock has already stored 300 / 400 = 0.75, but the text follows only once the queue has
    // run.
    queue->drain();
    EXPECT_EQ(preview->view().inputs().textValue, "0.75");

    KitMouse::click(preview->view().valueTextArea());
    preview->view().textField().setText("not a number", true);
    preview->view().textField().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    queue->drain();
    EXPECT_EQ(preview->view().inputs().textValue, "0");
}

} // namespace
} // namespace kelvora::ui
