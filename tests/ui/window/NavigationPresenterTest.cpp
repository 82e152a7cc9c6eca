/*
 * Tests the two presenters that react to the list of worker hosts: MainUIPresenter chooses the
 * page, SelectDevicePagePresenter fills the device rows and handles a click on one. Both read
 * ListWorkerHostState on creation and again at a SubscribeWorkerHostState ping, but the work of a
 * ping waits on the main queue until drain() runs it. A click goes through the same queue, sends
 * SetActiveWorkerHost and, if that succeeds, moves the main view model to the rack page through
 * the Navigator. Answers therefore have to be scripted before the creation or the drain that reads
 * them.
 */
#include "tests/ui/window/WindowPresenterFixture.h"
#include "ui/window/plugin_view/MainUIPresenter.h"
#include "ui/window/plugin_view/SelectDevicePagePresenter.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace kelvora::ui
{
namespace
{

using test::hostList;
using test::HostRow;

class NavigationPresenterTest : public test::WindowPresenterTest
{
protected:
    // Builds the whole view-model tree because the constructors ask for it; what varies between
    // the tests is the start page.
    std::shared_ptr<MainUIViewModel> makeMainViewModel(Route page = Route::notFoundPage)
    {
        auto rackPage = std::make_shared<RackPage::ViewModel>(
            std::make_shared<RackPluginList::ViewModel>(), std::make_shared<RackHeaderViewModel>(),
            std::make_shared<RackSettings::ViewModel>(), std::make_shared<SelectPluginViewModel>());
        return std::make_shared<MainUIViewModel>(rackPage, selectDeviceViewModel,
                                                 std::make_shared<ModalsContainerViewModel>(ModalRoute::none),
                                                 std::make_shared<UserPreferenceEditor::ViewModel>(), page);
    }

    // A member, so that a test can give SelectDevicePagePresenter the same object that the main
    // view model holds.
    const std::shared_ptr<SelectDevicePageViewModel> selectDeviceViewModel =
        std::make_shared<SelectDevicePageViewModel>();
};

TEST_F(NavigationPresenterTest, RoutesFromTheWorkerHostStateOnCreationAndAtEveryPing)
{
    struct Case
    {
        const char* name;
        std::vector<HostRow> hosts;
        Route before;
        Route after;
    };
    // The last two fields are "active" and "connected at least once"; the number before them is
    // the connectivity.
    const HostRow activeOnce{"A", "iPad A", 0, true, true};
    const HostRow idleOnce{"B", "iPad B", 0, false, true};
    const HostRow activeNever{"C", "iPad C", 1, true, false};
    const HostRow idleNever{"D", "iPad D", 2, false, false};
    // The cases follow two questions in order. If no host has ever connected, the page is
    // not-found, even when one is active. Otherwise an active host leads from not-found to the
    // rack page and leaves the other pages alone, while no active host leads to device selection.
    // In the last case B answers the first question and C the second, so the two need not be the
    // same host.
    const std::vector<Case> cases{
        {"no worker host ever known", {}, Route::rackPage, Route::notFoundPage},
        {"hosts that never connected", {idleNever, activeNever}, Route::selectDevicePage, Route::notFoundPage},
        {"not found, one active", {activeOnce, idleOnce}, Route::notFoundPage, Route::rackPage},
        {"the user's device selection stays", {activeOnce}, Route::selectDevicePage, Route::selectDevicePage},
        {"the rack page stays", {activeOnce}, Route::rackPage, Route::rackPage},
        {"the active one lost", {idleOnce}, Route::rackPage, Route::selectDevicePage},
        {"the active one lost, already selecting", {idleOnce}, Route::selectDevicePage, Route::selectDevicePage},
        {"active among all hosts, not only those connected once",
         {idleOnce, activeNever},
         Route::notFoundPage,
         Route::rackPage},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // On creation.
        bridge->answer("ListWorkerHostState", hostList(c.hosts));
        auto viewModel = makeMainViewModel(c.before);
        // The presenter dies at the end of each round and its stream with it, so the ping below
        // reaches this case's presenter and no earlier one.
        auto presenter = MainUIPresenter::create(client, viewModel, alertHandler, queue);
        EXPECT_EQ(viewModel->page.get(), c.after);

        // At a ping, only once the main queue runs.
        viewModel->page = c.before;
        EXPECT_EQ(bridge->ping("SubscribeWorkerHostState"), 1);
        EXPECT_EQ(viewModel->page.get(), c.before);
        queue->drain();
        EXPECT_EQ(viewModel->page.get(), c.after);
    }
    EXPECT_TRUE(alertMessages.empty());
}

TEST_F(NavigationPresenterTest, AFailingQueryShowsItsTextAndKeepsThePage)
{
    bridge->answer("ListWorkerHostState", hostList({{"A", "iPad A", 0, true, true}}));
    auto viewModel = makeMainViewModel();
    auto presenter = MainUIPresenter::create(client, viewModel, alertHandler, queue);
    ASSERT_EQ(viewModel->page.get(), Route::rackPage);

    // Scripted after creation, when the page is already rackPage; a fallback to not-found on
    // failure would show up below.
    bridge->fail("ListWorkerHostState", "rpc stub is not ready");
    int announcements = 0;
    auto counting = viewModel->objectWillChange.sink([&] { ++announcements; });
    bridge->ping("SubscribeWorkerHostState");
    queue->drain();
    EXPECT_EQ(viewModel->page.get(), Route::rackPage);
    // Zero means that the page was not even assigned its old value, since that alone would be
    // announced.
    EXPECT_EQ(announcements, 0);
    EXPECT_EQ(alertMessages, std::vector<std::string>{"rpc stub is not ready"});
    ASSERT_TRUE(alertHandler->currentAlert->has_value());
    EXPECT_FALSE(alertHandler->currentAlert.get()->error()->dismissAction);
}

TEST_F(NavigationPresenterTest, SettingTheSamePageAgainIsAnnounced)
{
    // Routing with no host connected once sets not-found again, so the views are told.
    auto viewModel = makeMainViewModel();
    auto presenter = MainUIPresenter::create(client, viewModel, alertHandler, queue);
    // Counting starts after creation, so the routing done there is left out and the 1 below comes
    // from the ping alone.
    int announcements = 0;
    auto counting = viewModel->objectWillChange.sink([&] { ++announcements; });
    bridge->ping("SubscribeWorkerHostState");
    queue->drain();
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(viewModel->page.get(), Route::notFoundPage);
}

TEST_F(NavigationPresenterTest, DeviceRowsFollowTheCoreAndAFailureEmptiesThemButKeepsCancel)
{
    bridge->answer("ListWorkerHostState", hostList({{"id-1", "iPad One", 0, false, true},
                                                    {"id-2", "iPad Two", 1, true, true},
                                                    {"id-3", "iPad Three", 5, false, false}}));
    const auto navigator = std::make_shared<Navigator>(makeMainViewModel());
    auto presenter = SelectDevicePagePresenter::create(client, selectDeviceViewModel, navigator, alertHandler, queue);

    using State = SelectDevicePageViewModel::ConnectivityState;
    // Connectivity 0, 1 and 5 become AVAILABLE, TEMPORARY_UNAVAILABLE and ERROR, and the last
    // field is the active flag. The third host has never connected but gets a row all the same, in
    // the order of the core's list.
    const std::vector<SelectDevicePageViewModel::ListRow> expected{
        {"id-1", "iPad One", State::AVAILABLE, false},
        {"id-2", "iPad Two", State::TEMPORARY_UNAVAILABLE, true},
        {"id-3", "iPad Three", State::ERROR, false}};
    EXPECT_EQ(selectDeviceViewModel->rows.get(), expected);
    EXPECT_TRUE(selectDeviceViewModel->showCancelButton.get());

    bridge->fail("ListWorkerHostState", "worker host manager is gone");
    bridge->ping("SubscribeWorkerHostState");
    EXPECT_EQ(selectDeviceViewModel->rows->size(), 3u); // not before the queue runs
    queue->drain();
    EXPECT_TRUE(selectDeviceViewModel->rows->empty());
    EXPECT_TRUE(selectDeviceViewModel->showCancelButton.get());
    EXPECT_EQ(alertMessages, std::vector<std::string>{"worker host manager is gone"});

    // An empty answer is not the same as a failure: both leave no rows, but here the cancel button
    // goes too.
    bridge->answer("ListWorkerHostState", hostList({}));
    bridge->ping("SubscribeWorkerHostState");
    queue->drain();
    EXPECT_TRUE(selectDeviceViewModel->rows->empty());
    EXPECT_FALSE(selectDeviceViewModel->showCancelButton.get());
}

TEST_F(NavigationPresenterTest, ChoosingADeviceActivatesItAndShowsTheRackOrTellsWhatToCheck)
{
    auto mainViewModel = makeMainViewModel(Route::selectDevicePage);
    const auto navigator = std::make_shared<Navigator>(mainViewModel);
    auto presenter = SelectDevicePagePresenter::create(client, selectDeviceViewModel, navigator, alertHandler, queue);
    // Creation has already read the hosts, so the calls of the click are counted from here.
    const auto callsBefore = bridge->sentCalls().size();

    // Delivered on the main queue, after the click's own handling.
    selectDeviceViewModel->selectButtonClickedSubject.send("id-2");
    EXPECT_EQ(bridge->sentCalls().size(), callsBefore);
    queue->drain();
    auto requests = bridge->requestsOf<interop::SetActiveWorkerHostRequest>("SetActiveWorkerHost");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id(), "id-2");
    EXPECT_EQ(mainViewModel->page.get(), Route::rackPage);      // before any worker-host ping
    EXPECT_EQ(bridge->methodsCalled().size(), callsBefore + 1); // the rows are not read again here

    // The first click left the page on the rack; it is put back so that the failing click starts
    // where the user would be.
    mainViewModel->page = Route::selectDevicePage;
    bridge->fail("SetActiveWorkerHost", "利用可能なサーバー情報ではありません");
    std::ostringstream printed;
    // The failure is printed to std::cout while the queue drains, so the redirection has to span
    // the drain. The old buffer must be back before printed is destroyed, or std::cout would go on
    // writing into a dead buffer.
    auto* const previous = std::cout.rdbuf(printed.rdbuf());
    selectDeviceViewModel->selectButtonClickedSubject.send("id-9");
    queue->drain();
    std::cout.rdbuf(previous);
    EXPECT_EQ(printed.str(), "エラーが発生しました: 利用可能なサーバー情報ではありません\n");
    EXPECT_EQ(mainViewModel->page.get(), Route::selectDevicePage);
    // The core's own text goes to the console only; the user gets the fixed advice on the
    // connection.
    EXPECT_EQ(alertMessages, std::vector<std::string>{QoErrors::badDeviceConnectivity().what()});
}

TEST_F(NavigationPresenterTest, NothingArrivesOnceThePresentersAreGoneAndTheirStreamsEnd)
{
    auto mainViewModel = makeMainViewModel();
    const auto navigator = std::make_shared<Navigator>(mainViewModel);
    auto main = MainUIPresenter::create(client, mainViewModel, alertHandler, queue);
    auto devices = SelectDevicePagePresenter::create(client, selectDeviceViewModel, navigator, alertHandler, queue);
    // Each presenter opens a stream of its own, hence two.
    EXPECT_EQ(bridge->running("SubscribeWorkerHostState"), 2);
    EXPECT_EQ(selectDeviceViewModel->selectButtonClickedSubject.subscriberCount(), 1u);

    // Pings and a click wait on the queue while the window closes.
    bridge->ping("SubscribeWorkerHostState");
    selectDeviceViewModel->selectButtonClickedSubject.send("id-1");
    // The queued work still exists when the presenters are reset. If it owned them, these weak
    // pointers would not expire until the queue had run.
    const std::weak_ptr<MainUIPresenter> mainGone = main;
    const std::weak_ptr<SelectDevicePagePresenter> devicesGone = devices;
    const auto callsBefore = bridge->sentCalls().size();
    main.reset();
    devices.reset();
    EXPECT_TRUE(mainGone.expired());
    EXPECT_TRUE(devicesGone.expired());
    EXPECT_EQ(bridge->running("SubscribeWorkerHostState"), 0);
    EXPECT_EQ(selectDeviceViewModel->selectButtonClickedSubject.subscriberCount(), 0u);
    // Runs the work left from the pings and the click; it must find its presenters gone and send
    // nothing.
    queue->drain();
    EXPECT_EQ(bridge->sentCalls().size(), callsBefore);
    // Exactly one cancel each: no stream is left open and none is ended twice.
    for (const auto& stream : bridge->startedStreams())
        EXPECT_EQ(stream->cancels.load(), 1) << stream->methodName;
}

} // namespace
} // namespace kelvora::ui
