/*
 * Puts the window's pages, sheets and layers on a test stage and checks what they show, publish
 * and draw. A test changes a view model, lets the view follow through refreshNow() or settle(),
 * acts by click, key or button handler, and reads the outcome from the models, the event log or
 * the pixels of a snapshot. Window holds the models, which the views share with it, so a route set
 * by a button can be read there. Separate helpers show the main UI or the preference editor, and
 * StoringPresenter turns each published change into a new list.
 */
#include "tests/support/MessagePump.h"
#include "tests/ui/window/views/ViewTestSupport.h"
#include "ui/kit/controls/AboutFrames.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/controls/Popover.h"
#include "ui/kit/controls/TextEditable.h"
#include "ui/window/plugin_view/views/AboutViewContainer.h"
#include "ui/window/plugin_view/views/AlertLayer.h"
#include "ui/window/plugin_view/views/MainUI.h"
#include "ui/window/plugin_view/views/ModalsContainer.h"
#include "ui/window/plugin_view/views/RackPageView.h"
#include "ui/window/plugin_view/views/RackSettingsView.h"
#include "ui/window/plugin_view/views/SelectDevicePage.h"
#include "ui/window/plugin_view/views/SheetOverlay.h"
#include "ui/window/plugin_view/views/UserPreferenceEditorView.h"
#include "ui/window/shared/QoErrors.h"
#include "ui/window/shared/views/PluginSelector.h"
#include "ui/window/shared/views/RackHeaderView.h"
#include "ui/window/shared/views/RackPluginListView.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::ui
{
namespace
{

using test::clickAt;
using test::clickOn;
using test::EventLog;
using test::Scheme;
using test::settle;
using test::Stage;
using Value = UserPreferenceEditor::PreferenceValue;

// The view models of one window and its context, with the navigator on the main view model.
struct Window
{
    Window()
    {
        // The navigator has only a weak hold on the main view model, so the Window must stay alive
        // for as long as a test navigates.
        context.navigator = std::make_shared<Navigator>(main);
        // A test that reads another event type from the log needs that type added here. The size
        // of the log likewise counts these types, which matters where a test claims that nothing
        // was published.
        log.record<RackPage::RackPageAppeared>()
            .record<UserPreferenceEditor::UserPreferenceAppeared>()
            .record<UserPreferenceEditor::PreferenceChanged>()
            .record<RackSettings::RackNameChanged>()
            .record<RackSettings::RackColorChanged>()
            .record<SelectPluginView::ViewAppeared>();
    }

    // The models are kept as separate members so that tests can reach them directly. They must be
    // declared before main, whose initializer takes them.
    std::shared_ptr<RackPage::ViewModel> rackPage = std::make_shared<RackPage::ViewModel>(
        std::make_shared<RackPluginList::ViewModel>(), std::make_shared<RackHeaderViewModel>(),
        std::make_shared<RackSettings::ViewModel>(), std::make_shared<SelectPluginViewModel>());
    std::shared_ptr<SelectDevicePageViewModel> devices = std::make_shared<SelectDevicePageViewModel>();
    std::shared_ptr<ModalsContainerViewModel> modals = std::make_shared<ModalsContainerViewModel>(ModalRoute::none);
    std::shared_ptr<UserPreferenceEditor::ViewModel> preferences = std::make_shared<UserPreferenceEditor::ViewModel>();
    std::shared_ptr<MainUIViewModel> main =
        std::make_shared<MainUIViewModel>(rackPage, devices, modals, preferences, Route::notFoundPage);
    WindowContext context;
    // Built from the context's event bus, so it has to be declared after the context.
    EventLog log{context.viewEventBus};
};

// The whole main UI on a stage of its own. The Window passed in must outlive it, because the views
// work on that Window's models and context.
struct ShownMainUI
{
    explicit ShownMainUI(Window& w, int width = 620, int height = 360, Scheme scheme = Scheme::light)
    {
        auto made = std::make_unique<MainUI>(w.main, w.context, nullptr);
        // The plain pointer is taken before the move, after which the stage owns the component. It
        // is good for as long as the stage lives.
        ui = made.get();
        stage = std::make_unique<Stage>(scheme, std::move(made), false);
        stage->setBounds(0, 0, width, height);
    }
    MainUI* ui = nullptr;
    std::unique_ptr<Stage> stage;
};

// The contrast ratio of two opaque colours, by their relative luminance in sRGB.
double contrastRatio(juce::Colour a, juce::Colour b)
{
    const auto luminance = [](juce::Colour c)
    {
        const auto linear = [](juce::uint8 v)
        {
            const double s = v / 255.0;
            // The sRGB curve is a straight line near black and a power curve above it. A channel
            // of 255 gives s = 1 and so 1.0, a channel of 0 gives 0.
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        // The weights add up to 1, so white has luminance 1 and black 0.
        return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
    };
    const double la = luminance(a), lb = luminance(b);
    // Putting the lighter colour on top makes the order of the arguments irrelevant and the result
    // at least 1. White against black gives (1 + 0.05) / (0 + 0.05) = 21, and the added 0.05 keeps
    // a black colour from causing a division by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(MainUITest, ThePageFollowsTheRouteAndTheRackPageAppearsOncePerShowing)
{
    Window w;
    ShownMainUI shown(w);
    ASSERT_NE(shown.ui->notFoundPage(), nullptr);
    EXPECT_EQ(shown.ui->notFoundPage()->target(), NotFoundPage::Target::device);
    ASSERT_NE(shown.ui->notFoundMenu(), nullptr);

    w.main->page = Route::rackPage;
    shown.ui->refreshNow();
    ASSERT_NE(shown.ui->rackPage(), nullptr);
    EXPECT_EQ(w.log.all<RackPage::RackPageAppeared>().size(), 1u);
    // The same page announced again stays.
    auto* page = shown.ui->rackPage();
    // The model announces equal values too, so the view is told of a change here and has to notice
    // by itself that the route is the same. Rebuilding would lose the page's open sheets and
    // publish a second appearance.
    w.main->page = Route::rackPage;
    shown.ui->refreshNow();
    EXPECT_EQ(shown.ui->rackPage(), page);
    EXPECT_EQ(w.log.all<RackPage::RackPageAppeared>().size(), 1u);

    // Device selection and back: the rack page is built afresh, sheets closed, and appears again.
    page->setSelectPlugin(true);
    // The old rack page goes away with this route change, so the local page pointer must not be
    // used from here on.
    w.main->page = Route::selectDevicePage;
    shown.ui->refreshNow();
    ASSERT_NE(shown.ui->selectDevicePage(), nullptr);
    w.main->page = Route::rackPage;
    shown.ui->refreshNow();
    ASSERT_NE(shown.ui->rackPage(), nullptr);
    EXPECT_FALSE(shown.ui->rackPage()->isSelectPluginOpen());
    EXPECT_FALSE(shown.ui->rackPage()->isRackSettingsOpen());
    // One event from the first showing and one from this one; the repeated announcement in between
    // added none.
    EXPECT_EQ(w.log.all<RackPage::RackPageAppeared>().size(), 2u);
    settle();
}

// Every list that scrolls in the window, on every page and sheet, has the same thin grey bar.
TEST(MainUITest, EveryScrollingListHasTheOneThinBar)
{
    Window w;
    w.main->page = Route::rackPage;
    ShownMainUI shown(w);
    const auto expectThinBars = [&](const char* where)
    {
        int lists = 0;
        // The search covers the whole stage, so lists in layers lying under the newest one are
        // checked again at each step.
        for (auto* viewport : test::findAll<juce::Viewport>(*shown.stage))
        {
            if (dynamic_cast<juce::TextEditor*>(viewport->getParentComponent()) != nullptr)
                continue; // a text field's own scrolling
            ++lists;
            // The thickness and colour could match on a plain viewport by chance, so the type is
            // checked as well.
            EXPECT_NE(dynamic_cast<ScrollView*>(viewport), nullptr) << where;
            EXPECT_EQ(viewport->getScrollBarThickness(), ScrollView::barThickness) << where;
            for (auto* bar : {&viewport->getVerticalScrollBar(), &viewport->getHorizontalScrollBar()})
                EXPECT_EQ(bar->findColour(juce::ScrollBar::thumbColourId), ScrollView::thumbColour()) << where;
        }
        // Without this a page on which no list was found would pass, since the loop body would not
        // have run.
        EXPECT_GT(lists, 0) << where;
    };
    expectThinBars("rack page");
    shown.ui->rackPage()->setSelectPlugin(true);
    settle();
    expectThinBars("plug-in selection sheet");
    // The preferences are opened over the rack page while its picker sheet is still open, so the
    // lists of both are on the stage together.
    shown.ui->setShowUserPreference(true);
    settle();
    expectThinBars("user preferences");
    w.modals->setPage(ModalRoute::about);
    settle();
    expectThinBars("about page");
    w.main->page = Route::selectDevicePage;
    shown.ui->refreshNow();
    expectThinBars("device selection");
    settle();
}

TEST(MainUITest, UserPreferencesOpenFromTheNotFoundMenuAboveThePageAndStayAcrossPageChanges)
{
    Window w;
    ShownMainUI shown(w);
    auto* menu = shown.ui->notFoundMenu();
    ASSERT_NE(menu, nullptr);
    // Setting the binding opens the popover at once, which is why it can be read on the next line
    // without settling.
    menu->showMenuBinding().set(true);
    ASSERT_NE(menu->popover(), nullptr);
    auto buttons = test::findAll<juce::Button>(*menu->popover());
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->getButtonText(), "User Preferences");
    // The handler is called directly and not through a click. It closes the menu as well as
    // opening the editor, so the button pointers are not used again after this.
    buttons[0]->onClick();
    settle();
    EXPECT_FALSE(menu->isMenuShown());
    ASSERT_NE(shown.ui->userPreferenceEditor(), nullptr);
    EXPECT_EQ(w.log.all<UserPreferenceEditor::UserPreferenceAppeared>().size(), 1u);
    // Above the page and the modal layer.
    const auto& children = shown.ui->getChildren();
    // JUCE draws later children over earlier ones, so the last child is the one in front.
    EXPECT_EQ(children.getLast(), shown.ui->userPreferenceEditor());

    w.main->page = Route::selectDevicePage;
    shown.ui->refreshNow();
    EXPECT_NE(shown.ui->userPreferenceEditor(), nullptr);
    // The new page was put in while the editor was open. Had it simply been appended, it would now
    // cover the editor.
    EXPECT_EQ(shown.ui->getChildren().getLast(), shown.ui->userPreferenceEditor());

    shown.ui->userPreferenceEditor()->doneButton().onClick();
    settle();
    EXPECT_EQ(shown.ui->userPreferenceEditor(), nullptr);
    // Done raises the restart notice only after an edit; the editor's own test covers the other
    // case.
    EXPECT_FALSE(w.context.alertHandler->currentAlert.get().has_value()) << "no edit: no notice";
}

TEST(RackPageTest, MenuEntriesInOrderEachDoingItsPartAndThePickerSheetAtFourFifths)
{
    Window w;
    w.main->page = Route::rackPage;
    ShownMainUI shown(w, 1000, 600);
    auto* page = shown.ui->rackPage();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->pluginList(), nullptr);

    auto& menu = page->menu();
    // Choosing an entry closes the menu, and its buttons belong to that popover. Each use
    // therefore opens the menu again and collects the buttons afresh instead of keeping the
    // earlier pointers.
    const auto entries = [&]
    {
        menu.showMenuBinding().set(true);
        return test::findAll<juce::Button>(*menu.popover());
    };
    auto buttons = entries();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0]->getButtonText(), "Rack Settings");
    EXPECT_EQ(buttons[1]->getButtonText(), "User Preferences");
    EXPECT_EQ(buttons[2]->getButtonText(), "About This Plugin");

    buttons[0]->onClick();
    settle();
    EXPECT_FALSE(menu.isMenuShown());
    EXPECT_TRUE(page->isRackSettingsOpen());
    ASSERT_NE(page->sheet(), nullptr);
    // The rack page uses the same kind of sheet for settings and picker, so the type of the
    // content tells which of them is open.
    EXPECT_NE(dynamic_cast<RackSettings::View*>(&page->sheet()->content()), nullptr);
    dynamic_cast<RackSettings::View&>(page->sheet()->content()).doneButton().onClick();
    settle();
    EXPECT_FALSE(page->isRackSettingsOpen());

    entries()[2]->onClick();
    settle();
    EXPECT_EQ(w.modals->page.get(), ModalRoute::about);
    // The entry sets the route in the modal model; the layer builds the about page from it when it
    // refreshes.
    shown.ui->modalsContainer().refreshNow();
    EXPECT_NE(shown.ui->modalsContainer().aboutPage(), nullptr);

    // The preferences are opened while the about page is still showing, so neither has to be
    // closed first for the other to appear.
    entries()[1]->onClick();
    settle();
    EXPECT_TRUE(shown.ui->showUserPreference());
    EXPECT_EQ(shown.ui->rackPage(), page) << "the page stays underneath";

    // The add button opens the picker at 0.8 of the page: 800 x 480 for 1000 x 600.
    shown.ui->setShowUserPreference(false);
    // The click below goes by position on the stage, so the preferences and the about page have to
    // be gone first or they would lie over the add button.
    w.modals->setPage(ModalRoute::none);
    shown.ui->modalsContainer().refreshNow();
    settle();
    clickOn(*shown.stage, page->pluginList()->addButton());
    ASSERT_TRUE(page->isSelectPluginOpen());
    // The card is centred: (1000 - 800) / 2 = 100 from the left and (600 - 480) / 2 = 60 from the
    // top.
    EXPECT_EQ(page->sheet()->content().getBounds(), juce::Rectangle<int>(100, 60, 800, 480));
    EXPECT_EQ(w.log.all<SelectPluginView::ViewAppeared>().size(), 1u);
}

TEST(RackPageTest, TappingTheDeviceOpensDeviceSelection)
{
    Window w;
    w.main->page = Route::rackPage;
    // The device is set before the view exists, so the header has it from its first build. Without
    // a device there might be no column to click, hence the check for null further down.
    w.rackPage->rackHeaderViewModel.get()->device =
        RackHeaderViewModel::Device{"Studio iPad", RackHeaderViewModel::DeviceLabel::connectedTo, "ipad"};
    ShownMainUI shown(w);
    auto* page = shown.ui->rackPage();
    page->header().refreshNow();
    ASSERT_NE(page->header().deviceColumn(), nullptr);
    // A click at the column's position on the stage, so it also proves that no layer above the
    // page takes the click.
    clickOn(*shown.stage, *page->header().deviceColumn());
    EXPECT_EQ(w.main->page.get(), Route::selectDevicePage);
    settle();
}

TEST(ModalsContainerTest, EmptyLayerLetsClicksThroughAndTheAboutPageClosesItself)
{
    for (auto scheme : {Scheme::light, Scheme::dark})
    {
        auto model = std::make_shared<ModalsContainerViewModel>(ModalRoute::none);
        auto made = std::make_unique<ModalsContainer>(model);
        auto* layer = made.get();
        Stage stage(scheme, std::move(made), false);
        stage.setBounds(0, 0, 620, 360);
        // JUCE offers a click to the components behind when hitTest() is false. The layer spans
        // the whole window, so answering true while empty would block the page beneath it.
        EXPECT_FALSE(layer->hitTest(300, 200));
        EXPECT_EQ(layer->aboutPage(), nullptr);

        model->setPage(ModalRoute::about);
        layer->refreshNow();
        ASSERT_NE(layer->aboutPage(), nullptr);
        EXPECT_TRUE(layer->hitTest(300, 200));
        // The theme is read from the about page itself, which shows that the stage's scheme
        // reaches a component built after the stage was set up.
        const auto theme = tamoTheme(*layer->aboutPage());
        EXPECT_EQ(theme.foreground, scheme == Scheme::dark ? Color::white() : Color::black());
        EXPECT_EQ(theme.background, scheme == Scheme::dark ? Color::background() : Color::backgroundLight());

        // Closing only puts the route back to none. The page itself is removed by the refresh that
        // follows, so it still exists while its own button handler is running.
        layer->aboutPage()->aboutView().closeButton().onClick();
        EXPECT_EQ(model->page.get(), ModalRoute::none);
        layer->refreshNow();
        EXPECT_EQ(layer->aboutPage(), nullptr);
    }
}

TEST(AboutViewContainerTest, ProductVersionNoticesAndDevelopers)
{
    int closes = 0;
    AboutViewContainer about([&] { ++closes; });
    about.setBounds(0, 0, 620, 360);
    // The counts pin down the lists, so adding or removing an entry has to be done here as well.
    EXPECT_EQ(softwareLicenses().size(), 2);
    EXPECT_EQ(softwareLicenses()[0],
              "ASIO Interface Technology and VST Plugin Technology by Steinberg Media Technologies GmbH");
    EXPECT_EQ(developerNames().size(), 5);
    auto texts = test::findAll<TextView>(about);
    juce::StringArray shown;
    for (auto* t : texts)
        shown.add(t->getText());
    // contains() compares whole strings, so name and version must each be the full text of a text
    // view of their own, not part of a longer line.
    EXPECT_TRUE(shown.contains("Vandrel"));
    EXPECT_TRUE(shown.contains("1.11.0"));
    about.aboutView().closeButton().onClick();
    EXPECT_EQ(closes, 1);
}

TEST(SelectDevicePageTest, RowsShowStateShortIdAndCheckMarkAndAClickSendsTheId)
{
    // The short id is the first part between dashes that is not empty. "-AB-CD" skips its leading
    // dash and gives "AB", an id without dashes is kept whole, and "--" has no such part and gives
    // an empty text.
    EXPECT_EQ(shortId("3F2A9C1E-77B0-4C1D"), "3F2A9C1E");
    for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
             {"ABC-DEF-1", "ABC"}, {"ABC", "ABC"}, {"-X", "X"}, {"-AB-CD", "AB"}, {"", ""}, {"--", ""}})
        EXPECT_EQ(shortId(id), expected) << id;

    Window w;
    w.devices->rows = std::vector<SelectDevicePageViewModel::ListRow>{
        {"AAA-1", "Studio iPad", SelectDevicePageViewModel::ConnectivityState::AVAILABLE, true},
        {"BBB-2", "Stage iPad", SelectDevicePageViewModel::ConnectivityState::TEMPORARY_UNAVAILABLE, false},
        {"CCC-3", "Spare iPad", SelectDevicePageViewModel::ConnectivityState::ERROR, false}};
    std::vector<std::string> sent;
    auto subscription = w.devices->selectButtonClickedSubject.sink([&](const std::string& id) { sent.push_back(id); });
    auto made = std::make_unique<SelectDevicePage>(w.devices, w.context.navigator);
    auto* page = made.get();
    Stage stage(Scheme::light, std::move(made), false);
    stage.setBounds(0, 0, 620, 360);

    // The button does not exist until the model asks for it; it is not just hidden.
    EXPECT_EQ(page->cancelButton(), nullptr);
    EXPECT_EQ(page->explanationView().getText(), SelectDevicePage::explanation);
    ASSERT_EQ(page->rowCount(), 3);
    const char* states[]{"Connected", "Reconnecting", "Error"};
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(DeviceListRow::stateText(page->row(i).viewModel.state), states[i]);
    // Only the first row is active and has the full cyan mark. The others keep a faint mark in its
    // place, so the two kinds of row have the same layout.
    EXPECT_EQ(page->row(0).checkColor(), Color::tamoCyan());
    EXPECT_EQ(page->row(0).checkOpacity(), 1.0f);
    EXPECT_EQ(page->row(1).checkColor(), Color::black().opacity(0.6));
    EXPECT_EQ(page->row(1).checkOpacity(), 0.4f);

    clickOn(stage, page->rowHolder(2));
    // The clicks go from the last row to the first, so the expected order also shows that each row
    // sends its own id.
    clickOn(stage, page->rowHolder(0)); // the active host's row sends too
    EXPECT_EQ(sent, (std::vector<std::string>{"CCC-3", "AAA-1"}));

    w.devices->showCancelButton = true;
    page->refreshNow();
    ASSERT_NE(page->cancelButton(), nullptr);
    // The page stands here without a main UI, so the route is set by hand to what it would be
    // while the page is showing. Cancel then goes to the rack page through the shared navigator,
    // although this window began on the not-found page.
    w.main->page = Route::selectDevicePage;
    page->cancelButton()->onClick();
    EXPECT_EQ(w.main->page.get(), Route::rackPage);
}

// A preference editor over the window's list, on a light stage of 620 x 500; `flag` is whether it is shown.
struct PreferenceEditorStage
{
    // The binding's callbacks keep this, so the object must not be copied or moved once built.
    // Closing only sets flag to false: nothing removes the editor, and a test can still read it
    // after Done.
    explicit PreferenceEditorStage(Window& w)
    {
        auto made = std::make_unique<UserPreferenceEditor::View>(
            w.context.viewEventBus, w.context.alertHandler,
            Binding<bool>([this] { return flag; }, [this](bool v) { flag = v; }), w.preferences);
        editor = made.get();
        stage = std::make_unique<Stage>(Scheme::light, std::move(made), false);
        stage->setBounds(0, 0, 620, 500);
    }

    // Declared before the stage and so destroyed after it, which keeps the binding's target alive
    // while the editor is taken down.
    bool flag = true;
    UserPreferenceEditor::View* editor = nullptr;
    std::unique_ptr<Stage> stage;
};

TEST(UserPreferenceEditorTest, RowsByTypeNumbersCommitOnReturnAndDoneAfterAnEditTellsToRestart)
{
    Window w;
    // One item of each value type, so the row index also stands for the type: 0 integer, 1 text, 2
    // double, 3 switch.
    w.preferences->items = std::vector<std::shared_ptr<const UserPreferenceEditor::PreferenceItem>>{
        std::make_shared<UserPreferenceEditor::PreferenceItem>("bufferSizeMultiplier", "Buffer Size Multiplier",
                                                               "How many blocks.", Value::intValue(4)),
        std::make_shared<UserPreferenceEditor::PreferenceItem>("label", "Label", "A text.", Value::stringValue("ab")),
        std::make_shared<UserPreferenceEditor::PreferenceItem>("gain", "Gain", "A number.", Value::doubleValue(2.5)),
        std::make_shared<UserPreferenceEditor::PreferenceItem>("flag", "Flag", "A switch.", Value::boolValue(false))};
    PreferenceEditorStage shown(w);
    auto* editor = shown.editor;
    EXPECT_EQ(w.log.all<UserPreferenceEditor::UserPreferenceAppeared>().size(), 1u);
    EXPECT_EQ(editor->reminderView().getText(), UserPreferenceEditor::View::reminder);
    ASSERT_EQ(editor->rowCount(), 4);

    auto& buffer = editor->row(0);
    ASSERT_NE(buffer.integerEditor(), nullptr);
    // A row has one kind of editor, and the accessors for the other kinds return null. Tests can
    // tell the type of a row this way.
    EXPECT_EQ(buffer.booleanEditor(), nullptr);
    EXPECT_EQ(buffer.stringEditor(), nullptr);
    EXPECT_EQ(buffer.title().getText(), "Buffer Size Multiplier");
    EXPECT_EQ(buffer.integerEditor()->getWidth(), 40);
    EXPECT_EQ(buffer.integerEditor()->getText(), "4");
    // The preference's id serves as the placeholder, so an emptied field still tells which value
    // it is for.
    EXPECT_EQ(buffer.integerEditor()->getTextToShowWhenEmpty(), "bufferSizeMultiplier");
    EXPECT_EQ(editor->row(1).stringEditor()->getWidth(), 160);
    // 2.5 is rounded for display only; the item goes on holding 2.5.
    EXPECT_EQ(editor->row(2).doubleEditor()->getText(), "3") << "no fraction digits";
    EXPECT_NE(editor->row(3).booleanEditor(), nullptr);

    // Letters publish nothing; 12 and Return publish intValue 12.
    buffer.integerEditor()->setText("abc", false);
    // The text was set without a change notice, so Return is the only thing here that could commit
    // it.
    buffer.integerEditor()->onReturnKey();
    EXPECT_TRUE(w.log.all<UserPreferenceEditor::PreferenceChanged>().empty());
    EXPECT_FALSE(editor->hasChanges());
    buffer.integerEditor()->setText("12", false);
    buffer.integerEditor()->onReturnKey();
    // This is the log as it stands now. It has to be fetched again after later edits, as is done
    // below.
    auto changes = w.log.all<UserPreferenceEditor::PreferenceChanged>();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].id, "bufferSizeMultiplier");
    EXPECT_EQ(changes[0].newValue, Value::intValue(12));
    EXPECT_TRUE(editor->hasChanges());

    // Every keystroke in a text field publishes the whole text; a toggle publishes its new state.
    editor->row(1).stringEditor()->setText("x", true);
    // JUCE posts the notice of a text change, and triggerClick() as well, to the message queue.
    // Settling after each one delivers it and fixes the order in which the two events reach the
    // log.
    settle();
    editor->row(3).booleanEditor()->triggerClick();
    settle();
    changes = w.log.all<UserPreferenceEditor::PreferenceChanged>();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].newValue, Value::stringValue("x"));
    EXPECT_EQ(changes[2].newValue, Value::boolValue(true));
    // No presenter answers in this test, so the item still holds false and the switch goes back to
    // it.
    EXPECT_FALSE(editor->row(3).booleanEditor()->getToggleState()) << "shown as stored until the items change";

    // A number beyond what the value holds is still a number: it publishes the nearest value held, which the
    // presenter refuses, so that the field shows the stored value again.
    struct Beyond
    {
        juce::TextEditor* field;
        const char* typed;
        Value published;
    };
    // The first two numbers are near 1e20 in size, while a 64-bit integer ends near 9.2e18, so
    // they stop at its limits. 1e400 is past the largest double, about 1.8e308, and must give that
    // largest value and not infinity.
    const Beyond beyond[] = {
        {buffer.integerEditor(), "99999999999999999999", Value::intValue(std::numeric_limits<std::int64_t>::max())},
        {buffer.integerEditor(), "-99999999999999999999", Value::intValue(std::numeric_limits<std::int64_t>::min())},
        {editor->row(2).doubleEditor(), "1e400", Value::doubleValue(std::numeric_limits<double>::max())},
        {editor->row(2).doubleEditor(), "-1e400", Value::doubleValue(std::numeric_limits<double>::lowest())},
    };
    for (const auto& c : beyond)
    {
        SCOPED_TRACE(c.typed);
        // The field pointers gathered above stay good throughout the loop, because the list of
        // items is not replaced and the rows are therefore not rebuilt.
        c.field->setText(c.typed, false);
        c.field->onReturnKey();
        changes = w.log.all<UserPreferenceEditor::PreferenceChanged>();
        EXPECT_EQ(changes.back().newValue, c.published);
    }
    // 3 events from before and 4 from the table make 7. The loop looks at the newest event only,
    // so this total shows that no case published twice or not at all.
    EXPECT_EQ(changes.size(), 3u + std::size(beyond));

    editor->doneButton().onClick();
    // The editor closes by writing through its binding, which ends in this flag.
    EXPECT_FALSE(shown.flag);
    const auto& alert = w.context.alertHandler->currentAlert.get();
    ASSERT_TRUE(alert.has_value());
    // The restart message is a notice and not an error, so it is found under info().
    ASSERT_NE(alert->info(), nullptr);
    EXPECT_EQ(alert->info()->title, "Restart Required");
}

TEST(UserPreferenceEditorTest, ANumberFieldShowsItsStoredValueAsANumberBeyondA64BitIntegerToo)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Shown
    {
        double stored;
        const char* text;
    };
    // Values up to and including 2^63 in size appear as plain digits, 1e19 and beyond in exponent
    // form. In C++, converting a double of 2^63 or more, an infinity or a NaN to a 64-bit integer
    // is undefined, so the field cannot go through an integer for those.
    const Shown cases[] = {
        {42.0, "42"},
        {2.5, "3"}, // no fraction digits
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854774784.0, "9223372036854774784"}, // the largest double below 2^63
        {9223372036854775808.0, "9223372036854775808"}, // 2^63, one past the largest 64-bit integer
        {1e19, "1e+19"},
        {-1e19, "-1e+19"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    Window w;
    std::vector<std::shared_ptr<const UserPreferenceEditor::PreferenceItem>> items;
    // The expected text doubles as id and name. The texts all differ, so the items have distinct
    // ids.
    for (const auto& c : cases)
        items.push_back(std::make_shared<UserPreferenceEditor::PreferenceItem>(c.text, c.text, "A number.",
                                                                               Value::doubleValue(c.stored)));
    w.preferences->items = std::move(items);
    PreferenceEditorStage shown(w);
    // The loop indexes cases by row number, so the counts have to agree before it starts.
    ASSERT_EQ(shown.editor->rowCount(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < shown.editor->rowCount(); ++i)
    {
        const auto& c = cases[static_cast<std::size_t>(i)];
        SCOPED_TRACE(c.text);
        ASSERT_NE(shown.editor->row(i).doubleEditor(), nullptr);
        EXPECT_EQ(shown.editor->row(i).doubleEditor()->getText(), juce::String(c.text));
    }
}

// Stands in for the presenter: stores every change and reads the list again, as new items.
struct StoringPresenter
{
    explicit StoringPresenter(Window& w) : window(w)
    {
        // The observer keeps this, so the presenter must stay in place while it is registered.
        window.context.viewEventBus->addObserver<UserPreferenceEditor::PreferenceChanged>(
            lifetime,
            [this](const UserPreferenceEditor::PreferenceChanged& event)
            {
                // The binding is by reference, so the assignment below changes the stored list
                // itself. An id that is not in the list changes nothing, yet the list is still
                // published.
                for (auto& [id, value] : stored)
                    if (id == event.id)
                        value = event.newValue;
                publish();
            });
    }
    void publish()
    {
        // Fresh item objects are made even for values that did not change. The editor therefore
        // cannot recognize a preference by its pointer and has to compare its id and type.
        std::vector<std::shared_ptr<const UserPreferenceEditor::PreferenceItem>> items;
        for (const auto& [id, value] : stored)
            items.push_back(
                std::make_shared<UserPreferenceEditor::PreferenceItem>(id, "Name of " + id, "About " + id, value));
        window.preferences->items = std::move(items);
    }

    Window& window;
    std::vector<std::pair<std::string, Value>> stored{{"bufferSizeMultiplier", Value::intValue(4)},
                                                      {"label", Value::stringValue("")},
                                                      {"gain", Value::doubleValue(2.0)},
                                                      {"flag", Value::boolValue(false)}};
    // Declared last and so destroyed first: the observer ends before the stored list it writes to
    // is gone.
    ObserverLifetime lifetime;
};

TEST(UserPreferenceEditorTest, RowsStayWhileTheirPreferencesDoSoATextFieldTakesSeveralCharacters)
{
    Window w;
    StoringPresenter presenter(w);
    // The list is published before the editor exists, so the rows are there when it is first
    // built.
    presenter.publish();
    PreferenceEditorStage shown(w);
    auto* editor = shown.editor;
    ASSERT_EQ(editor->rowCount(), 4);
    // A SafePointer becomes null when its component is deleted. A plain pointer could match a new
    // row that happened to be placed at the old address, and the test would miss the rebuild.
    std::vector<juce::Component::SafePointer<UserPreferenceEditor::PreferenceRow>> rows;
    for (int i = 0; i < 4; ++i)
        rows.emplace_back(&editor->row(i));

    // Each keystroke the core accepts brings a new list; the field typed in stays, with its caret.
    juce::Component::SafePointer<juce::TextEditor> label(editor->row(1).stringEditor());
    ASSERT_NE(label.getComponent(), nullptr);
    for (const char c : std::string("abc"))
    {
        ASSERT_NE(label.getComponent(), nullptr) << "the field was rebuilt before '" << c << "'";
        // The key goes straight to the field, so the stage needs no window and the field no
        // keyboard focus.
        label->keyPressed(juce::KeyPress(c, juce::ModifierKeys(), static_cast<juce::juce_wchar>(c)));
        // Delivers the change notice, which makes the presenter publish a new list, and lets the
        // editor take that list in before the next character is typed.
        settle();
    }
    std::vector<Value> typed;
    for (const auto& change : w.log.all<UserPreferenceEditor::PreferenceChanged>())
        typed.push_back(change.newValue);
    // The values grow by one character at a time. Had the field lost its text or put the caret at
    // the start between two keys, the second value would not be "ab".
    EXPECT_EQ(typed,
              (std::vector<Value>{Value::stringValue("a"), Value::stringValue("ab"), Value::stringValue("abc")}));
    ASSERT_NE(label.getComponent(), nullptr);
    EXPECT_EQ(label->getText(), "abc");
    EXPECT_EQ(label->getCaretPosition(), 3);

    // Every other type is shown in place too, with the value read again.
    editor->row(0).integerEditor()->setText("12", false);
    // The integer and double fields commit on Return, unlike the text field, so one new list
    // follows for each of them.
    editor->row(0).integerEditor()->onReturnKey();
    editor->row(2).doubleEditor()->setText("7", false);
    editor->row(2).doubleEditor()->onReturnKey();
    editor->row(3).booleanEditor()->triggerClick();
    settle();
    // Six edits by now, each followed by a new list, and the rows are still the four objects from
    // the beginning.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rows[static_cast<std::size_t>(i)].getComponent(), &editor->row(i)) << i;
    EXPECT_EQ(editor->row(0).integerEditor()->getText(), "12");
    EXPECT_EQ(editor->row(2).doubleEditor()->getText(), "7");
    EXPECT_TRUE(editor->row(3).booleanEditor()->getToggleState());
    // The row was handed the new item and not merely a new text, so later edits start from the
    // value last stored.
    EXPECT_EQ(editor->row(0).item()->currentValue, Value::intValue(12));

    // A list of other preferences, or of another type, gets rows of its own.
    presenter.stored = {{"label", Value::intValue(5)}, {"flag", Value::boolValue(true)}};
    // The new list keeps the id "label" but makes it an integer, keeps "flag" with its type in
    // another place, and drops the other two.
    presenter.publish();
    settle();
    ASSERT_EQ(editor->rowCount(), 2);
    // The same id with another type needs another kind of editor, so this row was replaced.
    EXPECT_EQ(rows[1].getComponent(), nullptr);
    ASSERT_NE(editor->row(0).integerEditor(), nullptr);
    EXPECT_EQ(editor->row(0).integerEditor()->getText(), "5");
    // The flag's row moved from index 3 to index 1 as the same object: rows are matched by
    // preference and not by position.
    EXPECT_EQ(rows[3].getComponent(), &editor->row(1));
    EXPECT_EQ(rows[0].getComponent(), nullptr);
}

TEST(RackSettingsTest, NamesCommitUnlessEmptyColoursPublishAndDoneClosesWithoutPublishing)
{
    Window w;
    auto model =
        std::make_shared<RackSettings::ViewModel>(RackSettings::ViewModel::Rack{"Drums", Color::fromHex("2E86DE")});
    int closes = 0;
    auto made = std::make_unique<RackSettings::View>(w.context.viewEventBus, model, [&] { ++closes; });
    auto* sheet = made.get();
    Stage stage(Scheme::light, std::move(made), false);
    stage.setBounds(0, 0, 400, 300);
    // The stage is sized from outside, so this shows that the sheet kept its minimum width within
    // it.
    EXPECT_GE(sheet->getWidth(), RackSettings::View::minimumWidth);
    EXPECT_EQ(sheet->colorPicker().color(), Color::fromHex("2E86DE"));
    EXPECT_EQ(sheet->nameField().getValue(), "Drums");

    auto& field = sheet->nameField();
    clickOn(stage, field.clickArea());
    ASSERT_TRUE(field.isTextEditMode());
    field.field().setText("", false);
    // An empty name is dropped without an event and the field shows the former name again, so a
    // rack cannot lose its name this way.
    field.field().onReturnKey();
    EXPECT_TRUE(w.log.all<RackSettings::RackNameChanged>().empty());
    EXPECT_EQ(field.getValue(), "Drums");

    clickOn(stage, field.clickArea());
    field.field().setText("Drums", false); // unchanged: still published
    field.field().onReturnKey();
    ASSERT_EQ(w.log.all<RackSettings::RackNameChanged>().size(), 1u);
    EXPECT_EQ(w.log.all<RackSettings::RackNameChanged>()[0].name, "Drums");

    sheet->colorPicker().openSelector();
    ASSERT_NE(sheet->colorPicker().selector(), nullptr);
    auto* selector = sheet->colorPicker().selector();
    // Each pick publishes at once, without waiting for the selector to close, so two picks have to
    // give two events.
    selector->pickAt({selector->getWidth() - 10, 12});
    selector->pickAt({20, 20});
    const auto colours = w.log.all<RackSettings::RackColorChanged>();
    ASSERT_EQ(colours.size(), 2u);
    // The alpha is exactly 1, so a picked colour cannot make the rack transparent.
    EXPECT_EQ(colours[1].color.alpha(), 1.0) << "opaque only";
    EXPECT_EQ(colours[1].color, sheet->colorPicker().color());

    // The size of the whole log is compared, so Done is shown to publish none of the recorded
    // event types, not just no name or colour.
    const auto before = w.log.size();
    sheet->doneButton().onClick();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(w.log.size(), before);
    settle();
}

TEST(AlertLayerTest, ShowsTheCurrentAlertAndOkDismissesIt)
{
    auto handler = std::make_shared<AlertHandler>();
    auto made = std::make_unique<AlertLayer>(handler);
    auto* layer = made.get();
    Stage stage(Scheme::dark, std::move(made), false);
    stage.setBounds(0, 0, 620, 360);
    EXPECT_EQ(layer->alert(), nullptr);
    // With no alert the layer lets clicks through to the page, although it covers the whole stage.
    EXPECT_FALSE(layer->hitTest(10, 10));

    int dismissed = 0;
    handler->handleError(QoErrors::processorError("Failed to load the plugin data."), [&] { ++dismissed; });
    layer->refreshNow();
    ASSERT_NE(layer->alert(), nullptr);
    EXPECT_EQ(layer->alert()->title(), "Error");
    // The prefix ends in two spaces before the error's own text, and the comparison is exact.
    EXPECT_EQ(layer->alert()->message(), "Internal error occurred:  Failed to load the plugin data.");
    EXPECT_TRUE(layer->hitTest(10, 10)) << "the page beneath takes no clicks while an alert is shown";
    layer->alert()->okButton().onClick();
    // The dismissal callback runs within the button's handler, before any refresh. The alert's
    // component goes away only when the layer next refreshes.
    EXPECT_EQ(dismissed, 1);
    layer->refreshNow();
    EXPECT_EQ(layer->alert(), nullptr);
    settle();
}

TEST(WindowMenusTest, EachEllipsisMenuOpensOnAnOpaqueCardBelowItsIconWithTheArrowOnIt)
{
    for (auto scheme : {Scheme::light, Scheme::dark})
        for (auto route : {Route::rackPage, Route::notFoundPage})
        {
            SCOPED_TRACE(std::string(route == Route::rackPage ? "rack page" : "not-found page") +
                         (scheme == Scheme::dark ? " (dark)" : " (light)"));
            Window w;
            w.main->page = route;
            ShownMainUI shown(w, 620, 360, scheme);
            // The rack page has its menu in its own bar, while the not-found page's menu is
            // reached through the main UI. Both are tested by the same steps from here on.
            auto* menu = route == Route::rackPage ? &shown.ui->rackPage()->menu() : shown.ui->notFoundMenu();
            ASSERT_NE(menu, nullptr);
            menu->showMenuBinding().set(true);
            auto* box = menu->popover();
            ASSERT_NE(box, nullptr);
            // The popover is a child of the stage and not of its menu, so the menu's bounds could
            // not clip it, and its position is already in stage coordinates.
            ASSERT_EQ(box->getParentComponent(), shown.stage.get());

            // The icon is converted to stage coordinates as well, as otherwise the two rectangles
            // could not be compared.
            const auto icon = shown.stage->getLocalArea(menu, menu->getLocalBounds());
            EXPECT_FALSE(box->getBounds().intersects(icon))
                << box->getBounds().toString() << " over " << icon.toString();
            // The card and the arrow's tip are given within the box, so the position of the box
            // has to be added to each.
            const auto card = popoverCard(*box) + box->getPosition().toFloat();
            EXPECT_GE(card.getY(), static_cast<float>(icon.getBottom()) + 5.0f) << "below the icon";
            const auto tip = popoverArrowTip(*box);
            ASSERT_TRUE(tip.has_value());
            // The tip touches the middle of the icon's lower edge exactly. The gap of at least 5
            // pixels checked above is the room that the arrow fills.
            EXPECT_EQ(*tip + box->getPosition().toFloat(),
                      juce::Point<float>(icon.toFloat().getCentreX(), static_cast<float>(icon.getBottom())));

            // The card is opaque in the scheme's colour, under its entries and in the arrow next to the icon.
            const auto fill = PopoverLookAndFeel::fill(test::colorSchemeOf(scheme)).toJuce();
            const auto pixels = shown.stage->createComponentSnapshot(shown.stage->getLocalBounds(), true, 1.0f);
            // The arrow is sampled 2 pixels to the side of its tip on which the card's middle
            // lies. At 5 pixels below the icon the arrow is wide enough there for a pixel of plain
            // fill.
            const int arrowX = icon.getCentreX() + (card.getCentreX() < static_cast<float>(icon.getCentreX()) ? -2 : 2);
            // The points lie just inside the card's left edge, just inside its bottom edge and in
            // the arrow. They avoid the entries' text, which would not have the fill colour.
            EXPECT_TRUE(kelvora::test::pixelsMatch(
                pixels, {{juce::roundToInt(card.getX()) + 2, juce::roundToInt(card.getCentreY()), fill},
                         {juce::roundToInt(card.getCentreX()), juce::roundToInt(card.getBottom()) - 3, fill},
                         {arrowX, icon.getBottom() + 5, fill}}));
            // Closed before the next round, as the popover belongs to a stage that is destroyed at
            // the end of this one.
            menu->showMenuBinding().set(false);
        }
    settle();
}

TEST(RackSettingsTest, TheNameFollowsItsLabelInLineWithTheSwatchAndEditsInAFocusedBox)
{
    for (auto scheme : {Scheme::light, Scheme::dark})
    {
        SCOPED_TRACE(scheme == Scheme::dark ? "dark" : "light");
        Window w;
        auto model = std::make_shared<RackSettings::ViewModel>(
            RackSettings::ViewModel::Rack{"Drum Bus", Color::fromHex("2E86DE")});
        auto made = std::make_unique<RackSettings::View>(w.context.viewEventBus, model, [] {});
        auto* sheet = made.get();
        // The sheet has given itself its natural size by now. At the origin its bottom right
        // corner equals its width and height, and the stage gets just that size so that the sheet
        // is not stretched.
        const auto size = sheet->getBounds().getBottomRight();
        Stage stage(scheme, std::move(made), false);
        stage.setBounds(0, 0, size.x, size.y);

        // The sheet is as tall as its rows: the bar and the rows are apart by their two insets alone.
        EXPECT_GE(sheet->getHeight(), RackSettings::View::minimumHeight);
        auto& field = sheet->nameField();
        // One inset belongs to the bar's side and one to the rows. Any spare height shared out
        // between them would make this gap larger.
        EXPECT_EQ(field.getY() - sheet->navigationBar().getBottom(), 2 * RackSettings::View::inset);

        // "Rack Name", then the name at its own width, starting where the colour's swatch starts.
        const auto& label = sheet->nameLabelView();
        EXPECT_EQ(label.getX(), RackSettings::View::inset);
        // The field's component may begin to the left of its text, so the place where the text
        // starts has to be added to the field's own position.
        const int nameLeft = field.getX() + field.textBounds().getX();
        EXPECT_EQ(nameLeft, label.getRight() + 8);
        EXPECT_LE(label.getWidth(), std::max(label.idealWidth(), sheet->colorPicker().labelWidth()) + 2);
        // Name and swatch are in separate rows, so their starts line up only if the label columns
        // of both rows are equally wide.
        EXPECT_EQ(nameLeft, sheet->colorPicker().getX() + sheet->colorPicker().swatchBounds().getX());
        EXPECT_EQ(field.textBounds().getWidth(),
                  juce::roundToInt(std::ceil(kitFont(TextStyle::body).getStringWidthFloat("Drum Bus"))));

        // A click makes it a field with a box of its own and the keyboard focus.
        test::OnScreen onScreen(stage);
        // The click comes after the stage is on screen, since a JUCE component can take the
        // keyboard focus only while it is showing.
        clickOn(stage, field.clickArea());
        ASSERT_TRUE(field.isTextEditMode());
        EXPECT_TRUE(field.field().hasKeyboardFocus(false));
        // The box is measured on the stage, where the sheet fills everything from the origin, so
        // it can be compared with nameLeft, which is in the sheet's coordinates.
        const auto box = stage.getLocalArea(&field, field.field().getBounds());
        EXPECT_EQ(box.getX(), nameLeft) << "the field starts where the name did";
        EXPECT_GE(box.getHeight(), TextEditable::fieldHeight());
        const auto pixels = stage.createComponentSnapshot(stage.getLocalBounds(), true, 1.0f);
        const auto background = scheme == Scheme::dark ? juce::Colour(0xff3a3b42) : juce::Colours::white;
        // The text is at the trailing edge: the field's leading part shows its background, inside its
        // outline, which is the focus colour.
        EXPECT_TRUE(kelvora::test::pixelsMatch(pixels, {{box.getX() + 5, box.getCentreY(), background},
                                                        {box.getX() + 30, box.getY() + 4, background},
                                                        {box.getX(), box.getCentreY(), Color::tamoCyan().toJuce()},
                                                        {box.getCentreX(), box.getY(), Color::tamoCyan().toJuce()}}));
        // The key goes in at the window and reaches the field by way of the focus, unlike the
        // direct onReturnKey() call of the other settings test.
        onScreen.press(juce::KeyPress(juce::KeyPress::returnKey));
        // The field may leave its editing state some time after the key, so messages are run until
        // it has done so.
        EXPECT_TRUE(kelvora::test::pumpUntil([&] { return !field.isTextEditMode(); }));
        ASSERT_EQ(w.log.all<RackSettings::RackNameChanged>().size(), 1u);
        EXPECT_EQ(w.log.all<RackSettings::RackNameChanged>()[0].name, "Drum Bus");
    }
    settle();
}

TEST(AlertLayerTest, OkReadsAtLeastFourAndAHalfToOneAndReturnPressesIt)
{
    for (auto scheme : {Scheme::light, Scheme::dark})
    {
        SCOPED_TRACE(scheme == Scheme::dark ? "dark" : "light");
        auto handler = std::make_shared<AlertHandler>();
        auto made = std::make_unique<AlertLayer>(handler);
        auto* layer = made.get();
        Stage stage(scheme, std::move(made));
        stage.setBounds(0, 0, 620, 360);
        test::OnScreen onScreen(stage);
        // Counts instead of using a flag, so the final wait would not be met if Return pressed the
        // button twice.
        int dismissed = 0;
        handler->handleError(QoErrors::processorError("Failed to load the plugin data."), [&] { ++dismissed; });
        layer->refreshNow();
        ASSERT_NE(layer->alert(), nullptr);
        auto& ok = layer->alert()->okButton();
        const auto area = stage.getLocalArea(&ok, ok.getLocalBounds());

        struct State
        {
            juce::Button::ButtonState state;
            bool highlighted, down;
        };
        // Normal, pointer over and pressed, each with the two flags that filledButtonColours()
        // takes for that look.
        for (const auto& s :
             {State{juce::Button::buttonNormal, false, false}, State{juce::Button::buttonOver, true, false},
              State{juce::Button::buttonDown, true, true}})
        {
            // The state is forced, so the three looks can be drawn without a mouse. The snapshot
            // that follows paints the button anew in that state.
            ok.setState(s.state);
            const auto pixels = stage.createComponentSnapshot(stage.getLocalBounds(), true, 1.0f);
            // The fill beside the text, away from the rounded corners.
            const auto fill = pixels.getPixelAt(area.getX() + 8, area.getCentreY());
            const auto colours = filledButtonColours(s.highlighted, s.down);
            EXPECT_TRUE(kelvora::test::pixelsMatch(pixels, {{area.getX() + 8, area.getCentreY(), colours.fill},
                                                            {area.getRight() - 8, area.getCentreY(), colours.fill}}));
            // The fill is the pixel as drawn, but the text colour comes from the palette: the
            // edges of drawn letters are blended with the fill, so no single pixel would give it
            // reliably.
            EXPECT_GE(contrastRatio(fill, colours.text), 4.5) << "state " << static_cast<int>(s.state);
        }
        // The button is put back from its pressed look before Return has to press it.
        ok.setState(juce::Button::buttonNormal);

        // "Ok" is the default button: the alert has the focus, and Return dismisses it.
        EXPECT_TRUE(layer->alert()->hasKeyboardFocus(true));
        EXPECT_TRUE(onScreen.press(juce::KeyPress(juce::KeyPress::returnKey)));
        EXPECT_TRUE(kelvora::test::pumpUntil([&] { return dismissed == 1; }));
        // Dismissing clears the handler's current alert as well as running the callback, so the
        // layer has nothing left to show.
        EXPECT_FALSE(handler->currentAlert.get().has_value());
    }
    settle();
}

TEST(SelectDevicePageTest, CheckMarksStayPutWhateverTheStatesAndKeepTheSpacingFromEveryStateText)
{
    using State = SelectDevicePageViewModel::ConnectivityState;
    const auto caption = kitFont(TextStyle::caption);
    // This guards the test itself. If the widest text were much narrower than its frame, the
    // spacing checks below would pass without trying the tight case.
    ASSERT_GT(textWidth(caption, "Reconnecting"), static_cast<float>(DeviceListRow::stateWidth) - 4)
        << "the cases below need a state text as wide as the frame";
    // Pages whose rows show different sets of states, one of them without the widest text.
    const std::vector<std::vector<State>> pages{{State::AVAILABLE, State::TEMPORARY_UNAVAILABLE, State::ERROR},
                                                {State::AVAILABLE, State::ERROR, State::AVAILABLE},
                                                {State::TEMPORARY_UNAVAILABLE},
                                                {State::ERROR}};
    // Taken from the first row of the first page and kept across all pages, so the marks are
    // compared between pages and not just between the rows of one.
    std::optional<juce::Rectangle<int>> firstCheck;
    for (const auto& states : pages)
    {
        Window w;
        std::vector<SelectDevicePageViewModel::ListRow> rows;
        for (std::size_t i = 0; i < states.size(); ++i)
            rows.push_back({"ID" + std::to_string(i), "iPad " + std::to_string(i), states[i], i == 0});
        w.devices->rows = rows;
        auto made = std::make_unique<SelectDevicePage>(w.devices, w.context.navigator);
        auto* page = made.get();
        Stage stage(Scheme::light, std::move(made), false);
        stage.setBounds(0, 0, 620, 360);
        ASSERT_EQ(page->rowCount(), static_cast<int>(rows.size()));
        for (int i = 0; i < page->rowCount(); ++i)
        {
            auto& row = page->row(i);
            SCOPED_TRACE(DeviceListRow::stateText(row.viewModel.state));
            // Converted to stage coordinates, since each row measures from its own corner and
            // equal local positions would prove nothing about the rows' places.
            const auto check = stage.getLocalArea(&row, row.checkBounds().getSmallestIntegerContainer());
            if (!firstCheck)
                firstCheck = check;
            EXPECT_EQ(check.getX(), firstCheck->getX()) << "row " << i << " of " << states.size();
            EXPECT_EQ(check.getWidth(), firstCheck->getWidth()) << "row " << i << " of " << states.size();

            // The text, centred in its frame, is whole and keeps at least the stack's spacing from the mark.
            const auto frame = row.stateBounds();
            const float text = textWidth(caption, DeviceListRow::stateText(row.viewModel.state));
            // The frame keeps its width even around a short text. If it shrank to the text, the
            // mark would move with the state.
            EXPECT_GE(frame.getWidth(), static_cast<float>(DeviceListRow::stateWidth));
            EXPECT_GE(frame.getWidth(), text);
            // The centre less half the text's width is where the text starts. A text 60 wide
            // centred at 100 starts at 70, so its mark has to end at 62 or before.
            EXPECT_GE(frame.getCentreX() - text / 2 - row.checkBounds().getRight(), 8.0f);
            // The frame ends within the row, so the text is not cut off at the right.
            EXPECT_LE(frame.getRight(), static_cast<float>(row.getWidth()));
        }
    }
}

TEST(SheetOverlayTest, TheCardCastsOneSoftShadowAllRoundDeeperBelow)
{
    // On a clear stage, everything the overlay draws is black: its alpha is how dark it is.
    auto content = std::make_unique<juce::Component>();
    // The overlay is told to use the content's natural size, so the content must have its size
    // before it is handed over.
    content->setSize(200, 120);
    Stage stage(Scheme::light, std::make_unique<SheetOverlay>(std::move(content), SheetOverlay::natural()), false);
    stage.setBounds(0, 0, 400, 300);
    const auto pixels = stage.createComponentSnapshot(stage.getLocalBounds(), true, 1.0f);
    // Worked out here independently of the overlay: 200 x 120 centred in 400 x 300 spans 100 to
    // 300 across and 90 to 210 down.
    const auto card = juce::Rectangle<int>(200, 120).withCentre(stage.getLocalBounds().getCentre());
    const auto dark = [&](int x, int y) { return static_cast<int>(pixels.getPixelAt(x, y).getAlpha()); };
    // Opacity runs from 0 to 1 and a pixel's alpha from 0 to 255, so the dim layer is brought to
    // the same scale.
    const int dim = juce::roundToInt(SheetOverlay::dimOpacity * 255.0f);
    EXPECT_NEAR(dark(20, 20), dim, 2) << "the dimmed layer alone, far from the card";

    // Outward from the middle of each side: darker than the dim layer next to the card, and fading step by step
    // (a blur, not a hard edge).
    struct Side
    {
        const char* name;
        // edge is the first pixel outside the card. JUCE's right and bottom lie just past the
        // rectangle, so they are used as they are (300 and 210), while the left and top need one
        // taken off (99 and 89).
        juce::Point<int> edge, outward;
    };
    const Side sides[] = {{"top", {card.getCentreX(), card.getY() - 1}, {0, -1}},
                          {"bottom", {card.getCentreX(), card.getBottom()}, {0, 1}},
                          {"left", {card.getX() - 1, card.getCentreY()}, {-1, 0}},
                          {"right", {card.getRight(), card.getCentreY()}, {1, 0}}};
    for (const auto& side : sides)
    {
        SCOPED_TRACE(side.name);
        // Step 0 is the pixel next to the card, and each further step is one pixel outward. For
        // the top side step 3 is y = 89 - 3 = 86.
        const auto at = [&](int step) { return side.edge + side.outward * step; };
        // A margin of 8 out of 255 makes the shadow plainly stronger than rounding could explain.
        EXPECT_GT(dark(at(0).x, at(0).y), dim + 8);
        EXPECT_GT(dark(at(0).x, at(0).y), dark(at(3).x, at(3).y));
        EXPECT_GT(dark(at(3).x, at(3).y), dark(at(6).x, at(6).y));
        // Equality is allowed here, because the shadow may have faded out completely six pixels
        // away.
        EXPECT_GE(dark(at(6).x, at(6).y), dim);
    }
    // Both points are the third pixel outside the card, y = 212 below and y = 87 above, so the
    // difference comes from the shadow's direction and not from the distance.
    EXPECT_GT(dark(card.getCentreX(), card.getBottom() + 2), dark(card.getCentreX(), card.getY() - 3));
}

TEST(SheetOverlayTest, WhatTheCardHoldsShowsOnlyInsideItsRoundedCorners)
{
    const std::vector<PluginListItem> plugins{{"Reverb", 1, 2, 3, "Acme", "server-1", "1-2-3"}};
    for (auto scheme : {Scheme::light, Scheme::dark})
    {
        SCOPED_TRACE(scheme == Scheme::dark ? "dark" : "light");
        // The same card holding the plug-in selector (white at 0.3 all over it), and holding nothing.
        const auto render = [&](std::unique_ptr<juce::Component> content)
        {
            content->setSize(300, 200);
            // The stage lives only within this call. The snapshot is an image of its own and can
            // be returned after the stage is gone.
            Stage stage(scheme, std::make_unique<SheetOverlay>(std::move(content), SheetOverlay::natural()));
            stage.setBounds(0, 0, 500, 360);
            return stage.createComponentSnapshot(stage.getLocalBounds(), true, 1.0f);
        };
        const auto selector = render(std::make_unique<PluginSelector>(
            plugins, [] {}, [](const PluginListItem&) {}));
        // The empty card gives the reference for both checks, so no colours of the dim layer, the
        // shadow or the card have to be written down here.
        const auto empty = render(std::make_unique<juce::Component>());
        // (250, 180) is the middle of the 500 x 360 stage, so the card spans 100 to 400 across and
        // 80 to 280 down.
        const auto card = juce::Rectangle<int>(300, 200).withCentre({250, 180});

        std::vector<kelvora::test::PixelAt> corners;
        // The last column and row inside the card are one before its right and bottom: 399 and
        // 279.
        const int x0 = card.getX(), y0 = card.getY(), x1 = card.getRight() - 1, y1 = card.getBottom() - 1;
        // Two pixels for each corner, the outermost and the next one in along the diagonal. Both
        // lie outside the rounding, where content that was not clipped would show as a square
        // corner.
        for (auto [x, y] : {std::pair{x0, y0}, std::pair{x0 + 1, y0 + 1}, std::pair{x1, y0}, std::pair{x1 - 1, y0 + 1},
                            std::pair{x0, y1}, std::pair{x0 + 1, y1 - 1}, std::pair{x1, y1}, std::pair{x1 - 1, y1 - 1}})
            corners.push_back({x, y, empty.getPixelAt(x, y)});
        EXPECT_TRUE(kelvora::test::pixelsMatch(selector, corners));
        // Inside the rounding, in the bar's padding, the white layer shows.
        EXPECT_NE(selector.getPixelAt(x0 + 10, y0 + 5), empty.getPixelAt(x0 + 10, y0 + 5));
    }
}

TEST(FieldsTest, TheCaretKeepsClearOfTheFocusOutlineAndTheEditedNameStaysInLineWithItsLabel)
{
    Window w;
    // The rack's name, being edited.
    auto model =
        std::make_shared<RackSettings::ViewModel>(RackSettings::ViewModel::Rack{"Drum Bus", Color::fromHex("2E86DE")});
    auto made = std::make_unique<RackSettings::View>(w.context.viewEventBus, model, [] {});
    auto* sheet = made.get();
    const auto size = sheet->getBounds().getBottomRight();
    Stage stage(Scheme::light, std::move(made), false);
    stage.setBounds(0, 0, size.x, size.y);
    auto& name = sheet->nameField();
    // Measured before the click, while the name is still shown as plain text. It is compared with
    // the edited text at the end.
    const auto shownName = stage.getLocalArea(&name, name.textBounds()).toFloat();
    clickOn(stage, name.clickArea());
    ASSERT_TRUE(name.isTextEditMode());

    // A number preference.
    w.preferences->items = std::vector<std::shared_ptr<const UserPreferenceEditor::PreferenceItem>>{
        std::make_shared<UserPreferenceEditor::PreferenceItem>("bufferSizeMultiplier", "Buffer Size Multiplier",
                                                               "How many blocks.", Value::intValue(4))};
    // A second stage alongside the first, so that the two fields, from different views, can go
    // through the same checks.
    PreferenceEditorStage preferences(w);
    ASSERT_EQ(preferences.editor->rowCount(), 1);

    for (auto* field : {&name.field(), preferences.editor->row(0).integerEditor()})
    {
        ASSERT_NE(field, nullptr);
        SCOPED_TRACE(field->getText());
        // After the text, which lies at the field's trailing edge: inside the margin, off the outline.
        field->moveCaretToEnd();
        // With the text at the trailing edge, the caret after its last character is as far right
        // as it gets, which makes this the tightest case for the margin.
        const auto caret = field->getCaretRectangle();
        EXPECT_LE(caret.getRight(), field->getWidth() - fieldMargin);
        // Two pixels are kept free at the top and the bottom too, so the caret does not run into
        // the outline there.
        EXPECT_GE(caret.getY(), 2);
        EXPECT_LE(caret.getBottom(), field->getHeight() - 2);
        // The text's line is centred in the box.
        const auto line = field->getTextBounds({0, field->getTotalNumChars()}).getBounds().toFloat();
        // Half a pixel is allowed, because a line and a box whose heights differ by an odd number
        // cannot share an exact middle on whole pixels.
        EXPECT_NEAR(line.getCentreY(), static_cast<float>(field->getHeight()) / 2, 0.5f);
    }

    // The name being edited stays on the line of its label, where it was shown.
    const auto label = stage.getLocalArea(&sheet->nameLabelView(), sheet->nameLabelView().getLocalBounds()).toFloat();
    // The text's bounds are relative to the field, so they are converted to the stage like those
    // of the label.
    const auto edited =
        stage.getLocalArea(&name.field(), name.field().getTextBounds({0, name.field().getTotalNumChars()}).getBounds())
            .toFloat();
    // The label does not move when editing begins, so measuring both forms of the name against it
    // shows that the name does not jump up or down on a click.
    EXPECT_NEAR(edited.getCentreY(), label.getCentreY(), 0.5f);
    EXPECT_NEAR(shownName.getCentreY(), label.getCentreY(), 0.5f);
    settle();
}

} // namespace
} // namespace kelvora::ui
