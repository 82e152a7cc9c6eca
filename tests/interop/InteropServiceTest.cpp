/*
 * Sends requests to the interop service by method name, as serialized protobuf bytes, and checks
 * the reply bytes, the error text or what was stored. The worker host manager is a mock whose
 * expectations are set before each call, while plugin state, errors and preferences keep real
 * values that can be read back. Those objects last for a whole test, so table rows run in order
 * and later rows see what earlier ones stored. The last test builds its own manager and service to
 * watch the listener being added and removed.
 */
#include "core/link/WorkerHostManager.h"
#include "tests/interop/InteropTestKit.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvora
{
namespace
{

using namespace test;
using testing::_;
using testing::Return;
using testing::Throw;
using State = IWorkerHost::ConnectionState;

// Callers must name M because it cannot be deduced from a lambda. With M given, a generic lambda
// taking auto& converts to the std::function parameter.
template <class M> std::string bytes(std::function<void(M&)> fill)
{
    // Starts from a default message, so a field that fill leaves alone stays unset. An expected
    // response built this way also checks that the service adds no extra fields.
    M message;
    fill(message);
    return message.SerializeAsString();
}

class InteropServiceTest : public InteropFixture
{
};

// Rows are not independent: ClearError removes the error that the ListErrors row added, and
// GetUserPreference expects the default 4, which UpdateUserPreference then changes to 100. Keep
// those pairs in this order.
TEST_F(InteropServiceTest, EveryUnaryMethodReachesItsOperationAndAnswersItsResponse)
{
    // arrange runs just before the call and check just after it, so a row can prepare data that
    // the table itself does not hold yet when it is built.
    struct Case
    {
        const char* method;
        std::string request;
        std::function<void()> arrange; // expectations on the services
        std::string response;
        // Does nothing by default; rows whose effect is visible in the reply or in a mock
        // expectation need no check.
        std::function<void()> check = [] {};
    };

    // Building the table only stores the lambdas. Their expectations and writes take effect one
    // row at a time in the loop below.
    const std::vector<Case> cases{
        {"ListWorkerHostState", "",
         [&]
         {
             EXPECT_CALL(*manager, listConnectivity())
                 .WillOnce(Return(std::vector<IWorkerHostManager::WorkerHostState>{
                     {"dev-a", "iPad A", State::Connected, true, true},
                     {"dev-b", "iPad B", State::Disconnected, false, true},
                     {"dev-c", "iPad C", State::Error, false, false}}));
         },
         bytes<interop::ListWorkerHostStateResult>(
             [](auto& m)
             {
                 // No state is set for the connected host, so Connected must leave that field at
                 // its default. The other two hosts likewise omit their false flags.
                 auto* a = m.add_list();
                 a->set_id("dev-a");
                 a->set_label("iPad A");
                 a->set_isactive(true);
                 a->set_isconnectedonce(true);
                 auto* b = m.add_list();
                 b->set_id("dev-b");
                 b->set_label("iPad B");
                 // The manager's Disconnected is reported as TEMPORARY_UNAVAILABLE, while Error
                 // keeps its name as ERROR.
                 b->set_state(interop::TEMPORARY_UNAVAILABLE);
                 b->set_isconnectedonce(true);
                 auto* c = m.add_list();
                 c->set_id("dev-c");
                 c->set_label("iPad C");
                 c->set_state(interop::ERROR);
             })},
        {"ListPlugin", "",
         [&]
         {
             EXPECT_CALL(*manager, getActiveDevicePluginList())
                 .WillOnce(Return(std::vector<IWorkerHost::WorkerPluginDescriptor>{
                     {"dev-a", 1, 2, 3, "Verb", "Maker"}, {"dev-a", 0xffffffffu, 0, 7, "Comp", "Other"}}));
         },
         bytes<interop::PluginList>(
             [](auto& m)
             {
                 auto* a = m.add_items();
                 a->mutable_id()->set_type(1);
                 a->mutable_id()->set_subtype(2);
                 a->mutable_id()->set_manufacturer(3);
                 a->mutable_id()->set_serverid("dev-a");
                 a->set_name("Verb");
                 a->set_manufacturername("Maker");
                 auto* b = m.add_items();
                 // The largest 32-bit value must survive unchanged, which would fail if the type
                 // passed through a narrower or saturating conversion. The subtype is 0 in the
                 // descriptor and is left unset here.
                 b->mutable_id()->set_type(0xffffffffu);
                 b->mutable_id()->set_manufacturer(7);
                 b->mutable_id()->set_serverid("dev-a");
                 b->set_name("Comp");
                 b->set_manufacturername("Other");
             })},
        {"SetActiveWorkerHost", bytes<interop::SetActiveWorkerHostRequest>([](auto& m) { m.set_id("dev-b"); }),
         [&] { EXPECT_CALL(*manager, setActiveWorkerHost("dev-b")); }, ""},
        {"InsertPlugin",
         bytes<interop::PluginIdentifier>(
             [](auto& m)
             {
                 // The request carries only these four identifier fields. The descriptor expected
                 // by the manager takes them in another order, with the server id first.
                 m.set_type(7);
                 m.set_subtype(8);
                 m.set_manufacturer(9);
                 m.set_serverid("dev-a");
             }),
         [&] { EXPECT_CALL(*manager, insertPlugin(IWorkerHost::WorkerPluginDescriptor("dev-a", 7, 8, 9, "", ""))); },
         ""},
        {"MovePlugin",
         bytes<interop::MovePluginRequest>(
             [](auto& m)
             {
                 m.set_from(1);
                 // Indices are unsigned on the wire but int at the manager, so 0xffffffff must
                 // arrive as -1 and not be clamped or refused on the way.
                 m.set_to(0xffffffffu);
             }),
         [&] { EXPECT_CALL(*manager, movePlugin(1, -1)); }, ""},
        {"DeletePlugin", bytes<interop::DeletePluginRequest>([](auto& m) { m.set_index(2); }),
         [&] { EXPECT_CALL(*manager, deletePlugin(2)); }, ""},
        {"GetWorkerPluginHostingState", "",
         [&]
         {
             EXPECT_CALL(*manager, getRackPluginState())
                 .WillOnce(Return(std::vector<IWorkerHost::WorkerPluginHostingState>{{"i1", "Verb", true, false},
                                                                                     {"i2", "Comp", false, true}}));
         },
         bytes<interop::WorkerPluginHostingStateList>(
             [](auto& m)
             {
                 // A flag that is false is left unset: the first plugin is available and not
                 // bypassed, the second is bypassed and not available.
                 auto* a = m.add_states();
                 a->set_id("i1");
                 a->set_name("Verb");
                 a->set_available(true);
                 auto* b = m.add_states();
                 b->set_id("i2");
                 b->set_name("Comp");
                 b->set_bypass(true);
             })},
        {"SetWorkerPluginBypass",
         bytes<interop::SetWorkerPluginBypassRequest>(
             [](auto& m)
             {
                 m.set_id("i1");
                 m.set_bypass(true);
             }),
         [&] { EXPECT_CALL(*manager, setWorkerPluginBypass("i1", true)); }, ""},
        {"ShowMyRack", bytes<interop::ShowMyRackRequest>([](auto& m) { m.set_plugin_instance_id_to_show(""); }),
         [&] { EXPECT_CALL(*manager, showMyRack(std::optional<std::string>(""))); }, ""},
        {"ShowMyRack", "", [&] { EXPECT_CALL(*manager, showMyRack(std::optional<std::string>())); }, ""},
        {"SetRackAppearance", bytes<interop::RackAppearance>([](auto& m) { m.set_rackcolor(0xff00ff00u); }), [] {}, "",
         [&] {
             // The request sets a colour but no name, and the stored appearance must still read
             // "No Name" beside the new colour.
             EXPECT_EQ(state->getRackAppearance(), (IWorkerHost::RackAppearance{"No Name", 0xff00ff00u}));
         }},
        {"GetRackAppearance", "",
         [&] {
             // Writes straight to the state, replacing what the previous row stored, so this row
             // tests reading on its own.
             state->setRackAppearance({"Bass Rack", 0x11223344u});
         },
         bytes<interop::RackAppearance>(
             [](auto& m)
             {
                 m.set_rackname("Bass Rack");
                 m.set_rackcolor(0x11223344u);
             })},
        {"GetTrackAppearance", "",
         [&] {
             state->setTrackAppearance({"Lead", 0xff405060u});
         },
         bytes<interop::TrackAppearance>(
             [](auto& m)
             {
                 m.set_trackname("Lead");
                 m.set_trackcolor(0xff405060u);
             })},
        {"ListErrors", "",
         [&] {
             // A fixed id makes the reply bytes predictable. The entry stays in the list for the
             // ClearError row, which names the same id.
             errors->addError({"Failed to save", 7, juce::Uuid("00112233445566778899aabbccddeeff")});
         },
         bytes<interop::ErrorList>(
             [](auto& m)
             {
                 // The error was added with code 7, yet no code is set here: the number is not
                 // passed on to the client.
                 auto* e = m.add_errors();
                 e->set_id("00112233445566778899aabbccddeeff");
                 e->set_description("Failed to save");
             })},
        {"ClearError",
         bytes<interop::ClearErrorRequest>([](auto& m) { m.set_error_id("00112233445566778899aabbccddeeff"); }), [] {},
         "", [&] { EXPECT_TRUE(errors->getErrors().empty()); }},
        {"ListUserPreferenceMetadata", "", [] {},
         bytes<interop::ListUserPreferenceMetadataResponse>(
             [](auto& m)
             {
                 // Exactly one entry is expected, so adding a preference definition means
                 // extending this row.
                 auto* p = m.add_preference_metadata();
                 p->set_id("bufferSizeMultiplier");
                 p->set_display_name("Buffer Size Multiplier");
                 // Read from the definition table, so rewording the description there does not
                 // break the test. The other texts and the default are spelled out and must be
                 // kept in step.
                 p->set_description(userPreferenceDefinitions.at(0).description.toStdString());
                 p->mutable_default_value()->set_int_value(4);
             })},
        {"GetUserPreference",
         bytes<interop::GetUserPreferenceRequest>([](auto& m) { m.set_id("bufferSizeMultiplier"); }), [] {},
         bytes<interop::UserPreference>(
             [](auto& m)
             {
                 m.set_id("bufferSizeMultiplier");
                 // This is the default value, since no earlier row has written the preference.
                 m.mutable_value()->set_int_value(4);
             })},
        {"UpdateUserPreference",
         bytes<interop::UserPreference>(
             [](auto& m)
             {
                 m.set_id("bufferSizeMultiplier");
                 // 100 is the highest accepted value. The reply is empty, so the check reads the
                 // store to see the write.
                 m.mutable_value()->set_int_value(100);
             }),
         [] {}, "", [&] { EXPECT_EQ(static_cast<int>(preferences->getPreference(IDs::bufferSizeMultiplier)), 100); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        // Must come before the call, because a mock expectation only counts calls made after it
        // was set.
        c.arrange();
        const auto result = bridge->call(c.method, c.request);
        // Ends the test on a failed call, since value() is read next and a failed result has none
        // to compare.
        ASSERT_TRUE(result.ok()) << result.error().description;
        // Compares bytes rather than parsed fields, so a field set where none was expected also
        // fails. Both sides are serialized by the same protobuf library in one process.
        EXPECT_EQ(result.value(), c.response);
        c.check();
        // Checks this row's expectation while its trace is still active, so a missing manager call
        // is reported under the right method. Clearing it also keeps it from affecting later rows.
        testing::Mock::VerifyAndClearExpectations(manager.get());
    }
}

TEST_F(InteropServiceTest, ExceptionsBecomeErrorsWithTheirTextAndOthersPassUnchanged)
{
    // The mock throws from inside the operation, and the exception's own text must come back as
    // the error description of a failed result.
    EXPECT_CALL(*manager, getActiveDevicePluginList()).WillOnce(Throw(WorkerHostManager::NoActiveWorkerHostError()));
    EXPECT_EQ(callFails("ListPlugin", interop::Empty()), "NoActiveWorkerHostError");

    EXPECT_CALL(*manager, deletePlugin(_)).WillOnce(Throw(IWorkerHost::RPCError("rpc stub is not ready")));
    EXPECT_EQ(callFails("DeletePlugin", interop::DeletePluginRequest()), "rpc stub is not ready");

    // Only the standard exception family is translated.
    EXPECT_CALL(*manager, movePlugin(_, _)).WillOnce(Throw(42));
    // An int is not derived from std::exception, so it leaves through the bridge as a C++
    // exception and no result is returned.
    EXPECT_THROW(call("MovePlugin", interop::MovePluginRequest()), int);
}

TEST_F(InteropServiceTest, ErrorsAreListedInOrderWithTheirIdTextAndClearedByExactId)
{
    // A default-constructed juce::Uuid is random, so the three ids differ from each other and
    // between runs.
    const juce::Uuid first, second, third;
    errors->addError({"Failed to load the plugin data.", 3, first});
    errors->addError({"An unexpected error occurred during saving", 0, second});
    errors->addError({"Ünïcödé ✓", -5, third});

    const auto list = callOk<interop::ErrorList>("ListErrors", interop::Empty());
    ASSERT_EQ(list.errors_size(), 3);
    // Holds the ids in the order the errors were added, which the listing must keep.
    const std::vector<juce::Uuid> ids{first, second, third};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(list.errors(i).id(), ids[size_t(i)].toString().toStdString());
        // The id text is the plain form of 32 hex digits, without dashes.
        EXPECT_EQ(list.errors(i).id().size(), 32u);
        // The errors carry the codes 3, 0 and -5, and all three are reported as UNKNOWN.
        EXPECT_EQ(list.errors(i).code(), interop::UNKNOWN);
    }
    // Text outside ASCII must come through the JUCE string and the protobuf field as the same
    // UTF-8 bytes.
    EXPECT_EQ(list.errors(2).description(), "Ünïcödé ✓");

    interop::ClearErrorRequest clear;
    // Ids are matched as text, not parsed: the upper-case and dashed forms would parse to the same
    // id as the second error, yet must not clear it. Clearing an id that matches nothing still
    // succeeds.
    for (const auto& notMatching : {second.toString().toUpperCase().toStdString(), std::string(),
                                    second.toDashedString().toStdString(), second.toString().toStdString() + " "})
    {
        clear.set_error_id(notMatching);
        EXPECT_TRUE(call("ClearError", clear).ok());
        EXPECT_EQ(errors->getErrors().size(), 3u) << notMatching;
    }

    clear.set_error_id(second.toString().toStdString());
    EXPECT_EQ(callOk<interop::Empty>("ClearError", clear).ByteSizeLong(), 0u);
    const auto rest = callOk<interop::ErrorList>("ListErrors", interop::Empty());
    ASSERT_EQ(rest.errors_size(), 2);
    // Removing the middle entry must leave the outer two in their old order.
    EXPECT_EQ(rest.errors(0).id(), first.toString().toStdString());
    EXPECT_EQ(rest.errors(1).id(), third.toString().toStdString());
}

TEST_F(InteropServiceTest, PreferencesAreReadAndUpdatedByEveryValueKind)
{
    const std::string id = "bufferSizeMultiplier";
    const std::string notInteger = "Buffer Size Multiplier should be an integer value";
    // The hyphen has an ideographic space, U+3000, on each side, so ordinary spaces would not
    // match. The escape takes exactly four hex digits, which is why 100 can follow it directly.
    const std::string outOfRange = "Buffer Size Multiplier should be in the range of 1\u3000-\u3000100";

    struct Case
    {
        const char* name;
        std::string preferenceId;
        std::function<void(interop::PreferenceValue&)> set; // null: no member
        std::optional<std::string> error;                   // empty: accepted
        // Values carry over from row to row. The accepted writes leave 7, then 100, then 1, and
        // the 1 in the later rows shows that a refused write changes nothing.
        int storedAfter;
    };
    const std::vector<Case> cases{
        {"int in range", id, [](auto& v) { v.set_int_value(7); }, std::nullopt, 7},
        {"int at the top", id, [](auto& v) { v.set_int_value(100); }, std::nullopt, 100},
        {"int at the bottom", id, [](auto& v) { v.set_int_value(1); }, std::nullopt, 1},
        {"int zero", id, [](auto& v) { v.set_int_value(0); }, outOfRange, 1},
        {"int above", id, [](auto& v) { v.set_int_value(101); }, outOfRange, 1},
        {"int negative", id, [](auto& v) { v.set_int_value(-3); }, outOfRange, 1},
        {"float", id, [](auto& v) { v.set_float_value(4.0f); }, notInteger, 1},
        {"bool", id, [](auto& v) { v.set_bool_value(true); }, notInteger, 1},
        {"string", id, [](auto& v) { v.set_string_value("5"); }, notInteger, 1},
        {"no member", id, nullptr, std::nullopt, 1},
        {"unknown id", "latency", [](auto& v) { v.set_int_value(5); }, "Unknown preference ID.", 1},
        {"empty id", "", [](auto& v) { v.set_int_value(5); }, "Unknown preference ID.", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        interop::UserPreference update;
        update.set_id(c.preferenceId);
        if (c.set)
            c.set(*update.mutable_value());
        if (c.error)
            EXPECT_EQ(callFails("UpdateUserPreference", update), *c.error);
        else
            EXPECT_TRUE(call("UpdateUserPreference", update).ok());

        interop::GetUserPreferenceRequest get;
        // Reads the known preference even in rows that update another id, to show that an unknown
        // id does not touch it.
        get.set_id(id);
        const auto read = callOk<interop::UserPreference>("GetUserPreference", get);
        EXPECT_EQ(read.id(), id);
        // Checked first because int_value() returns 0 when another member of the oneof is set,
        // which would hide a wrong type.
        ASSERT_EQ(read.value().value_case(), interop::PreferenceValue::kIntValue);
        EXPECT_EQ(read.value().int_value(), c.storedAfter);
    }

    // The value is absent from the message entirely, not an empty PreferenceValue.
    interop::UserPreference absent;
    absent.set_id(id);
    EXPECT_TRUE(call("UpdateUserPreference", absent).ok());

    // The second id differs from the real one only in its first letter, so the lookup must be
    // case-sensitive.
    for (const std::string unknown : {"latency", "BufferSizeMultiplier", ""})
    {
        interop::GetUserPreferenceRequest get;
        get.set_id(unknown);
        EXPECT_EQ(callFails("GetUserPreference", get), "Unknown preference ID.") << unknown;
    }
}

TEST_F(InteropServiceTest, ServiceTakesItselfOffTheManagerWhenTheLastHolderGoes)
{
    // A separate manager is needed because the fixture's service was built on the fixture's
    // objects. NiceMock keeps calls without an expectation quiet.
    auto fresh = std::make_shared<testing::NiceMock<MockWorkerHostManager>>();
    auto cases = std::make_shared<UseCases>(fresh, state, errors, preferences);
    IWorkerHostManager::WorkerPluginHostingStateListener* added = nullptr;
    // Set before the service exists, because the service adds itself as a listener while it is
    // being constructed. SaveArg keeps the pointer for comparison with the service and for the
    // removal below.
    EXPECT_CALL(*fresh, addWorkerPluginHostingStateListener(_)).WillOnce(testing::SaveArg<0>(&added));
    auto qo = std::make_shared<interop::InteropQo>(cases);
    ASSERT_EQ(added, qo.get());

    // The bridge is a temporary and is gone after this statement, so from here only qo and the
    // token can hold the service.
    auto token = InteropRpcBridge(qo).call("SubscribeErrors", "", [](std::string) {});
    ASSERT_TRUE(token.ok());
    std::weak_ptr<interop::InteropQo> weak = qo;
    // Drops the test's own reference, which leaves the token as the last holder.
    qo.reset();
    EXPECT_FALSE(weak.expired()) << "the stream token shares the service";

    // Expected only from here on: a removal made earlier would not count, and this expectation
    // would then fail when the mock is destroyed.
    EXPECT_CALL(*fresh, removeWorkerPluginHostingStateListener(added));
    // Releasing the token destroys the service, and its destructor takes the listener off the
    // manager.
    token.value().reset();
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace kelvora
