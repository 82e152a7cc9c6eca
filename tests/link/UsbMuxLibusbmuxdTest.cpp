#include "core/link/LibUsbMuxBackend.h"
#include "core/link/UsbMuxHelper.h"
#include "tests/link/UsbMuxTestKit.h"
#include "tests/support/FakeUsbmuxd.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <usbmuxd.h>

extern char** environ;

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

// True once libusbmuxd's monitor thread, found by the name it inherits, waits: it has looked for its daemon
// and found none, and sleeps before the next look (poll) or waits for the socket to appear (inotify).
bool monitorWaitsForItsDaemon()
{
    constexpr int sleeping = 230;  // clock_nanosleep, under sleep()
    constexpr int selecting = 270; // pselect6, the inotify wait
    for (const auto& task : LibUsbMuxBackend::monitorTasks())
    {
        int call = -1;
        std::ifstream(task + "/syscall") >> call;
        if (call == sleeping || call == selecting)
            return true;
        if (call == -1)
        {
            // Where the system call cannot be read, a monitor that sleeps has looked already.
            std::string stat;
            std::getline(std::ifstream(task + "/stat"), stat);
            const auto afterName = stat.rfind(')');
            if (afterName != std::string::npos && stat.compare(afterName, 3, ") S") == 0)
                return true;
        }
    }
    return false;
}

TEST_F(UsbMuxLibusbmuxdTest, ADaemonAtTheNamedSocketThatStartsLaterIsFound)
{
    // libusbmuxd's inotify watch would wait for a socket in /var/run only.
    static int count = 0;
    const auto path = (std::filesystem::temp_directory_path() /
                       ("late-usbmuxd-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + ".sock"))
                          .string();
    ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path).c_str(), 1);
    startHelper();
    ASSERT_TRUE(pumpUntil(monitorWaitsForItsDaemon, patience)) << "the library never looked for its daemon";

    FakeUsbmuxd late(path);
    late.attach(8, workerHost.port());
    ASSERT_TRUE(late.waitForListeners(1, patience)) << "the daemon that came later was never found";
    ASSERT_TRUE(listener.waitForCalls(1));
    EXPECT_THAT(listener.events(), ElementsAre("+8"));
    helper.reset();
}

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

#if defined(KELVORA_USBMUX_STOP_PROBE)
// The stop probe (tests/support/usbmux_stop) run with the race shim preloaded: what it printed, and whether
// it ended at all.
struct ProbeRun
{
    bool ended = false;
    int exitCode = -1;
    std::string output;

    long value(const std::string& key) const
    {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(key + " ", 0) == 0)
                return std::atol(line.c_str() + key.size() + 1);
        return -1;
    }
};

ProbeRun runStopProbe(std::vector<std::string> environment, const std::string& looksToWaitFor)
{
    // The rest of our environment, but for what each run sets itself.
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string entry = *variable;
        const auto name = entry.substr(0, entry.find('='));
        if (name != "USBMUXD_SOCKET_ADDRESS" && name != "LD_PRELOAD" && name != "ASAN_OPTIONS")
            environment.push_back(entry);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The shim comes before AddressSanitizer's runtime, which only checks that it is first.
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                          "verify_asan_link_order=0");
    environment.push_back(std::string("LD_PRELOAD=") + KELVORA_USBMUXD_RACE_SHIM);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = KELVORA_USBMUX_STOP_PROBE;
    std::string argument = looksToWaitFor;
    char* argv[] = {program.data(), argument.data(), nullptr};

    ProbeRun run;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (error != 0)
    {
        ::close(output[0]);
        run.output = std::strerror(error);
        return run;
    }
    // A hung destruction never closes the pipe: the probe is ended after a while far beyond any bound.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        pollfd readable{output[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const auto got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0)
        {
            run.ended = true;
            break;
        }
        run.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(output[0]);
    if (!run.ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (run.ended && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

TEST(UsbMuxLibusbmuxdStop, DestroyingTheHelperReturnsAndEndsTheMonitorEvenWhenTheMonitorMissesItsCancel)
{
    // libusbmuxd's monitor polls for a missing daemon socket where the socket is named (we turn inotify off)
    // and where inotify fails; the shim holds the library's cancel back until the monitor runs round with
    // no subscription left, as it does by chance about once in two hundred exits. With inotify the monitor
    // waits where a cancel takes it.
    struct Case
    {
        const char* name;
        bool namedSocket;
        bool inotifyFails;
        bool raced;
    };
    const Case cases[] = {
        {"socket named by USBMUXD_SOCKET_ADDRESS", true, false, true},
        {"default socket, inotify failing", false, true, true},
        {"default socket, inotify working", false, false, false},
    };
    const auto missing =
        (std::filesystem::temp_directory_path() / ("no-usbmuxd-" + std::to_string(::getpid()) + ".sock")).string();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.namedSocket && std::filesystem::exists("/var/run/usbmuxd"))
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": a usbmuxd runs on this machine" << std::endl;
            continue;
        }
        std::vector<std::string> environment{"KELVORA_SHIM_SHORT_SLEEP=1"};
        if (c.namedSocket)
            environment.push_back("USBMUXD_SOCKET_ADDRESS=UNIX:" + missing);
        if (c.inotifyFails)
            environment.push_back("KELVORA_SHIM_NO_INOTIFY=1");
        if (c.raced)
            environment.push_back("KELVORA_SHIM_HOLD_CANCEL=1");

        const auto run = runStopProbe(environment, c.raced ? "2" : "1");
        ASSERT_TRUE(run.ended) << "destroying the helper hung:\n" << run.output;
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto destroyed = run.value("destroyed-ms");
        EXPECT_GE(destroyed, 0) << run.output;
        EXPECT_LT(destroyed, 2 * UsbMuxHelper::stopBound.count()) << run.output;
        EXPECT_EQ(run.value("looks-after"), 0) << "the library's monitor still ran after the helper was gone\n"
                                               << run.output;
        if (c.raced)
            EXPECT_THAT(run.output, ::testing::HasSubstr("libusbmuxd's device monitor missed its stop"))
                << "the race did not happen";
    }
}
#endif

} // namespace
} // namespace kelvora
