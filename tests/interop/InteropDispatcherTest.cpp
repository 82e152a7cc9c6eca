/*
 * Checks how the interop bridge turns a method name and request bytes into an answer, with a
 * mocked worker-host manager behind it. Calls come in two forms: without a callback for a single
 * response, with a callback for a stream. Fixed cases cover wrong names, broken bytes and zero
 * bytes; the last two tests read the protobuf descriptors at run time, so a method added to the
 * schema is exercised without a new case being written.
 */
#include "tests/interop/InteropTestKit.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <random>
#include <string>
#include <vector>

namespace kelvora
{
namespace
{

using namespace test;
using testing::_;
using testing::Return;
namespace pb = google::protobuf;

// Finds the service through the file that declares Empty, so Empty and QoInterop have to stay in
// the same proto file. The descriptor lives as long as the program, which makes returning a
// reference sound.
const pb::ServiceDescriptor& schemaService()
{
    const auto* service = interop::Empty::descriptor()->file()->FindServiceByName("QoInterop");
    EXPECT_NE(service, nullptr);
    return *service;
}

// The prototype belongs to the factory; New() makes an empty message of the same type, which the
// caller owns.
std::unique_ptr<pb::Message> newMessage(const pb::Descriptor* type)
{
    return std::unique_ptr<pb::Message>(pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

class InteropDispatcherTest : public InteropFixture
{
};

TEST_F(InteropDispatcherTest, NamesThatMatchNoMethodOfTheCallsKindAreErrors)
{
    EXPECT_CALL(*manager, getActiveDevicePluginList()).Times(0);
    // The explicit length 11 keeps the zero byte after the ten letters of ListPlugin, which a
    // plain literal would lose. SubscribeErrors is a streaming name sent here as a single-response
    // call.
    for (const std::string& name : std::vector<std::string>{
             "listPlugin", "ListPlugin ", " ListPlugin", "LISTPLUGIN", "", "ListPlugins",
             "/kelvora.tamo.qo.interop.QoInterop/ListPlugin", "SubscribeErrors", std::string("ListPlugin\0", 11)})
    {
        const auto text = callFails(name, interop::Empty());
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(text.rfind("Unknown interop method", 0), 0u) << text;
    }

    int messages = 0;
    for (const std::string name : {"ListErrors", "subscribeErrors", "SubscribeErrors ", ""})
    {
        const auto result = bridge->call(name, "", [&](std::string) { ++messages; });
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error().code, -1);
    }
    // A refused subscription must leave no listener behind: an error raised afterwards would
    // otherwise reach the callback and raise the count.
    errors->addError({"x", 1, {}});
    settle();
    EXPECT_EQ(messages, 0);
}

TEST_F(InteropDispatcherTest, RequestsThatDoNotParseRunNoHandler)
{
    EXPECT_CALL(*manager, setActiveWorkerHost(_)).Times(0);
    interop::SetActiveWorkerHostRequest request;
    request.set_id("device-A");
    const auto whole = request.SerializeAsString();
    // The whole request is ten bytes: tag 0x0a (field 1, length-delimited), length 8 and the eight
    // letters of device-A. Cutting one byte leaves the length promising more than is there. In the
    // last entry the length decodes to 4294967295.
    const std::vector<std::string> broken{
        whole.substr(0, whole.size() - 1),          // ends inside the length-delimited id
        whole.substr(0, 1),                         // a tag with no value
        std::string("\x0a\x02\xff\xfe", 4),         // a string that is not UTF-8
        std::string("\x0f", 1),                     // field 1 with wire type 7
        std::string("\x0a\xff\xff\xff\xff\x0f", 6), // a length far beyond the bytes
    };
    for (const auto& bytes : broken)
    {
        const auto result = bridge->call("SetActiveWorkerHost", bytes);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().description, "Malformed request for SetActiveWorkerHost");
    }

    // A tag without its length cannot be parsed for any message type, so the streaming form has to
    // refuse it too.
    const auto stream = bridge->call("SubscribeErrors", std::string("\x0a", 1), [](std::string) {});
    EXPECT_FALSE(stream.ok());
}

TEST_F(InteropDispatcherTest, ZeroBytesAreARequestWithEveryFieldAtZero)
{
    state->setTrackAppearance({"Drums", 0xff00aa00u});
    const auto result = bridge->call("GetTrackAppearance", "");
    ASSERT_TRUE(result.ok());
    interop::TrackAppearance track;
    ASSERT_TRUE(track.ParseFromString(result.value()));
    EXPECT_EQ(track.trackname(), "Drums");

    // No bytes leave the index at its default, so the manager is asked to delete plug-in 0 and the
    // call is not refused as malformed.
    EXPECT_CALL(*manager, deletePlugin(0));
    const auto deleted = bridge->call("DeletePlugin", "");
    ASSERT_TRUE(deleted.ok());
    EXPECT_TRUE(deleted.value().empty()) << "an Empty response is zero bytes";
}

TEST_F(InteropDispatcherTest, SchemaMethodsAreExactlyTheDispatchedOnes)
{
    // Every method of the schema is known to its kind of call, so none answers "unknown".
    const auto& schema = schemaService();
    // A method added to or removed from the schema has to change this number as well.
    ASSERT_EQ(schema.method_count(), 20);
    for (int i = 0; i < schema.method_count(); ++i)
    {
        const auto* method = schema.method(i);
        SCOPED_TRACE(method->name());
        if (method->server_streaming())
        {
            auto result = bridge->call(method->name(), "", [](std::string) {});
            EXPECT_TRUE(result.ok());
        }
        else
        {
            const auto result = bridge->call(method->name(), "");
            if (!result.ok())
            {
                EXPECT_EQ(result.error().description.find("Unknown interop method"), std::string::npos);
            }
        }
    }
}

// Random names and random or damaged request bytes: every answer is an error or a response of the method's type.
TEST_F(InteropDispatcherTest, SeededMutationsAlwaysAnswerWithAnErrorOrAValidResponse)
{
    ON_CALL(*manager, listConnectivity())
        .WillByDefault(Return(std::vector<IWorkerHostManager::WorkerHostState>{{"d", "n", {}, true, true}}));
    ON_CALL(*manager, getRackPluginState())
        .WillByDefault(Return(std::vector<IWorkerHost::WorkerPluginHostingState>{{"i", "n", true, true}}));

    const auto& schema = schemaService();
    // The fixed seed makes a failing round repeatable with the same standard library. An added or
    // reordered draw changes every later round.
    std::mt19937 random(20261217);
    // n must be at least 1: with 0, n - 1 wraps round to the largest size_t. Hence the checks for
    // empty bytes below.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    auto byte = [&] { return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)); };

    // Valid requests of every method as seeds.
    std::vector<std::string> seeds{""};
    for (int i = 0; i < schema.method_count(); ++i)
    {
        auto request = newMessage(schema.method(i)->input_type());
        const auto* type = request->GetDescriptor();
        const auto* reflection = request->GetReflection();
        for (int f = 0; f < type->field_count(); ++f)
        {
            const auto* field = type->field(f);
            // These setters work on singular fields only; a repeated field of one of these types
            // would abort the test. 300 takes two varint bytes (ac 02), so a cut can fall inside a
            // number.
            if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING)
                reflection->SetString(request.get(), field, "bufferSizeMultiplier");
            else if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_UINT32)
                reflection->SetUInt32(request.get(), field, 300);
            else if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_BOOL)
                reflection->SetBool(request.get(), field, true);
        }
        seeds.push_back(request->SerializeAsString());
    }

    int answered = 0, failed = 0;
    for (int round = 0; round < 4000; ++round)
    {
        const auto* method = schema.method(static_cast<int>(pick(size_t(schema.method_count()))));
        std::string name = method->name();
        // Three of the six draws spoil the name, and each always changes it: a flipped bit turns L
        // into l, the cut drops at least one character, and the append adds one.
        switch (pick(6))
        {
        case 0:
            name[pick(name.size())] ^= 0x20;
            break;
        case 1:
            name.resize(pick(name.size()));
            break;
        case 2:
            name += byte();
            break;
        default:
            break; // the real name
        }

        // The seed is drawn independently of the method, so a method also gets requests encoded
        // for another one.
        std::string bytes = seeds[pick(seeds.size())];
        switch (pick(4))
        {
        case 0:
            if (!bytes.empty())
                bytes.resize(pick(bytes.size()));
            break;
        case 1:
            for (size_t n = pick(4) + 1; n > 0 && !bytes.empty(); --n)
                bytes[pick(bytes.size())] = byte();
            break;
        case 2:
            bytes.clear();
            for (size_t n = pick(24); n > 0; --n)
                bytes += byte();
            break;
        default:
            break;
        }

        SCOPED_TRACE(testing::Message() << "round " << round << " name " << testing::PrintToString(name));
        if (method->server_streaming())
        {
            int messages = 0;
            // An empty message counts 1 and any other 1000, so the limit of 1 below allows a
            // single empty message and rejects one with content.
            auto result = bridge->call(name, bytes, [&](std::string m) { messages += m.empty() ? 1 : 1000; });
            if (result.ok())
            {
                EXPECT_EQ(name, method->name());
                service->onWorkerPluginHostingStateChanged();
                EXPECT_LE(messages, 1);
            }
            else
                EXPECT_EQ(result.error().code, -1);
            continue;
        }
        const auto result = bridge->call(name, bytes);
        if (result.ok())
        {
            ++answered;
            EXPECT_EQ(name, method->name());
            auto response = newMessage(method->output_type());
            EXPECT_TRUE(response->ParseFromString(result.value()));
        }
        else
        {
            ++failed;
            EXPECT_EQ(result.error().code, -1);
            EXPECT_FALSE(result.error().description.empty());
        }
    }
    // Streaming rounds leave the loop body before these counters. The floors show that both
    // outcomes really occurred, so the checks above did not pass for want of cases.
    EXPECT_GT(answered, 100);
    EXPECT_GT(failed, 100);
}

} // namespace
} // namespace kelvora
