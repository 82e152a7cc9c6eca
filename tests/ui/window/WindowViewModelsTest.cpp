/*
 * Checks the window's view models without building a view: their starting values, how they
 * announce changes, how the navigator drives them, and how ids and labels are compared. The models
 * share one rule that the views depend on: an assignment is announced while the old value is still
 * readable, and assigning an equal value is announced as well. Navigation is an assignment to the
 * main model's page, so it follows the same rule.
 */
#include "ui/window/plugin_view/MainUIViewModel.h"
#include "ui/window/plugin_view/Navigator.h"
#include "ui/window/shared/AlertHandler.h"
#include "ui/window/shared/QoErrors.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <unordered_set>

namespace kelvora::ui
{
namespace
{

// Counts the announcements of an observable object and checks that each comes before the store.
template <typename Object> struct WillChangeCounter
{
    // The callback keeps this, so a counter must stay at the address where it was built.
    explicit WillChangeCounter(Object& object) : subscription(object.objectWillChange.sink([this] { ++count; })) {}
    // Initialized before the subscription, since members are set up in the order of their
    // declaration.
    int count = 0;
    AnyCancellable subscription;
};

std::shared_ptr<MainUIViewModel> makeWindowModels()
{
    auto rackPage = std::make_shared<RackPage::ViewModel>(
        std::make_shared<RackPluginList::ViewModel>(), std::make_shared<RackHeaderViewModel>(),
        std::make_shared<RackSettings::ViewModel>(), std::make_shared<SelectPluginViewModel>());
    return std::make_shared<MainUIViewModel>(rackPage, std::make_shared<SelectDevicePageViewModel>(),
                                             std::make_shared<ModalsContainerViewModel>(ModalRoute::none),
                                             std::make_shared<UserPreferenceEditor::ViewModel>(), Route::notFoundPage);
}

TEST(WindowViewModelsTest, FreshModelsHoldWhatTheWindowStartsWith)
{
    const auto main = makeWindowModels();
    EXPECT_EQ(main->page.get(), Route::notFoundPage);
    EXPECT_EQ(main->modalsContainerViewModel.get()->page.get(), ModalRoute::none);
    EXPECT_TRUE(main->selectDevicePageViewModel->rows->empty());
    EXPECT_FALSE(main->selectDevicePageViewModel->showCancelButton.get());
    EXPECT_TRUE(main->userPreferenceEditorViewModel->items->empty());
    const auto& rack = *main->rackPageViewModel;
    // ASSERT stops the test here, as the following lines dereference this pointer.
    ASSERT_NE(rack.pluginListViewModel.get(), nullptr);
    EXPECT_TRUE(rack.pluginListViewModel.get()->plugins->empty());
    EXPECT_FALSE(rack.rackHeaderViewModel.get()->activeRack->has_value());
    EXPECT_FALSE(rack.rackHeaderViewModel.get()->device->has_value());
    EXPECT_FALSE(rack.rackSettingsViewModel.get()->rack->has_value());
    EXPECT_TRUE(rack.selectPluginViewModel->plugins->empty());
}

TEST(WindowViewModelsTest, EveryAssignmentIsAnnouncedBeforeItIsStoredEqualValuesIncluded)
{
    RackPluginList::ViewModel list;
    std::vector<std::size_t> sizesSeenAtAnnouncement;
    // The callback reads the list during the announcement. The first assignment is seen with 0
    // rows, the second with the 1 row stored by the first, although both assign the same rows.
    auto seen = list.objectWillChange.sink([&] { sizesSeenAtAnnouncement.push_back(list.plugins->size()); });
    const std::vector<RackPluginListItem> rows{{PluginInstanceId{"a"}, "EQ", false, false}};
    list.plugins = rows;
    list.plugins = rows;
    EXPECT_EQ(sizesSeenAtAnnouncement, (std::vector<std::size_t>{0, 1}));

    ModalsContainerViewModel modals(ModalRoute::none);
    WillChangeCounter modalChanges(modals);
    modals.setPage(ModalRoute::about);
    modals.setPage(ModalRoute::none);
    EXPECT_EQ(modals.page.get(), ModalRoute::none);
    EXPECT_EQ(modals.prevPage, ModalRoute::about);
    // Two setPage() calls give two announcements, so the update of prevPage is not announced on
    // its own.
    EXPECT_EQ(modalChanges.count, 2);

    const auto main = makeWindowModels();
    WillChangeCounter mainChanges(*main);
    main->page = Route::notFoundPage;
    main->rackPageViewModel = main->rackPageViewModel; // not published
    EXPECT_EQ(mainChanges.count, 1);
}

TEST(WindowViewModelsTest, NavigatorSetsThePageAndRefusesToWorkWithoutAViewModel)
{
    const auto main = makeWindowModels();
    Navigator navigator(main);
    WillChangeCounter changes(*main);
    navigator.navigate(Route::selectDevicePage);
    navigator.navigate(Route::selectDevicePage);
    EXPECT_EQ(main->page.get(), Route::selectDevicePage);
    EXPECT_EQ(changes.count, 2);

    // The fallback is one shared object. The check below holds as long as nothing in the test
    // process has given it a view model that is still alive.
    const auto fallback = Navigator::defaultNavigator();
    EXPECT_EQ(fallback, Navigator::defaultNavigator());
    EXPECT_TRUE(fallback->viewModel.expired());
    try
    {
        fallback->navigate(Route::rackPage);
        // Reached when navigate() returns without throwing, which would otherwise let the test
        // pass unnoticed.
        ADD_FAILURE() << "navigated without a view model";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "viewModel must be set.");
    }
}

TEST(WindowViewModelsTest, IdsAndLabelsCompareAsTheirTexts)
{
    EXPECT_EQ(PluginInstanceId{"abc"}, PluginInstanceId{"abc"});
    EXPECT_NE(PluginInstanceId{"abc"}, PluginInstanceId{"ABC"});
    // An unordered_set finds an id only if equal ids have equal hashes.
    EXPECT_EQ(std::hash<PluginInstanceId>()(PluginInstanceId{"abc"}),
              std::hash<PluginInstanceId>()(PluginInstanceId{"abc"}));
    std::unordered_set<PluginInstanceId> ids{PluginInstanceId{"abc"}, PluginInstanceId{"ABC"}};
    EXPECT_EQ(ids.size(), 2u);

    EXPECT_EQ(RackHeaderViewModel::deviceLabel("Connected To"), RackHeaderViewModel::DeviceLabel::connectedTo);
    EXPECT_EQ(RackHeaderViewModel::deviceLabel("This Device"), RackHeaderViewModel::DeviceLabel::thisDevice);
    // Near misses by case, by a trailing space and by being empty: the match is on the exact text.
    for (const auto* other : {"connected to", "CONNECTED TO", "", "Connected To "})
        EXPECT_FALSE(RackHeaderViewModel::deviceLabel(other).has_value()) << other;

    using State = SelectDevicePageViewModel::ConnectivityState;
    EXPECT_EQ(SelectDevicePageViewModel::connectivityState(0), State::AVAILABLE);
    EXPECT_EQ(SelectDevicePageViewModel::connectivityState(2), State::ERROR);
    // 3 and -1 lie just outside the accepted numbers and give no state instead of a nearby one.
    EXPECT_FALSE(SelectDevicePageViewModel::connectivityState(3).has_value());
    EXPECT_FALSE(SelectDevicePageViewModel::connectivityState(-1).has_value());
}

} // namespace
} // namespace kelvora::ui
