/*
 * Drives the plug-in window as a user would and checks both ends of the chain: the calls the test
 * worker host recorded and the rows, texts and alerts the window shows. A click or drag goes down
 * through the window's client to the host, and the result comes back later, so the tests poll with
 * until instead of expecting the new view at once. Views are mostly fetched anew for every check,
 * because an update may put others in their place. The fixture builds the chain from the core
 * outwards and takes it down from the window inwards. One test walks through the whole window, the
 * other checks how drops map to move requests.
 */
#include "core/interop/InteropQo.h"
#include "core/interop/InteropRpcBridge.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/UseCases.h"
#include "core/link/WorkerHostManager.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/IDs.h"
#include "core/storage/UserPreferenceRepository.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"
#include "tests/ui/InteropBridgeDoubles.h"
#include "tests/ui/window/views/ViewTestSupport.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/controls/TextEditable.h"
#include "ui/window/plugin_view/PluginView.h"
#include "ui/window/plugin_view/views/AlertLayer.h"
#include "ui/window/plugin_view/views/MainUI.h"
#include "ui/window/plugin_view/views/RackPageView.h"
#include "ui/window/plugin_view/views/RackSettingsView.h"
#include "ui/window/plugin_view/views/SelectDevicePage.h"
#include "ui/window/plugin_view/views/SheetOverlay.h"
#include "ui/window/plugin_view/views/UserPreferenceEditorView.h"
#include "ui/window/shared/views/PluginSelector.h"
#include "ui/window/shared/views/RackHeaderView.h"
#include "ui/window/shared/views/RackPluginListView.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora::ui
{
namespace
{

using namespace std::chrono_literals;
using kelvora::test::pumpUntil;
using test::clickOn;
namespace qo = kelvora::tamo::qo;

// The window over the real chain: the window's interop client, the core's bridge and interop service, the
// worker-host manager, and a test worker host behind the fake USB side. The test clicks the window's components.
class WindowClickThroughTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // bind gets a tree whose userPreferences child exists but holds nothing. No value is
        // stored by the fixture, so the multiplier of 4 that the editor shows later is one nobody
        // here has set.
        storage.appendChild(juce::ValueTree(IDs::userPreferences), nullptr);
        preferences->bind(storage);
        // Dereferencing the unique_ptr shares no ownership of the discovery, so the fixture alone
        // keeps it alive. TearDown therefore releases the manager first.
        manager = std::make_shared<WorkerHostManager>(state, errors, *discovery);
        auto useCases = std::make_shared<UseCases>(manager, state, errors, preferences);
        service = std::make_shared<qo::interop::InteropQo>(useCases);
        // Clicks and drags are given in the coordinates of this view, within its 620 by 360 area.
        view = std::make_unique<PluginView>(
            juce::Rectangle<int>(0, 0, 620, 360),
            std::make_shared<kelvora::test::CoreBridgeAdapter>(std::make_shared<InteropRpcBridge>(service)),
            MainQueue::messageThread(), ColorScheme::light);
        view->setVisible(true);
    }

    // Runs against the direction of SetUp. The settle call comes after the window is gone but
    // while service and manager still exist, so work it lets finish can still reach them. The
    // resets of shared pointers drop only the fixture's own reference, which is why the service,
    // built on the use cases that were given the manager, goes before the manager.
    void TearDown() override
    {
        view.reset();
        test::settle();
        service.reset();
        manager.reset();
        discovery.reset();
        usb.reset();
    }

    MainUI& main() { return view->mainUI(); }
    // The 20 seconds are an upper limit for slow machines; a condition that becomes true earlier
    // ends the wait.
    bool until(const std::function<bool()>& done) { return pumpUntil(done, 20s); }
    std::size_t calls(const std::string& method) { return host.calls(method).size(); }

    // Dereferences both pointers unchecked, so call it only once the rack page and its list exist,
    // as showRackPage waits for. It looks the list up on every call, so a replaced list is picked
    // up.
    RackPluginList::View& list() { return *main().rackPage()->pluginList(); }

    // Reads the names from the row views, not from the core, so it tells what the window shows at
    // this moment.
    std::vector<std::string> rowNames()
    {
        std::vector<std::string> names;
        for (int i = 0; i < list().rowCount(); ++i)
            names.push_back(list().row(i).full()->item.name);
        return names;
    }

    std::vector<std::string> rackNames()
    {
        std::vector<std::string> names;
        // A local copy keeps the rack alive for the whole loop and makes the names come from one
        // moment.
        const auto rack = host.rack();
        for (const auto& plugin : rack.workerplugins())
            names.push_back(plugin.name());
        return names;
    }

    // Attaches the device and chooses it on the device page: the rack page shows its empty list.
    void showRackPage()
    {
        // A failed ASSERT returns from this helper only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        test::settle();
        devices.attach(1, host.port());
        // The null check has to come first: the page does not exist until the window has noticed
        // the device.
        ASSERT_TRUE(
            until([&] { return main().selectDevicePage() != nullptr && main().selectDevicePage()->rowCount() == 1; }));
        clickOn(*view, main().selectDevicePage()->rowHolder(0));
        ASSERT_TRUE(until([&] { return main().rackPage() != nullptr; }));
        // Waited for separately, since the page can be there while its list is still null.
        ASSERT_TRUE(until([&] { return main().rackPage()->pluginList() != nullptr; }));
        test::settle();
    }

    // Picks a plug-in from the insert sheet: the worker host receives InsertPlugin and the row appears after
    // the next ping.
    void insertPlugin(int pick)
    {
        auto* page = main().rackPage();
        clickOn(*view, list().addButton());
        ASSERT_TRUE(page->isSelectPluginOpen());
        // The cast to a reference throws if the sheet shows other content, which fails the test
        // instead of reading a wrong view.
        auto& sheet = dynamic_cast<SelectPluginView::View&>(page->sheet()->content());
        // pick counts from zero, so pick 2 needs at least three offered plug-ins.
        ASSERT_TRUE(until([&] { return sheet.selector().rowCount() > pick; }));
        // Both counts are taken before the click, so the helper also works for later inserts, when
        // earlier calls and rows are already there.
        const auto before = calls("InsertPlugin");
        const auto rows = list().rowCount();
        clickOn(*view, sheet.selector().row(pick));
        // Checked without waiting: the call must have reached the worker host by the time the
        // click returns. Only the new row may take longer.
        EXPECT_EQ(calls("InsertPlugin"), before + 1);
        EXPECT_FALSE(page->isSelectPluginOpen());
        ASSERT_TRUE(until([&] { return list().rowCount() == rows + 1; }));
    }

    // Drags a row by its handle and lets go at a height of the window.
    void dragRow(int row, int releaseY)
    {
        // Takes hold at the centre of the handle and keeps x, so releaseY alone decides where the
        // row lands.
        auto& handle = list().row(row).full()->handle();
        const auto from = view->getLocalArea(&handle, handle.getLocalBounds()).getCentre();
        test::dragOn(*view, from, {from.x, releaseY});
    }
    juce::Rectangle<int> rowArea(int row)
    {
        // In window coordinates, the same space in which dragRow expects its release height.
        return view->getLocalArea(&list().row(row), list().row(row).getLocalBounds());
    }

    // Members are initialised in the order they are declared: usb needs devices, and discovery
    // needs usb, so keep that order when adding fields.
    kelvora::test::TestWorkerHost host{kelvora::test::workerHostOptions("device-A", "iPad A")};
    kelvora::test::RoutedUsbDevices devices;
    std::unique_ptr<UsbMuxHelper> usb = std::make_unique<UsbMuxHelper>(devices.backend());
    std::unique_ptr<TamoChannelGrpcUsb::Discovery> discovery =
        std::make_unique<TamoChannelGrpcUsb::Discovery>(*usb, TamoChannelGrpcUsb::Timing{100ms, 1000ms});
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    juce::ValueTree storage{IDs::sharedStorage};
    std::shared_ptr<UserPreferenceRepository> preferences = std::make_shared<UserPreferenceRepository>();
    std::shared_ptr<WorkerHostManager> manager;
    std::shared_ptr<qo::interop::InteropQo> service;
    std::unique_ptr<PluginView> view;
};

TEST_F(WindowClickThroughTest, AUserBuildsAndEditsTheRackByClickingTheWindow)
{
    // No device: the not-found page.
    test::settle();
    ASSERT_NE(main().notFoundPage(), nullptr);

    // The device attaches: device selection with its row.
    devices.attach(1, host.port());
    ASSERT_TRUE(
        until([&] { return main().selectDevicePage() != nullptr && main().selectDevicePage()->rowCount() == 1; }));
    auto* devicePage = main().selectDevicePage();
    EXPECT_EQ(devicePage->row(0).viewModel.label, "iPad A");

    // Choosing it shows the rack page.
    clickOn(*view, devicePage->rowHolder(0));
    ASSERT_TRUE(until([&] { return main().rackPage() != nullptr; }));
    ASSERT_TRUE(until([&] { return main().rackPage()->pluginList() != nullptr; }));
    test::settle();
    EXPECT_EQ(list().rowCount(), 0);

    // Insert from the sheet.
    ASSERT_NO_FATAL_FAILURE(insertPlugin(0));
    ASSERT_NO_FATAL_FAILURE(insertPlugin(1));
    // Read from the row instead of assumed, so the later checks do not depend on where the second
    // insert landed.
    const auto firstName = list().row(0).full()->item.name;

    // Bypass the first row.
    clickOn(*view, list().row(0).full()->toggle());
    ASSERT_TRUE(host.waitForCalls("SetWorkerPluginBypass", 1));
    ASSERT_TRUE(until([&] { return list().rowCount() == 2 && list().row(0).full()->toggle().isBypassed; }));
    EXPECT_EQ(list().row(0).full()->toggle().label(), "Bypassed");

    // Drag the second row above the first.
    dragRow(1, rowArea(0).getY() + 4);
    // The drop is 4 pixels below the top edge of row 0, above its middle, so it picks gap 0. The
    // request says from 1 to 0, and the plug-in that was first ends up in row 1.
    ASSERT_TRUE(host.waitForCalls("MovePlugin", 1));
    EXPECT_EQ(host.calls("MovePlugin").back().requestAs<qo::MovePluginRequest>().from(), 1u);
    EXPECT_EQ(host.calls("MovePlugin").back().requestAs<qo::MovePluginRequest>().to(), 0u);
    ASSERT_TRUE(until([&] { return list().rowCount() == 2 && list().row(1).full()->item.name == firstName; }));

    // Delete the second row with the Delete key.
    list().row(1).keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
    ASSERT_TRUE(host.waitForCalls("DeletePlugin", 1));
    ASSERT_TRUE(until([&] { return list().rowCount() == 1; }));

    // Rename the rack in its settings.
    auto* page = main().rackPage();
    page->setOpenRackSettings(true);
    auto& settings = dynamic_cast<RackSettings::View&>(page->sheet()->content());
    clickOn(*view, settings.nameField().clickArea());
    settings.nameField().field().setText("Walked Rack", false);
    settings.nameField().field().onReturnKey();
    // Each pass refreshes the header by hand, so the check does not depend on when the header
    // would update by itself.
    ASSERT_TRUE(until(
        [&]
        {
            main().rackPage()->header().refreshNow();
            return main().rackPage()->header().rackValue().text() == "Walked Rack";
        }));
    // The header is only the display; this checks that the name arrived in the core's state too.
    EXPECT_TRUE(until([&] { return state->getRackAppearance().name == "Walked Rack"; }));
    clickOn(*view, settings.doneButton());
    EXPECT_FALSE(page->isRackSettingsOpen());

    // Change the buffer size multiplier; Done tells to restart.
    main().setShowUserPreference(true);
    auto* editor = main().userPreferenceEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(until([&] { return editor->rowCount() == 1; }));
    auto* field = editor->row(0).integerEditor();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getText(), "4");
    field->setText("8", false);
    field->onReturnKey();
    // Goes through row(0) again instead of using field, because the row may have been rebuilt when
    // the new value came back.
    ASSERT_TRUE(until([&] { return editor->rowCount() == 1 && editor->row(0).integerEditor()->getText() == "8"; }));
    // A number beyond 32 bits is not cut to one the core accepts (5), nor is one beyond 64 bits left in the field:
    // the field goes back to the stored value.
    for (const char* typed : {"4294967301", "99999999999999999999", "-99999999999999999999"})
    {
        // 4294967301 is 4294967296 + 5, so keeping only its low 32 bits would give 5. The other
        // two have twenty digits and fit no 64-bit integer, one on each side of zero.
        SCOPED_TRACE(typed);
        field = editor->row(0).integerEditor();
        field->setText(typed, false);
        field->onReturnKey();
        EXPECT_TRUE(until([&] { return editor->rowCount() == 1 && editor->row(0).integerEditor()->getText() == "8"; }));
        // The field could show 8 while something else was stored, so the stored value is compared
        // as well.
        EXPECT_EQ(int(preferences->getPreference("bufferSizeMultiplier")), 8);
    }
    // Editing alone raises no alert, not even the three refused numbers; it has to come from Done.
    EXPECT_EQ(view->alertLayer().alert(), nullptr);
    clickOn(*view, editor->doneButton());
    ASSERT_TRUE(until([&] { return view->alertLayer().alert() != nullptr; }));
    EXPECT_EQ(view->alertLayer().alert()->title(), "Restart Required");
    clickOn(*view, view->alertLayer().alert()->okButton());
    // The alert must be gone before the next step, or the wait for the error's alert would be met
    // by this old one.
    ASSERT_TRUE(until([&] { return view->alertLayer().alert() == nullptr; }));

    // An error of the core shows as an alert; Ok clears it in the core.
    errors->addError(Error{"Failed to save the plugin data.", 1, juce::Uuid()});
    ASSERT_TRUE(until([&] { return view->alertLayer().alert() != nullptr; }));
    EXPECT_EQ(view->alertLayer().alert()->title(), "Error");
    EXPECT_EQ(view->alertLayer().alert()->message(), "Internal error occurred:  Failed to save the plugin data.");
    clickOn(*view, view->alertLayer().alert()->okButton());
    // Waits for both ends, as closing the alert alone would not show that the core dropped its
    // error.
    ASSERT_TRUE(until([&] { return errors->getErrors().empty() && view->alertLayer().alert() == nullptr; }));
}

TEST_F(WindowClickThroughTest, RowsDraggedDownOrUpLandBeforeTheGapTheyAreDroppedIn)
{
    ASSERT_NO_FATAL_FAILURE(showRackPage());
    for (int pick = 0; pick < 3; ++pick)
        ASSERT_NO_FATAL_FAILURE(insertPlugin(pick));
    // The starting order is taken from the window, so the expected orders hold whatever the
    // plug-ins are called.
    const auto start = rowNames();
    ASSERT_EQ(start.size(), 3u);
    const auto a = start[0], b = start[1], c = start[2];

    // Where the pointer is let go picks the gap: past a row's middle is below it.
    struct Drag
    {
        const char* what;
        int row;
        // A function, because the rows' places must be measured just before each drag, not when
        // the table is built.
        std::function<int()> releaseY;
        // from is a row index, 0 to 2. to is a gap index, 0 to 3, counted while the dragged row is
        // still in its place, so 3 means after the last row.
        std::uint32_t from, to;
        // The drags build on each other: this is the order after this drag and the start of the
        // next.
        std::vector<std::string> order;
    };
    // From a b c, moving row 0 to gap 3 gives b c a. Moving row 0 to gap 2 then puts b before a,
    // giving c b a. Moving row 2 to gap 0 gives a c b.
    const Drag drags[] = {
        {"the first of three to the end", 0, [&] { return rowArea(2).getBottom() - 4; }, 0, 3, {b, c, a}},
        {"the first one place down", 0, [&] { return rowArea(1).getBottom() - 4; }, 0, 2, {c, b, a}},
        {"the last to the top", 2, [&] { return rowArea(0).getY() + 4; }, 2, 0, {a, c, b}},
    };
    std::size_t moves = 0;
    for (const auto& drag : drags)
    {
        SCOPED_TRACE(drag.what);
        dragRow(drag.row, drag.releaseY());
        // The host's record keeps growing, so the wait is for one more call than after the
        // previous drag.
        ASSERT_TRUE(host.waitForCalls("MovePlugin", ++moves));
        const auto request = host.calls("MovePlugin").back().requestAs<qo::MovePluginRequest>();
        EXPECT_EQ(request.from(), drag.from);
        EXPECT_EQ(request.to(), drag.to);
        EXPECT_EQ(rackNames(), drag.order);
        // The list shows the worker host's new order after the next ping.
        EXPECT_TRUE(until([&] { return rowNames() == drag.order; }));
        // Stops the loop on a mismatch, since the next drag would start from a wrong order, and
        // prints both lists, which the wait above cannot.
        ASSERT_EQ(rowNames(), drag.order);
    }
}

} // namespace
} // namespace kelvora::ui
