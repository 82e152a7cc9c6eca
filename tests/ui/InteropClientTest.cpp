/*
 * Runs the interop client against a fake bridge that records what was sent and replays prepared
 * answers, so a test sees both the request bytes and the decoded result. Answers are stored by
 * method name before the call; afterwards a test looks at the returned message, the recorded calls
 * or the thrown InteropError. The client and the test share one bridge through a shared pointer,
 * and the fixture builds a new pair for each test.
 */
#include "tests/proto/ProtoTestUtil.h"
#include "tests/ui/InteropBridgeDoubles.h"
#include "ui/window/interop/InteropQoInterop.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kelvora::ui
{
namespace
{

using test::FakeRpcBridge;
using test::fromHex;

class InteropClientTest : public testing::Test
{
protected:
    // Must stay above client: members are initialised in declaration order, and client is built
    // from this pointer.
    std::shared_ptr<FakeRpcBridge> bridge = std::make_shared<FakeRpcBridge>();
    InteropQoInterop client{bridge};
};

TEST_F(InteropClientTest, SendsTheMethodsNameWithTheEncodedRequestAndDecodesTheAnswer)
{
    // 0A 03 is field 1 with three bytes of text, "abc"; 10 2A is field 2 as a varint, 0x2A = 42.
    bridge->answers.emplace("GetRackAppearance", fromHex("0A 03 61 62 63  10 2A"));
    const auto rack = client.GetRackAppearance(interop::Empty());
    EXPECT_EQ(rack.rackname(), "abc");
    EXPECT_EQ(rack.rackcolor(), 42u);

    interop::ShowMyRackRequest show;
    // Setting the optional text, even to nothing, marks it present. The request is therefore sent
    // as 0A 00, field 1 with length 0, and not as zero bytes.
    show.set_plugin_instance_id_to_show("");
    client.ShowMyRack(show);

    // Zero bytes are a response with every field at its default.
    const auto track = client.GetTrackAppearance(interop::Empty());
    EXPECT_EQ(track, interop::TrackAppearance());

    const auto sent = bridge->sentCalls();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].methodName, "GetRackAppearance");
    EXPECT_EQ(sent[0].message, ""); // an Empty request is zero bytes
    EXPECT_EQ(sent[1].methodName, "ShowMyRack");
    EXPECT_EQ(sent[1].message, fromHex("0A 00"));
    EXPECT_EQ(sent[2].methodName, "GetTrackAppearance");
}

TEST_F(InteropClientTest, AResponseKeepsTheFieldsTheWindowDoesNotKnow)
{
    // 20 07 is field 4 with the value 7. It has no accessor here, but it must come back when the
    // message is serialized again.
    bridge->answers.emplace("GetUserPreference", fromHex("0A 01 61  20 07"));
    const auto preference = client.GetUserPreference(interop::GetUserPreferenceRequest());
    EXPECT_EQ(preference.id(), "a");
    EXPECT_EQ(preference.SerializeAsString(), fromHex("0A 01 61  20 07"));
}

TEST_F(InteropClientTest, FailuresThrowAndLeaveNothingBehind)
{
    struct Case
    {
        const char* name;
        RpcBridgeResult<std::string> answer;
        RpcBridgeError thrown;
    };
    const RpcBridgeError coreError{"com.kelvora.test", -1, "NoActiveWorkerHostError"};
    const Case cases[] = {
        {"the bridge's error, unchanged", coreError, coreError},
        {"a response of another type",
         fromHex("0A 02 FF FE"),
         {InteropQoInterop::errorDomain, -1, "Malformed response for ListPlugin"}},
        {"a response cut short",
         fromHex("0A 05 0A"),
         {InteropQoInterop::errorDomain, -1, "Malformed response for ListPlugin"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An emplace would keep the entry left by the previous round, so both answers of a round
        // have to overwrite it.
        bridge->answers.insert_or_assign("ListPlugin", c.answer);
        try
        {
            client.ListPlugin(interop::Empty());
            // Reached only when the call returns normally; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        }
        catch (const InteropError& e)
        {
            EXPECT_EQ(e.error(), c.thrown);
            EXPECT_EQ(std::string(e.what()), c.thrown.description);
        }
        // The next call runs as if none had failed.
        bridge->answers.insert_or_assign("ListPlugin", fromHex("0A 02 12 00"));
        EXPECT_EQ(client.ListPlugin(interop::Empty()).items_size(), 1);
    }
}

TEST_F(InteropClientTest, StreamMethodsMakeANewInertPublisherEachTime)
{
    // Making a publisher sends nothing. A stream starts on subscription, so both of the bridge's
    // records are still empty at the end.
    const auto first = client.SubscribeErrors(interop::Empty());
    const auto second = client.SubscribeErrors(interop::Empty());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    client.SubscribeWorkerHostState(interop::Empty());
    client.SubscribeWorkerPluginHostingState(interop::Empty());
    EXPECT_TRUE(bridge->startedStreams().empty());
    EXPECT_TRUE(bridge->sentCalls().empty());
}

} // namespace
} // namespace kelvora::ui
