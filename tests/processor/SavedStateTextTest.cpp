#include "core/processor/SavedState.h"
#include "proto/state.pb.h"

#include <gtest/gtest.h>
#include <string>

namespace kelvora
{
namespace
{

namespace proto = tamo::qo::state;

const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD

// A rack of two plug-ins with user values, an assignment, an appearance and parameters; `bad` goes into
// the text fields named by `where`, the others hold ordinary text.
proto::MainPluginState stateWithText(const std::string& where, const std::string& bad)
{
    const auto text = [&](const std::string& field, const std::string& ordinary)
    { return field == where ? bad : ordinary; };
    proto::MainPluginState message;
    message.set_schema_version(1);
    message.set_lastdevice(text("lastDevice", "device-1"));
    for (int i = 0; i < 2; ++i)
    {
        auto& plugin = *message.add_workerplugins();
        plugin.mutable_id()->set_type(1);
        plugin.mutable_id()->set_subtype(2);
        plugin.mutable_id()->set_manufacturer(3);
        plugin.set_instanceid(text(i == 0 ? "instanceId" : "", "instance-" + std::to_string(i)));
        plugin.set_name(text(i == 0 ? "name" : "", "Plug-in " + std::to_string(i)));
        plugin.set_manufacturername(text(i == 0 ? "manufacturerName" : "", "Maker"));
        plugin.set_workerpluginstate(std::string("\xff\x00\xfe", 3)); // bytes: anything goes
        auto& value = *plugin.add_userspecifiedvalues();
        value.set_parameterid(text(i == 0 ? "parameterId" : "", "gain"));
        value.set_userspecifiedvalue(0.25f);
    }
    message.mutable_rackappearance()->set_rackname(text("rackName", "My rack"));
    message.mutable_rackappearance()->set_rackcolor(0xff102030);
    auto& assignment = *message.add_modulationassignment();
    assignment.set_id(text("id", "assignment-1"));
    assignment.set_modulationparameterid(7);
    assignment.set_workerpluginparameterid(text("workerPluginParameterId", "cutoff"));
    assignment.set_workerplugininstanceid(text("workerPluginInstanceId", "instance-1"));
    assignment.set_amount(0.5f);
    message.set_mainpluginparameters(R"(<parameters><PARAM id="mod-1" value="0.5"/></parameters>)");
    return message;
}

SavedState decode(const std::string& bytes)
{
    return decodeSavedState(bytes.data(), static_cast<int>(bytes.size()));
}

// protobuf refuses a string field that is not UTF-8 and stops reading there: a state holding one lost all
// fields after it, and the next save lost them for good. Every text field is tried; the bad text reads with
// replacement characters and the rest of the state is all there, also after saving it again.
TEST(SavedStateText, TextThatIsNotUtf8KeepsTheRestOfTheState)
{
    const std::string bad = "a\xff"
                            "b";
    const std::string mended = "a" + replacement + "b";
    for (const std::string where : {"lastDevice", "instanceId", "name", "manufacturerName", "parameterId", "rackName",
                                    "id", "workerPluginParameterId", "workerPluginInstanceId"})
    {
        SCOPED_TRACE(where);
        const auto expected = decode(stateWithText(where, mended).SerializeAsString());
        ASSERT_EQ(expected.rack.workerPlugins.size(), 2u);

        const auto state = decode(stateWithText(where, bad).SerializeAsString());
        const auto again = decode(encodeSavedState(state));
        for (const auto* s : {&state, &again})
        {
            EXPECT_EQ(s->rack.serverId, expected.rack.serverId);
            ASSERT_EQ(s->rack.workerPlugins.size(), 2u);
            for (size_t i = 0; i < 2; ++i)
            {
                const auto& x = s->rack.workerPlugins[i];
                const auto& y = expected.rack.workerPlugins[i];
                EXPECT_EQ(x.instanceId.value, y.instanceId.value);
                EXPECT_EQ(x.state, std::string("\xff\x00\xfe", 3));
                EXPECT_EQ(x.descriptor, y.descriptor);
                EXPECT_EQ(x.userSpecifiedValues, y.userSpecifiedValues);
            }
            ASSERT_EQ(s->rack.modulationAssignments.size(), 1u);
            const auto& a = s->rack.modulationAssignments[0];
            const auto& b = expected.rack.modulationAssignments[0];
            EXPECT_EQ(a.id, b.id);
            EXPECT_EQ(a.modulationParameterId, 7u);
            EXPECT_EQ(a.workerPluginParameterId, b.workerPluginParameterId);
            EXPECT_EQ(a.workerPluginInstanceId.value, b.workerPluginInstanceId.value);
            EXPECT_EQ(a.amount, 0.5f);
            EXPECT_EQ(s->rackAppearance, expected.rackAppearance);
            EXPECT_EQ(s->parameters, R"(<parameters><PARAM id="mod-1" value="0.5"/></parameters>)");
        }
    }
}

// Each ill-formed part of a sequence becomes one replacement character, as Unicode recommends; well-formed
// text, also of four bytes, stays as it was.
TEST(SavedStateText, IllFormedSequencesReadAsReplacementCharacters)
{
    const auto r = replacement;
    const std::pair<std::string, std::string> cases[] = {
        {"\xff", r},
        {"\x80x", r + "x"},                  // a lone continuation byte
        {"a\xc3", "a" + r},                  // cut short at the end
        {"\xe2\x82x", r + "x"},              // cut short before a letter
        {"\xc0\xaf", r + r},                 // overlong: neither byte can start or go on
        {"\xe0\x80\xaf", r + r + r},         // overlong in three bytes
        {"\xed\xa0\x80", r + r + r},         // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xf0\x9f\x98", r},                 // one part of a four-byte sequence
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}, // é € 😀
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\xef\xbf\xbf\xf4\x8f\xbf\xbf"},                 // U+FFFF, U+10FFFF
    };
    for (const auto& [bad, expected] : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(bad));
        proto::MainPluginState message;
        message.mutable_rackappearance()->set_rackname(bad);
        message.mutable_rackappearance()->set_rackcolor(5);
        message.set_mainpluginparameters("<parameters/>");
        const auto state = decode(message.SerializeAsString());
        EXPECT_EQ(state.rackAppearance.name, expected);
        EXPECT_EQ(state.rackAppearance.color, 5u);
        EXPECT_EQ(state.parameters, "<parameters/>");
    }
}

// Bytes cut short after a text that is not UTF-8 read as they would with that text mended: every field before
// the cut, and the cut field as protobuf leaves it.
TEST(SavedStateText, MalformedBytesAfterBadTextKeepWhatCameBefore)
{
    const auto cut = [](proto::MainPluginState message)
    {
        message.set_mainpluginparameters(std::string(40, 'x'));
        const auto bytes = message.SerializeAsString();
        return decode(bytes.substr(0, bytes.size() - 10));
    };
    const auto expected = cut(stateWithText("name", replacement));
    const auto state = cut(stateWithText("name", "\xfe"));
    EXPECT_EQ(state.rack.serverId, "device-1");
    ASSERT_EQ(state.rack.workerPlugins.size(), 2u);
    EXPECT_EQ(state.rack.workerPlugins[0].descriptor.name, replacement);
    EXPECT_EQ(state.rack.workerPlugins[1].descriptor.name, "Plug-in 1");
    EXPECT_EQ(state.rackAppearance.name, "My rack");
    EXPECT_EQ(state.rack.modulationAssignments.size(), 1u);
    EXPECT_EQ(state.parameters, expected.parameters);
}

// Where reading stops inside a field, protobuf has kept the text it refused there: that text is mended too, so
// that a state read is a state the next save writes and reads back alike.
TEST(SavedStateText, TextWhereReadingStopsIsMendedToo)
{
    proto::MainPluginState message;
    message.set_schema_version(1);
    auto& plugin = *message.add_workerplugins();
    plugin.set_name("\xfe");
    plugin.set_instanceid("instance-0");
    const auto bytes = message.SerializeAsString();
    const auto state = decode(bytes.substr(0, bytes.size() - 3)); // cut inside the instance id
    ASSERT_EQ(state.rack.workerPlugins.size(), 1u);
    EXPECT_EQ(state.rack.workerPlugins[0].descriptor.name, replacement);
    const auto again = decode(encodeSavedState(state));
    ASSERT_EQ(again.rack.workerPlugins.size(), 1u);
    EXPECT_EQ(again.rack.workerPlugins[0].descriptor, state.rack.workerPlugins[0].descriptor);
    EXPECT_EQ(again.rack.workerPlugins[0].instanceId.value, state.rack.workerPlugins[0].instanceId.value);
}

} // namespace
} // namespace kelvora
