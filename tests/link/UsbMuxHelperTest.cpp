/*
 * Runs a UsbMuxHelper against a scripted USB backend and a loopback server, and checks what
 * listeners and connect callbacks hear, on which thread and in what order. Device events and
 * connect requests enter through the fake, the helper handles them on the thread named
 * UsbMuxQueue, and recorders keep the calls for the assertions. As that work is asynchronous, the
 * tests wait for a count or a call before they read results. A listener must outlive its
 * registration, so it is either removed before it leaves scope or the helper is destroyed first.
 */
#include "core/link/UsbMuxHelper.h"

#include "tests/link/UsbMuxTestKit.h"
#include "tests/support/FakeUsbBackend.h"

#include <atomic>
#include <fcntl.h>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace kelvora
{
namespace
{

using test::FakeUsbBackend;
using test::pumpFor;
using test::pumpUntil;
using test::usbmux::ConnectOutcome;
using test::usbmux::LoopbackListener;
using test::usbmux::patience;
using test::usbmux::RecordingListener;
using test::usbmux::UsbMuxLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Status = UsbMuxHelper::ErrorStatus;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

// Member order matters here: members are built top to bottom and destroyed in reverse. The fake
// needs the port of workerHost, the helper needs a backend from the fake, and at the end the
// helper goes first, while everything it uses still exists.
class UsbMuxHelperTest : public ::testing::Test
{
protected:
    UsbMuxHelperTest() : helper(std::make_unique<UsbMuxHelper>(fake.backend())) {}

    // Compares for equality, so a list that has already grown past count makes this run until the
    // timeout and return false.
    bool waitForServers(size_t count)
    {
        return pumpUntil([&] { return helper->servers().size() == count; }, patience);
    }

    UsbMuxLog log; // first: sees the helper's whole life
    LoopbackListener workerHost;
    FakeUsbBackend fake{workerHost.port()};
    std::unique_ptr<UsbMuxHelper> helper;
};

TEST_F(UsbMuxHelperTest, NewListenerHearsOfAttachedDevicesInOrderBeforeAddListenerReturns)
{
    EXPECT_TRUE(log.has(info, "initialized"));
    fake.attach(7);
    fake.attach(3);
    fake.attach(7); // the same device again, without a detach: listed twice
    // With all three entries listed before the listener is added, the events it records below can
    // only come from the replay, not from live attaches.
    ASSERT_TRUE(waitForServers(3));
    EXPECT_THAT(helper->servers(), ElementsAre(7, 3, 7));

    RecordingListener late;
    helper->addListener(&late);
    EXPECT_THAT(late.events(), ElementsAre("+7", "+3", "+7"));
    for (const auto& call : late.calls())
        EXPECT_EQ(call.thread, test::usbmux::currentThreadName()) << "the replay runs inside addListener";
    EXPECT_TRUE(log.has(debug, fmt::format("New listener added. {}", static_cast<const void*>(&late))));
    helper->removeListener(&late);
}

// The list goes from 7, 3, 7 to 3, 7 when device 7 is lost: one detach takes away one entry, the
// earliest. Removing the last match would leave 7, 3, and removing every match would leave 3.
TEST_F(UsbMuxHelperTest, DetachRemovesTheFirstEntryAndAlwaysReachesListeners)
{
    RecordingListener first, second;
    helper->addListener(&first);
    helper->addListener(&second);
    EXPECT_THAT(first.events(), IsEmpty()) << "nothing attached yet";

    fake.attach(7);
    fake.attach(3);
    fake.attach(7);
    fake.detach(7);
    fake.detach(42); // never attached: the list stays, the listeners still hear of it
    // Five calls are three attaches plus two detaches. Waiting on the listener added last also
    // covers the first one, provided listeners are called in the order they were added.
    ASSERT_TRUE(second.waitForCalls(5));

    EXPECT_THAT(helper->servers(), ElementsAre(3, 7));
    for (const auto* listener : {&first, &second})
    {
        EXPECT_THAT(listener->events(), ElementsAre("+7", "+3", "+7", "-7", "-42"));
        for (const auto& call : listener->calls())
            EXPECT_EQ(call.thread, "UsbMuxQueue");
    }
    EXPECT_TRUE(log.has(info, "New device found. id: 3"));
    EXPECT_TRUE(log.has(info, "Device lost. id: 7"));
    EXPECT_TRUE(log.has(info, "Device lost. id: 42"));
    helper->removeListener(&first);
    helper->removeListener(&second);
}

// Codes 2 and 3 have a status of their own; 1, 4 and -110 all become OtherError, so only the log
// line still tells those apart.
TEST_F(UsbMuxHelperTest, FailedConnectGivesMinusOneAndTheStatusOfItsCode)
{
    struct Case
    {
        FakeUsbBackend::Outcome outcome;
        Status status;
        int loggedCode;
    };
    const Case cases[] = {
        {FakeUsbBackend::Outcome::badDevice(), Status::BadDevice, 2},
        {FakeUsbBackend::Outcome::refused(), Status::ConnectionRefused, 3},
        {FakeUsbBackend::Outcome::error(1), Status::OtherError, 1},
        {FakeUsbBackend::Outcome::error(4), Status::OtherError, 4},
        {FakeUsbBackend::Outcome::error(-110), Status::OtherError, -110},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.loggedCode);
        // The outcome has to be scripted before connect is called, since the queue thread may take
        // up the request at once.
        fake.script({c.outcome});
        ConnectOutcome outcome;
        helper->connect(5, outcome.callback());
        ASSERT_TRUE(outcome.waitUntilCalled());
        pumpFor(std::chrono::milliseconds(5)); // a second call would come right behind the first
        EXPECT_EQ(outcome.calls(), 1);
        EXPECT_EQ(outcome.fd, -1);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.thread, "UsbMuxQueue");
        EXPECT_TRUE(log.has(warn, fmt::format("Failed to connect to device 5. errcode {}", c.loggedCode)));
    }
    // The callers above pass only a device id, so this also pins the port the helper adds to the
    // request.
    EXPECT_THAT(fake.connectRequests(), ::testing::Each(std::pair(5, 50051)));
}

TEST_F(UsbMuxHelperTest, ConnectHandsOverASocketThatCloseShutsDownButLeavesOpen)
{
    ConnectOutcome outcome;
    helper->connect(9, outcome.callback());
    ASSERT_TRUE(outcome.waitUntilCalled());
    ASSERT_EQ(outcome.status, Status::Ok);
    ASSERT_GE(outcome.fd, 0);
    EXPECT_EQ(outcome.thread, "UsbMuxQueue");
    EXPECT_TRUE(log.has(info, fmt::format("Connection established. fd: {}", outcome.fd)));

    // Accepting on the host side gives the other end of the same connection, which lets the test
    // see what close does to the stream and not just to the descriptor.
    const int peer = workerHost.accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(outcome.fd, "ping", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(test::usbmux::receiveSome(peer, 4), "ping");

    helper->close(outcome.fd);
    EXPECT_TRUE(log.has(info, fmt::format("Connection closed. fd: {}", outcome.fd)));
    EXPECT_TRUE(test::usbmux::seesEndOfStream(peer)) << "the session ends for the device too";
    // The descriptor still belongs to whoever took it (gRPC closes it).
    EXPECT_NE(::fcntl(outcome.fd, F_GETFD), -1);

    // Forgotten now: a second close, like one for a descriptor never handed out, does nothing.
    log.clear();
    helper->close(outcome.fd);
    helper->close(12345);
    helper->close(-1);
    EXPECT_THAT(log.lines(), IsEmpty());
    ::close(outcome.fd);
    ::close(peer);
}

TEST_F(UsbMuxHelperTest, RefusedThenAcceptedConnectsEachCallBackOnce)
{
    fake.refuseNext(2);
    ConnectOutcome attempts[3];
    for (auto& attempt : attempts)
        helper->connect(1, attempt.callback());
    // Requests run one after another on a single queue, so once the third has called back the two
    // refused ones have as well.
    ASSERT_TRUE(attempts[2].waitUntilCalled());
    EXPECT_EQ(attempts[0].status, Status::ConnectionRefused);
    EXPECT_EQ(attempts[1].status, Status::ConnectionRefused);
    EXPECT_EQ(attempts[2].status, Status::Ok);
    for (const auto& attempt : attempts)
        EXPECT_EQ(attempt.calls(), 1);
    ::close(attempts[2].fd);
}

TEST_F(UsbMuxHelperTest, RemovedListenerIsNotCalledAgainEvenMidCall)
{
    // Blocks inside its first call until released, and notes whether that call had ended.
    struct BlockingListener : RecordingListener
    {
        // The order of the flags carries the check: finished is set last, so a removeListener that
        // returned during this call would let the remover read false.
        void oniOSServerAvailable(const int& id) override
        {
            RecordingListener::oniOSServerAvailable(id);
            entered = true;
            while (!released)
                std::this_thread::yield();
            finished = true;
        }
        std::atomic<bool> entered{false}, released{false}, finished{false};
    } blocking;

    helper->addListener(&blocking);
    fake.attach(1);
    // Removal may start only once the callback is running; otherwise the listener could be gone
    // before its first call and nothing would be blocked.
    ASSERT_TRUE(pumpUntil([&] { return blocking.entered.load(); }, patience));

    std::atomic<bool> finishedWhenRemoved{false};
    std::thread remover(
        [&]
        {
            helper->removeListener(&blocking);
            finishedWhenRemoved = blocking.finished.load();
        });
    pumpFor(std::chrono::milliseconds(50)); // let the remover reach the helper while the call is in progress
    // Must come before the join: the remover waits for the callback to end and the callback waits
    // for this flag, so the other order would never finish.
    blocking.released = true;
    remover.join();
    EXPECT_TRUE(finishedWhenRemoved) << "removeListener returned while its listener was still being called";

    RecordingListener witness;
    helper->addListener(&witness);
    fake.attach(2);
    // The witness gets device 1 from the replay and device 2 live. By its second call device 2 has
    // been dispatched, so a blocking listener that was still registered would show it too.
    ASSERT_TRUE(witness.waitForCalls(2));
    EXPECT_THAT(blocking.events(), ElementsAre("+1"));
    helper->removeListener(&witness);
}

TEST_F(UsbMuxHelperTest, ThrowingCallbackDoesNotEndTheQueue)
{
    struct ThrowingListener : UsbMuxHelperListener
    {
        void oniOSServerAvailable(const int&) override { throw std::runtime_error("listener broke"); }
        void oniOSServerLost(const int&) override {}
    } throwing;
    RecordingListener after;
    helper->addListener(&throwing);
    helper->addListener(&after);

    fake.attach(1);
    // The connect sits between two attaches, so hearing of device 2 proves that the queue survived
    // both the listener's exception and this one. The callback owns the descriptor and closes it
    // before throwing, or it would leak.
    helper->connect(1,
                    [](int fd, Status)
                    {
                        ::close(fd);
                        throw std::logic_error("callback broke");
                    });
    fake.attach(2);
    ASSERT_TRUE(after.waitForCalls(2));
    EXPECT_THAT(after.events(), ElementsAre("+1", "+2")) << "a listener behind a throwing one still hears";
    ASSERT_TRUE(pumpUntil([&] { return log.has(spdlog::level::err, "Callback failed: callback broke"); }, patience));
    EXPECT_TRUE(log.has(spdlog::level::err, "Callback failed: listener broke"));
    helper->removeListener(&throwing);
    helper->removeListener(&after);
}

TEST_F(UsbMuxHelperTest, DestructionDropsPendingWorkAndClosesASocketNobodyTakes)
{
    RecordingListener listener;
    helper->addListener(&listener);
    fake.holdConnects();
    ConnectOutcome inFlight, queued;
    helper->connect(1, inFlight.callback());
    // Makes sure the first connect is already inside the backend, so that the second one is really
    // waiting in the queue and the two cases stay distinct.
    ASSERT_TRUE(fake.waitForConnectCalls(1, patience));
    helper->connect(1, queued.callback());
    fake.attach(4); // queued behind the blocked connect

    // Destruction needs its own thread because it can wait for the held connect, which this thread
    // has to release.
    std::thread destroyer([&] { helper.reset(); });
    // The unsubscribe shows that destruction has begun. Releasing the connect earlier could let
    // its callback run normally, and the test would no longer cover a late answer.
    ASSERT_TRUE(fake.waitUntilUnsubscribed(patience));
    fake.releaseConnects(); // the library's answer arrives after destruction began
    destroyer.join();

    EXPECT_EQ(inFlight.calls(), 0);
    EXPECT_EQ(queued.calls(), 0);
    EXPECT_THAT(listener.events(), IsEmpty());
    EXPECT_EQ(fake.connectCalls(), 1) << "queued work is dropped, not run";
    // Confirms that a socket really was created; with neither callback called, only the helper's
    // side can have closed it.
    ASSERT_EQ(fake.handedOutFds().size(), 1u);
    const int peer = workerHost.accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(test::usbmux::seesEndOfStream(peer)) << "the socket of the pending connect leaked";
    ::close(peer);
}

TEST_F(UsbMuxHelperTest, DestructionReturnsWithinItsBoundWhateverTheLibraryBlocksOn)
{
    // The process-wide helper goes in the host's exit handlers: a library call that never returns there
    // would hang the host. Each case blocks one call of the library until after the destruction returned.
    enum class Blocked
    {
        unsubscribe,
        connect
    };
    for (const auto blocked : {Blocked::unsubscribe, Blocked::connect})
    {
        SCOPED_TRACE(blocked == Blocked::unsubscribe ? "unsubscribe" : "connect");
        // Each case has its own backend and helper, so a blocked call cannot hold up the fixture's
        // helper or the next case.
        FakeUsbBackend library(workerHost.port());
        auto doomed = std::make_unique<UsbMuxHelper>(library.backend());
        RecordingListener listener; // left listed: a destroyed helper must call it no more
        doomed->addListener(&listener);
        ConnectOutcome pending;
        if (blocked == Blocked::unsubscribe)
            library.holdUnsubscribe();
        else
        {
            library.holdConnects();
            doomed->connect(1, pending.callback());
            ASSERT_TRUE(library.waitForConnectCalls(1, patience));
        }

        auto destruction = std::async(std::launch::async, [&] { doomed.reset(); });
        // The result is stored, not asserted at once: leaving here early would skip the releases
        // below, and the future from std::async waits in its destructor for the destruction to
        // end.
        const bool returned = destruction.wait_for(3 * UsbMuxHelper::stopBound) == std::future_status::ready;
        // What the library does once it goes on reaches nobody.
        library.attach(5);
        library.releaseUnsubscribe();
        library.releaseConnects();
        // Joins the destruction even when it overran, so the helper is gone before the listener
        // and the pending outcome leave scope.
        destruction.get();
        EXPECT_TRUE(returned) << "the destruction waited for the library";

        ASSERT_TRUE(library.waitUntilUnsubscribed(patience));
        if (blocked == Blocked::connect)
        {
            const int peer = workerHost.accept();
            ASSERT_GE(peer, 0);
            EXPECT_TRUE(test::usbmux::seesEndOfStream(peer)) << "the socket that came too late leaked";
            ::close(peer);
        }
        pumpFor(std::chrono::milliseconds(20)); // a late call would come right behind
        EXPECT_THAT(listener.events(), IsEmpty());
        EXPECT_EQ(pending.calls(), 0);
    }
    EXPECT_TRUE(log.has(warn, "The USB library did not stop within 1000 ms; it is left to end with the process."));
}

TEST_F(UsbMuxHelperTest, DevicesAttachedBeforeTheHelperAreReported)
{
    // The fixture has already built a helper, so it is dropped first; both devices then attach
    // while no helper exists, and the new one can learn of them only from its own subscription.
    helper.reset();
    fake.attach(11);
    fake.attach(12);
    helper = std::make_unique<UsbMuxHelper>(fake.backend());
    ASSERT_TRUE(waitForServers(2));
    EXPECT_THAT(helper->servers(), ElementsAre(11, 12));
}

} // namespace
} // namespace kelvora
