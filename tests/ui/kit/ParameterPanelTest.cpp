/*
 * Checks how a parameter is turned into a panel of the right kind, how input travels back to it,
 * and how editors arrange such panels in rows and columns. Input reaches the parameter at once, as
 * a begin, set, end sequence that Recorder logs. Changes come the other way in two steps:
 * objectWillChange is sent before the value changes, and the panel reads the parameter when the
 * main queue runs. The queue is a manual one, so tests send, change, then drain, and can look at
 * the panel in between. The editor tests feed a small group tree through Processor and check
 * columns, rows and scroll bars.
 */
#include "ui/kit/panels/ParameterPanel.h"

#include "tests/support/ComponentSnapshot.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/ui/kit/KitMouse.h"
#include "ui/basics/mocks/GeneratedMocks.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kelvora::ui
{
namespace
{

using Log = std::vector<std::string>;
using Mock = ObservableAudioProcessorParameterMock;

// The order differs from the mock's constructor, so that tests name the kind first and leave out
// what they do not need. The fixed name "Param" is what the help text shows later.
std::shared_ptr<Mock> makeParameter(bool isBoolean, std::vector<std::string> strings, float value = 0.0f,
                                    std::string text = "", bool discrete = false, std::int64_t steps = 0)
{
    return std::make_shared<Mock>(0, 0.0f, std::move(text), "Param", "", value, steps, discrete, isBoolean,
                                  std::move(strings));
}

// Records the calls a panel makes on its parameter.
struct Recorder
{
    Log log;
    // The handlers capture this recorder, so it has to outlive every call on the parameter. Tests
    // declare it before the panel: the panel is then destroyed first, and a gesture ended by its
    // destructor still finds the log. Values are logged with two decimals, so 0.5 becomes "set
    // 0.50"; readsAs is returned for whatever text is asked.
    void attach(Mock& p, float readsAs = 0.5f)
    {
        p.beginChangeGestureHandler = [this] { log.push_back("begin"); };
        p.endChangeGestureHandler = [this] { log.push_back("end"); };
        p.setValueNotifyingHostHandler = [this](float v) { log.push_back("set " + juce::String(v, 2).toStdString()); };
        p.getValueForTextHandler = [this, readsAs](const std::string& t)
        {
            log.push_back("read " + t);
            return readsAs;
        };
    }
};

// The call goes through the base class, where the mouse handlers are public. Both events sit at
// the button's centre, so the release counts as inside.
void clickButton(juce::Button& button)
{
    juce::Component& target = button;
    const auto at = button.getLocalBounds().toFloat().getCentre();
    target.mouseDown(test::KitMouse::raw(button, at, 1, juce::ModifierKeys::leftButtonModifier));
    target.mouseUp(test::KitMouse::raw(button, at, 1));
}

// The return ends the loop as soon as the action has run, so FAIL is reached just when no entry
// has the name.
void choose(ChoiceParameterPanelView& panel, const juce::String& name)
{
    const auto menu = panel.menuItems(); // the iterator keeps a reference
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == name)
            return it.getItem().action();
    FAIL() << "no item " << name;
}

TEST(ParameterPanel, PicksThePanelByTheParametersKind)
{
    // The rows fix the order of the decision. The boolean flag wins even when value names exist;
    // otherwise two or more names make a choice, and one or none a float panel. The discrete flag
    // with 100 steps does not change that.
    const struct
    {
        const char* name;
        std::shared_ptr<Mock> parameter;
        ParameterPanel::Kind kind;
    } table[] = {
        {"Boolean", makeParameter(true, {}), ParameterPanel::Kind::boolean},
        {"Boolean with value names", makeParameter(true, {"Off", "On"}), ParameterPanel::Kind::boolean},
        {"three value names", makeParameter(false, {"Off", "On", "Auto"}), ParameterPanel::Kind::choice},
        {"two value names", makeParameter(false, {"A", "B"}), ParameterPanel::Kind::choice},
        {"one value name", makeParameter(false, {"Only"}), ParameterPanel::Kind::floating},
        {"no value names", makeParameter(false, {}), ParameterPanel::Kind::floating},
        {"discrete with many steps", makeParameter(false, {}, 0.0f, "", true, 100), ParameterPanel::Kind::floating},
    };
    auto queue = std::make_shared<test::ManualMainQueue>();
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        ParameterPanel panel(row.parameter, std::nullopt, std::nullopt, std::nullopt, queue);
        EXPECT_EQ(panel.kind(), row.kind);
        // The three comparisons together demand that the accessor matching the kind gives a panel
        // and the other two give null.
        EXPECT_EQ(panel.boolPanel() != nullptr, row.kind == ParameterPanel::Kind::boolean);
        EXPECT_EQ(panel.choicePanel() != nullptr, row.kind == ParameterPanel::Kind::choice);
        EXPECT_EQ(panel.floatPanel() != nullptr, row.kind == ParameterPanel::Kind::floating);
        EXPECT_EQ(panel.getWidth(), 432);
        EXPECT_EQ(panel.getHeight(), 78);
    }
}

// 0 is off and anything else on; a click sends the other end, framed by a gesture.
TEST(ParameterPanel, ABooleanClickTogglesWithinAGesture)
{
    // The middle value 0.5 counts as on, so a click sends 0. NaN compares unequal to 0, so it is
    // on as well and a click brings the parameter back to a plain 0.
    const struct
    {
        float value;
        const char* shown;
        const char* sent;
    } table[] = {{0.0f, "OFF", "set 1.00"},
                 {1.0f, "ON", "set 0.00"},
                 {0.5f, "ON", "set 0.00"},
                 {std::numeric_limits<float>::quiet_NaN(), "ON", "set 0.00"}};
    auto queue = std::make_shared<test::ManualMainQueue>();
    for (const auto& row : table)
    {
        auto parameter = makeParameter(true, {}, row.value);
        Recorder recorder;
        recorder.attach(*parameter);
        ParameterPanel panel(parameter, std::nullopt, std::nullopt, std::nullopt, queue);
        ASSERT_NE(panel.boolPanel(), nullptr);
        EXPECT_EQ(panel.boolPanel()->button().getButtonText(), row.shown) << row.value;
        clickButton(panel.boolPanel()->button());
        // The log is complete without draining the queue: the click calls the parameter directly,
        // and the set falls between begin and end so that the host sees one gesture.
        EXPECT_EQ(recorder.log, (Log{"begin", row.sent, "end"})) << row.value;
    }
}

TEST(ParameterPanel, ABooleanPanelChangesOnlyWhenTheParameterAnnounces)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto parameter = makeParameter(true, {}, 0.0f);
    ParameterPanel panel(parameter, std::vector<Color>{Color::tamoOrangeDark()}, 300.0, juce::String("Skips it"),
                         queue);
    auto* bool_ = panel.boolPanel();
    clickButton(bool_->button());
    EXPECT_EQ(bool_->button().getButtonText(), "OFF");
    queue->drain();
    EXPECT_EQ(bool_->button().getButtonText(), "OFF") << "the mock changed nothing and announced nothing";

    // The announcement comes before the change, as its name says. A panel that read the parameter
    // right here would still find 0 and show OFF for good; it waits for the queue, and by the
    // drain the value is 1.
    parameter->objectWillChange.send();
    parameter->setNormalizedValue(1.0f);
    EXPECT_EQ(bool_->button().getButtonText(), "OFF");
    queue->drain();
    // The same object is expected, not just the same kind: a value change updates the panel in
    // place, which also keeps the pointer taken above valid.
    EXPECT_EQ(panel.boolPanel(), bool_);
    EXPECT_EQ(bool_->button().getButtonText(), "ON");
    // The panel's colours, width and description reach the Bool panel.
    EXPECT_EQ(static_cast<const GlowingCapsuleButtonStyle&>(bool_->glowingButtonStyle.style()).glowColor,
              Color::tamoOrangeDark());
    // The frame of 300 plus two margins of 16 gives 332.
    EXPECT_EQ(bool_->getWidth(), 332);
    EXPECT_EQ(bool_->layout().helpText(), "Param\n\nSkips it");
}

TEST(ParameterPanel, AChoiceSetsTheValueReadFromItsNameWithinAGesture)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto parameter = makeParameter(false, {"Off", "On", "Auto"}, 0.5f, "On");
    Recorder recorder;
    // The mock answers 1.0 for any text, a value unlike its current 0.5, so "set 1.00" can come
    // just from the name being read.
    recorder.attach(*parameter, 1.0f);
    ParameterPanel panel(parameter, std::vector<Color>{Color::tamoCyan()}, std::nullopt, std::nullopt, queue);
    auto* choice = panel.choicePanel();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->selected(), "On");
    EXPECT_EQ(choice->values(), (std::vector<juce::String>{"Off", "On", "Auto"}));
    choose(*choice, "Auto");
    // The name is turned into a value inside the gesture, after begin and before the set.
    EXPECT_EQ(recorder.log, (Log{"begin", "read Auto", "set 1.00", "end"}));
    EXPECT_EQ(choice->selected(), "On");

    parameter->objectWillChange.send();
    // The text alone is set here, not the value, so the selection must follow the parameter's
    // text.
    parameter->setCurrentValueAsText("Auto");
    queue->drain();
    EXPECT_EQ(choice->selected(), "Auto");
}

TEST(ParameterPanel, FollowsAChangeOfKind)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto parameter = makeParameter(false, {}, 0.25f, "0.25");
    ParameterPanel panel(parameter, std::nullopt, std::nullopt, std::nullopt, queue);
    ASSERT_EQ(panel.kind(), ParameterPanel::Kind::floating);
    // Kept to tell an update of this panel from a replacement. It must not be used once the kind
    // has changed below.
    auto* floatPanel = panel.floatPanel();

    parameter->objectWillChange.send();
    parameter->setCurrentValueAsText("0.5");
    queue->drain();
    EXPECT_EQ(panel.floatPanel(), floatPanel) << "the same float panel follows the value";
    EXPECT_EQ(floatPanel->view().inputs().textValue, "0.5");

    // The kind is looked at again on each update, not just at construction. The value is still
    // 0.25, which is not 0, so the new boolean panel starts as ON.
    parameter->objectWillChange.send();
    parameter->setIsBoolean(true);
    queue->drain();
    EXPECT_EQ(panel.kind(), ParameterPanel::Kind::boolean);
    EXPECT_EQ(panel.boolPanel()->button().getButtonText(), "ON");
}

TEST(ParameterPanel, StopsFollowingTheParameterWhenGone)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto parameter = makeParameter(true, {});
    auto panel = std::make_unique<ParameterPanel>(parameter, std::nullopt, std::nullopt, std::nullopt, queue);
    // This leaves an update waiting in the queue when the panel goes. The drain at the end must
    // then run without reaching the destroyed panel, and the subscription must be gone already.
    parameter->objectWillChange.send();
    panel.reset();
    EXPECT_EQ(parameter->objectWillChange.subscriberCount(), 0u);
    queue->drain();
}

TEST(AudioProcessorEditor, ListsOnePanelPerParameterInOrder)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    AudioProcessorEditor empty(std::vector<std::shared_ptr<Mock>>{}, queue);
    EXPECT_EQ(empty.numRows(), 0);

    std::vector<std::shared_ptr<Mock>> parameters{makeParameter(true, {}), makeParameter(false, {"a", "b"}),
                                                  makeParameter(false, {})};
    AudioProcessorEditor editor(parameters, queue);
    editor.setBounds(0, 0, 500, 200);
    ASSERT_EQ(editor.numRows(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(&editor.row(i).parameter(), parameters[std::size_t(i)].get());
        // Rows are stacked without gaps at the card's own size, 432 by 78, and do not stretch to
        // the editor's 500. The third starts at 2 * 78 = 156 and the content ends at 3 * 78 = 234,
        // more than the 200 visible.
        EXPECT_EQ(editor.row(i).getBounds(), juce::Rectangle<int>(0, 78 * i, 432, 78));
        EXPECT_EQ(editor.row(i).colors(), std::nullopt);
        EXPECT_EQ(editor.row(i).width(), std::nullopt);
        EXPECT_EQ(editor.row(i).descritpion(), std::nullopt);
    }
    EXPECT_EQ(editor.list().getViewedComponent()->getHeight(), 234);
}

class Group;
// A tree node that tests fill through its public vectors. The accessors return copies of the
// vectors, but the pointers in them lead to the same groups and parameters.
class Group final : public AudioProcessorParameterGroup<Mock, Group>
{
public:
    std::vector<std::shared_ptr<Group>> groups;
    std::vector<std::shared_ptr<Mock>> own;
    std::vector<std::shared_ptr<Group>> subGroups() const override { return groups; }
    std::vector<std::shared_ptr<Mock>> parameters() const override { return own; }
};

// Its flat parameter list is always empty, so whatever an editor shows must come from the tree.
// The counter is mutable because the tree is read through a const method.
class Processor final : public ui::AudioProcessor<Mock, Group>
{
public:
    std::shared_ptr<Group> root = std::make_shared<Group>();
    mutable int treeReads = 0;
    std::vector<std::shared_ptr<Mock>> processorParameters() const override { return {}; }
    std::shared_ptr<Group> processorParameterTree() const override
    {
        ++treeReads;
        return root;
    }
};

// Zero is allowed and gives a group without parameters, which still takes up a column in the
// editor.
std::shared_ptr<Group> groupOf(int parameters)
{
    auto g = std::make_shared<Group>();
    for (int i = 0; i < parameters; ++i)
        g->own.push_back(makeParameter(false, {}));
    return g;
}

TEST(ParameterGroupEditor, ShowsOneColumnPerSubGroupOfTheTreeRoot)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto processor = std::make_shared<Processor>();
    ParameterGroupEditor<Processor> none(processor, queue);
    none.setBounds(0, 0, 800, 400);
    EXPECT_EQ(none.numColumns(), 0);

    processor->root->own.push_back(makeParameter(false, {})); // the root's own parameters are not shown
    auto deep = groupOf(2);
    deep->groups.push_back(groupOf(7)); // nor are deeper groups
    processor->root->groups = {deep, groupOf(0), groupOf(5)};
    // The editor built above has read the tree too, so the count starts again for this one: 1 read
    // for the number of columns plus 3 for the columns gives 4.
    processor->treeReads = 0;
    ParameterGroupEditor<Processor> editor(processor, queue);
    EXPECT_EQ(processor->treeReads, 4) << "once for the count, then once per column";
    editor.setBounds(0, 0, 800, 400);
    ASSERT_EQ(editor.numColumns(), 3);
    const int rows[] = {2, 0, 5};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(editor.column(i).numRows(), rows[i]);
        // A step of 504 is a column of 500 plus a gap of 4, so the columns start at 0, 504 and
        // 1008. The whole is 1508 wide, which does not fit in 800 and brings up the horizontal
        // bar.
        EXPECT_EQ(editor.column(i).getX(), i * 504);
        EXPECT_EQ(editor.column(i).getWidth(), 500);
    }
    EXPECT_EQ(editor.scroller().getViewedComponent()->getWidth(), 3 * 500 + 2 * 4);
    EXPECT_TRUE(editor.scroller().isHorizontalScrollBarShown());
}

// A column longer than the editor scrolls with the window's thin grey bar, right beside the rows it scrolls:
// not at the far edge of the 500-point column, next to the column after it.
TEST(ParameterGroupEditor, AColumnsBarIsTheThinOneBesideItsRows)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto processor = std::make_shared<Processor>();
    // Six rows need 6 * 78 = 468 points and overflow the height of 300; the single row of the
    // second group does not, so one column has a bar and the other has none.
    processor->root->groups = {groupOf(6), groupOf(1)};
    // An opaque white ground gives the thumb's colour a known result when it is laid over it.
    struct White : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::white); }
    } backdrop;
    ParameterGroupEditor<Processor> editor(processor, queue);
    backdrop.addAndMakeVisible(editor);
    backdrop.setBounds(0, 0, 1030, 300);
    editor.setBounds(backdrop.getLocalBounds());

    auto& column = editor.column(0);
    auto& bar = column.list().getVerticalScrollBar();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_FALSE(editor.column(1).list().getVerticalScrollBar().isVisible());
    // The bar and the row have different parents, so both are converted to the backdrop's
    // coordinates before they are compared.
    const auto barBounds = backdrop.getLocalArea(&bar, bar.getLocalBounds());
    const auto row = backdrop.getLocalArea(&column.row(0), column.row(0).getLocalBounds());
    EXPECT_EQ(barBounds.getX(), row.getRight());
    EXPECT_EQ(barBounds.getWidth(), ScrollView::barThickness);
    // The rows end at 432 and the next column starts at 504, so a gap of 60 leaves the bar at most
    // 12 points.
    EXPECT_GE(editor.column(1).getX() - barBounds.getRight(), 60);
    EXPECT_EQ(editor.scroller().getHorizontalScrollBar().getHeight(), ScrollView::barThickness);

    // The thumb, at the top, is the thin style's grey.
    const auto image = backdrop.createComponentSnapshot(backdrop.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE(test::pixelsMatch(image, {{barBounds.getCentreX(), barBounds.getY() + 10,
                                           juce::Colours::white.overlaidWith(ScrollView::thumbColour())}}));
}

} // namespace
} // namespace kelvora::ui

namespace kelvora::ui
{
namespace
{

// A press whose panel goes before its release still ends the host's gesture, once.
TEST(ParameterPanel, APanelReplacedWhileItsSliderIsHeldEndsTheGesture)
{
    auto queue = std::make_shared<test::ManualMainQueue>();
    auto parameter = makeParameter(false, {}, 0.5f, "0.5");
    Recorder recorder;
    recorder.attach(*parameter);
    ParameterPanel panel(parameter, std::nullopt, std::nullopt, std::nullopt, queue);
    // This refers into the float panel and is not touched after the drain, which replaces that
    // panel.
    auto& handle = panel.floatPanel()->view().slider().handleMouseArea();
    test::KitMouse::press(handle, test::KitMouse::centreOf(handle));
    EXPECT_TRUE(panel.floatPanel()->view().slider().isPressed());

    parameter->objectWillChange.send();
    parameter->setIsBoolean(true);
    queue->drain();
    ASSERT_EQ(panel.kind(), ParameterPanel::Kind::boolean);
    // Begin and the set come from the press at the handle's centre, which leaves the value at
    // 0.50. No release is ever sent, so the end can come just from the panel being replaced.
    EXPECT_EQ(recorder.log, (Log{"begin", "set 0.50", "end"}));

    // A released press leaves nothing to end.
    auto other = makeParameter(false, {}, 0.5f, "0.5");
    Recorder quiet;
    quiet.attach(*other);
    // Here the release has already ended the gesture, so destroying the panel must not add a
    // second end.
    auto floatPanel = std::make_unique<FloatParameterPanel>(other, std::nullopt, std::nullopt, std::nullopt, queue);
    test::KitMouse::click(floatPanel->view().slider().handleMouseArea());
    floatPanel.reset();
    EXPECT_EQ(quiet.log, (Log{"begin", "set 0.50", "end"}));
}

} // namespace
} // namespace kelvora::ui

namespace kelvora::ui
{
namespace
{

// The kit's fixed starting state of the types here (the styles, mocks and readers have theirs in their own
// tests): a parameter panel starts without colours, width or description, a float panel shows its value.
TEST(KitDefaultState, ParameterPanelsStartPlain)
{
    auto parameter = makeParameter(false, {}, 0.5f, "0.5");
    // The queue is never drained, so the values below have to be in place as soon as the
    // constructor returns.
    ParameterPanel panel(parameter, std::nullopt, std::nullopt, std::nullopt,
                         std::make_shared<test::ManualMainQueue>());
    EXPECT_EQ(panel.colors(), std::nullopt);
    EXPECT_EQ(panel.width(), std::nullopt);
    EXPECT_EQ(panel.descritpion(), std::nullopt);
    auto& view = panel.floatPanel()->view();
    EXPECT_FALSE(view.isTextEditMode());
    EXPECT_EQ(view.tmpValue(), "0.5");
    EXPECT_EQ(panel.floatPanel()->indicatorStyle().gradient.stops(), Gradient::primaryGradient().stops());
    // The sizes used throughout these tests rest on these constants: 58 + 2 * 10 = 78 for a card's
    // height and 400 + 2 * 16 = 432 for its width.
    EXPECT_EQ(FloatParameterPanelView::lineHeight, 5);
    EXPECT_EQ(ParameterPanelLayout::height, 58);
    EXPECT_EQ(ParameterPanelLayout::defaultWidth, 400);
}

} // namespace
} // namespace kelvora::ui
