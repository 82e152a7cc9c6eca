/*
 * Compares the descriptors that the generated protobuf code registers with tables written out by
 * hand, so that a changed name, number, type, label or order in a schema fails a test instead of
 * changing the wire format unnoticed. The table tests each build a Schema and hand it to
 * expectSchema, which walks descriptor and table side by side by index. Small helpers turn
 * descriptors into the words the tables use. The tables therefore follow the order of declaration
 * in the .proto file, and an intended schema change needs the same change here. The last test
 * covers what the tables do not express: synthetic oneofs and packing. The tests share no state
 * and can run in any order.
 */
#include "proto/interop.pb.h"
#include "proto/qo.pb.h"
#include "proto/state.pb.h"
#include "proto/tamo.pb.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::test
{
namespace
{

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// label: "singular", "repeated", "optional" (proto3 optional) or "oneof <name>".
// type: a scalar type name, or a message or enum name relative to the package.
struct FieldRow
{
    const char* name;
    // The number that identifies the field on the wire. Rows stand in order of declaration, not of
    // number: WorkerPlugin in qo.proto has manufacturerName = 4 before state = 3, and sorting the
    // rows would fail the test.
    int number;
    const char* label;
    const char* type;
};

// One top-level message. An empty field list is a claim too: the message must then have no fields
// at all, as with Empty.
struct MessageRow
{
    const char* name;
    std::vector<FieldRow> fields;
};

struct EnumRow
{
    const char* name; // relative to the package, "MainPluginInfo.MainPluginType"
    // Name and number of each value in order of declaration. The names are bare, without the
    // enum's name in front.
    std::vector<std::pair<const char*, int>> values;
};

// One rpc. Request and response are message names relative to the package, like the types in
// FieldRow.
struct MethodRow
{
    const char* name;
    const char* request;
    const char* response;
    // The default lets a unary method be written with three entries; a server-streaming one adds
    // true as the fourth. Client streaming has no column because expectSchema refuses it for every
    // method.
    bool serverStreaming = false;
};

struct ServiceRow
{
    const char* name;
    std::vector<MethodRow> methods;
    // One flag for the whole service, so a service that mixes methods with and without "{}" cannot
    // be described by this table.
    bool emptyOptionBlocks; // each method declared with "{}"
};

// The tests fill this aggregate by position, so reordering the members here means reordering the
// braces in every table. The strings are literals and the descriptor belongs to protobuf's
// generated pool, so nothing here has to be freed.
struct Schema
{
    // Reached through a message of the file, by descriptor()->file(). Any message of the same file
    // would give the same pointer.
    const FileDescriptor* file;
    const char* fileName;
    const char* package;
    std::vector<MessageRow> messages;
    std::vector<EnumRow> enums; // file-level and nested, in declaration order
    std::vector<ServiceRow> services;
};

// Strips the package and the dot after it, by length alone. The caller must pass a name that lies
// in that package; for a file without imports this holds for each message and enum its fields and
// methods refer to.
std::string relative(const std::string& fullName, const std::string& package)
{
    // With package "kelvora.tamo.qo", 15 characters, the cut is at 16:
    // "kelvora.tamo.qo.MainPluginInfo.MainPluginType" gives "MainPluginInfo.MainPluginType". A
    // nested type keeps its outer message in the name.
    return fullName.substr(package.size() + 1);
}

// Gives the word for FieldRow's label. Message fields such as audioData come out as "singular" as
// well, although protobuf tracks presence for them.
std::string labelOf(const FieldDescriptor& field)
{
    if (field.is_repeated())
        return "repeated";
    if (field.has_optional_keyword())
        return "optional";
    // A proto3 optional field sits in a synthetic oneof of its own. real_containing_oneof passes
    // over those, so only a oneof written in the schema is reported, as "oneof value" for
    // int_value.
    if (const auto* oneof = field.real_containing_oneof())
        return "oneof " + oneof->name();
    return "singular";
}

// Gives the word for FieldRow's type. Messages and enums must be handled first, since type_name
// would only say "message" or "enum" for them and a field switched to another message would go
// unnoticed.
std::string typeOf(const FieldDescriptor& field, const std::string& package)
{
    if (field.message_type())
        return relative(field.message_type()->full_name(), package);
    if (field.enum_type())
        return relative(field.enum_type()->full_name(), package);
    // The name as written in a .proto file, which is finer than the C++ type: "string" and "bytes"
    // stay apart, and so do "int32" and "sint32", which encode differently.
    return field.type_name();
}

// File-level enums come first, then those nested in messages, message by message. The enum rows of
// a Schema must keep that order even if a nested enum is declared above a file-level one.
std::vector<const google::protobuf::EnumDescriptor*> enumsOf(const FileDescriptor& file)
{
    std::vector<const google::protobuf::EnumDescriptor*> enums;
    for (int i = 0; i < file.enum_type_count(); ++i)
        enums.push_back(file.enum_type(i));
    // One level of nesting is enough, because expectSchema expects that no message contains
    // another message.
    for (int m = 0; m < file.message_type_count(); ++m)
        for (int i = 0; i < file.message_type(m)->enum_type_count(); ++i)
            enums.push_back(file.message_type(m)->enum_type(i));
    return enums;
}

// Checks one file completely. ASSERT is used where going on would dereference null or index past a
// table, EXPECT elsewhere, so that one run reports as many differences as possible. ASSERT returns
// from this function only, which requires it to return void; the calling tests do nothing
// afterwards, so they need not look for a fatal failure.
void expectSchema(const Schema& schema)
{
    ASSERT_NE(schema.file, nullptr);
    const auto& file = *schema.file;
    const std::string package = schema.package;
    // Adds the file name to each failure below, since the same message names, such as
    // RackAppearance, occur in several schemas.
    SCOPED_TRACE(file.name());

    // The descriptor returns default options when none were declared, so it cannot tell absent
    // from empty. Its proto form can, through has_options, and it also holds the syntax and the
    // reserved entries in plain form.
    google::protobuf::FileDescriptorProto proto;
    file.CopyTo(&proto);
    EXPECT_EQ(file.name(), schema.fileName);
    // The syntax decides how scalars behave: in proto3 a singular scalar without "optional" has no
    // presence and is not written when it is zero.
    EXPECT_EQ(proto.syntax(), "proto3");
    EXPECT_EQ(file.package(), package);
    // Without imports every type used comes from this file, which is what relative relies on when
    // it cuts names by length.
    EXPECT_EQ(file.dependency_count(), 0);
    EXPECT_FALSE(proto.has_options());

    // The loop indexes the table with the descriptor's index, so the counts have to agree first;
    // with a shorter table it would read past the end. The same guard stands before each inner
    // loop.
    ASSERT_EQ(file.message_type_count(), int(schema.messages.size()));
    for (int m = 0; m < file.message_type_count(); ++m)
    {
        const Descriptor& message = *file.message_type(m);
        const MessageRow& row = schema.messages[std::size_t(m)];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(message.name(), row.name);
        // This also rules out map fields, for which protobuf generates a nested entry message, and
        // it keeps enumsOf complete.
        EXPECT_EQ(message.nested_type_count(), 0);
        EXPECT_FALSE(proto.message_type(m).has_options());
        // Gaps in the numbering are not declared as reserved. HelloResponse goes from 1 to 3 and
        // AudioData starts at 2, and protoc would accept a new field with the skipped number.
        EXPECT_EQ(proto.message_type(m).reserved_range_size(), 0);
        EXPECT_EQ(proto.message_type(m).reserved_name_size(), 0);
        ASSERT_EQ(message.field_count(), int(row.fields.size()));
        for (int f = 0; f < message.field_count(); ++f)
        {
            // field(f) counts in order of declaration. ModulationAssignment therefore starts with
            // id, number 5, and not with modulationParameterId, number 1.
            const FieldDescriptor& field = *message.field(f);
            const FieldRow& expected = row.fields[std::size_t(f)];
            EXPECT_EQ(field.name(), expected.name);
            EXPECT_EQ(field.number(), expected.number) << field.name();
            EXPECT_EQ(labelOf(field), expected.label) << field.name();
            EXPECT_EQ(typeOf(field, package), expected.type) << field.name();
            // Catches settings that the columns do not show, such as [deprecated = true] or
            // [packed = false].
            EXPECT_FALSE(proto.message_type(m).field(f).has_options()) << field.name();
            // An explicit json_name would change the key in protobuf's JSON form while leaving
            // name and number as they are.
            EXPECT_FALSE(proto.message_type(m).field(f).has_json_name()) << field.name();
        }
    }

    const auto enums = enumsOf(file);
    ASSERT_EQ(enums.size(), schema.enums.size());
    for (std::size_t e = 0; e < enums.size(); ++e)
    {
        // The relative name tells a nested enum from a file-level one, which the bare name would
        // not.
        EXPECT_EQ(relative(enums[e]->full_name(), package), schema.enums[e].name);
        ASSERT_EQ(enums[e]->value_count(), int(schema.enums[e].values.size())) << schema.enums[e].name;
        for (int v = 0; v < enums[e]->value_count(); ++v)
        {
            EXPECT_EQ(enums[e]->value(v)->name(), schema.enums[e].values[std::size_t(v)].first);
            // Only the number of an enum value is sent, so two swapped numbers would still decode,
            // but with a different meaning.
            EXPECT_EQ(enums[e]->value(v)->number(), schema.enums[e].values[std::size_t(v)].second);
        }
    }

    // An empty service list requires a file without services, as for state.proto.
    ASSERT_EQ(file.service_count(), int(schema.services.size()));
    for (int s = 0; s < file.service_count(); ++s)
    {
        const auto& service = *file.service(s);
        const ServiceRow& row = schema.services[std::size_t(s)];
        EXPECT_EQ(service.name(), row.name);
        EXPECT_FALSE(proto.service(s).has_options());
        ASSERT_EQ(service.method_count(), int(row.methods.size()));
        for (int i = 0; i < service.method_count(); ++i)
        {
            const auto& method = *service.method(i);
            const MethodRow& expected = row.methods[std::size_t(i)];
            EXPECT_EQ(method.name(), expected.name);
            // Both types are compared by name only; their fields are covered by the message tables
            // above.
            EXPECT_EQ(relative(method.input_type()->full_name(), package), expected.request) << method.name();
            EXPECT_EQ(relative(method.output_type()->full_name(), package), expected.response) << method.name();
            EXPECT_FALSE(method.client_streaming()) << method.name();
            EXPECT_EQ(method.server_streaming(), expected.serverStreaming) << method.name();
            // "{}" after a method records present but empty options.
            const auto& methodProto = proto.service(s).method(i);
            EXPECT_EQ(methodProto.has_options(), row.emptyOptionBlocks) << method.name();
            // Reads as zero bytes for absent options as well, so the check above tells "{}" from
            // nothing, and this one makes sure that the braces hold no option.
            EXPECT_EQ(methodProto.options().ByteSizeLong(), 0u) << method.name();
        }
    }
}

// The schema with the Qo service. Some numbers differ from messages of the same name in the other
// packages: bypass in SetWorkerPluginBypassRequest is 4 here and 2 in interop.proto, and
// instanceId in WorkerPlugin is 5 here and 7 in state.proto. The tables must not be copied from
// one another.
TEST(Schema, WorkerHostMessagesAndService)
{
    expectSchema({
        kelvora::tamo::qo::Empty::descriptor()->file(),
        "qo.proto",
        "kelvora.tamo.qo",
        {
            {"InsertPluginRequest", {{"id", 1, "singular", "PluginIdentifier"}}},
            {"Empty", {}},
            {"PluginList", {{"pluginlist", 1, "repeated", "WorkerPluginDescriptor"}}},
            {"PluginIdentifier",
             {{"type", 1, "singular", "uint32"},
              {"subType", 2, "singular", "uint32"},
              {"manufacturer", 3, "singular", "uint32"}}},
            {"WorkerPluginDescriptor",
             {{"id", 1, "singular", "PluginIdentifier"},
              {"name", 2, "singular", "string"},
              {"manufacturerName", 3, "singular", "string"}}},
            {"AudioSetting",
             {{"sampleRate", 1, "singular", "float"},
              {"blockSize", 2, "singular", "uint32"},
              {"numChannels", 3, "singular", "uint32"}}},
            {"PlayHead",
             {{"bpm", 1, "singular", "double"},
              {"timeSignatureNumerator", 2, "singular", "double"},
              {"timeSignatureDenominator", 3, "singular", "int32"},
              {"currentBeatPosition", 4, "singular", "double"},
              {"sampleOffsetToNextBeat", 5, "singular", "int32"},
              {"currentMeasureDownbeatPosition", 6, "singular", "double"},
              {"cycling", 7, "singular", "bool"},
              {"moving", 8, "singular", "bool"},
              {"recording", 9, "singular", "bool"},
              {"currentSamplePosition", 10, "singular", "double"},
              {"cycleStartBeatPosition", 11, "singular", "double"},
              {"cycleEndBeatPosition", 12, "singular", "double"}}},
            {"ProcessData",
             {{"audioData", 1, "singular", "AudioData"},
              {"midiData", 2, "singular", "MIDIData"},
              {"playHead", 3, "singular", "PlayHead"},
              {"modulationData", 4, "singular", "ModulationData"}}},
            {"AudioData",
             {{"numChannels", 2, "singular", "uint32"},
              {"length", 3, "singular", "uint32"},
              {"channels", 4, "repeated", "AudioSamples"}}},
            {"AudioSamples", {{"samples", 1, "repeated", "float"}}},
            {"MIDIData", {{"length", 1, "singular", "uint32"}, {"messages", 2, "repeated", "MIDIMessage"}}},
            {"MIDIMessage",
             {{"length", 1, "singular", "uint32"},
              {"message", 2, "singular", "bytes"},
              {"timestamp", 3, "singular", "uint32"}}},
            {"ModulationData", {{"modulationValues", 1, "repeated", "float"}}},
            {"WorkerPluginParameterState",
             {{"parameterId", 1, "singular", "string"}, {"userSpecifiedValue", 2, "singular", "float"}}},
            {"WorkerPlugin",
             {{"id", 1, "singular", "PluginIdentifier"},
              {"name", 2, "singular", "string"},
              {"manufacturerName", 4, "singular", "string"},
              {"state", 3, "singular", "bytes"},
              {"instanceId", 5, "singular", "string"},
              {"userSpecifiedValues", 6, "repeated", "WorkerPluginParameterState"}}},
            {"ModulationAssignment",
             {{"id", 5, "singular", "string"},
              {"modulationParameterId", 1, "singular", "uint32"},
              {"workerPluginParameterId", 2, "singular", "string"},
              {"workerPluginInstanceId", 4, "singular", "string"},
              {"amount", 3, "singular", "float"}}},
            {"RackState",
             {{"workerPlugins", 1, "repeated", "WorkerPlugin"},
              {"modulationAssignments", 2, "repeated", "ModulationAssignment"}}},
            {"MovePluginRequest", {{"from", 1, "singular", "uint32"}, {"to", 2, "singular", "uint32"}}},
            {"DeletePluginRequest", {{"index", 1, "singular", "uint32"}}},
            {"WorkerPluginHostingStateList", {{"states", 1, "repeated", "WorkerPluginHostingState"}}},
            {"WorkerPluginHostingState",
             {{"id", 1, "singular", "string"},
              {"name", 2, "singular", "string"},
              {"available", 3, "singular", "bool"},
              {"bypass", 4, "singular", "bool"}}},
            {"SetWorkerPluginBypassRequest", {{"id", 1, "singular", "string"}, {"bypass", 4, "singular", "bool"}}},
            {"ShowMyRackRequest", {{"plugin_instance_id_to_show", 1, "optional", "string"}}},
            {"RackAppearance", {{"rackName", 1, "singular", "string"}, {"rackColor", 2, "singular", "uint32"}}},
            {"TrackAppearance", {{"trackName", 1, "singular", "string"}, {"trackColor", 2, "singular", "uint32"}}},
            {"MainPluginInfo", {{"mainPluginType", 1, "singular", "MainPluginInfo.MainPluginType"}}},
        },
        {{"MainPluginInfo.MainPluginType", {{"AUDIO_EFFECT", 0}, {"INSTRUMENT", 1}, {"MIDI_EFFECT", 2}}}},
        {{"Qo",
          {
              {"CreateRack", "Empty", "Empty"},
              {"DeleteRack", "Empty", "Empty"},
              {"GetPluginList", "Empty", "PluginList"},
              {"InsertPlugin", "InsertPluginRequest", "Empty"},
              {"MovePlugin", "MovePluginRequest", "Empty"},
              {"DeletePlugin", "DeletePluginRequest", "Empty"},
              {"SetAudioSetting", "AudioSetting", "Empty"},
              {"ProcessAudio", "ProcessData", "ProcessData"},
              {"GetWorkerPlugins", "Empty", "RackState"},
              {"SetWorkerPlugins", "RackState", "Empty"},
              {"GetWorkerPluginHostingState", "Empty", "WorkerPluginHostingStateList"},
              {"SetWorkerPluginBypass", "SetWorkerPluginBypassRequest", "Empty"},
              {"ShowMyRack", "ShowMyRackRequest", "Empty"},
              {"SetRackAppearance", "RackAppearance", "Empty"},
              {"SetTrackAppearance", "TrackAppearance", "Empty"},
              {"SetMainPluginInfo", "MainPluginInfo", "Empty"},
          },
          true}},
    });
}

// The schema with the Tamo service. DenyRequest and DenyResponse are listed although no method of
// the service takes or returns them, because the message count covers everything the file
// declares.
TEST(Schema, HandshakeMessagesAndService)
{
    expectSchema({
        kelvora::tamo::HelloRequest::descriptor()->file(),
        "tamo.proto",
        "kelvora.tamo",
        {
            {"HelloRequest",
             {{"client_id", 1, "singular", "string"},
              {"client_product_id", 2, "singular", "string"},
              {"client_product_version", 3, "singular", "uint32"},
              {"client_name", 4, "singular", "string"}}},
            {"HelloResponse",
             {{"server_id", 1, "singular", "string"},
              {"server_version", 3, "singular", "uint32"},
              {"server_name", 4, "singular", "string"},
              {"accepted", 5, "singular", "bool"},
              {"reason", 6, "singular", "string"}}},
            {"HelloAckRequest", {{"accepted", 1, "singular", "bool"}, {"reason", 2, "singular", "string"}}},
            {"HelloAckResponse", {}},
            {"DenyRequest", {{"message", 1, "singular", "string"}}},
            {"DenyResponse", {}},
            {"HealthCheckRequest", {}},
            {"HealthCheckResponse", {}},
            {"ByeRequest", {}},
            {"ByeResponse", {}},
        },
        {},
        {{"Tamo",
          {
              {"Hello", "HelloRequest", "HelloResponse"},
              {"HelloAck", "HelloAckRequest", "HelloAckResponse"},
              {"HealthCheck", "HealthCheckRequest", "HealthCheckResponse"},
              {"Bye", "ByeRequest", "ByeResponse"},
          },
          true}},
    });
}

// The schema of the saved state, where a changed number would make states already saved read
// wrongly. WorkerPlugin resembles the one in qo.proto but is not interchangeable with it:
// instanceId written here as field 7 would be an unknown field there. mainPluginParameters is
// bytes, so protobuf does not require it to be UTF-8 as it does for a proto3 string. The two empty
// lists at the end say that the file has no enums and no services.
TEST(Schema, SavedStateMessages)
{
    expectSchema({
        kelvora::tamo::qo::state::MainPluginState::descriptor()->file(),
        "state.proto",
        "kelvora.tamo.qo.state",
        {
            {"MainPluginState",
             {{"schema_version", 1, "singular", "uint32"},
              {"workerPlugins", 2, "repeated", "WorkerPlugin"},
              {"lastDevice", 3, "singular", "string"},
              {"rackAppearance", 4, "singular", "RackAppearance"},
              {"modulationAssignment", 5, "repeated", "ModulationAssignment"},
              {"mainPluginParameters", 6, "singular", "bytes"}}},
            {"PluginIdentifier",
             {{"type", 1, "singular", "uint32"},
              {"subType", 2, "singular", "uint32"},
              {"manufacturer", 3, "singular", "uint32"}}},
            {"WorkerPlugin",
             {{"id", 1, "singular", "PluginIdentifier"},
              {"instanceId", 7, "singular", "string"},
              {"name", 2, "singular", "string"},
              {"manufacturerName", 4, "singular", "string"},
              {"workerPluginState", 3, "singular", "bytes"},
              {"userSpecifiedValues", 6, "repeated", "WorkerPluginParameterState"}}},
            {"RackAppearance", {{"rackName", 1, "singular", "string"}, {"rackColor", 2, "singular", "uint32"}}},
            {"ModulationAssignment",
             {{"id", 5, "singular", "string"},
              {"modulationParameterId", 1, "singular", "uint32"},
              {"workerPluginParameterId", 2, "singular", "string"},
              {"workerPluginInstanceId", 4, "singular", "string"},
              {"amount", 3, "singular", "float"}}},
            {"WorkerPluginParameterState",
             {{"parameterId", 1, "singular", "string"}, {"userSpecifiedValue", 2, "singular", "float"}}},
        },
        {},
        {},
    });
}

// The schema with the QoInterop service. Its three Subscribe methods are the server-streaming ones
// and carry Empty, so a stream message holds no data itself. InsertPlugin takes a PluginIdentifier
// directly, which has a serverId here, where Qo wraps its identifier in an InsertPluginRequest.
// The methods have no "{}", hence false at the end.
TEST(Schema, InteropMessagesAndService)
{
    expectSchema({
        kelvora::tamo::qo::interop::Empty::descriptor()->file(),
        "interop.proto",
        "kelvora.tamo.qo.interop",
        {
            {"Empty", {}},
            {"GetUserPreferenceRequest", {{"id", 1, "singular", "string"}}},
            {"PreferenceValue",
             {{"int_value", 2, "oneof value", "int32"},
              {"float_value", 3, "oneof value", "float"},
              {"bool_value", 4, "oneof value", "bool"},
              {"string_value", 5, "oneof value", "string"}}},
            {"UserPreference", {{"id", 1, "singular", "string"}, {"value", 2, "singular", "PreferenceValue"}}},
            {"UserPreferenceMetadata",
             {{"id", 1, "singular", "string"},
              {"display_name", 2, "singular", "string"},
              {"description", 3, "singular", "string"},
              {"default_value", 5, "singular", "PreferenceValue"}}},
            {"ListUserPreferenceMetadataResponse", {{"preference_metadata", 1, "repeated", "UserPreferenceMetadata"}}},
            {"WorkerHostState",
             {{"id", 1, "singular", "string"},
              {"label", 2, "singular", "string"},
              {"state", 3, "singular", "ConnectivityState"},
              {"isActive", 4, "singular", "bool"},
              {"isConnectedOnce", 5, "singular", "bool"}}},
            {"ListWorkerHostStateResult", {{"list", 1, "repeated", "WorkerHostState"}}},
            {"SetActiveWorkerHostRequest", {{"id", 1, "singular", "string"}}},
            {"PluginIdentifier",
             {{"type", 1, "singular", "uint32"},
              {"subType", 2, "singular", "uint32"},
              {"manufacturer", 3, "singular", "uint32"},
              {"serverId", 4, "singular", "string"}}},
            {"PluginListItem",
             {{"id", 1, "singular", "PluginIdentifier"},
              {"name", 2, "singular", "string"},
              {"manufacturerName", 3, "singular", "string"}}},
            {"PluginList", {{"items", 1, "repeated", "PluginListItem"}}},
            {"WorkerPluginHostingStateList", {{"states", 1, "repeated", "WorkerPluginHostingState"}}},
            {"WorkerPluginHostingState",
             {{"id", 1, "singular", "string"},
              {"name", 2, "singular", "string"},
              {"available", 3, "singular", "bool"},
              {"bypass", 4, "singular", "bool"}}},
            {"MovePluginRequest", {{"from", 1, "singular", "uint32"}, {"to", 2, "singular", "uint32"}}},
            {"DeletePluginRequest", {{"index", 1, "singular", "uint32"}}},
            {"SetWorkerPluginBypassRequest", {{"id", 1, "singular", "string"}, {"bypass", 2, "singular", "bool"}}},
            {"ShowMyRackRequest", {{"plugin_instance_id_to_show", 1, "optional", "string"}}},
            {"RackAppearance", {{"rackName", 1, "singular", "string"}, {"rackColor", 2, "singular", "uint32"}}},
            {"TrackAppearance", {{"trackName", 1, "singular", "string"}, {"trackColor", 2, "singular", "uint32"}}},
            {"ErrorList", {{"errors", 1, "repeated", "ErrorMessage"}}},
            {"ClearErrorRequest", {{"error_id", 1, "singular", "string"}}},
            {"ErrorMessage",
             {{"id", 1, "singular", "string"},
              {"code", 2, "singular", "ErrorCode"},
              {"description", 3, "singular", "string"}}},
        },
        {
            {"ConnectivityState", {{"AVAILABLE", 0}, {"TEMPORARY_UNAVAILABLE", 1}, {"ERROR", 2}}},
            {"ErrorCode",
             {{"UNKNOWN", 0},
              {"INTERNAL", 1},
              {"UNIMPLEMENTED", 2},
              {"INVALID_INPUT", 3},
              {"FILE_NOT_FOUND", 4},
              {"OBJECT_NOT_FOUND", 5}}},
        },
        {{"QoInterop",
          {
              {"SubscribeWorkerHostState", "Empty", "Empty", true},
              {"ListWorkerHostState", "Empty", "ListWorkerHostStateResult"},
              {"ListPlugin", "Empty", "PluginList"},
              {"SetActiveWorkerHost", "SetActiveWorkerHostRequest", "Empty"},
              {"InsertPlugin", "PluginIdentifier", "Empty"},
              {"MovePlugin", "MovePluginRequest", "Empty"},
              {"DeletePlugin", "DeletePluginRequest", "Empty"},
              {"SubscribeWorkerPluginHostingState", "Empty", "Empty", true},
              {"GetWorkerPluginHostingState", "Empty", "WorkerPluginHostingStateList"},
              {"SetWorkerPluginBypass", "SetWorkerPluginBypassRequest", "Empty"},
              {"ShowMyRack", "ShowMyRackRequest", "Empty"},
              {"SetRackAppearance", "RackAppearance", "Empty"},
              {"GetRackAppearance", "Empty", "RackAppearance"},
              {"GetTrackAppearance", "Empty", "TrackAppearance"},
              {"ListErrors", "Empty", "ErrorList"},
              {"SubscribeErrors", "Empty", "Empty", true},
              {"ClearError", "ClearErrorRequest", "Empty"},
              {"ListUserPreferenceMetadata", "Empty", "ListUserPreferenceMetadataResponse"},
              {"GetUserPreference", "GetUserPreferenceRequest", "UserPreference"},
              {"UpdateUserPreference", "UserPreference", "Empty"},
          },
          false}},
    });
}

// Looks at the oneofs themselves, which labelOf hides: a plain optional and a declared oneof must
// be told apart by the two counts, one including synthetic oneofs and one without them.
TEST(Schema, ExplicitPresenceOnlyWhereDeclared)
{
    // Proto3 optional shows up as a synthetic oneof; no other field may carry presence for scalars.
    const auto* show = kelvora::tamo::qo::ShowMyRackRequest::descriptor();
    // Fatal, because oneof_decl(0) below needs an entry to exist.
    ASSERT_EQ(show->oneof_decl_count(), 1);
    // protoc names the synthetic oneof after the field with an underscore in front.
    EXPECT_EQ(show->oneof_decl(0)->name(), "_plugin_instance_id_to_show");
    // One oneof in total and none of them real means that the single entry is the synthetic one.
    EXPECT_EQ(show->real_oneof_decl_count(), 0);
    const auto* interopShow = kelvora::tamo::qo::interop::ShowMyRackRequest::descriptor();
    ASSERT_EQ(interopShow->oneof_decl_count(), 1);
    EXPECT_EQ(interopShow->oneof_decl(0)->name(), "_plugin_instance_id_to_show");
    // The opposite case: the value oneof of PreferenceValue is written in the schema, so it counts
    // as real.
    EXPECT_EQ(kelvora::tamo::qo::interop::PreferenceValue::descriptor()->real_oneof_decl_count(), 1);

    // The two repeated float fields are packed.
    EXPECT_TRUE(kelvora::tamo::qo::AudioSamples::descriptor()->FindFieldByName("samples")->is_packed());
    // Packed floats share one tag and one length. For 256 values in field 1 that makes 1 + 2 +
    // 1024 = 1027 bytes, against 256 * 5 = 1280 with a tag before each value.
    EXPECT_TRUE(kelvora::tamo::qo::ModulationData::descriptor()->FindFieldByName("modulationValues")->is_packed());
}

} // namespace
} // namespace kelvora::test
