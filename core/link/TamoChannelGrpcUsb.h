#pragma once

#include "core/link/CustomizableThread.h"
#include "core/link/ITamoChannel.h"
#include "core/link/ITamoServerDiscovery.h"
#include "core/link/UsbMuxHelper.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kelvora
{

// Periods of a session channel; injectable so that tests need not wait real seconds.
struct TamoChannelTiming
{
    // One turn of the health-check thread: a health check while connected, the wait between
    // connection attempts while connecting.
    std::chrono::milliseconds healthCheckPeriod{1000};
    // Deadline of Hello, HelloAck, HealthCheck and Bye.
    std::chrono::milliseconds callDeadline{1000};
};

// The session with the worker host on one USB device: Connecting (asks UsbMuxHelper for a socket to
// port 50051, then Hello/HelloAck), Connected (a HealthCheck every period) and the final Error. Its
// own "healthCheckThread" drives it; connection results arrive on UsbMuxHelper's queue thread.
// Never destroy a channel from inside one of its listener's callbacks.
class TamoChannelGrpcUsb : public ITamoChannel<grpc::Channel>
{
public:
    class Discovery;

    using Timing = TamoChannelTiming;

    explicit TamoChannelGrpcUsb(int deviceId);
    TamoChannelGrpcUsb(int deviceId, UsbMuxHelper& usb, Timing timing = {});

    // Stops the health-check thread (waiting for a turn in progress), then ends the session: a
    // connected channel says Bye and releases its socket. No listener is told.
    ~TamoChannelGrpcUsb() override;

    TamoChannelGrpcUsb(const TamoChannelGrpcUsb&) = delete;
    TamoChannelGrpcUsb& operator=(const TamoChannelGrpcUsb&) = delete;

    int getState() override;
    std::string getSessionId() override;
    SessionNumber getSession() override;
    bool isSessionOpen(SessionNumber session) override;
    bool checkSession(SessionNumber session) override;
    std::string getServerId() override;
    std::string getServerName() override;
    std::string getClientId() override;
    bool isConnectedOnce() override;
    std::weak_ptr<grpc::Channel> getChannelObject() override;
    std::optional<Admission> beginCall(grpc::ClientContext& call) override;
    void endCall(grpc::ClientContext& call) override;
    void endSession() override;
    void setListener(Listener* listener) override;

private:
    class IState;
    class Connecting;
    class Connected;
    class Error;
    struct Context;
    class OwnCall;

    void healthCheckTurn();

    std::unique_ptr<Context> context;
    CustomizableThread healthCheckThread;
};

// Worker hosts reachable over USB: one result per attached device, from UsbMuxHelper's list.
class TamoChannelGrpcUsb::Discovery : public ITamoServerDiscovery<TamoChannelGrpcUsb>, private UsbMuxHelperListener
{
public:
    class Result;

    // The process-wide discovery over the process-wide UsbMuxHelper, built on first use.
    static Discovery& get_instance();

    // Registers with the helper; the devices it replays reach no one yet. Channels created from
    // its results use the same helper and timing.
    explicit Discovery(UsbMuxHelper& usb, TamoChannelGrpcUsb::Timing timing = {});
    ~Discovery() override;

    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    std::vector<std::shared_ptr<ITamoServerDiscovery::Result>> list() const override;

private:
    void oniOSServerAvailable(const int& deviceId) override;
    void oniOSServerLost(const int& deviceId) override;

    std::shared_ptr<ITamoServerDiscovery::Result> makeResult(int deviceId) const;

    UsbMuxHelper& usb;
    TamoChannelGrpcUsb::Timing timing;
};

class TamoChannelGrpcUsb::Discovery::Result : public ITamoServerDiscovery<TamoChannelGrpcUsb>::Result
{
public:
    Result(std::string id, UsbMuxHelper& usb, TamoChannelGrpcUsb::Timing timing);

    // A new channel to the device, already connecting, its health-check thread running.
    std::unique_ptr<ITamoChannel<grpc::Channel>> createChannel() override;

private:
    UsbMuxHelper& usb;
    TamoChannelGrpcUsb::Timing timing;
};

} // namespace kelvora
