#include "core/link/TamoChannelGrpcUsb.h"
#include "proto/tamo.pb.h"
#include "tests/link/TamoChannelTestKit.h"
#include "tests/support/FakeUsbBackend.h"
#include "tests/support/TestWorkerHost.h"

#include <atomic>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
using test::FakeUsbBackend;
using test::TestWorkerHost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Level = spdlog::level::level_enum;

constexpr int deviceId = 7;

// Short turns keep retries fast; the deadline stays at the real second so that a loaded machine
// does not fail calls that should pass.
constexpr TamoChannelGrpcUsb::Timing fast{20ms, 1000ms};

// gRPC rounds the timeout it sends up by a few milliseconds.
::testing::AssertionResult aboutOneSecond(std::chrono::milliseconds remaining)
{
    if (remaining > 0ms && remaining <= 1100ms)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "deadline " << remaining.count() << " ms away";
}

class TamoChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto backend = std::make_unique<test::InodeRecordingBackend>(usbFake.backend());
        sockets = backend.get();
        usb = std::make_unique<UsbMuxHelper>(std::move(backend));
    }

    std::unique_ptr<TamoChannelGrpcUsb> makeChannel(TamoChannelGrpcUsb::Timing timing = fast)
    {
        auto channel = std::make_unique<TamoChannelGrpcUsb>(deviceId, *usb, timing);
        channel->setListener(&listener);
        return channel;
    }

    std::unique_ptr<TamoChannelGrpcUsb> connectedChannel()
    {
        auto channel = makeChannel();
        EXPECT_TRUE(listener.waitForEvents(1));
        EXPECT_EQ(channel->getState(), 0);
        return channel;
    }

    // True once no descriptor refers to any socket handed out so far.
    bool everySocketReleased() const
    {
        return test::eventually(
            [&]
            {
                for (const auto inode : sockets->handedOut())
                    if (test::socketStillOpen(inode))
                        return false;
                return true;
            });
    }

    test::LogCapture log{"TamoChannelGrpcUsb"};
    test::LogCapture usbLog{"UsbMuxHelper"};
    TestWorkerHost host;
    FakeUsbBackend usbFake{host.port()};
    test::InodeRecordingBackend* sockets = nullptr; // owned by usb
    std::unique_ptr<UsbMuxHelper> usb;
    test::ListenerRecorder listener;
};

TEST_F(TamoChannelTest, BeforeTheFirstHandshakeTheGettersGiveTheirPlaceholders)
{
    usbFake.holdConnects();
    auto channel = makeChannel();
    ASSERT_TRUE(usbFake.waitForConnectCalls(1, 20s));

    EXPECT_EQ(channel->getState(), 1);
    EXPECT_EQ(channel->getSessionId(), "not yet set");
    EXPECT_EQ(channel->getServerId(), "unknown");
    EXPECT_EQ(channel->getServerName(), "unknown");
    EXPECT_EQ(channel->getClientId(), "");
    EXPECT_FALSE(channel->isConnectedOnce());
    EXPECT_TRUE(channel->getChannelObject().expired());
    EXPECT_THAT(usbFake.connectRequests(), ElementsAre(std::pair(deviceId, 50051)));
    // The first attempt starts in the constructor; the initial Connecting is reported to nobody.
    EXPECT_EQ(log.count("Connecting..."), 1);
    EXPECT_TRUE(log.has(Level::debug, "state changed to 1"));
    EXPECT_THAT(listener.events(), IsEmpty());

    usbFake.releaseConnects();
    ASSERT_TRUE(listener.waitForEvents(1));
}

TEST_F(TamoChannelTest, HandshakeGreetsAcknowledgesAndConnects)
{
    // The worker-host client builds its stub from inside onConnected: the getters must answer there.
    std::string sessionInside;
    bool channelInside = false;
    int stateInside = -1;
    TamoChannelGrpcUsb* channelPtr = nullptr;
    std::atomic<bool> ready{false};
    listener.hook = [&](const std::string& event)
    {
        if (event != "connected" || !ready)
            return;
        sessionInside = channelPtr->getSessionId();
        channelInside = channelPtr->getChannelObject().lock() != nullptr;
        stateInside = channelPtr->getState();
    };
    usbFake.holdConnects();
    auto channel = makeChannel();
    channelPtr = channel.get();
    ready = true;
    usbFake.releaseConnects();

    ASSERT_TRUE(listener.waitForEvents(1));
    EXPECT_THAT(listener.events(), ElementsAre("connected"));
    EXPECT_EQ(channel->getState(), 0);
    EXPECT_EQ(stateInside, 0);
    EXPECT_TRUE(channelInside);
    EXPECT_EQ(sessionInside, host.lastSessionId());

    const auto hello = host.lastRequest<tamo::HelloRequest>("Hello");
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->client_id(), "hoge");
    EXPECT_EQ(hello->client_product_id(), "fuga");
    EXPECT_EQ(hello->client_product_version(), 1u);
    EXPECT_EQ(hello->client_name(), "");
    const auto helloCall = host.lastCall("Hello");
    EXPECT_FALSE(helloCall->metadataValue("session_id").has_value());
    ASSERT_TRUE(helloCall->deadline.has_value());
    EXPECT_TRUE(aboutOneSecond(helloCall->deadlineRemaining));

    const auto ackCall = host.lastCall("HelloAck");
    ASSERT_TRUE(ackCall.has_value());
    EXPECT_EQ(ackCall->sessionId, host.lastSessionId());
    EXPECT_TRUE(aboutOneSecond(ackCall->deadlineRemaining));
    const auto ack = ackCall->requestAs<tamo::HelloAckRequest>();
    EXPECT_TRUE(ack.accepted());
    EXPECT_EQ(ack.reason(), "");

    EXPECT_EQ(channel->getSessionId(), host.lastSessionId());
    EXPECT_EQ(channel->getServerId(), host.options().serverId);
    EXPECT_EQ(channel->getServerName(), host.options().serverName);
    EXPECT_EQ(channel->getClientId(), "");
    EXPECT_TRUE(channel->isConnectedOnce());

    EXPECT_TRUE(log.has(Level::debug, "Handshake phase starts"));
    EXPECT_TRUE(log.has(Level::info, "Connected."));
    EXPECT_TRUE(log.has(Level::debug, "state changed to 0"));
    // The session id is a credential: the log names it only by a fingerprint.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find(host.lastSessionId()), std::string::npos) << line.text;
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const auto& l)
                            { return l.level == Level::debug && l.text.starts_with("Session craeted. "); }));

    // Health checks carry the session id, one per turn.
    ASSERT_TRUE(host.waitForCalls("HealthCheck", 3));
    for (const auto& call : host.calls("HealthCheck"))
    {
        EXPECT_EQ(call.sessionId, host.lastSessionId());
        EXPECT_TRUE(aboutOneSecond(call.deadlineRemaining));
    }
    EXPECT_THAT(listener.events(), ElementsAre("connected"));
}

TEST_F(TamoChannelTest, HealthChecksRunAtTheRealOneSecondCadence)
{
    auto channel = makeChannel(TamoChannelGrpcUsb::Timing{});
    ASSERT_TRUE(listener.waitForEvents(1));
    ASSERT_TRUE(host.waitForCalls("HealthCheck", 3, 30s));
    const auto calls = host.calls("HealthCheck");
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].arrivedAt - calls[i - 1].arrivedAt, 900ms);
    EXPECT_TRUE(aboutOneSecond(calls[0].deadlineRemaining));
}

TEST_F(TamoChannelTest, AWorkerHostThatNeverListensKeepsTheChannelConnectingForever)
{
    usbFake.refuseNext(1'000'000);
    auto channel = makeChannel();

    // Far more attempts than the limit that applies after a lost session.
    ASSERT_TRUE(usbFake.waitForConnectCalls(25, 30s));
    EXPECT_EQ(channel->getState(), 1);
    EXPECT_THAT(listener.events(), IsEmpty());
    EXPECT_GE(log.count("Connection failed. TamoApp may not be running. Retrying..."), 24);
    EXPECT_TRUE(log.has(Level::info, "Connecting..."));
    EXPECT_EQ(log.count("Connection failed. The maximum number of retries has been exceeded."), 0);
    EXPECT_EQ(host.callCount("Hello"), 0u);
}

// A refused connect is tried again a period later, never at once, also when the refusal of a new
// channel's first attempt comes back before the channel's thread has taken its first turn.
// The wait is timed where the attempts are made: from the line an attempt logs before it starts to the refusal
// of the next one, which comes back only after that one has started, a span never shorter than the wait between
// the two however late a thread runs. The backend's own times would not do: the helper's queue thread may pass
// an attempt on late, just before the next one.
TEST_F(TamoChannelTest, ARefusedConnectIsTriedAgainAPeriodLater)
{
    constexpr auto period = 100ms;
    const std::string starting = "Connecting...";
    const std::string refused = "Connection failed. TamoApp may not be running. Retrying...";
    usbFake.refuseNext(1'000'000);
    for (int channelCount = 0; channelCount < 20; ++channelCount)
    {
        SCOPED_TRACE(channelCount);
        // Earlier channels logged their last line before they were destroyed.
        const auto linesBefore = log.lines().size();
        const int refusedBefore = log.count(refused);
        auto channel = makeChannel({period, 1000ms});
        ASSERT_TRUE(log.waitFor(refused, refusedBefore + 3));
        channel.reset();
        std::vector<std::chrono::steady_clock::time_point> starts, refusals;
        const auto lines = log.lines();
        for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(linesBefore); line != lines.end(); ++line)
        {
            if (line->text == starting)
                starts.push_back(line->loggedAt);
            else if (line->text == refused)
                refusals.push_back(line->loggedAt);
        }
        ASSERT_GE(refusals.size(), 3u);
        for (std::size_t i = 1; i < 3; ++i)
            EXPECT_GE(refusals[i] - starts[i - 1], period) << "attempt " << i + 1 << " came too soon";
    }
}

TEST_F(TamoChannelTest, AttemptsNeverOverlap)
{
    // While an attempt's result is outstanding, turns of the loop start no other.
    usbFake.holdConnects();
    auto channel = makeChannel();
    ASSERT_TRUE(usbFake.waitForConnectCalls(1, 20s));
    ASSERT_TRUE(log.waitFor("Connecting..."));
    std::this_thread::sleep_for(200ms); // ten turns
    EXPECT_EQ(usbFake.connectCalls(), 1);
    EXPECT_EQ(log.count("Connecting..."), 1);
    usbFake.releaseConnects();
    ASSERT_TRUE(listener.waitForEvents(1));
}

TEST_F(TamoChannelTest, ALostSessionGetsElevenMoreAttemptsThenError)
{
    auto channel = connectedChannel();
    // The second health check is sent only after the first one returned healthy.
    ASSERT_TRUE(host.waitForCalls("HealthCheck", 2));
    const auto session = channel->getSessionId();
    const auto serverId = channel->getServerId();
    const auto attemptsBefore = usbFake.connectCalls();

    usbFake.refuseNext(1'000'000);
    host.dropSession(session);

    ASSERT_TRUE(listener.waitForEvents(3));
    EXPECT_THAT(listener.events(), ElementsAre("connected", "disconnected", "error"));
    EXPECT_EQ(channel->getState(), 2);
    EXPECT_EQ(usbFake.connectCalls() - attemptsBefore, 11);
    EXPECT_TRUE(log.has(Level::warn, "Healthcheck failed. code: 16 msg: unknown session"));
    EXPECT_TRUE(log.has(Level::err, "Connection failed. The maximum number of retries has been exceeded."));
    EXPECT_EQ(log.count("Connection failed. TamoApp may not be running. Retrying..."), 11);
    EXPECT_TRUE(log.has(Level::info, "Connection closed."));
    EXPECT_TRUE(log.has(Level::debug, "state changed to 2"));

    // The lost session's values stay readable.
    EXPECT_EQ(channel->getSessionId(), session);
    EXPECT_EQ(channel->getServerId(), serverId);
    EXPECT_TRUE(channel->isConnectedOnce());
    EXPECT_TRUE(channel->getChannelObject().expired());

    // Its Bye still named the lost session; the worker host no longer knew it.
    const auto bye = host.lastCall("Bye");
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(bye->sessionId, session);
    EXPECT_TRUE(log.has(Level::warn, "Unexpected disconnections occurred."));
    EXPECT_TRUE(everySocketReleased());

    // Error is final.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(usbFake.connectCalls() - attemptsBefore, 11);
    EXPECT_EQ(channel->getState(), 2);
    EXPECT_EQ(listener.events().size(), 3u);
}

TEST_F(TamoChannelTest, ADroppedSessionReconnectsWithANewSession)
{
    auto channel = connectedChannel();
    const auto first = channel->getSessionId();
    host.dropSession(first);

    ASSERT_TRUE(listener.waitForEvents(3));
    EXPECT_THAT(listener.events(), ElementsAre("connected", "disconnected", "connected"));
    EXPECT_EQ(channel->getState(), 0);
    EXPECT_NE(channel->getSessionId(), first);
    EXPECT_EQ(channel->getSessionId(), host.lastSessionId());
    EXPECT_EQ(host.callCount("Hello"), 2u);
    // The old socket is gone, the new one open.
    const auto handedOut = sockets->handedOut();
    ASSERT_EQ(handedOut.size(), 2u);
    EXPECT_TRUE(test::eventually([&] { return !test::socketStillOpen(handedOut[0]); }));
    EXPECT_TRUE(test::socketStillOpen(handedOut[1]));
}

// A check of the session asked for by a user of the channel is a health check made now, not at the next
// turn: one that passes leaves the session as it is, one that fails ends it as the channel's own would,
// and a session that is not open is not checked at all.
TEST_F(TamoChannelTest, ACheckOfTheSessionIsAHealthCheckNowAndAFailedOneEndsTheSession)
{
    // Turns far apart, so that every health check here is the check asked for.
    auto channel = makeChannel({600s, 1000ms});
    ASSERT_TRUE(listener.waitForEvents(1));
    const auto session = channel->getSession();
    const auto checks = host.callCount("HealthCheck");

    EXPECT_TRUE(channel->checkSession(session));
    EXPECT_EQ(host.callCount("HealthCheck"), checks + 1);
    EXPECT_FALSE(channel->checkSession(session + 1)) << "not the open session";
    EXPECT_EQ(host.callCount("HealthCheck"), checks + 1);
    EXPECT_TRUE(channel->isSessionOpen(session));

    host.dropSession(channel->getSessionId());
    EXPECT_FALSE(channel->checkSession(session));
    EXPECT_FALSE(channel->isSessionOpen(session));
    ASSERT_TRUE(listener.waitForEvents(2));
    EXPECT_THAT(listener.events(), ElementsAre("connected", "disconnected"));
    EXPECT_FALSE(channel->checkSession(session));
    EXPECT_EQ(host.callCount("HealthCheck"), checks + 2);
}

TEST_F(TamoChannelTest, HealthChecksThatNeverPassKeepTheChannelCyclingWithoutError)
{
    host.setStatus("HealthCheck", grpc::StatusCode::UNAVAILABLE, "not now");
    auto channel = makeChannel();

    // More handshakes than the retry limit: the counter never started, so no Error.
    ASSERT_TRUE(host.waitForCalls("Hello", 14, 60s));
    ASSERT_TRUE(listener.waitForEvents(20));
    const auto events = listener.events();
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i], i % 2 == 0 ? "connected" : "disconnected") << i;
    EXPECT_NE(channel->getState(), 2);
    EXPECT_TRUE(log.has(Level::warn, "Healthcheck failed. code: 14 msg: not now"));
}

TEST_F(TamoChannelTest, SocketFailuresOtherThanRefusedEndInErrorAtOnce)
{
    const std::vector<FakeUsbBackend::Outcome> failures{FakeUsbBackend::Outcome::badDevice(),
                                                        FakeUsbBackend::Outcome::error(-5)};
    for (const auto& failure : failures)
    {
        SCOPED_TRACE(failure.errorCode);
        test::ListenerRecorder recorder;
        const auto attemptsBefore = usbFake.connectCalls();
        const auto warnsBefore = log.count("Unknown error occured.");
        usbFake.script({failure});
        auto channel = std::make_unique<TamoChannelGrpcUsb>(deviceId, *usb, fast);
        channel->setListener(&recorder);

        ASSERT_TRUE(recorder.waitForEvents(1));
        EXPECT_THAT(recorder.events(), ElementsAre("error"));
        EXPECT_EQ(channel->getState(), 2);
        EXPECT_EQ(log.count("Unknown error occured.") - warnsBefore, 1);
        std::this_thread::sleep_for(200ms); // ten turns: no retry
        EXPECT_EQ(usbFake.connectCalls() - attemptsBefore, 1);
        EXPECT_EQ(channel->getState(), 2);
    }
    EXPECT_EQ(host.callCount("Hello"), 0u);
}

struct HandshakeFailure
{
    std::string name;
    std::function<void(TestWorkerHost&)> script;
    std::vector<std::pair<Level, std::string>> expectedLines;
    std::vector<std::string> absentLines;
    std::size_t helloAcks;
};

TEST_F(TamoChannelTest, AFailedHandshakeEndsInErrorAndReleasesTheSocket)
{
    const std::vector<HandshakeFailure> cases{
        {"refused with a reason",
         [](TestWorkerHost& h) { h.refuseHello("rack is busy"); },
         {{Level::err, "Server refused connection. msg: rack is busy"}},
         {"gRPC call failed."},
         0},
        {"Hello fails in transport",
         [](TestWorkerHost& h) { h.setStatus("Hello", grpc::StatusCode::UNAVAILABLE, "down"); },
         {{Level::err, "Server refused connection. msg: "}, {Level::err, "gRPC call failed. code: 14 msg: down"}},
         {},
         0},
        {"Hello hangs past its deadline",
         [](TestWorkerHost& h) { h.setDelay("Hello", 60s); },
         {{Level::err, "Server refused connection. msg: "},
          {Level::err, "gRPC call failed. code: 4 msg: Deadline Exceeded"}},
         {},
         0},
        {"no session id",
         [](TestWorkerHost& h) { h.setOmitSessionId(true); },
         {{Level::err, "Handshake failed. No session id in the Hello reply."}},
         {},
         0},
        {"HelloAck fails",
         [](TestWorkerHost& h) { h.setStatus("HelloAck", grpc::StatusCode::INTERNAL, "no"); },
         {},
         {"Connected.", "gRPC call failed."},
         1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestWorkerHost worker;
        c.script(worker);
        usbFake.setForwardPort(worker.port());
        test::LogCapture lines("TamoChannelGrpcUsb");
        test::ListenerRecorder recorder;
        {
            auto channel = std::make_unique<TamoChannelGrpcUsb>(deviceId, *usb, fast);
            channel->setListener(&recorder);

            ASSERT_TRUE(recorder.waitForEvents(1));
            EXPECT_THAT(recorder.events(), ElementsAre("error"));
            EXPECT_EQ(channel->getState(), 2);
            EXPECT_FALSE(channel->isConnectedOnce());
            EXPECT_EQ(channel->getSessionId(), "not yet set");
            EXPECT_EQ(channel->getServerId(), "unknown");
            EXPECT_TRUE(channel->getChannelObject().expired());
            EXPECT_EQ(worker.callCount("HelloAck"), c.helloAcks);
            EXPECT_EQ(worker.callCount("HealthCheck"), 0u);
            for (const auto& [level, text] : c.expectedLines)
                EXPECT_TRUE(lines.has(level, text)) << text;
            for (const auto& text : c.absentLines)
                for (const auto& line : lines.lines())
                    EXPECT_FALSE(line.text.starts_with(text)) << line.text;
            EXPECT_TRUE(lines.has(Level::debug, "state changed to 2"));
            EXPECT_TRUE(everySocketReleased());
        }
        EXPECT_EQ(worker.callCount("Bye"), 0u);
    }
}

TEST_F(TamoChannelTest, AHealthCheckThatHangsPastItsDeadlineLosesTheSession)
{
    auto channel = connectedChannel();
    usbFake.refuseNext(1'000'000);
    host.setDelay("HealthCheck", 60s);

    ASSERT_TRUE(listener.waitForEvents(2));
    EXPECT_THAT(listener.events(), ElementsAre("connected", "disconnected"));
    EXPECT_TRUE(log.has(Level::warn, "Healthcheck failed. code: 4 msg: Deadline Exceeded"));
    EXPECT_EQ(channel->getState(), 1);
}

TEST_F(TamoChannelTest, DestroyingAConnectedChannelSaysByeAndReleasesTheSocket)
{
    auto channel = connectedChannel();
    const auto session = channel->getSessionId();
    const auto channelObject = channel->getChannelObject();
    ASSERT_FALSE(channelObject.expired());

    channel.reset();

    const auto bye = host.lastCall("Bye");
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(bye->sessionId, session);
    EXPECT_TRUE(aboutOneSecond(bye->deadlineRemaining));
    EXPECT_THAT(host.sessions(), IsEmpty());
    EXPECT_TRUE(channelObject.expired());
    EXPECT_THAT(listener.events(), ElementsAre("connected"));
    EXPECT_TRUE(log.has(Level::info, "Connection closed."));
    EXPECT_EQ(log.count("Unexpected disconnections occurred."), 0);
    EXPECT_EQ(usbLog.count("Connection closed. fd: " + std::to_string(usbFake.handedOutFds().at(0))), 1);
    EXPECT_TRUE(everySocketReleased());
}

TEST_F(TamoChannelTest, AConnectionResultAfterDestructionDoesNothingAndLeaksNothing)
{
    usbFake.holdConnects();
    auto channel = makeChannel();
    ASSERT_TRUE(usbFake.waitForConnectCalls(1, 20s));
    channel.reset();

    // The socket now comes back to a channel that is gone.
    usbFake.releaseConnects();
    ASSERT_TRUE(test::eventually([&] { return sockets->handedOut().size() == 1; }));
    EXPECT_TRUE(everySocketReleased());
    EXPECT_EQ(host.callCount("Hello"), 0u);
    EXPECT_THAT(listener.events(), IsEmpty());
    EXPECT_EQ(log.count("Handshake phase starts"), 0);
}

TEST_F(TamoChannelTest, DestructionDuringAHandshakeWaitsForItAndReleasesTheSocket)
{
    host.setDelay("Hello", 60s);
    auto channel = makeChannel();
    ASSERT_TRUE(host.waitForCalls("Hello", 1));

    auto destroyed = std::async(std::launch::async, [&] { channel.reset(); });
    ASSERT_EQ(destroyed.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(everySocketReleased());
    EXPECT_EQ(host.callCount("HelloAck"), 0u);
}

TEST_F(TamoChannelTest, DestructionDoesNotWaitOutTheRestOfATurn)
{
    usbFake.refuseNext(1'000'000);
    auto channel = makeChannel({600s, 1000ms});
    ASSERT_TRUE(log.waitFor("Connection failed. TamoApp may not be running. Retrying..."));

    auto destroyed = std::async(std::launch::async, [&] { channel.reset(); });
    EXPECT_EQ(destroyed.wait_for(60s), std::future_status::ready);
}

// The channel is destroyed just as its first session begins: the stop is asked for while the thread is
// still in the turn that made the handshake. The thread ends at once instead of sleeping out a period.
TEST_F(TamoChannelTest, DestructionAskedAsTheFirstSessionBeginsDoesNotWaitOutAPeriod)
{
    std::unique_ptr<TamoChannelGrpcUsb> channel;
    std::future<void> destroyed;
    listener.hook = [&](const std::string& event)
    {
        if (event != "connected")
            return;
        destroyed = std::async(std::launch::async, [&] { channel.reset(); });
        // Back to the turn only once the stop has been asked for, so the stop's wake-up comes before the
        // thread's next wait.
        while (!juce::Thread::currentThreadShouldExit())
            std::this_thread::yield();
    };
    // Held until the listener is set, so that the connection is told on the channel's own thread.
    usbFake.holdConnects();
    channel = makeChannel({60s, 1000ms});
    usbFake.releaseConnects();
    ASSERT_TRUE(listener.waitForEvents(1));

    EXPECT_EQ(destroyed.wait_for(20s), std::future_status::ready) << "the thread slept out its period";
}

TEST_F(TamoChannelTest, AnEventThatFoundNoListenerIsToldToTheNextOne)
{
    auto channel = std::make_unique<TamoChannelGrpcUsb>(deviceId, *usb, fast);
    // "Connected." is logged before the state changes; the event is raised after this line.
    ASSERT_TRUE(log.waitFor("state changed to 0"));
    ASSERT_THAT(listener.events(), IsEmpty());

    channel->setListener(&listener);
    // Told by setListener when the event came first, else by the channel's thread a moment later.
    EXPECT_TRUE(test::eventually([&] { return !listener.events().empty(); }));
    EXPECT_THAT(listener.events(), ElementsAre("connected"));

    // Told once only.
    test::ListenerRecorder second;
    channel->setListener(&second);
    EXPECT_THAT(second.events(), IsEmpty());
}

TEST_F(TamoChannelTest, ClearingTheListenerWaitsForACallInProgress)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    listener.hook = [&](const std::string&)
    {
        entered = true;
        released.wait();
        finished = true;
    };
    auto channel = makeChannel();
    ASSERT_TRUE(test::eventually([&] { return entered.load(); }));

    std::atomic<bool> cleared{false};
    bool finishedWhenCleared = false;
    std::thread owner(
        [&]
        {
            channel->setListener(nullptr);
            finishedWhenCleared = finished;
            cleared = true;
        });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(cleared);
    release.set_value();
    owner.join();
    EXPECT_TRUE(finishedWhenCleared);
}

TEST_F(TamoChannelTest, AThrowingListenerDoesNotEndTheProcess)
{
    listener.hook = [](const std::string& event)
    {
        if (event == "connected")
            throw std::runtime_error("no stub");
    };
    auto channel = makeChannel();
    ASSERT_TRUE(log.waitFor("Connection listener failed: no stub"));
    EXPECT_EQ(channel->getState(), 0);

    // Later events still arrive.
    listener.hook = nullptr;
    host.dropAllSessions();
    ASSERT_TRUE(listener.waitForEvents(2));
    EXPECT_EQ(listener.events()[0], "disconnected");
}

} // namespace
} // namespace kelvora
