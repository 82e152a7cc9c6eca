/*
 * Checks the interop messages as values: when two are equal, whether equal ones hash alike,
 * whether the type list matches the schema, and which bytes decode. Messages are built either from
 * hex text by parsed() or from setter calls by with(), and pair() wraps two of them in closures
 * that one loop evaluates. Equality depends on field values, on whether a field is present and on
 * the unknown bytes a message carries. The hashed set and the decoding test then rely on the same
 * treatment of unknown fields.
 */
#include "ui/window/interop/InteropMessages.h"

#include "tests/proto/ProtoTestUtil.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <unordered_set>

namespace kelvora::ui
{
namespace
{

using test::fromHex;

// A failed parse is reported with its hex text but does not stop the test; the message is returned
// with whatever was read so far.
template <class M> M parsed(const std::string& hex)
{
    M message;
    EXPECT_TRUE(message.ParseFromString(fromHex(hex))) << hex;
    return message;
}

// Lets a table row build a message in one expression. M has to be written out by the caller,
// because it cannot be deduced from a lambda.
template <class M> M with(const std::function<void(M&)>& set)
{
    M message;
    set(message);
    return message;
}

// The closures hide the message type, so pairs of different messages fit into one array.
struct EqualityCase
{
    const char* name;
    std::function<bool()> equal;      // a == b
    std::function<bool()> unequal;    // a != b, which must be its negation
    std::function<bool()> hashesSame; // only meaningful for equal pairs
    bool expected;
};

// The closures capture a and b by copy and so stay usable after this function has returned.
template <class M> EqualityCase pair(const char* name, M a, M b, bool expected)
{
    return {name, [=] { return a == b; }, [=] { return a != b; },
            [=] { return std::hash<M>{}(a) == std::hash<M>{}(b); }, expected};
}

interop::PreferenceValue floatValue(float f)
{
    interop::PreferenceValue value;
    value.set_float_value(f);
    return value;
}

TEST(InteropMessagesTest, EqualityFollowsValuesPresenceAndUnknownBytes)
{
    using namespace interop;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The hex rows can be read as tag and value. "18 07" is field 3 with the number 7, equal to
    // setting the state to 7. "10 05  2A 01 61" sets field 2 to 5 and then field 5 to "a"; both
    // belong to one oneof, so the text replaces the number. "20 01" before or after the known
    // field compares equal, since unknown bytes are kept apart from known fields, while two
    // unknown fields in swapped order do not.
    const EqualityCase cases[] = {
        pair("new messages", Empty(), Empty(), true),
        pair("zero bytes parse to a new message", parsed<WorkerHostState>(""), WorkerHostState(), true),
        pair("same fields", with<WorkerHostState>([](auto& m) { m.set_id("a"), m.set_state(ERROR); }),
             with<WorkerHostState>([](auto& m) { m.set_id("a"), m.set_state(ERROR); }), true),
        pair("one text differs", with<WorkerHostState>([](auto& m) { m.set_label("a"); }),
             with<WorkerHostState>([](auto& m) { m.set_label("b"); }), false),
        pair("a state the schema does not name, by number", parsed<WorkerHostState>("18 07"),
             with<WorkerHostState>([](auto& m) { m.set_state(static_cast<ConnectivityState>(7)); }), true),
        pair("unnamed state against a named one", parsed<WorkerHostState>("18 07"),
             with<WorkerHostState>([](auto& m) { m.set_state(ERROR); }), false),
        pair("optional text: empty text held against none",
             with<ShowMyRackRequest>([](auto& m) { m.set_plugin_instance_id_to_show(""); }), ShowMyRackRequest(),
             false),
        pair("optional text: cleared against none",
             with<ShowMyRackRequest>(
                 [](auto& m)
                 {
                     // Clearing must take away the presence as well as the text; otherwise this
                     // would equal the empty text of the row above, which differs from a new
                     // message.
                     m.set_plugin_instance_id_to_show("x");
                     m.clear_plugin_instance_id_to_show();
                 }),
             ShowMyRackRequest(), true),
        pair("stored message with defaults against none", with<PluginListItem>([](auto& m) { m.mutable_id(); }),
             PluginListItem(), false),
        pair("stored messages compared by value",
             with<PluginListItem>([](auto& m) { m.mutable_id()->set_serverid("x"); }),
             with<PluginListItem>([](auto& m) { m.mutable_id()->set_serverid("y"); }), false),
        pair("oneof: int 0 held against no case", with<PreferenceValue>([](auto& m) { m.set_int_value(0); }),
             PreferenceValue(), false),
        pair("oneof: int 0 against bool false", with<PreferenceValue>([](auto& m) { m.set_int_value(0); }),
             with<PreferenceValue>([](auto& m) { m.set_bool_value(false); }), false),
        pair("oneof: last member read wins", parsed<PreferenceValue>("10 05  2A 01 61"),
             with<PreferenceValue>([](auto& m) { m.set_string_value("a"); }), true),
        pair("float 0.0 equals -0.0", floatValue(0.0f), floatValue(-0.0f), true),
        pair("float NaN equals nothing, not even itself", floatValue(nan), floatValue(nan), false),
        pair("arrays in another order",
             with<ListWorkerHostStateResult>([](auto& m) { m.add_list()->set_id("a"), m.add_list()->set_id("b"); }),
             with<ListWorkerHostStateResult>([](auto& m) { m.add_list()->set_id("b"), m.add_list()->set_id("a"); }),
             false),
        pair("arrays of other lengths", with<ListWorkerHostStateResult>([](auto& m) { m.add_list(), m.add_list(); }),
             with<ListWorkerHostStateResult>([](auto& m) { m.add_list(); }), false),
        pair("a difference three levels down",
             with<ListUserPreferenceMetadataResponse>(
                 [](auto& m) { m.add_preference_metadata()->mutable_default_value()->set_int_value(4); }),
             with<ListUserPreferenceMetadataResponse>(
                 [](auto& m) { m.add_preference_metadata()->mutable_default_value()->set_int_value(5); }),
             false),
        pair("unknown field kept and compared", parsed<UserPreferenceMetadata>("0A 01 61  20 01"),
             parsed<UserPreferenceMetadata>("0A 01 61"), false),
        pair("same unknown bytes", parsed<UserPreferenceMetadata>("20 01  0A 01 61"),
             parsed<UserPreferenceMetadata>("0A 01 61  20 01"), true),
        pair("unknown bytes in another order", parsed<ClearErrorRequest>("48 01  50 02"),
             parsed<ClearErrorRequest>("50 02  48 01"), false),
        pair("unknown bytes of a nested message", parsed<ErrorList>("0A 02 48 01"), parsed<ErrorList>("0A 00"), false),
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.equal(), c.expected);
        // Checked separately so that the NaN row also proves != true where == is false.
        EXPECT_EQ(c.unequal(), !c.expected);
        if (c.expected)
        {
            // Unequal messages may share a hash, so nothing is asked of them. Equal ones must
            // agree, even 0.0 and -0.0, whose bit patterns differ.
            EXPECT_TRUE(c.hashesSame());
        }
    }
}

TEST(InteropMessagesTest, EqualMessagesAreOneKeyOfAHashedSet)
{
    // 0.0 and -0.0 fall together and 1.0 stays apart, which makes two keys out of three values. A
    // hash taken from the raw float bits could break this.
    std::unordered_set<interop::PreferenceValue> values{floatValue(0.0f), floatValue(-0.0f), floatValue(1.0f)};
    EXPECT_EQ(values.size(), 2u);
    std::unordered_set<interop::UserPreferenceMetadata> metadata;
    metadata.insert(parsed<interop::UserPreferenceMetadata>("0A 01 61  20 01"));
    metadata.insert(parsed<interop::UserPreferenceMetadata>("0A 01 61"));
    // Equal to the first insertion, so it adds nothing; the second differs from both by lacking
    // the unknown field 4.
    metadata.insert(parsed<interop::UserPreferenceMetadata>("0A 01 61  20 01"));
    EXPECT_EQ(metadata.size(), 2u);
}

TEST(InteropMessagesTest, EveryMessageOfTheSchemaIsListed)
{
    // Empty is just a way in: the descriptor of a message leads to the schema file that declares
    // it.
    const auto* file = interop::Empty::descriptor()->file();
    // A message added to the schema but not to the list makes the counts differ. The count covers
    // top-level messages; one nested inside another is not included.
    EXPECT_EQ(InteropMessageTypes::size, static_cast<std::size_t>(file->message_type_count()));
    const auto inSchema = [&](const google::protobuf::Descriptor* message)
    { EXPECT_EQ(message->file(), file) << message->full_name(); };
    // The list object is passed only so that its message types can be deduced; the fold then
    // checks them one after another.
    [&]<class... Messages>(MessageTypeList<Messages...>)
    { (inSchema(Messages::descriptor()), ...); }(InteropMessageTypes{});
}

// Nested groups inside field 9, which no interop message knows: kept as unknown fields while parsing allows.
std::string nestedGroups(int depth)
{
    // A tag is the field number times 8 plus the wire type: 9 * 8 + 3 = 0x4B opens a group and 9 *
    // 8 + 4 = 0x4C closes it. Depth 2 gives 4B 4B 4C 4C.
    return std::string(static_cast<std::size_t>(depth), '\x4B') + std::string(static_cast<std::size_t>(depth), '\x4C');
}

TEST(InteropMessagesTest, DecodingKeepsUnknownFieldsAndRefusesWhatIsNotAnEncoding)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool decodes;
    };
    // "0A 05 61" promises five bytes and holds one. The two group rows lie on either side of the
    // Protocol Buffers default nesting limit of 100, so raising or lowering that limit in the
    // decoder can change their results.
    const Case cases[] = {
        {"zero bytes", "", true},
        {"known and unknown fields", fromHex("0A 01 61  48 01"), true},
        {"ends inside a length-delimited field", fromHex("0A 05 61"), false},
        {"text that is not UTF-8", fromHex("0A 02 FF FE"), false},
        {"field number 0", fromHex("00 01"), false},
        {"unknown groups 99 deep", nestedGroups(99), true},
        {"unknown groups 101 deep", nestedGroups(101), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        interop::ClearErrorRequest message;
        EXPECT_EQ(decodeInteropMessage(message, c.bytes), c.decodes);
        if (c.decodes)
        {
            // For 0A 01 61 48 01, five bytes in must give five bytes out; dropping the unknown
            // field 9 would leave three.
            EXPECT_EQ(message.SerializeAsString().size(), c.bytes.size()); // nothing lost
        }
    }
}

} // namespace
} // namespace kelvora::ui
