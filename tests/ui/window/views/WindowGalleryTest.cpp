/*
 * Builds the window's pages, sheets, menus and an alert from hand-filled view models, with no core
 * or device behind them, and hands them to saveGalleryEntry as pictures to look at. PreviewWindow
 * holds the sample data, and window() puts a MainUI over it on a Stage, brings it into the wanted
 * state and lets it settle. Each entry passes a factory that takes a Scheme, so a view is built
 * fresh for the scheme asked for. The alert and the small controls build their own component
 * trees, because MainUI alone does not contain them.
 */
#include "tests/support/ComponentSnapshot.h"
#include "tests/ui/window/views/ViewTestSupport.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/controls/TextEditable.h"
#include "ui/window/plugin_view/views/AlertLayer.h"
#include "ui/window/plugin_view/views/MainUI.h"
#include "ui/window/plugin_view/views/ModalsContainer.h"
#include "ui/window/plugin_view/views/RackPageView.h"
#include "ui/window/plugin_view/views/RackSettingsView.h"
#include "ui/window/plugin_view/views/SelectDevicePage.h"
#include "ui/window/plugin_view/views/SheetOverlay.h"
#include "ui/window/plugin_view/views/UserPreferenceEditorView.h"
#include "ui/window/shared/QoErrors.h"
#include "ui/window/shared/QoSharedImage.h"
#include "ui/window/shared/views/BypassToggleView.h"
#include "ui/window/shared/views/IconButton.h"
#include "ui/window/shared/views/NotFoundPage.h"
#include "ui/window/shared/views/PluginSelector.h"
#include "ui/window/shared/views/TextWithColorBox.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

using test::Scheme;
using test::Stage;

// The view models of a window with a rack of three plug-ins on a connected iPad, as the presenters fill them.
struct PreviewWindow
{
    // plugins picks how many of the three sample rows remain, so it should be 0 to 3: 0 gives the
    // empty list, and a larger number would only append blank rows.
    PreviewWindow(int plugins = 3)
    {
        // The rows cover no flag set, the first flag alone and the second alone. The long name
        // shows how a row copes with text that may not fit.
        std::vector<RackPluginListItem> rows{{{"a1"}, "Reverb Deluxe", false, false},
                                             {{"b2"}, "Tape Delay", true, false},
                                             {{"c3"}, "Vintage Compressor with a long name", false, true}};
        rows.resize(static_cast<std::size_t>(plugins));
        list = std::make_shared<RackPluginList::ViewModel>(rows);
        header = std::make_shared<RackHeaderViewModel>(
            RackHeaderViewModel::ActiveRack{"Drum Bus", Color::fromHex("2E86DE"), "Drums", Color::fromHex("DB5C5C")},
            RackHeaderViewModel::Device{"Studio iPad", RackHeaderViewModel::DeviceLabel::connectedTo, "ipad"});
        settings = std::make_shared<RackSettings::ViewModel>(
            RackSettings::ViewModel::Rack{"Drum Bus", Color::fromHex("2E86DE")});
        // The two Acme Audio entries let the picture show several plug-ins of one maker beside
        // makers with a single one.
        picker = std::make_shared<SelectPluginViewModel>(
            std::vector<PluginListItem>{{"Reverb Deluxe", 1, 2, 3, "Acme Audio", "server-1", "1-2-3"},
                                        {"Tape Delay", 1, 2, 4, "Old Tape Co", "server-1", "1-2-4"},
                                        {"Vintage Compressor", 1, 5, 3, "Acme Audio", "server-1", "1-5-3"},
                                        {"Spectral Gate", 2, 1, 9, "Lab Nine", "server-1", "2-1-9"}});
        // The rack page shares these four models with the members above, so a change made through
        // a member reaches the page too.
        rackPage = std::make_shared<RackPage::ViewModel>(list, header, settings, picker);
        // One row for each of three connectivity states, so a single picture shows them side by
        // side.
        devices = std::make_shared<SelectDevicePageViewModel>(
            std::vector<SelectDevicePageViewModel::ListRow>{
                {"3F2A9C1E-77B0-4C1D", "Studio iPad", SelectDevicePageViewModel::ConnectivityState::AVAILABLE, true},
                {"88AB01FF-1234", "Stage iPad", SelectDevicePageViewModel::ConnectivityState::TEMPORARY_UNAVAILABLE,
                 false},
                {"C0FFEE", "Spare iPad", SelectDevicePageViewModel::ConnectivityState::ERROR, false}},
            true);
        preferences = std::make_shared<UserPreferenceEditor::ViewModel>(
            std::vector<std::shared_ptr<const UserPreferenceEditor::PreferenceItem>>{
                std::make_shared<UserPreferenceEditor::PreferenceItem>(
                    "bufferSizeMultiplier", "Buffer Size Multiplier",
                    "The number of host blocks the audio is delayed by, so that the device has time to process "
                    "each block. A larger number is safer but adds latency.",
                    UserPreferenceEditor::PreferenceValue::intValue(4))});
        // Starts with no modal open; the about entry sets its page on this same object after the
        // window is built.
        modals = std::make_shared<ModalsContainerViewModel>(ModalRoute::none);
    }

    // Makes a new main view model on each call, but around the same shared models, so two windows
    // made from one PreviewWindow would influence each other.
    std::shared_ptr<MainUIViewModel> main(Route page)
    {
        return std::make_shared<MainUIViewModel>(rackPage, devices, modals, preferences, page);
    }

    std::shared_ptr<RackPluginList::ViewModel> list;
    std::shared_ptr<RackHeaderViewModel> header;
    std::shared_ptr<RackSettings::ViewModel> settings;
    std::shared_ptr<SelectPluginViewModel> picker;
    std::shared_ptr<RackPage::ViewModel> rackPage;
    std::shared_ptr<SelectDevicePageViewModel> devices;
    std::shared_ptr<UserPreferenceEditor::ViewModel> preferences;
    std::shared_ptr<ModalsContainerViewModel> modals;
    // Passed to MainUI along with the models; its alertHandler is also where the alert entry puts
    // its error.
    WindowContext context;
};

NotFoundPage::PictureSource pictures()
{
    // The lambda captures nothing, so the returned source can outlive this call without anything
    // to keep alive.
    return [](const juce::String& name) { return qoSharedImage(name.toStdString()); };
}

// The main view of a window in a scheme, after `prepare` has run on it.
std::unique_ptr<juce::Component> window(Scheme scheme, Route page, std::function<void(MainUI&, PreviewWindow&)> prepare,
                                        int plugins = 3)
{
    // Shared, so that the list of kept previews below can hold it after this function returns.
    auto preview = std::make_shared<PreviewWindow>(plugins);
    auto main = std::make_unique<MainUI>(preview->main(page), preview->context, pictures());
    // Taken before the move, which leaves main empty. The pointer stays valid because the stage
    // now owns the view.
    auto* mainView = main.get();
    auto stage = std::make_unique<Stage>(scheme, std::move(main), false);
    // The views need a size before prepare runs, since a click on a component without an area
    // would hit nothing. The entry's own width and height go to saveGalleryEntry.
    stage->setBounds(0, 0, 620, 360);
    // The view models live as long as the stage.
    stage->getProperties().set("preview", new juce::DynamicObject());
    // Being static, the list outlives every returned stage and frees the models only when the
    // process ends. It grows by one preview per call.
    static std::vector<std::shared_ptr<PreviewWindow>> keep;
    keep.push_back(preview);
    // Entries without a preparation pass nullptr, which makes an empty std::function, and calling
    // that would throw.
    if (prepare)
        prepare(*mainView, *preview);
    // Comes after prepare, so that updates it has set off can be done before the stage is handed
    // out.
    test::settle();
    return stage;
}

TEST(WindowGalleryTest, EveryPageAndSheetInBothSchemes)
{
    using E = std::function<void(MainUI&, PreviewWindow&)>;
    // The defaults let an entry stop after prepare. Values are filled by position, so an entry
    // with its own size must spell out plugins too, as in 3, 520, 480.
    struct Entry
    {
        const char* name;
        Route page;
        E prepare;
        int plugins = 3;
        int width = 620;
        int height = 360;
    };
    const std::vector<Entry> entries{
        {"window-not-found", Route::notFoundPage, nullptr},
        {"window-select-device", Route::selectDevicePage, nullptr},
        {"window-rack-page", Route::rackPage, nullptr},
        {"window-rack-page-compact", Route::rackPage, nullptr, 3, 520, 480},
        {"window-rack-page-empty", Route::rackPage, nullptr, 0},
        {"window-rack-page-wide", Route::rackPage, nullptr, 3, 1000, 700},
        {"window-insert-sheet", Route::rackPage,
         [](MainUI& m, PreviewWindow&) { m.rackPage()->setSelectPlugin(true); }},
        {"window-rack-settings", Route::rackPage,
         [](MainUI& m, PreviewWindow&) { m.rackPage()->setOpenRackSettings(true); }},
        {"window-rack-name-editing", Route::rackPage,
         [](MainUI& m, PreviewWindow&)
         {
             // The name field belongs to the settings sheet, so the sheet must be open before the
             // field can be looked up and clicked. The click is what puts the field into editing.
             m.rackPage()->setOpenRackSettings(true);
             auto& sheet = dynamic_cast<RackSettings::View&>(m.rackPage()->sheet()->content());
             test::clickOn(m, sheet.nameField().clickArea());
         }},
        {"window-user-preferences", Route::rackPage, [](MainUI& m, PreviewWindow&) { m.setShowUserPreference(true); }},
        {"window-about", Route::rackPage, [](MainUI&, PreviewWindow& p) { p.modals->setPage(ModalRoute::about); }},
        {"window-rack-menu", Route::rackPage,
         [](MainUI& m, PreviewWindow&) { m.rackPage()->menu().showMenuBinding().set(true); }},
        {"window-not-found-menu", Route::notFoundPage,
         [](MainUI& m, PreviewWindow&) { m.notFoundMenu()->showMenuBinding().set(true); }},
    };
    // The factory captures entry by reference, so it may only be used during this pass of the
    // loop.
    for (const auto& entry : entries)
        kelvora::test::saveGalleryEntry(entry.name, entry.width, entry.height,
                                        [&](Scheme s) { return window(s, entry.page, entry.prepare, entry.plugins); });

    // An alert over the rack page.
    kelvora::test::saveGalleryEntry(
        "window-alert", 620, 360,
        [](Scheme s)
        {
            // window() is no help here: the alert layer lies beside MainUI, not inside it, and
            // needs the same context.
            auto preview = std::make_shared<PreviewWindow>();
            struct Both : juce::Component
            {
                // Declared first and therefore destroyed last, so the view models and the context
                // are still there while the two views are taken down.
                std::shared_ptr<PreviewWindow> preview;
                std::unique_ptr<MainUI> main;
                std::unique_ptr<AlertLayer> alerts;
                void resized() override
                {
                    // Both pointers are used unchecked, so main and alerts must be set before this
                    // component gets its first size.
                    main->setBounds(getLocalBounds());
                    alerts->setBounds(getLocalBounds());
                }
            };
            auto both = std::make_unique<Both>();
            both->preview = preview;
            both->main = std::make_unique<MainUI>(preview->main(Route::rackPage), preview->context, pictures());
            // The error is reported before the layer exists, so the layer has to show an alert
            // that was already waiting in the handler.
            preview->context.alertHandler->handleError(QoErrors::processorError("Failed to load the plugin data."));
            both->alerts = std::make_unique<AlertLayer>(preview->context.alertHandler);
            both->addAndMakeVisible(*both->main);
            // Added after main, because JUCE draws later children on top of earlier ones.
            both->addAndMakeVisible(*both->alerts);
            return std::make_unique<Stage>(s, std::move(both), false);
        });

    // The small views on the window's background.
    kelvora::test::saveGalleryEntry(
        "window-small-views", 420, 160,
        [](Scheme s)
        {
            struct Small : juce::Component
            {
                // One toggle in each state, so both looks can be compared in one picture.
                BypassToggleView processing{false, {}}, bypassed{true, {}};
                IconButton medium{"plus.circle.fill", IconButtonSize::medium, {}};
                IconButton small{"plus.circle.fill", IconButtonSize::small, {}};
                TextWithColorBox box{"Drum Bus", Color::fromHex("2E86DE"), true};
                TextWithColorBox plain{"Drums", Color::fromHex("DB5C5C"), false};
                Small()
                {
                    // addAndMakeVisible takes no ownership of a child passed by pointer; the views
                    // stay members of Small and go away with it.
                    for (auto* c :
                         std::initializer_list<juce::Component*>{&processing, &bypassed, &medium, &small, &box, &plain})
                        addAndMakeVisible(c);
                    // An icon button takes its colour from its creator, as the list's
                    // add button does.
                    for (auto* icon : {&medium, &small})
                        icon->setColour(juce::TextButton::textColourOffId, juce::Colours::grey);
                }
                void resized() override
                {
                    // Only positions are set, so each view keeps the size it gave itself. The
                    // places are chosen by hand for the 420 by 160 picture, so a new view needs a
                    // free spot there.
                    processing.setTopLeftPosition(20, 20);
                    bypassed.setTopLeftPosition(120, 20);
                    medium.setTopLeftPosition(220, 16);
                    small.setTopLeftPosition(270, 8);
                    box.setTopLeftPosition(20, 90);
                    plain.setTopLeftPosition(200, 90);
                }
            };
            return std::make_unique<Stage>(s, std::make_unique<Small>());
        });
}

} // namespace
} // namespace kelvora::ui
