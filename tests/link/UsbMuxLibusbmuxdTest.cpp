#include "core/link/LibUsbMuxBackend.h"
#include "core/link/UsbMuxHelper.h"
#include "tests/link/UsbMuxTestKit.h"
#include "tests/support/FakeUsbmuxd.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <usbmuxd.h>

namespace kelvora
{
namespace
{

using test::FakeUsbmuxd;
using test::pumpUntil;
using test::usbmux::ConnectOutcome;
using test::usbmux::LoopbackListener;
using test::usbmux::patience;
using test::usbmux::RecordingListener;
using ::testing::ElementsAre;
using Status = UsbMuxHelper::ErrorStatus;

// The real libusbmuxd, pointed at the fake daemon. libusbmuxd retries a lost daemon about once a second,
// so these tests are few and broad.
class UsbMuxLibusbmuxdTest : public ::testing::Test
{
protected:
    UsbMuxLibusbmuxdTest()
    {
        if (const char* previous = std::getenv("USBMUXD_SOCKET_ADDRESS"))
            savedAddress = previous;
        ::setenv("USBMUXD_SOCKET_ADDRESS", daemon.socketAddress().c_str(), 1);
    }
    ~UsbMuxLibusbmuxdTest() override
    {
        helper.reset();
        if (savedAddress)
            ::setenv("USBMUXD_SOCKET_ADDRESS", savedAddress->c_str(), 1);
        else
            ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    }

    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // libusbmuxd cancels its uninstrumented thread inside an intercepted call when the last subscriber
        // leaves, and ThreadSanitizer ends the process for the ignores left behind. Our own threading is
        // covered under ThreadSanitizer by the fake-backend tests.
        GTEST_SKIP() << "libusbmuxd's thread cancellation cannot run under ThreadSanitizer";
#endif
    }

    void startHelper()
    {
        helper = std::make_unique<UsbMuxHelper>(std::make_unique<LibUsbMuxBackend>());
        helper->addListener(&listener);
    }

    std::optional<std::string> savedAddress;
    FakeUsbmuxd daemon;
    LoopbackListener workerHost;
    RecordingListener listener; // outlives the helper
    std::unique_ptr<UsbMuxHelper> helper;
};

TEST_F(UsbMuxLibusbmuxdTest, FollowsDevicesAndConnectsThroughTheDaemon)
{
    // Attached after the listener is added: a device the helper knew by then would be replayed to it on the
    // adding thread instead of coming through the queue.
    startHelper();
    daemon.attach(1, workerHost.port());
    ASSERT_TRUE(listener.waitForCalls(1));
    EXPECT_THAT(listener.events(), ElementsAre("+1"));
    EXPECT_EQ(listener.calls()[0].thread, "UsbMuxQueue");

    ConnectOutcome spliced;
    helper->connect(1, spliced.callback());
    ASSERT_TRUE(spliced.waitUntilCalled());
    ASSERT_EQ(spliced.status, Status::Ok);
    EXPECT_EQ(spliced.thread, "UsbMuxQueue");
    ASSERT_EQ(daemon.connectRequests().size(), 1u);
    EXPECT_EQ(daemon.connectRequests()[0].deviceId, 1);
    EXPECT_EQ(daemon.connectRequests()[0].port, 50051) << "the port crosses the wire in network byte order";

    // The socket is a tunnel to the worker host, both ways.
    const int peer = workerHost.accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(spliced.fd, "hello", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(test::usbmux::receiveSome(peer, 5), "hello");
    ASSERT_EQ(::send(peer, "world", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(test::usbmux::receiveSome(spliced.fd, 5), "world");
    helper->close(spliced.fd);
    EXPECT_TRUE(test::usbmux::seesEndOfStream(peer));
    ::close(spliced.fd);
    ::close(peer);

    // A device whose worker host does not listen refuses; an unknown device is a bad device.
    daemon.attach(2, test::usbmux::unusedPort());
    ASSERT_TRUE(listener.waitForCalls(2));
    const std::pair<int, Status> failures[] = {{2, Status::ConnectionRefused}, {9, Status::BadDevice}};
    for (const auto& [device, status] : failures)
    {
        ConnectOutcome failed;
        helper->connect(device, failed.callback());
        ASSERT_TRUE(failed.waitUntilCalled());
        EXPECT_EQ(failed.fd, -1);
        EXPECT_EQ(failed.status, status) << "device " << device;
    }

    daemon.detach(1);
    ASSERT_TRUE(listener.waitForCalls(3));
    EXPECT_THAT(listener.events(), ElementsAre("+1", "+2", "-1"));
    EXPECT_THAT(helper->servers(), ElementsAre(2));
}

TEST_F(UsbMuxLibusbmuxdTest, LostDaemonConnectionLosesEveryDeviceUntilItListensAgain)
{
    daemon.attach(3, workerHost.port());
    daemon.attach(4, workerHost.port());
    startHelper();
    ASSERT_TRUE(listener.waitForCalls(2));
    ASSERT_TRUE(daemon.waitForListeners(1, patience));

    daemon.dropListeners();
    ASSERT_TRUE(listener.waitForCalls(4));
    const auto events = listener.events();
    EXPECT_THAT(std::vector(events.begin() + 2, events.begin() + 4), ::testing::UnorderedElementsAre("-3", "-4"));

    // The library listens again by itself and the devices come back.
    ASSERT_TRUE(listener.waitForCalls(6));
    EXPECT_THAT(helper->servers(), ::testing::UnorderedElementsAre(3, 4));
}

TEST_F(UsbMuxLibusbmuxdTest, DaemonListsItsDevicesAsTheLibraryReadsThem)
{
    daemon.attach(21, workerHost.port());
    daemon.attach(22, workerHost.port());
    usbmuxd_device_info_t* list = nullptr;
    ASSERT_EQ(usbmuxd_get_device_list(&list), 2);
    EXPECT_EQ(list[0].handle, 21u);
    EXPECT_EQ(list[1].handle, 22u);
    EXPECT_EQ(list[0].conn_type, CONNECTION_TYPE_USB);
    EXPECT_EQ(std::string(list[1].udid).size(), 40u);
    usbmuxd_device_list_free(&list);
}

TEST_F(UsbMuxLibusbmuxdTest, DestroyedHelperStopsListening)
{
    // Waits for the first event: libusbmuxd leaks its socket when unsubscribed in the middle of the Listen
    // exchange, which is its own fault, not ours.
    daemon.attach(6, workerHost.port());
    startHelper();
    ASSERT_TRUE(listener.waitForCalls(1));
    helper.reset();
    EXPECT_TRUE(daemon.waitForListeners(0, patience)) << "the Listen connection outlived the helper";
}

} // namespace
} // namespace kelvora
