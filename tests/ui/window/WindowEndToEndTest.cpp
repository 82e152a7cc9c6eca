/*
 * Follows user actions from the window's event bus and view models through the presenters, the
 * client and the core down to test worker hosts, and checks what comes back. Requests go down
 * within the dispatch, so a host's last request can be read right after it. Changes come back as
 * pings delivered by the message thread, so tests pump messages until the expected state appears.
 * Setup builds the layers from the bottom and waits for both hosts, each test opens the window
 * itself, and teardown closes it first and checks that the core has no stream left open.
 */
#include "core/interop/InteropQo.h"
#include "core/interop/InteropRpcBridge.h"
#include "core/link/CacheWorkerPluginsEffect.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/UseCases.h"
#include "core/link/WorkerHostManager.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/GenericValueTreeFileSynchronizer.h"
#include "core/storage/IDs.h"
#include "core/storage/UserPreferenceRepository.h"
#include "core/storage/ValueTreeSharedStorage.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/storage/SettingsTestSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"
#include "tests/ui/InteropBridgeDoubles.h"
#include "ui/window/interop/InteropQoInterop.h"
#include "ui/window/plugin_view/ErrorCheck.h"
#include "ui/window/plugin_view/MainUIPresenter.h"
#include "ui/window/plugin_view/Presenter.h"
#include "ui/window/plugin_view/RackPagePresenter.h"
#include "ui/window/plugin_view/RackSettingsPresenter.h"
#include "ui/window/plugin_view/SelectDevicePagePresenter.h"
#include "ui/window/plugin_view/SelectPluginPresenter.h"
#include "ui/window/plugin_view/UserPreferenceEditorPresenter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvora::ui
{
namespace
{

using namespace std::chrono_literals;
using test::pumpUntil;
namespace qo = kelvora::tamo::qo;

// Counts the streams that the window starts and stops in the core, passing everything on to the real service.
class StreamCountingService : public IInteropRpcService
{
public:
    explicit StreamCountingService(std::shared_ptr<interop::InteropQo> service) : service(std::move(service)) {}

    // Single calls pass through uncounted; only the overload with a callback opens a stream.
    std::string call(std::string method, const void* data, size_t size) override
    {
        return service->call(std::move(method), data, size);
    }
    std::shared_ptr<void> call(std::string method, const void* data, size_t size,
                               std::shared_ptr<std::function<void(std::string)>> callback) override
    {
        auto token = service->call(std::move(method), data, size, std::move(callback));
        // Counted after the service has returned, so a call that throws does not count as an open
        // stream.
        ++starts;
        return token;
    }
    void stopCallback(std::string method, std::shared_ptr<void> token) override
    {
        ++stops;
        service->stopCallback(std::move(method), std::move(token));
    }

    // Two separate atomic reads, so the difference is exact only while no stream is being started
    // or stopped.
    int open() const { return starts.load() - stops.load(); }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    std::shared_ptr<interop::InteropQo> service;
};

// The window's presenters over the real interop service, worker-host manager and two test worker hosts on the
// fake USB side, delivering on JUCE's message thread, with the shared settings written to a file.
class WindowEndToEndTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The repository works on the same tree as the storage and its file synchronizer, so a
        // preference changed through the core ends up in the settings file.
        preferences->bind(storageTree);
        // The first argument is the device number under which a test can detach the host and
        // attach it again.
        devices.attach(1, hostA.port());
        devices.attach(2, hostB.port());
        manager = std::make_shared<WorkerHostManager>(state, errors, *discovery);
        auto useCases = std::make_shared<UseCases>(manager, state, errors, preferences);
        core = std::make_shared<interop::InteropQo>(useCases);
        // The counting service sits between the bridge and the core, so the window's streams all
        // pass through it.
        service = std::make_shared<StreamCountingService>(core);
        client = std::make_shared<InteropQoInterop>(
            std::make_shared<test::CoreBridgeAdapter>(std::make_shared<InteropRpcBridge>(service)));
        // Connecting goes on in the background. Without this wait a window could open with fewer
        // than the two device rows that tests rely on; 20 s is only the upper limit.
        ASSERT_TRUE(pumpUntil([&] { return connectedCount() == 2; }, 20s));
    }

    void TearDown() override
    {
        // Released from the top down: the manager was given a reference to the discovery, and the
        // discovery one to the USB helper, so each has to go before what it refers to.
        window.reset();
        // Messages posted while the window was open run now, with its presenters gone and the
        // layers below still alive.
        settle();
        EXPECT_EQ(service->open(), 0);
        client.reset();
        service.reset();
        core.reset();
        manager.reset();
        discovery.reset();
        usb.reset();
    }

    int connectedCount()
    {
        int connected = 0;
        // Asks through the client and not the manager, so a count of 2 also shows that the way
        // through bridge and service works.
        const auto result = client->ListWorkerHostState(interop::Empty());
        for (const auto& row : result.list())
            connected += row.state() == interop::AVAILABLE ? 1 : 0;
        return connected;
    }

    // Delivers every message posted before it.
    static void settle()
    {
        bool done = false;
        // Messages are delivered in the order they were posted, so once this one has run, the
        // earlier ones have too.
        juce::MessageManager::callAsync([&done] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }, 10s));
    }

    // What the window entry builds, in its order.
    struct Window
    {
        explicit Window(const std::shared_ptr<QoInterop>& client)
        {
            // The route starts at the not-found page, so a test that finds another page knows that
            // a presenter has set it.
            mainViewModel = std::make_shared<MainUIViewModel>(
                rackPage, selectDevice, std::make_shared<ModalsContainerViewModel>(), preferences, Route::notFoundPage);
            // Changes the page through the main view model, so it is made after that and before
            // the device presenter that takes it.
            navigator = std::make_shared<Navigator>(mainViewModel);
            presenter.mainUIPresenter = MainUIPresenter::create(client, mainViewModel, alerts);
            presenter.selectDevicePagePresenter =
                SelectDevicePagePresenter::create(client, selectDevice, navigator, alerts);
            presenter.rackPagePresenter = RackPagePresenter::create(client, bus, rackPage, alerts);
            presenter.selectPluginPresenter = SelectPluginPresenter::create(client, bus, selectPlugin, alerts);
            presenter.rackSettingsPresenter = RackSettingsPresenter::create(client, bus, rackSettings, header, alerts);
            presenter.userPreferenceEditorPresenter =
                UserPreferenceEditorPresenter::create(client, preferences, alerts, bus);
            // The callback captures this, so a window must stay where it was built; the fixture
            // keeps it behind a unique_ptr.
            alertSubscription = alerts->currentAlert.sink(
                [this](const std::optional<AlertType>& alert)
                {
                    // The current alert is empty when none is showing, and an alert need not carry
                    // an error, so both are checked.
                    if (alert && alert->error())
                        alertMessages.push_back(alert->error()->message);
                });
        }

        std::vector<std::string> pluginNames() const
        {
            std::vector<std::string> names;
            for (const auto& row : list->plugins.get())
                names.push_back(row.name);
            return names;
        }

        const std::shared_ptr<SelectDevicePageViewModel> selectDevice = std::make_shared<SelectDevicePageViewModel>();
        const std::shared_ptr<RackPluginList::ViewModel> list = std::make_shared<RackPluginList::ViewModel>();
        const std::shared_ptr<RackHeaderViewModel> header = std::make_shared<RackHeaderViewModel>();
        const std::shared_ptr<RackSettings::ViewModel> rackSettings = std::make_shared<RackSettings::ViewModel>();
        const std::shared_ptr<SelectPluginViewModel> selectPlugin = std::make_shared<SelectPluginViewModel>();
        // Built from the four view models above. Members are initialised in the order of their
        // declaration, so those have to stay declared before this one.
        const std::shared_ptr<RackPage::ViewModel> rackPage =
            std::make_shared<RackPage::ViewModel>(list, header, rackSettings, selectPlugin);
        const std::shared_ptr<UserPreferenceEditor::ViewModel> preferences =
            std::make_shared<UserPreferenceEditor::ViewModel>();
        std::shared_ptr<MainUIViewModel> mainViewModel;
        const std::shared_ptr<AlertHandler> alerts = std::make_shared<AlertHandler>();
        const std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
        std::shared_ptr<Navigator> navigator;
        std::vector<std::string> alertMessages;
        // Declared after the messages it appends to, so it is released before them.
        AnyCancellable alertSubscription;
        Presenter presenter; // last: released first
    };

    void openWindow() { window = std::make_unique<Window>(client); }

    // Returns void because the ASSERT macros need that. A failed one leaves this helper and not
    // the calling test.
    void chooseDevice(const std::string& id)
    {
        window->selectDevice->selectButtonClickedSubject.send(id);
        // Waits for the core to name the device as active, then delivers what has been posted by
        // then. Later pings may still be on their way, so tests go on pumping for what the window
        // shows.
        ASSERT_TRUE(pumpUntil([&] { return manager->getActiveWorkerHost() == id; }, 10s));
        settle();
    }

    test::TestWorkerHost hostA{test::workerHostOptions("device-A", "iPad A")};
    test::TestWorkerHost hostB{test::workerHostOptions("device-B", "iPad B")};
    test::RoutedUsbDevices devices;
    // Takes its backend from the devices, so it is declared after them.
    std::unique_ptr<UsbMuxHelper> usb = std::make_unique<UsbMuxHelper>(devices.backend());
    std::unique_ptr<TamoChannelGrpcUsb::Discovery> discovery =
        std::make_unique<TamoChannelGrpcUsb::Discovery>(*usb, TamoChannelGrpcUsb::Timing{100ms, 1000ms});
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    // Copies of a juce::ValueTree refer to the same data, so the storage and the preference
    // repository see each other's changes.
    juce::ValueTree storageTree{IDs::sharedStorage};
    ValueTreeSharedStorage storage{storageTree};
    test::TempFolder folder;
    test::RecordingNotifier notifier;
    // An empty key: the file holds plain XML that the test can read.
    GenericValueTreeFileSynchronizer synchronizer{storage, folder.settingsFile(), test::uniqueLockName(), "", notifier};
    std::shared_ptr<UserPreferenceRepository> preferences = std::make_shared<UserPreferenceRepository>();
    std::shared_ptr<WorkerHostManager> manager;
    std::shared_ptr<interop::InteropQo> core;
    std::shared_ptr<StreamCountingService> service;
    std::shared_ptr<InteropQoInterop> client;
    std::unique_ptr<Window> window;
};

} // namespace
} // namespace kelvora::ui

namespace kelvora::ui
{
namespace
{

TEST_F(WindowEndToEndTest, ChoosingADeviceActivatesItAndTheRackPageFollows)
{
    openWindow();
    EXPECT_EQ(window->mainViewModel->page.get(), Route::selectDevicePage); // connected once, none active
    ASSERT_EQ(window->selectDevice->rows->size(), 2u);
    EXPECT_FALSE(window->selectDevice->showCancelButton.get());
    EXPECT_TRUE(window->list->plugins->empty());
    EXPECT_EQ(window->header->device.get()->name, "no label");

    // Forgets the calls made while connecting, so that what remains comes from the activation.
    hostA.clearCalls();
    chooseDevice("device-A");
    EXPECT_EQ(window->mainViewModel->page.get(), Route::rackPage);
    std::vector<std::string> activation;
    // Searching backwards from position 0 can match only at the start of the name. Other calls,
    // such as readings that fall in between, are left out, as their timing is not fixed.
    for (const auto& call : hostA.calls())
        if (call.method == "CreateRack" || call.method.rfind("Set", 0) == 0)
            activation.push_back(call.method);
    // The order counts as well as the set: the rack is created before its settings and appearance
    // are sent.
    EXPECT_EQ(activation, (std::vector<std::string>{"CreateRack", "SetAudioSetting", "SetRackAppearance",
                                                    "SetTrackAppearance", "SetMainPluginInfo"}));

    // The worker-host ping brings the new state to every page.
    ASSERT_TRUE(pumpUntil([&] { return window->selectDevice->showCancelButton.get(); }, 10s));
    ASSERT_TRUE(pumpUntil([&] { return !window->selectPlugin->plugins->empty(); }, 10s));
    EXPECT_EQ(window->header->device.get()->name, "iPad A");
    EXPECT_EQ(window->selectPlugin->plugins.get()[0].serverId, "device-A");
    EXPECT_TRUE(window->alertMessages.empty());
}

TEST_F(WindowEndToEndTest, RackEditsReachTheWorkerHostAndTheListFollowsAfterThePing)
{
    openWindow();
    chooseDevice("device-A");
    // Three different plug-ins are inserted below, so at least three must be on offer.
    ASSERT_TRUE(pumpUntil([&] { return window->selectPlugin->plugins->size() > 2; }, 10s));
    // A copy, since the picker's list can be read again while the plug-ins are being inserted.
    const auto offered = window->selectPlugin->plugins.get();

    auto insert = [&](const PluginListItem& item)
    {
        window->bus->dispatch(
            SelectPluginView::PluginTapped(item.type, item.subType, item.manufacturer, item.serverId));
        // Read without pumping: the request has reached the host by the time the dispatch returns.
        // Only the window's list has to wait for a ping, which the caller does.
        const auto sent = hostA.lastRequest<qo::InsertPluginRequest>("InsertPlugin");
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->id().type(), item.type);
        EXPECT_EQ(sent->id().subtype(), item.subType);
        EXPECT_EQ(sent->id().manufacturer(), item.manufacturer);
    };
    insert(offered[0]);
    // Waiting after each insertion keeps the order certain: each plug-in is in the list before the
    // next is sent.
    ASSERT_TRUE(pumpUntil([&] { return window->list->plugins->size() == 1; }, 10s));
    insert(offered[1]);
    ASSERT_TRUE(pumpUntil([&] { return window->list->plugins->size() == 2; }, 10s));
    insert(offered[2]);
    ASSERT_TRUE(pumpUntil([&] { return window->list->plugins->size() == 3; }, 10s));
    const auto a = offered[0].name, b = offered[1].name, c = offered[2].name;
    EXPECT_EQ(window->pluginNames(), (std::vector<std::string>{a, b, c}));

    // Moves as the list publishes them: `to` is the gap counted before the move, and reaches the worker host
    // unchanged; the list shows the new order after the next ping.
    struct Move
    {
        const char* what;
        std::size_t from;
        std::int64_t to;
        std::vector<std::string> order;
    } moves[] = {
        {"the first of three to the end", 0, 3, {b, c, a}},
        {"the first one place down", 0, 2, {c, b, a}},
        {"the last to the top", 2, 0, {a, c, b}},
    };
    // Each move starts from the order the one before it left. From a, b, c, taking the first to
    // gap 3 gives b, c, a. Taking b to gap 2, between c and a, gives c, b, a, so it lands at index
    // 1. Taking a to gap 0 gives a, c, b.
    for (const auto& move : moves)
    {
        SCOPED_TRACE(move.what);
        window->bus->dispatch(RackPluginList::RackPluginMoved({move.from}, move.to));
        const auto moved = hostA.lastRequest<qo::MovePluginRequest>("MovePlugin");
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->from(), move.from);
        EXPECT_EQ(moved->to(), static_cast<std::uint32_t>(move.to));
        EXPECT_TRUE(pumpUntil([&] { return window->pluginNames() == move.order; }, 10s));
        // Repeats the wait's condition so that a failure prints both orders.
        EXPECT_EQ(window->pluginNames(), move.order);
    }
    // Fatal, because the bypass, show and delete steps below rely on these positions.
    ASSERT_EQ(window->pluginNames(), (std::vector<std::string>{a, c, b}));

    // The first row is now a. Bypass and show address a plug-in by this instance id, while the
    // deletion below goes by position.
    const auto top = window->list->plugins.get()[0].instanceId;
    window->bus->dispatch(RackPluginList::PluginBypass(top, true));
    const auto bypass = hostA.lastRequest<qo::SetWorkerPluginBypassRequest>("SetWorkerPluginBypass");
    ASSERT_TRUE(bypass);
    EXPECT_EQ(bypass->id(), top.value);
    EXPECT_TRUE(bypass->bypass());
    ASSERT_TRUE(pumpUntil([&] { return window->list->plugins.get()[0].isBypassed; }, 10s));

    window->bus->dispatch(RackPluginList::PluginTapped(top));
    const auto shown = hostA.lastRequest<qo::ShowMyRackRequest>("ShowMyRack");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->plugin_instance_id_to_show(), top.value);

    // Position 1 in a, c, b is c, which leaves a and b.
    window->bus->dispatch(RackPluginList::DeletePluginTapped(1));
    const auto deleted = hostA.lastRequest<qo::DeletePluginRequest>("DeletePlugin");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->index(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return window->list->plugins->size() == 2; }, 10s));
    // The plug-in that stays must keep its instance id, not just its name.
    EXPECT_EQ(window->list->plugins.get()[0].instanceId, top);
    EXPECT_EQ(window->pluginNames(), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(window->alertMessages.empty());
}

TEST_F(WindowEndToEndTest, RenamingAndRecolouringKeepTheOtherAttribute)
{
    openWindow();
    chooseDevice("device-A");
    interop::RackAppearance start;
    start.set_rackname("Rack 1");
    start.set_rackcolor(0xFF336699u);
    // Sent straight through the client and not through the window, so the rename below has to
    // fetch this colour from the core to keep it.
    client->SetRackAppearance(start);

    window->bus->dispatch(RackSettings::RackNameChanged("Drums"));
    EXPECT_EQ(state->getRackAppearance().name, "Drums");
    // The whole number is kept, top byte included, though the colour shown further down is just
    // "336699".
    EXPECT_EQ(client->GetRackAppearance(interop::Empty()).rackcolor(), 0xFF336699u);
    EXPECT_EQ(window->rackSettings->rack.get()->name, "Drums");
    // Settings sheet and header are both up to date when the dispatch returns, since the presenter
    // reads again after its write; no ping is needed.
    EXPECT_EQ(window->header->activeRack.get()->name, "Drums");
    EXPECT_EQ(window->header->activeRack.get()->color.toHex(), "336699");

    window->bus->dispatch(RackSettings::RackColorChanged(Color::rgba(0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0)));
    const auto stored = client->GetRackAppearance(interop::Empty());
    EXPECT_EQ(stored.rackname(), "Drums");
    // A picked colour is stored without an alpha byte: 0x12, 0x34 and 0x56 divided by 255 come
    // back as 0x123456.
    EXPECT_EQ(stored.rackcolor(), 0x123456u);
    EXPECT_EQ(window->rackSettings->rack.get()->color.toHex(), "123456");
    const auto sent = hostA.lastRequest<qo::RackAppearance>("SetRackAppearance");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->rackname(), "Drums");
    EXPECT_TRUE(window->alertMessages.empty());
}

TEST_F(WindowEndToEndTest, TheBufferSizeMultiplierReadsFourTakesEightAndRefusesWhatIsNotInRange)
{
    openWindow();
    // Looks the preference up at each use, so it gives what the window shows at that moment, or
    // nothing if the list does not hold it.
    auto multiplier = [&]() -> std::optional<UserPreferenceEditor::PreferenceValue>
    {
        for (const auto& item : window->preferences->items.get())
            if (item->id == "bufferSizeMultiplier")
                return item->currentValue;
        return std::nullopt;
    };
    using Value = UserPreferenceEditor::PreferenceValue;
    window->bus->dispatch(UserPreferenceEditor::UserPreferenceAppeared{});
    ASSERT_EQ(window->preferences->items->size(), 1u);
    EXPECT_EQ(window->preferences->items.get()[0]->displayName, "Buffer Size Multiplier");
    // Nothing has been stored in the fresh tree yet, so 4 is what the core gives for a preference
    // that was never set.
    EXPECT_EQ(multiplier(), Value::intValue(4));

    window->bus->dispatch(UserPreferenceEditor::PreferenceChanged("bufferSizeMultiplier", Value::intValue(8)));
    EXPECT_EQ(multiplier(), Value::intValue(8));
    // The file is written some time after the change, hence the wait. On a failure its content is
    // printed.
    ASSERT_TRUE(
        pumpUntil([&] { return folder.settingsFile().loadFileAsString().contains("bufferSizeMultiplier=\"8\""); }, 10s))
        << folder.settingsFile().loadFileAsString();

    // Numbers that the request's 32-bit field cannot hold never reach the core, cut to another number it
    // would accept (5 and 1): the stored value shows again.
    for (const std::int64_t typed : {4294967301LL, -4294967295LL})
    {
        window->bus->dispatch(UserPreferenceEditor::PreferenceChanged("bufferSizeMultiplier", Value::intValue(typed)));
        EXPECT_EQ(multiplier(), Value::intValue(8)) << typed;
        // Checked in the repository too, because the window showing 8 would not prove that the
        // core still holds 8.
        EXPECT_EQ(int(preferences->getPreference("bufferSizeMultiplier")), 8) << typed;
    }
    EXPECT_TRUE(window->alertMessages.empty());

    // Split in two because a hexadecimal escape takes in all the hexadecimal digits that follow
    // it: joined, the digits of 100 would become part of the last escape.
    const std::string range = "Buffer Size Multiplier should be in the range of 1\xE3\x80\x80-\xE3\x80\x80"
                              "100";
    const std::string integer = "Buffer Size Multiplier should be an integer value";
    // Unlike the numbers above, 0 fits the request's field, so it does reach the core and is
    // refused there. The text is sent as well and fails for its type, giving the second alert.
    window->bus->dispatch(UserPreferenceEditor::PreferenceChanged("bufferSizeMultiplier", Value::intValue(0)));
    window->bus->dispatch(UserPreferenceEditor::PreferenceChanged("bufferSizeMultiplier", Value::stringValue("abc")));
    EXPECT_EQ(window->alertMessages, (std::vector<std::string>{range, integer}));
    EXPECT_EQ(multiplier(), Value::intValue(8));
    EXPECT_TRUE(folder.settingsFile().loadFileAsString().contains("bufferSizeMultiplier=\"8\""));
}

TEST_F(WindowEndToEndTest, AWorkerHostThatStopsMovesToDeviceSelectionAndComingBackRestoresTheRack)
{
    openWindow();
    chooseDevice("device-A");
    ASSERT_TRUE(pumpUntil([&] { return !window->selectPlugin->plugins->empty(); }, 10s));
    // A copy, because the picker's list can change while the host is away and the name is needed
    // at the end.
    const auto item = window->selectPlugin->plugins.get()[0];
    window->bus->dispatch(SelectPluginView::PluginTapped(item.type, item.subType, item.manufacturer, item.serverId));
    ASSERT_TRUE(pumpUntil([&] { return window->list->plugins->size() == 1; }, 10s));

    // The instance caches the rack, as it does every 10 s, to give it back to the worker host when it returns.
    {
        // Lives only until the rack with its one plug-in is cached. It is gone before the host
        // stops, so it takes no part in what follows.
        CacheWorkerPluginsEffect cache(manager, state, 10ms);
        ASSERT_TRUE(pumpUntil([&] { return state->getRackState().workerPlugins.size() == 1; }, 10s));
    }

    hostA.stop();
    ASSERT_TRUE(pumpUntil([&] { return window->mainViewModel->page.get() == Route::selectDevicePage; }, 20s));
    EXPECT_TRUE(pumpUntil([&] { return window->list->plugins->empty(); }, 10s));
    // With no active device there is nothing to go back to, so the page offers no cancel button.
    EXPECT_FALSE(window->selectDevice->showCancelButton.get());

    // Back again, plugged in anew: made active again with its rack, without the user's choice.
    hostA.start();
    // The same device number is plugged in again. The port is asked for anew after the restart and
    // not assumed to be the old one.
    devices.detach(1);
    devices.attach(1, hostA.port());
    // No event has been dispatched since the stop, so the plug-in in the list can only come from
    // the restored rack.
    ASSERT_TRUE(pumpUntil([&] { return window->list->plugins->size() == 1; }, 20s));
    // The rack of the session the instance now works with. Not the device's newest session: the device
    // entry from before the replug reconnects on its own as well, and may open a session after this one
    // before it is retired.
    const auto servedRack = [&]
    {
        // The manager can throw while it has no session to ask. Counting that as zero lets the
        // wait try again instead of ending the test.
        try
        {
            return manager->getRackState().workerPlugins.size();
        }
        catch (const std::exception&)
        {
            // Typed to match size(), since a lambda's deduced return type must be the same at each
            // return.
            return size_t{0};
        }
    };
    EXPECT_TRUE(pumpUntil([&] { return servedRack() == 1; }, 20s));
    EXPECT_EQ(window->pluginNames(), std::vector<std::string>{item.name});
    EXPECT_TRUE(pumpUntil([&] { return window->selectDevice->showCancelButton.get(); }, 10s));
}

TEST_F(WindowEndToEndTest, CoreErrorsAreShownOneAtATimeAndOkClearsEachInTheCore)
{
    // Both errors are in the core before anything follows them, so they must be picked up from
    // what is stored and not only from later changes.
    errors->addError(Error{"Failed to load the plugin data.", 1, juce::Uuid()});
    errors->addError(Error{"Failed to save the plugin data.", 1, juce::Uuid()});
    openWindow();
    auto following = followErrors(client, window->alerts);
    // Looks up the alert when pressed, so the same helper closes the first and then the second. An
    // alert has to be showing.
    auto pressOk = [&] { ASSERT_TRUE(window->alerts->dismiss(window->alerts->currentAlert.get()->id())); };
    ASSERT_EQ(window->alertMessages,
              std::vector<std::string>{"Internal error occurred:  Failed to load the plugin data."});

    pressOk();
    // Closing the alert has already removed its error from the core, while the other one waits.
    // The next alert comes with a later message, hence the pumping.
    ASSERT_EQ(errors->getErrors().size(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return window->alertMessages.size() == 2; }, 10s));
    EXPECT_EQ(window->alertMessages.back(), "Internal error occurred:  Failed to save the plugin data.");

    pressOk();
    EXPECT_TRUE(errors->getErrors().empty());
    // Gives a third alert the chance to appear before the count is checked.
    settle();
    EXPECT_EQ(window->alertMessages.size(), 2u);
    EXPECT_FALSE(window->alerts->currentAlert->has_value());
    // Ends the following here, before teardown takes away the window and the client.
    following = AnyCancellable();
}

TEST_F(WindowEndToEndTest, ClosingTheWindowLeavesNoStreamInTheCore)
{
    openWindow();
    // The main, device, rack page (two) and picker presenters follow streams.
    EXPECT_EQ(service->open(), 5);
    chooseDevice("device-A");
    window.reset();
    // Checked without pumping: the streams are stopped while the window is being destroyed, not by
    // a later message.
    EXPECT_EQ(service->open(), 0);
    // Changes after the close reach nobody.
    interop::SetActiveWorkerHostRequest request;
    // Picks the device that is not active yet, so that the core really has a change to announce.
    request.set_id("device-B");
    client->SetActiveWorkerHost(request);
    settle();
}

// Run in a loop under ThreadSanitizer too: pings arrive on a core thread, as the polling thread sends them,
// while the presenter that follows them is made and torn down on the message thread.
TEST_F(WindowEndToEndTest, APresenterTornDownWhileThePollingThreadPingsNeitherCrashesNorRaces)
{
    openWindow();
    chooseDevice("device-A");
    // Each round the pinger sends a batch of pings while the presenter is made and torn down; batches are
    // bounded so that the message queue never floods.
    constexpr int pingsPerRound = 50;
    // The message thread sets this and the pinger counts it down. It is set only when it has
    // reached zero, so no decrement is overwritten.
    std::atomic<int> pingsLeft{0};
    std::atomic<bool> stop{false};
    std::thread pinger(
        [&]
        {
            while (!stop.load())
            {
                if (pingsLeft.load() == 0)
                {
                    std::this_thread::yield();
                    continue;
                }
                // Called directly on the core, so the ping starts on this thread and not on the
                // message thread.
                core->onWorkerPluginHostingStateChanged();
                // Counted down after the ping has returned, so zero means that the whole batch is
                // through the core.
                --pingsLeft;
            }
        });
    for (int round = 0; round < 40; ++round)
    {
        // Made in addition to the window's own presenter, on the same bus and view models, so each
        // ping has two followers for a while.
        auto presenter = RackPagePresenter::create(client, window->bus, window->rackPage, window->alerts);
        pingsLeft = pingsPerRound;
        // Runs the message loop for about a millisecond: some pings reach the living presenter,
        // and others can arrive during or after its release.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        presenter.reset();
        // Pumps while it waits, so messages posted for the released presenter are delivered here,
        // before the next round makes a new one.
        ASSERT_TRUE(pumpUntil([&] { return pingsLeft.load() == 0; }, 10s));
    }
    stop = true;
    // Joined before settling, so that no further ping is posted behind the last message that
    // settle waits for.
    pinger.join();
    settle();
    window.reset();
    EXPECT_EQ(service->open(), 0);
}

} // namespace
} // namespace kelvora::ui
