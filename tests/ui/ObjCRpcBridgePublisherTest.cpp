/*
 * Subscribes to a bridge publisher and plays the sending side by hand. A subscription starts a
 * stream that the fake bridge records, and deliver() pushes encoded bytes into it, returning false
 * once the stream has been cancelled. From there the publisher decodes the bytes and hands the
 * message to the subscriber, or drops it. A Recorder and its subscription hold each other, so the
 * tests that use one reset the subscription before they end.
 */
#include "ui/window/interop/ObjCRpcBridgePublisher.h"

#include "tests/proto/ProtoTestUtil.h"
#include "tests/ui/InteropBridgeDoubles.h"
#include "ui/basics/reactive/AnyPublisher.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kelvora::ui
{
namespace
{

using test::FakeRpcBridge;
using test::fromHex;

// Holds its subscription and asks for a fixed demand, so that a test sees what arrives whatever it asked for.
struct Recorder : Subscriber<interop::Empty>
{
    explicit Recorder(Demand wanted) : wanted(wanted) {}
    void receive(std::shared_ptr<Subscription> s) override
    {
        subscription = std::move(s);
        // A recorder wanting nothing makes no request at all, which shows that messages arrive
        // even without one.
        if (!wanted.isNone())
            subscription->request(wanted);
    }
    Demand receive(const interop::Empty& value) override
    {
        values.push_back(value);
        // Adds no demand, so the total stays at what was requested on subscription.
        return Demand::none();
    }
    void receiveCompletion() override { ++completions; }

    Demand wanted;
    // Closes an ownership cycle, because the subscription holds this subscriber. Unless it is
    // reset, neither of them is freed.
    std::shared_ptr<Subscription> subscription;
    std::vector<interop::Empty> values;
    int completions = 0;
};

class ObjCRpcBridgePublisherTest : public testing::Test
{
protected:
    std::shared_ptr<FakeRpcBridge> bridge = std::make_shared<FakeRpcBridge>();
    ObjCRpcBridgePublisher<interop::Empty> publisher{"SubscribeErrors", "", bridge};
};

TEST_F(ObjCRpcBridgePublisherTest, EverySubscriberStartsItsOwnStreamAndGetsEveryMessageWhateverItsDemand)
{
    auto none = std::make_shared<Recorder>(Demand::none());
    auto one = std::make_shared<Recorder>(Demand::max(1));
    publisher.subscribe(none);
    publisher.subscribe(one);
    // Streams are listed in the order they were started: streams[0] feeds none and streams[1]
    // feeds one.
    const auto streams = bridge->startedStreams();
    ASSERT_EQ(streams.size(), 2u);
    for (const auto& stream : streams)
    {
        EXPECT_EQ(stream->methodName, "SubscribeErrors");
        EXPECT_EQ(stream->message, "");
    }

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(streams[0]->deliver(""));
    ASSERT_TRUE(streams[1]->deliver(""));
    ASSERT_TRUE(streams[1]->deliver(fromHex("48 01"))); // a field Empty does not know
    // Three messages for a demand of zero, and below two for a demand of one: demand does not hold
    // anything back.
    EXPECT_EQ(none->values.size(), 3u);
    // Stops the test here if a message is missing, since the next line indexes the second one.
    ASSERT_EQ(one->values.size(), 2u);
    EXPECT_EQ(one->values[1].SerializeAsString(), fromHex("48 01"));

    // Cancelling one leaves the other running; nothing ever completes.
    one->subscription->cancel();
    EXPECT_FALSE(streams[1]->deliver(""));
    EXPECT_TRUE(streams[0]->deliver(""));
    EXPECT_EQ(none->values.size(), 4u);
    EXPECT_EQ(none->completions + one->completions, 0);
    none->subscription->cancel();
    none->subscription.reset(); // a subscription holds its subscriber
    one->subscription.reset();
}

TEST_F(ObjCRpcBridgePublisherTest, EveryCancelIsForwardedToTheBridgesToken)
{
    auto recorder = std::make_shared<Recorder>(Demand::unlimited());
    publisher.subscribe(recorder);
    recorder->subscription->cancel();
    recorder->subscription->cancel();
    // Repeated cancels are not merged: two calls on the subscription reach the token as two.
    EXPECT_EQ(bridge->startedStreams().at(0)->cancels.load(), 2);
    recorder->subscription.reset();
}

TEST_F(ObjCRpcBridgePublisherTest, AMessageThatDoesNotDecodeIsDroppedAndTheStreamGoesOn)
{
    int received = 0;
    // The result has to be kept in a variable, because releasing it cancels the stream.
    auto cancellable = sink(publisher, [&] { ++received; });
    const auto stream = bridge->startedStreams().at(0);
    // Returns true although the message is dropped: a decoding failure does not end the stream,
    // and the good message below still brings the count to 1.
    EXPECT_TRUE(stream->deliver(fromHex("0A 05 61")));                         // cut short
    EXPECT_TRUE(stream->deliver(fromHex("FF FF FF FF FF FF FF FF FF FF FF"))); // not a tag
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(stream->deliver(""));
    EXPECT_EQ(received, 1);
}

TEST_F(ObjCRpcBridgePublisherTest, AStreamTheBridgeCouldNotStartDeliversNothingAndCancelsQuietly)
{
    bridge->streamError = std::make_unique<RpcBridgeError>(RpcBridgeError{"test", -1, "Unknown interop method"});
    auto recorder = std::make_shared<Recorder>(Demand::unlimited());
    publisher.subscribe(recorder);
    // The subscriber gets a subscription even when the start failed, so it can cancel without
    // checking. The failure is not reported to it: neither a value nor a completion arrives.
    ASSERT_NE(recorder->subscription, nullptr);
    recorder->subscription->cancel();
    EXPECT_TRUE(recorder->values.empty());
    EXPECT_EQ(recorder->completions, 0);
    recorder->subscription.reset();
}

TEST_F(ObjCRpcBridgePublisherTest, ReleasingTheCancellableFromInsideADeliveryEndsTheStream)
{
    // Declared before the sink is made so that the block can refer to it and release it.
    AnyCancellable cancellable;
    int received = 0;
    std::weak_ptr<int> held;
    {
        // The block holds a copy of this pointer, and the scope ends the test's own hold. From
        // then on, held expires exactly when the block is destroyed.
        auto owner = std::make_shared<int>(0);
        held = owner;
        cancellable = sink(publisher,
                           [&, owner]
                           {
                               ++received;
                               // Releases the subscription whose block is running at this moment,
                               // so the block has to stay alive until it returns.
                               cancellable = AnyCancellable();
                           });
    }
    const auto stream = bridge->startedStreams().at(0);
    EXPECT_TRUE(stream->deliver(""));
    EXPECT_FALSE(stream->deliver(""));
    EXPECT_EQ(received, 1);
    // The release cancels once, and the expired pointer below shows that the block itself was
    // freed and not kept by the stream.
    EXPECT_EQ(stream->cancels.load(), 1);
    EXPECT_TRUE(held.expired());
}

} // namespace
} // namespace kelvora::ui
