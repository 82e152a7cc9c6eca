/*
 * Pins the protobuf wire format of four schemas, so that a changed field number, type or presence
 * rule shows up as a byte difference. Two parameterised suites carry most of the work: rows of
 * WireEncoding build a message and compare its serialized bytes with hex, while rows of
 * WireParsing feed hex to a message created by its type name and then inspect the result. The
 * remaining tests check a full audio block, enum ranges, and rules that must hold for every
 * top-level message, found by walking the schema descriptors. The UTF-8 tests also read what the
 * protobuf runtime logs, through a handler installed for the length of the test.
 */
#include "proto/interop.pb.h"
#include "proto/qo.pb.h"
#include "proto/state.pb.h"
#include "proto/tamo.pb.h"
#include "tests/proto/ProtoTestUtil.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>
#include <mutex>
#include <utility>
#include <vector>

namespace kelvora::test
{
namespace
{

namespace qo = kelvora::tamo::qo;
namespace tamo = kelvora::tamo;
namespace state = kelvora::tamo::qo::state;
namespace interop = kelvora::tamo::qo::interop;

// One row of an encoding table: a label, a deferred builder and the expected bytes. The two
// pointers refer to string literals, so copying a row is cheap and nothing has to be freed.
struct EncodeCase
{
    const char* what;
    std::function<std::string()> encode;
    const char* hex;
};

class WireEncoding : public ::testing::TestWithParam<EncodeCase>
{
};

// The expected hex is decoded and encoded again before the comparison, so the double spaces that
// group fields in the tables don't matter. Comparing hex instead of raw strings also keeps a
// failure readable.
TEST_P(WireEncoding, WritesTheseBytes)
{
    EXPECT_EQ(toHex(GetParam().encode()), toHex(fromHex(GetParam().hex)));
}

// M must be named by the caller because it appears only in the body, while F is deduced from the
// lambda. The builders take auto&, so M also decides which schema's message a row exercises, even
// where two schemas share a message name.
template <class M, class F> std::function<std::string()> encoded(F build)
{
    // The builder is captured by copy since the row outlives the call that made it. No message
    // exists until the test body calls encode().
    return [build]
    {
        M message;
        build(message);
        return message.SerializeAsString();
    };
}

// Scalars without explicit presence vanish at their default: bypass false gives no bytes, true
// gives 20 01. The optional id of ShowMyRack differs, as setting it to "" still writes 0A 00. For
// floats the default means positive zero, so an amount of -0.0 is written with its sign bit (1D 00
// 00 00 80). Negative int32 values are sign-extended to 64 bits first, and 64 bits in groups of
// seven take ten bytes.
const EncodeCase kWorkerHostCases[] = {
    {"empty AudioSamples", encoded<qo::AudioSamples>([](auto&) {}), ""},
    {"AudioSamples {1.0} packed", encoded<qo::AudioSamples>([](auto& m) { m.add_samples(1.0f); }), "0A 04 00 00 80 3F"},
    {"ModulationData packed with -0.0 kept",
     encoded<qo::ModulationData>(
         [](auto& m)
         {
             m.add_modulationvalues(1.0f);
             // Elements of a repeated field are written whatever their value. Two floats give the
             // payload length 08, and the sign of the zero survives in the last byte, 80.
             m.add_modulationvalues(-0.0f);
         }),
     "0A 08 00 00 80 3F 00 00 00 80"},
    {"bypass true with empty id", encoded<qo::SetWorkerPluginBypassRequest>([](auto& m) { m.set_bypass(true); }),
     "20 01"},
    {"bypass false with empty id", encoded<qo::SetWorkerPluginBypassRequest>([](auto& m) { m.set_bypass(false); }), ""},
    {"ShowMyRack without id", encoded<qo::ShowMyRackRequest>([](auto&) {}), ""},
    {"ShowMyRack with empty id", encoded<qo::ShowMyRackRequest>([](auto& m) { m.set_plugin_instance_id_to_show(""); }),
     "0A 00"},
    {"WorkerPlugin in field-number order",
     encoded<qo::WorkerPlugin>(
         [](auto& m)
         {
             // The setters run in a different order from the field numbers on purpose: state is
             // set after manufacturername but is field 3 (1A) against field 4 (22). The output
             // must follow the numbers, not the calls.
             m.mutable_id()->set_type(1);
             m.set_name("n");
             m.set_manufacturername("m");
             m.set_state("s");
             m.set_instanceid("i");
             m.add_userspecifiedvalues()->set_parameterid("p");
         }),
     "0A 02 08 01  12 01 6E  1A 01 73  22 01 6D  2A 01 69  32 03 0A 01 70"},
    {"ModulationAssignment in field-number order",
     encoded<qo::ModulationAssignment>(
         [](auto& m)
         {
             // Set first but written last, because id is field 5 here (2A 01 61).
             m.set_id("a");
             m.set_modulationparameterid(1);
             m.set_workerpluginparameterid("p");
             m.set_workerplugininstanceid("w");
             m.set_amount(1.0f);
         }),
     "08 01  12 01 70  1D 00 00 80 3F  22 01 77  2A 01 61"},
    {"amount -0.0 written", encoded<qo::ModulationAssignment>([](auto& m) { m.set_amount(-0.0f); }), "1D 00 00 00 80"},
    {"amount 0.0 not written", encoded<qo::ModulationAssignment>([](auto& m) { m.set_amount(0.0f); }), ""},
    {"sampleOffsetToNextBeat -1 is a ten-byte varint",
     encoded<qo::PlayHead>([](auto& m) { m.set_sampleoffsettonextbeat(-1); }), "28 FF FF FF FF FF FF FF FF FF 01"},
    {"timeSignatureDenominator -4 is a ten-byte varint",
     encoded<qo::PlayHead>([](auto& m) { m.set_timesignaturedenominator(-4); }), "18 FC FF FF FF FF FF FF FF FF 01"},
    {"PlayHead doubles and bools",
     encoded<qo::PlayHead>(
         [](auto& m)
         {
             m.set_bpm(120.0);
             m.set_moving(true);
             // Sets a default value, so it adds nothing; the expected bytes end with moving, tag
             // 40 for field 8.
             m.set_recording(false);
         }),
     "09 00 00 00 00 00 00 5E 40  40 01"},
    {"MainPluginInfo AUDIO_EFFECT",
     encoded<qo::MainPluginInfo>([](auto& m) { m.set_mainplugintype(qo::MainPluginInfo::AUDIO_EFFECT); }), ""},
    {"MainPluginInfo MIDI_EFFECT",
     encoded<qo::MainPluginInfo>([](auto& m) { m.set_mainplugintype(qo::MainPluginInfo::MIDI_EFFECT); }), "08 02"},
    {"ProcessData with touched empty modulationData",
     encoded<qo::ProcessData>([](auto& m) { m.mutable_modulationdata(); }), "22 00"},
    {"ProcessData never touched", encoded<qo::ProcessData>([](auto&) {}), ""},
    {"MIDIMessage bytes pass unchecked",
     encoded<qo::MIDIMessage>(
         [](auto& m)
         {
             m.set_length(2);
             // F0 FF is not valid UTF-8. The parsing table reads the same two bytes back, which
             // works because message is a bytes field and not a string.
             m.set_message(std::string("\xF0\xFF", 2));
         }),
     "08 02  12 02 F0 FF"},
    {"AudioSetting float and varints",
     encoded<qo::AudioSetting>(
         [](auto& m)
         {
             // 48000.0f has the bit pattern 473B8000, sent low byte first as 00 80 3B 47. The
             // block size 512 needs two varint bytes: 80 carries seven zero bits plus the
             // continuation flag, and 04 stands for 4 * 128.
             m.set_samplerate(48000.0f);
             m.set_blocksize(512);
             m.set_numchannels(2);
         }),
     "0D 00 80 3B 47  10 80 04  18 02"},
    {"HelloRequest without client_name",
     encoded<tamo::HelloRequest>(
         [](auto& m)
         {
             m.set_client_id("hoge");
             m.set_client_product_id("fuga");
             m.set_client_product_version(1);
         }),
     "0A 04 68 6F 67 65  12 04 66 75 67 61  18 01"},
    {"HelloResponse skips number 2",
     encoded<tamo::HelloResponse>(
         [](auto& m)
         {
             // The tags run 0A, 18, 22, 28, 32, that is fields 1, 3, 4, 5 and 6. Number 2 is not
             // declared, and the parsing table shows what happens to input that still carries it.
             m.set_server_id("s");
             m.set_server_version(2);
             m.set_server_name("n");
             m.set_accepted(true);
             m.set_reason("r");
         }),
     "0A 01 73  18 02  22 01 6E  28 01  32 01 72"},
};
INSTANTIATE_TEST_SUITE_P(WorkerHost, WireEncoding, ::testing::ValuesIn(kWorkerHostCases));

// The saved-state schema has messages with the same names as the worker-host one but its own
// numbering, so rows can't be copied between the tables. WorkerPlugin's instanceid is field 7 here
// (3A) and field 5 there (2A), and changing a number here would make state that is already stored
// read back differently.
const EncodeCase kSavedStateCases[] = {
    {"WorkerPlugin in field-number order",
     encoded<state::WorkerPlugin>(
         [](auto& m)
         {
             m.mutable_id()->set_type(1);
             m.set_instanceid("i");
             m.set_name("n");
             m.set_manufacturername("m");
             m.set_workerpluginstate("s");
             m.add_userspecifiedvalues()->set_parameterid("p");
         }),
     "0A 02 08 01  12 01 6E  1A 01 73  22 01 6D  32 03 0A 01 70  3A 01 69"},
    {"ModulationAssignment in field-number order",
     encoded<state::ModulationAssignment>(
         [](auto& m)
         {
             m.set_id("a");
             m.set_modulationparameterid(1);
             m.set_workerpluginparameterid("p");
             m.set_workerplugininstanceid("w");
             m.set_amount(1.0f);
         }),
     "08 01  12 01 70  1D 00 00 80 3F  22 01 77  2A 01 61"},
    {"amount -0.0 written", encoded<state::ModulationAssignment>([](auto& m) { m.set_amount(-0.0f); }),
     "1D 00 00 00 80"},
    {"amount 0.0 not written", encoded<state::ModulationAssignment>([](auto& m) { m.set_amount(0.0f); }), ""},
    {"rackAppearance set but empty", encoded<state::MainPluginState>([](auto& m) { m.mutable_rackappearance(); }),
     "22 00"},
    {"MainPluginState in field-number order",
     encoded<state::MainPluginState>(
         [](auto& m)
         {
             m.set_schema_version(1);
             // An element with nothing set still takes two bytes, 12 00. Without them the number
             // of list entries would be lost.
             m.add_workerplugins();
             m.set_lastdevice("d");
             // The colour is an unsigned varint of five bytes, 80 80 80 F8 0F: three empty groups,
             // then 0x78 << 21 and 0x0F << 28, which add up to 0xFF000000. With its tag 10 it
             // makes the sub-message six bytes long.
             m.mutable_rackappearance()->set_rackcolor(0xFF000000u);
             m.add_modulationassignment();
             m.set_mainpluginparameters("<x/>");
         }),
     "08 01  12 00  1A 01 64  22 06 10 80 80 80 F8 0F  2A 00  32 04 3C 78 2F 3E"},
};
INSTANTIATE_TEST_SUITE_P(SavedState, WireEncoding, ::testing::ValuesIn(kSavedStateCases));

// PreferenceValue holds a oneof, and a oneof member has presence even at its default. Setting
// int_value to 0 therefore writes 10 00 and bool_value false writes 20 00, where an ordinary
// scalar would write nothing. Only a message with no member set is empty.
const EncodeCase kInteropCases[] = {
    {"bypass request is field 2 here",
     encoded<interop::SetWorkerPluginBypassRequest>(
         [](auto& m)
         {
             m.set_id("a");
             // Field 2 here (10 01), but field 4 in the worker-host message of the same name (20
             // 01), so the two requests are not interchangeable on the wire.
             m.set_bypass(true);
         }),
     "0A 01 61 10 01"},
    {"MovePlugin from 0 to 2",
     encoded<interop::MovePluginRequest>(
         [](auto& m)
         {
             // Leaves no trace in the output, since from has no presence. A reader gets 0 back
             // from its absence, which the MovePlugin row of the parsing table confirms.
             m.set_from(0);
             m.set_to(2);
         }),
     "10 02"},
    {"int_value 0 set", encoded<interop::PreferenceValue>([](auto& m) { m.set_int_value(0); }), "10 00"},
    {"bool_value false set", encoded<interop::PreferenceValue>([](auto& m) { m.set_bool_value(false); }), "20 00"},
    {"float_value 1.0 set", encoded<interop::PreferenceValue>([](auto& m) { m.set_float_value(1.0f); }),
     "1D 00 00 80 3F"},
    {"float_value 0.0 set", encoded<interop::PreferenceValue>([](auto& m) { m.set_float_value(0.0f); }),
     "1D 00 00 00 00"},
    {"string_value empty set", encoded<interop::PreferenceValue>([](auto& m) { m.set_string_value(""); }), "2A 00"},
    {"no member set", encoded<interop::PreferenceValue>([](auto&) {}), ""},
    {"int_value -1", encoded<interop::PreferenceValue>([](auto& m) { m.set_int_value(-1); }),
     "10 FF FF FF FF FF FF FF FF FF 01"},
    {"default_value int 4",
     encoded<interop::UserPreferenceMetadata>([](auto& m) { m.mutable_default_value()->set_int_value(4); }),
     "2A 02 10 04"},
    {"serverId only", encoded<interop::PluginIdentifier>([](auto& m) { m.set_serverid("x"); }), "22 01 78"},
    {"ShowMyRack with empty id",
     encoded<interop::ShowMyRackRequest>([](auto& m) { m.set_plugin_instance_id_to_show(""); }), "0A 00"},
    {"ShowMyRack without id", encoded<interop::ShowMyRackRequest>([](auto&) {}), ""},
    {"WorkerHostState ERROR", encoded<interop::WorkerHostState>([](auto& m) { m.set_state(interop::ERROR); }), "18 02"},
    {"WorkerHostState AVAILABLE", encoded<interop::WorkerHostState>([](auto& m) { m.set_state(interop::AVAILABLE); }),
     ""},
    {"PluginListItem with empty id set", encoded<interop::PluginListItem>([](auto& m) { m.mutable_id(); }), "0A 00"},
    {"ErrorMessage",
     encoded<interop::ErrorMessage>(
         [](auto& m)
         {
             m.set_id("e");
             m.set_code(interop::FILE_NOT_FOUND);
             m.set_description("d");
         }),
     "0A 01 65  10 04  1A 01 64"},
};
INSTANTIATE_TEST_SUITE_P(Interop, WireEncoding, ::testing::ValuesIn(kInteropCases));

// Copies the float's own memory, so the test data matches the wire only where the host's byte
// order does. memcpy reads the representation without breaking the aliasing rules.
std::string floatBytes(float value)
{
    char raw[4];
    std::memcpy(raw, &value, 4);
    return std::string(raw, 4); // little-endian on every machine we build for
}

TEST(WireEncodingLayout, StereoBlockIsTwoPackedRunsAfterTheCounts)
{
    qo::AudioData audio;
    audio.set_numchannels(2);
    audio.set_length(512);
    // Field 2 holds the channel count and field 3 the length, 512 as 80 04.
    std::string expected = fromHex("10 02 18 80 04");
    for (int c = 0; c < 2; ++c)
    {
        auto& channel = *audio.add_channels();
        // Tag 22 opens one channel of 2051 bytes (83 10 is 3 + 16 * 128). Inside, 0A 80 10
        // announces 2048 bytes of packed floats, 512 * 4, and those three header bytes make up the
        // difference. Changing the sample count means recomputing both lengths.
        expected += fromHex("22 83 10 0A 80 10");
        for (int i = 0; i < 512; ++i)
        {
            // Channel 0 uses numerators 0 to 511 and channel 1 uses 1000 to 1511, so no value
            // repeats and swapped channels or samples would show. Dividing by 1024 is exact in
            // binary: channel 1 starts at 1000 / 1024 - 0.5 = 0.4765625.
            const float sample = float(c * 1000 + i) / 1024.0f - 0.5f;
            channel.add_samples(sample);
            expected += floatBytes(sample);
        }
    }
    const auto bytes = audio.SerializeAsString();
    ASSERT_EQ(bytes.size(), expected.size());
    // Compared as a bool so that a mismatch doesn't print both strings, 4113 bytes each. The first
    // 16 bytes cover the counts and the first channel's header.
    EXPECT_TRUE(bytes == expected) << "first bytes: " << toHex(bytes.substr(0, 16));
}

// One row of the parsing table. The type is a name because rows of different message types share
// one array; the name must match the type given to as<> in the same row.
struct ParseCase
{
    const char* what;
    const char* type; // full message name
    const char* hex;
    // False means ParseFromString must refuse the input, in which case check is not called.
    bool parses;
    // Checks the parsed message; empty when only the outcome matters.
    std::function<void(const google::protobuf::Message&)> check;
};

class WireParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(WireParsing, ParsesOrRejects)
{
    const auto& c = GetParam();
    auto message = newMessage(c.type);
    const auto bytes = fromHex(c.hex);
    // ASSERT ends the test on a wrong outcome, so a check never looks at a message whose parse
    // unexpectedly failed.
    ASSERT_EQ(message->ParseFromString(bytes), c.parses);
    // Calling an empty std::function throws, and rows that expect a failure leave check empty.
    if (c.parses && c.check)
        c.check(*message);
}

// Adapts a check on a concrete message to the common signature. M is spelled out in each row
// because it can't be deduced from a lambda.
template <class M> std::function<void(const google::protobuf::Message&)> as(std::function<void(const M&)> check)
{
    // The cast is unchecked, so it relies on the row's type name producing an M.
    return [check](const google::protobuf::Message& m) { check(static_cast<const M&>(m)); };
}

// Covers what a reader must tolerate and what it must refuse. A packed run that promises 8 bytes
// but holds 4 fails, and so does invalid UTF-8 in a string; a bad name inside a nested message
// fails the whole list with it.
const ParseCase kParseCases[] = {
    {"samples one per field read like packed", "kelvora.tamo.qo.AudioSamples", "0D 00 00 80 3F  0D 00 00 00 40", true,
     as<qo::AudioSamples>(
         [](const qo::AudioSamples& m)
         {
             // Must stop the check on a wrong size, since the indexed reads below need both
             // elements. ASSERT returns from the lambda only, which is why checks return void.
             ASSERT_EQ(m.samples_size(), 2);
             EXPECT_EQ(m.samples(0), 1.0f);
             EXPECT_EQ(m.samples(1), 2.0f);
         })},
    {"packed and unpacked runs append in order", "kelvora.tamo.qo.ModulationData",
     "0D 00 00 40 40  0A 08 00 00 80 3F 00 00 00 40  0D 00 00 80 40", true,
     as<qo::ModulationData>(
         [](const qo::ModulationData& m)
         {
             // The input is a single 3.0, a packed run of 1.0 and 2.0, then a single 4.0. Both
             // encodings append to the same list in the order they arrive.
             ASSERT_EQ(m.modulationvalues_size(), 4);
             EXPECT_EQ(m.modulationvalues(0), 3.0f);
             EXPECT_EQ(m.modulationvalues(1), 1.0f);
             EXPECT_EQ(m.modulationvalues(2), 2.0f);
             EXPECT_EQ(m.modulationvalues(3), 4.0f);
         })},
    {"ten-byte varint reads back -1", "kelvora.tamo.qo.PlayHead", "28 FF FF FF FF FF FF FF FF FF 01", true,
     as<qo::PlayHead>([](const qo::PlayHead& m) { EXPECT_EQ(m.sampleoffsettonextbeat(), -1); })},
    {"ShowMyRack empty id is present", "kelvora.tamo.qo.ShowMyRackRequest", "0A 00", true,
     as<qo::ShowMyRackRequest>(
         [](const qo::ShowMyRackRequest& m)
         {
             EXPECT_TRUE(m.has_plugin_instance_id_to_show());
             EXPECT_EQ(m.plugin_instance_id_to_show(), "");
         })},
    {"ShowMyRack without id is absent", "kelvora.tamo.qo.ShowMyRackRequest", "", true,
     as<qo::ShowMyRackRequest>([](const qo::ShowMyRackRequest& m)
                               { EXPECT_FALSE(m.has_plugin_instance_id_to_show()); })},
    {"open enum keeps 7", "kelvora.tamo.qo.MainPluginInfo", "08 07", true,
     as<qo::MainPluginInfo>(
         [](const qo::MainPluginInfo& m)
         {
             // 7 has no enumerator, but proto3 enums are open: the number is stored as it came and
             // written back, so it has to be compared as an int.
             EXPECT_EQ(int(m.mainplugintype()), 7);
             EXPECT_EQ(toHex(m.SerializeAsString()), "08 07");
         })},
    {"invalid UTF-8 in a nested name fails the list",
     "kelvora.tamo.qo.WorkerPluginHostingStateList",
     "0A 04 12 02 FF FE",
     false,
     {}},
    {"MIDI bytes F0 FF parse", "kelvora.tamo.qo.MIDIMessage", "12 02 F0 FF", true,
     as<qo::MIDIMessage>([](const qo::MIDIMessage& m) { EXPECT_EQ(m.message(), std::string("\xF0\xFF", 2)); })},
    {"truncated packed run fails", "kelvora.tamo.qo.AudioSamples", "0A 08 00 00 80 3F", false, {}},
    {"unset sub-message reads as defaults", "kelvora.tamo.qo.ProcessData", "", true,
     as<qo::ProcessData>(
         [](const qo::ProcessData& m)
         {
             // Reading an unset sub-message returns a default instance and doesn't create one, so
             // the accessors below work without a has_ check.
             EXPECT_FALSE(m.has_audiodata());
             EXPECT_EQ(m.audiodata().numchannels(), 0u);
             EXPECT_EQ(m.audiodata().channels_size(), 0);
         })},
    {"HelloResponse with nothing set", "kelvora.tamo.HelloResponse", "", true,
     as<tamo::HelloResponse>(
         [](const tamo::HelloResponse& m)
         {
             EXPECT_FALSE(m.accepted());
             EXPECT_EQ(m.server_id(), "");
             EXPECT_EQ(m.server_name(), "");
             EXPECT_EQ(m.reason(), "");
             EXPECT_EQ(m.server_version(), 0u);
         })},
    {"HelloResponse field 2 kept and written after declared fields", "kelvora.tamo.HelloResponse",
     "12 01 78  0A 01 61  28 01", true,
     as<tamo::HelloResponse>(
         [](const tamo::HelloResponse& m)
         {
             EXPECT_EQ(m.server_id(), "a");
             EXPECT_TRUE(m.accepted());
             // The undeclared field 2 came first in the input but is written last, after the
             // declared fields. Parsing and writing again keeps the data without keeping the byte
             // order.
             EXPECT_EQ(toHex(m.SerializeAsString()), "0A 01 61 28 01 12 01 78");
         })},
    {"saved state from zero bytes", "kelvora.tamo.qo.state.MainPluginState", "", true,
     as<state::MainPluginState>(
         [](const state::MainPluginState& m)
         {
             EXPECT_EQ(m.schema_version(), 0u);
             EXPECT_EQ(m.workerplugins_size(), 0);
             EXPECT_EQ(m.modulationassignment_size(), 0);
             EXPECT_EQ(m.lastdevice(), "");
             // Presence has to be asked for explicitly, as the name and colour read the same
             // whether the sub-message is missing or empty. The 22 00 row covers the empty but
             // present case.
             EXPECT_FALSE(m.has_rackappearance());
             EXPECT_EQ(m.rackappearance().rackname(), "");
             EXPECT_EQ(m.rackappearance().rackcolor(), 0u);
             EXPECT_EQ(m.mainpluginparameters(), "");
         })},
    {"saved plug-in without id reads zero codes", "kelvora.tamo.qo.state.WorkerPlugin", "12 01 6E", true,
     as<state::WorkerPlugin>(
         [](const state::WorkerPlugin& m)
         {
             EXPECT_FALSE(m.has_id());
             EXPECT_EQ(m.id().type(), 0u);
             EXPECT_EQ(m.id().subtype(), 0u);
             EXPECT_EQ(m.id().manufacturer(), 0u);
         })},
    {"saved plug-in field 5 carried along", "kelvora.tamo.qo.state.WorkerPlugin", "2A 01 78  3A 01 69", true,
     as<state::WorkerPlugin>(
         [](const state::WorkerPlugin& m)
         {
             EXPECT_EQ(m.instanceid(), "i");
             // Field 5 is not declared in the saved plug-in, so it is kept as unknown data and
             // moves behind field 7.
             EXPECT_EQ(toHex(m.SerializeAsString()), "3A 01 69 2A 01 78");
         })},
    {"saved rackAppearance empty but present", "kelvora.tamo.qo.state.MainPluginState", "22 00", true,
     as<state::MainPluginState>([](const state::MainPluginState& m) { EXPECT_TRUE(m.has_rackappearance()); })},
    {"MovePlugin zero from reads 0", "kelvora.tamo.qo.interop.MovePluginRequest", "10 02", true,
     as<interop::MovePluginRequest>(
         [](const interop::MovePluginRequest& m)
         {
             EXPECT_EQ(m.from(), 0u);
             EXPECT_EQ(m.to(), 2u);
         })},
    {"int_value 0 parses as member 2", "kelvora.tamo.qo.interop.PreferenceValue", "10 00", true,
     as<interop::PreferenceValue>(
         [](const interop::PreferenceValue& m)
         {
             // value_case() gives the field number of the member that is set, or 0 for none. It is
             // the only way to tell int_value 0 from an empty message, as int_value() returns 0
             // for both.
             EXPECT_EQ(int(m.value_case()), 2);
             EXPECT_EQ(m.int_value(), 0);
         })},
    {"no member parses as case 0", "kelvora.tamo.qo.interop.PreferenceValue", "", true,
     as<interop::PreferenceValue>([](const interop::PreferenceValue& m) { EXPECT_EQ(int(m.value_case()), 0); })},
    {"last oneof member read wins", "kelvora.tamo.qo.interop.PreferenceValue", "10 05  20 01", true,
     as<interop::PreferenceValue>(
         [](const interop::PreferenceValue& m)
         {
             // The input sets int_value to 5 and then bool_value to true. Reading the second
             // member clears the first, leaving case 4.
             EXPECT_EQ(int(m.value_case()), 4);
             EXPECT_TRUE(m.bool_value());
         })},
    {"interop ShowMyRack empty id is present", "kelvora.tamo.qo.interop.ShowMyRackRequest", "0A 00", true,
     as<interop::ShowMyRackRequest>([](const interop::ShowMyRackRequest& m)
                                    { EXPECT_TRUE(m.has_plugin_instance_id_to_show()); })},
    {"interop ShowMyRack absent", "kelvora.tamo.qo.interop.ShowMyRackRequest", "", true,
     as<interop::ShowMyRackRequest>([](const interop::ShowMyRackRequest& m)
                                    { EXPECT_FALSE(m.has_plugin_instance_id_to_show()); })},
    {"connectivity state 7 kept", "kelvora.tamo.qo.interop.WorkerHostState", "18 07", true,
     as<interop::WorkerHostState>([](const interop::WorkerHostState& m) { EXPECT_EQ(int(m.state()), 7); })},
    {"error id FF FE fails", "kelvora.tamo.qo.interop.ClearErrorRequest", "0A 02 FF FE", false, {}},
    {"error request with field 9 parses", "kelvora.tamo.qo.interop.ClearErrorRequest", "0A 01 61  48 01", true,
     as<interop::ClearErrorRequest>(
         [](const interop::ClearErrorRequest& m)
         {
             EXPECT_EQ(m.error_id(), "a");
             // 48 is field 9 as a varint (9 << 3). It is unknown to this message and survives the
             // round trip.
             EXPECT_EQ(toHex(m.SerializeAsString()), "0A 01 61 48 01");
         })},
};
INSTANTIATE_TEST_SUITE_P(Cases, WireParsing, ::testing::ValuesIn(kParseCases));

TEST(WireEnums, IsValidAcceptsExactlyTheDeclaredNumbers)
{
    // Runs past both ends of each range, so adding or removing a value at either end fails here.
    // The largest declared number is 5.
    for (int n = -1; n <= 8; ++n)
    {
        EXPECT_EQ(qo::MainPluginInfo_MainPluginType_IsValid(n), n >= 0 && n <= 2) << n;
        EXPECT_EQ(interop::ConnectivityState_IsValid(n), n >= 0 && n <= 2) << n;
        EXPECT_EQ(interop::ErrorCode_IsValid(n), n >= 0 && n <= 5) << n;
    }
}

// One message from each schema leads to its file descriptor. The descriptor-driven tests below see
// only the files listed, so a new schema has to be added here.
const google::protobuf::FileDescriptor* const kSchemaFiles[] = {
    qo::Empty::descriptor()->file(),
    tamo::HelloRequest::descriptor()->file(),
    state::MainPluginState::descriptor()->file(),
    interop::Empty::descriptor()->file(),
};

// Returns top-level messages only; types declared inside another message would have to be reached
// through nested_type(). The descriptors belong to protobuf and must not be deleted.
std::vector<const google::protobuf::Descriptor*> allMessages(const google::protobuf::FileDescriptor& file)
{
    std::vector<const google::protobuf::Descriptor*> messages;
    for (int i = 0; i < file.message_type_count(); ++i)
        messages.push_back(file.message_type(i));
    return messages;
}

TEST(WireDefaults, EveryMessageAtItsDefaultsIsZeroBytesAndZeroBytesParse)
{
    for (const auto* file : kSchemaFiles)
        for (const auto* descriptor : allMessages(*file))
        {
            // Names the message in any failure below, which the loop position alone would not
            // reveal.
            SCOPED_TRACE(descriptor->full_name());
            auto message = newMessage(descriptor->full_name());
            EXPECT_EQ(message->ByteSizeLong(), 0u);
            EXPECT_EQ(message->SerializeAsString(), "");
            EXPECT_TRUE(message->ParseFromString(""));
        }
}

// Collects what the protobuf runtime logs while alive.
class ProtobufLogCapture
{
public:
    // SetLogHandler replaces a process-wide handler and returns the old one, which the destructor
    // puts back. Captures that overlap must therefore end in reverse order.
    ProtobufLogCapture() { previous = google::protobuf::SetLogHandler(&ProtobufLogCapture::handle); }
    ~ProtobufLogCapture() { google::protobuf::SetLogHandler(previous); }

    // Returns the collected text and empties the buffer, so calling it just before an action
    // limits the next call to what that action logged.
    std::string take()
    {
        std::lock_guard lock(mutex());
        return std::exchange(text(), {});
    }

private:
    // The handler is a plain function pointer with no room for an object, so the lock and the text
    // are static. Text that nobody took outlives the capture and is still there for the next one.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& text()
    {
        static std::string t;
        return t;
    }
    // Ignores level, file and line. The newline keeps consecutive messages apart for searching.
    static void handle(google::protobuf::LogLevel, const char*, int, const std::string& message)
    {
        std::lock_guard lock(mutex());
        text() += message + "\n";
    }

    google::protobuf::LogHandler* previous;
};

// One length-delimited field of this number holding these bytes.
std::string lengthDelimited(int number, const std::string& payload)
{
    std::string out;
    auto varint = [&out](std::uint64_t v)
    {
        // Writes seven bits at a time, lowest first, with the top bit set while more follow. For
        // 300 the first byte is AC, v becomes 2, and the result is AC 02.
        while (v >= 0x80)
        {
            out.push_back(char(v | 0x80));
            v >>= 7;
        }
        out.push_back(char(v));
    };
    // The tag is the field number shifted by three, plus wire type 2. Field 5 gives 2A; from field
    // 16 on the tag itself takes two bytes, 82 01.
    varint(std::uint64_t(number) << 3 | 2);
    varint(payload.size());
    return out + payload;
}

TEST(WireUtf8, EveryStringFieldRejectsInvalidUtf8AndNamesItselfWhileBytesFieldsTakeAnything)
{
    const std::string invalid("\xFF\xFE", 2);
    int stringFields = 0;
    ProtobufLogCapture log;
    for (const auto* file : kSchemaFiles)
        for (const auto* descriptor : allMessages(*file))
            for (int i = 0; i < descriptor->field_count(); ++i)
            {
                const auto* field = descriptor->field(i);
                // Other types are skipped because this payload is meant for text and bytes.
                // Sub-messages are length-delimited too, but would try to parse it as fields.
                if (field->type() != google::protobuf::FieldDescriptor::TYPE_STRING &&
                    field->type() != google::protobuf::FieldDescriptor::TYPE_BYTES)
                    continue;
                SCOPED_TRACE(field->full_name());
                auto message = newMessage(descriptor->full_name());
                const bool isString = field->type() == google::protobuf::FieldDescriptor::TYPE_STRING;
                // Drops whatever earlier fields logged, so that a name found below comes from this
                // parse.
                log.take();
                // The same two bytes must fail for a string and pass for a bytes field, so
                // changing a field between the two types changes how input is accepted.
                EXPECT_EQ(message->ParseFromString(lengthDelimited(field->number(), invalid)), !isString);
                if (isString)
                {
                    ++stringFields;
                    // The log is the only place that tells which field was refused, as the parse
                    // itself returns just false.
                    EXPECT_NE(log.take().find(field->full_name()), std::string::npos);
                }
            }
    // The worker-host schema alone has 15; the count guards against the loop silently skipping files.
    EXPECT_GT(stringFields, 15);
}

TEST(WireUtf8, WritingInvalidUtf8LogsTheFieldAndWritesTheBytesAllTheSame)
{
    ProtobufLogCapture log;
    qo::WorkerPlugin plugin;
    plugin.set_instanceid(std::string("\xFF\xFE", 2));
    // Writing is more lenient than reading: the bytes go out unchanged as field 5, though the
    // previous test shows that a parser refuses them.
    EXPECT_EQ(toHex(plugin.SerializeAsString()), "2A 02 FF FE");
    // The log uses the name as spelled in the schema, instanceId, while the generated setter is
    // all lower case.
    EXPECT_NE(log.take().find("kelvora.tamo.qo.WorkerPlugin.instanceId"), std::string::npos);
}

} // namespace
} // namespace kelvora::test
