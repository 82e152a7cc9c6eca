/*
 * Drives the UseCases bundle over a mocked worker host manager and real StateManager, ErrorManager
 * and UserPreferenceRepository objects. Calls about worker hosts and plug-ins go to the mock,
 * which checks arguments and order. Calls about appearances, audio settings and the cached rack go
 * to the StateManager, whose listener records what it is told. The fixture registers that listener
 * before a test body runs and removes it afterwards. The last test gives up the fixture's own
 * reference to the ErrorManager to check who else holds one.
 */
#include "core/link/UseCases.h"

#include "core/storage/ErrorManager.h"
#include "core/storage/UserPreferenceRepository.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace kelvora
{
namespace
{

using testing::Return;
using testing::StrictMock;

// Keeps what the StateManager announces in arrival order, so a test can compare the whole sequence
// and notice a missing or doubled notification. Track appearance changes are dropped; that path is
// checked through its getter.
class RecordingStateListener : public StateManager::Listener
{
public:
    void onRackAppearanceChanged(IWorkerHost::RackAppearance a) override { rackAppearances.push_back(a); }
    void onTrackAppearanceChanged(IWorkerHost::TrackAppearance) override {}
    void onAudioSettingChanged(IWorkerHost::AudioSetting s) override { audioSettings.push_back(s); }
    void onRackStateChanged(IWorkerHostManager::RackState r) override { racks.push_back(r); }

    std::vector<IWorkerHost::RackAppearance> rackAppearances;
    std::vector<IWorkerHost::AudioSetting> audioSettings;
    std::vector<IWorkerHostManager::RackState> racks;
};

class UseCasesTest : public testing::Test
{
protected:
    // Strict, so a manager call without a matching expectation fails the test. Tests that set no
    // expectation therefore also prove that their use case stays away from the manager.
    std::shared_ptr<StrictMock<test::MockWorkerHostManager>> manager =
        std::make_shared<StrictMock<test::MockWorkerHostManager>>();
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    std::shared_ptr<UserPreferenceRepository> preferences = std::make_shared<UserPreferenceRepository>();
    // Built from the four services above, so it has to be declared after them: members are
    // initialised in declaration order.
    UseCases useCases{manager, state, errors, preferences};
    RecordingStateListener told;

    void SetUp() override { state->addListener(&told); }
    // The StateManager is given a plain pointer to told, so the registration is undone while told
    // still exists.
    void TearDown() override { state->removeListener(&told); }
};

TEST_F(UseCasesTest, RackAppearanceWithAnEmptyNameIsStoredAndSentAsNoName)
{
    struct Case
    {
        std::string given;
        std::string stored;
    };
    // Only the empty name is replaced: "" becomes "No Name", while three blanks count as a name
    // and stay three blanks.
    const Case cases[] = {{"", "No Name"}, {"   ", "   "}, {"Bass Rack", "Bass Rack"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("name '" + c.given + "'");
        // The listener is shared by the cases; without the clear, the second case would find two
        // entries where it expects one.
        told.rackAppearances.clear();

        useCases.setRackAppearance.setRackAppearance({c.given, 0x80123456});

        const IWorkerHost::RackAppearance expected{c.stored, 0x80123456};
        EXPECT_EQ(state->getRackAppearance(), expected);
        EXPECT_EQ(useCases.getRackAppearance.getRackAppearance(), expected);
        EXPECT_EQ(told.rackAppearances, std::vector<IWorkerHost::RackAppearance>{expected});
    }
}

TEST_F(UseCasesTest, ConnectivityRowsAreCarriedFieldByFieldInOrder)
{
    using State = IWorkerHost::ConnectionState;
    // The second row has the same text for id and name, and the flags differ between rows, so a
    // dropped, reordered or swapped field shows up in the comparison.
    EXPECT_CALL(*manager, listConnectivity)
        .WillOnce(Return(
            std::vector<IWorkerHostManager::WorkerHostState>{{"dev-1", "iPad", State::Connected, true, true},
                                                             {"unknown", "unknown", State::Disconnected, false, false},
                                                             {"dev-2", "iPhone", State::Error, false, true}}));

    EXPECT_EQ(useCases.listWorkerHostState.listConnectivity(),
              (std::vector<ConnectivityInfoDTO>{{"dev-1", "iPad", State::Connected, true, true},
                                                {"unknown", "unknown", State::Disconnected, false, false},
                                                {"dev-2", "iPhone", State::Error, false, true}}));
}

// Each interop operation and processor path reaches the service its row names, with its arguments.
TEST_F(UseCasesTest, EachUseCaseReachesItsService)
{
    const IWorkerHost::WorkerPluginDescriptor descriptor("dev-1", 1, 2, 3, "Verb", "Maker");
    IWorkerHostManager::RackState activeRack{"dev-1", {}, {}};
    // Ties the expectations below to their written order, which the calls further down must
    // follow. It also tells the two showMyRack expectations apart by position: no id first, then
    // an empty id.
    testing::InSequence order;
    EXPECT_CALL(*manager, setActiveWorkerHost("dev-1"));
    EXPECT_CALL(*manager, insertPlugin(descriptor));
    EXPECT_CALL(*manager, movePlugin(2, 0));
    EXPECT_CALL(*manager, deletePlugin(1));
    EXPECT_CALL(*manager, setWorkerPluginBypass("instance-1", true));
    EXPECT_CALL(*manager, showMyRack(std::optional<std::string>{}));
    EXPECT_CALL(*manager, showMyRack(std::optional<std::string>{""}));
    EXPECT_CALL(*manager, getRackState).WillOnce(Return(activeRack));
    EXPECT_CALL(*manager, getRackPluginState)
        .WillOnce(Return(std::vector<IWorkerHost::WorkerPluginHostingState>{{"instance-1", "Verb", true, false}}));

    useCases.setActiveWorkerHost.setActiveWorkerHost("dev-1");
    useCases.insertPlugin.insertPlugin(descriptor);
    useCases.movePlugin.movePlugin(2, 0);
    useCases.deletePlugin.deletePlugin(1);
    useCases.setWorkerPluginBypass.setWorkerPluginBypass("instance-1", true);
    useCases.showMyRack.showMyRack(std::nullopt);
    useCases.showMyRack.showMyRack("");
    EXPECT_EQ(useCases.getRackState.getRackState(), activeRack);
    EXPECT_EQ(useCases.getWorkerPluginHostingState.getWorkerPluginHostingState().size(), 1u);

    // The state-manager paths: the restored rack is told to the listeners, the cached one is read back.
    const IWorkerHostManager::RackState restored{"dev-9", {}, {}};
    // No manager expectation covers this call, so the strict mock would fail the test if restoring
    // a rack went to the worker host.
    useCases.restoreRackState.setRackState(restored);
    EXPECT_EQ(told.racks, std::vector<IWorkerHostManager::RackState>{restored});
    EXPECT_EQ(useCases.getCachedRackState.getRackState(), restored);
    useCases.setAudioSetting.setAudioSetting({48000, 128, 2});
    EXPECT_EQ(told.audioSettings, (std::vector<IWorkerHost::AudioSetting>{{48000, 128, 2}}));
    useCases.setTrackAppearance.setTrackAppearance({"Track 1", 0xff00ff00});
    EXPECT_EQ(useCases.getTrackAppearance.getTrackAppearance(), (IWorkerHost::TrackAppearance{"Track 1", 0xff00ff00}));

    // Preferences: the repository's validation reaches the caller unchanged.
    EXPECT_EQ(static_cast<int>(useCases.getUserPreference.getPreference("bufferSizeMultiplier")), 4);
    // A multiplier of 0 is refused with an exception, and the use case must neither swallow nor
    // translate it.
    EXPECT_THROW(useCases.updateUserPreference.setPreference("bufferSizeMultiplier", juce::var(0)), std::runtime_error);
}

TEST_F(UseCasesTest, ManagerFailuresReachTheCaller)
{
    // The exception type matters as much as the throw: callers that catch RPCError would miss a
    // translated one.
    EXPECT_CALL(*manager, showMyRack).WillOnce(testing::Throw(IWorkerHost::RPCError("rpc stub is not ready")));
    EXPECT_THROW(useCases.showMyRack.showMyRack("x"), IWorkerHost::RPCError);
}

// The application holder lets the ErrorManager go before the interop service stops its error stream,
// so the error use cases must keep it alive themselves.
TEST_F(UseCasesTest, ErrorUseCasesKeepTheErrorManagerAlive)
{
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override {}
    } listener;
    // A weak reference watches the object without keeping it alive, so it expires if the use cases
    // hold no strong reference.
    const auto errorsSeenByHolder = std::weak_ptr<ErrorManager>(errors);
    useCases.subscribeErrors.subscribe(&listener);
    errors->addError(Error{"An unexpected error occurred", 1, juce::Uuid()});
    // Gives up the fixture's reference. The error added just before must still be listed and
    // cleared through the use cases alone.
    errors.reset();

    ASSERT_FALSE(errorsSeenByHolder.expired());
    const auto listed = useCases.listErrors.listErrors();
    ASSERT_EQ(listed.size(), 1u);
    useCases.clearError.clearError(listed[0].id.toString());
    EXPECT_TRUE(useCases.listErrors.listErrors().empty());
    // The listener is local to this test and was registered by address, so it is unsubscribed
    // before it goes out of scope.
    useCases.unsubscribeErrors.unsubscribe(&listener);
}

} // namespace
} // namespace kelvora
