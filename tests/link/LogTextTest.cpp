// Text a device sends (server names and ids, refusal reasons, call failures) reaches the log as one line
// of our own: it cannot start a line that looks like ours, or move a terminal's cursor.
#include "core/link/LogText.h"

#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/WorkerHostManager.h"
#include "core/storage/ErrorManager.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
using State = IWorkerHost::ConnectionState;

// Every row is compared in full, so the text around an escape is checked too, and the label names
// the row that failed.
TEST(EscapeForLog, ControlCharactersAndMalformedBytesBecomeEscapesAndTheRestStays)
{
    struct Case
    {
        const char* label;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "iPad Pro (Studio) 11\"", "iPad Pro (Studio) 11\""},
        {"empty", "", ""},
        {"line breaks and tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"a forged log line", "x\n[2026-12-17 10:00:00.000] [WorkerHostManager] [info] Connected.",
         "x\\n[2026-12-17 10:00:00.000] [WorkerHostManager] [info] Connected."},
        {"terminal escape", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"NUL, BEL, DEL", std::string("a\0b\a\x7f", 5), "a\\x00b\\x07\\x7f"},
        {"non-ASCII text", "Müller の iPad 🎹", "Müller の iPad 🎹"},
        {"C1 controls: NEL, CSI",
         "a\xc2\x85"
         "b\xc2\x9b"
         "2J",
         "a\\u0085b\\u009b2J"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"lone bytes that are not UTF-8",
         "a\x9b"
         "b\xff",
         "a\\x9bb\\xff"},
        {"overlong newline", "a\xc0\x8a", "a\\xc0\\x8a"},
        {"truncated sequence at the end", "a\xe3\x81", "a\\xe3\\x81"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"backslashes stay", "C:\\n", "C:\\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeForLog(c.in), c.out) << c.label;
}

// Devices whose worker hosts send control characters in every text that the link logs.
class DeviceTextInTheLog : public testing::Test
{
protected:
    // Torn down from the top: the manager was built on the discovery and the discovery on the
    // helper, so each user goes before what it uses.
    void TearDown() override
    {
        manager.reset();
        discovery.reset();
        usb.reset();
    }

    // Every line either logger wrote, with the one line break that a format of our own holds taken out.
    std::vector<std::string> allLines() const
    {
        std::vector<std::string> lines;
        for (const auto* capture : {&managerLog, &channelLog})
            for (auto line : capture->lines())
            {
                // The text " due to " is eight characters long, so at + 8 is the line break after
                // it. Only the first match in a line loses its break, and the edit is made on a
                // copy, so the captured lines keep theirs.
                if (const auto at = line.text.find(" due to \n "); at != std::string::npos)
                    line.text.erase(at + 8, 1);
                lines.push_back(line.text);
            }
        return lines;
    }

    // The captures come first among the members, so they exist before anything below can log and
    // are destroyed after it.
    test::LoggerCapture managerLog{"WorkerHostManager"};
    test::LoggerCapture channelLog{"TamoChannelGrpcUsb"};
    // The id holds a tab, and the name holds a line break followed by text shaped like a
    // connection log line, so both kinds of device text need escaping.
    test::TestWorkerHost forger{
        test::workerHostOptions("dev\tA", "iPad\n[info] onConnectionStateChanged server:Other state:0")};
    test::TestWorkerHost refuser{test::workerHostOptions("device-B", "iPad B")};
    test::RoutedUsbDevices devices;
    std::unique_ptr<UsbMuxHelper> usb = std::make_unique<UsbMuxHelper>(devices.backend());
    std::unique_ptr<TamoChannelGrpcUsb::Discovery> discovery =
        std::make_unique<TamoChannelGrpcUsb::Discovery>(*usb, TamoChannelGrpcUsb::Timing{100ms, 1000ms});
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<ErrorManager> errors = std::make_shared<ErrorManager>();
    std::shared_ptr<WorkerHostManager> manager;
};

TEST_F(DeviceTextInTheLog, EveryDeviceTextIsEscapedWhereverTheLinkLogsIt)
{
    // Set before the device is attached, so that its first connection is already refused.
    refuser.refuseHello("busy\r\n[info] Connected.");
    devices.attach(1, forger.port());
    devices.attach(2, refuser.port());
    ASSERT_TRUE(test::pumpUntil([&] { return usb->servers().size() == 2; }, 20s));
    manager = std::make_shared<WorkerHostManager>(state, errors, *discovery);
    // Wait for both outcomes, one device connected and one in error; by then the greeting of the
    // first and the refusal of the second have been handled.
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            const auto rows = manager->listConnectivity();
            const auto in = [&](State s)
            { return std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.state == s; }); };
            return in(State::Connected) == 1 && in(State::Error) == 1;
        },
        20s));
    // The real id, tab included, selects the host. Escaping belongs to the log text alone, and
    // identifiers passed through the interfaces stay as the device sent them.
    manager->setActiveWorkerHost("dev\tA");

    // The failure is arranged before the state changes, because that change is what makes the
    // manager send the appearance to the active host and log the error.
    forger.setStatus("SetRackAppearance", grpc::StatusCode::UNAVAILABLE, "worker busy\n[error] forged");
    state->setRackAppearance({"Lead", 0xff0000ff});
    // Failing health checks end the connection. Once no host is active, the last text expected
    // below has had its cause.
    forger.setStatus("HealthCheck", grpc::StatusCode::UNAVAILABLE, "gone\x1b[2J");
    ASSERT_TRUE(test::pumpUntil([&] { return manager->getActiveWorkerHost().empty(); }, 20s));

    // Expected lines are matched by logger, level and full text. In the first, the forged
    // "state:0" stays inside the name and the manager's own follows it. The code 14 in the last is
    // the numeric value of gRPC's UNAVAILABLE status.
    const struct
    {
        const test::LoggerCapture& log;
        spdlog::level::level_enum level;
        std::string text;
    } expected[] = {
        {managerLog, spdlog::level::info,
         "onConnectionStateChanged server:iPad\\n[info] onConnectionStateChanged server:Other state:0 state:0"},
        {managerLog, spdlog::level::info, "setActiveWorkerHost dev\\tA"},
        {managerLog, spdlog::level::err,
         "Unable to set rack appearance on dev\\tA due to \n WorkerHostGrpc:394 worker busy\\n[error] forged"},
        {channelLog, spdlog::level::err, "Server refused connection. msg: busy\\r\\n[info] Connected."},
        {channelLog, spdlog::level::warn, "Healthcheck failed. code: 14 msg: gone\\x1b[2J"},
    };
    for (const auto& e : expected)
        EXPECT_GE(e.log.count(e.level, e.text), 1u) << e.text;

    // Covers every captured line, not just those listed above, so a raw control character in some
    // other message fails as well.
    for (const auto& line : allLines())
        EXPECT_EQ(line.find_first_of("\n\r\x1b\t"), std::string::npos) << line;
}

} // namespace
} // namespace kelvora
