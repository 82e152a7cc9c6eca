#include "core/link/StateManager.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/WorkerHostManager.h"
#include "core/storage/ErrorManager.h"
#include "tests/support/FakeUsbBackend.h"
#include "tests/support/TestWorkerHost.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <thread>

// A device that takes its time over a rack (SetWorkerPlugins held for seconds), met as a plug-in meets it:
// the device connects after the rack was restored, so the rack goes out as the session is set up. Each
// benchmark runs the scenario once with the real manager, channel and USB helper and reports, in seconds:
// - FirstHealthCheck: from HelloAck to the first HealthCheck of that session, the rack held 5 s;
// - Close: destroying the manager while the rack is held 20 s, also with the device answering nothing more
//   (health checks and Bye hang too);
// - SecondInstance: from creating a second instance to its session being connected, the first one's rack
//   held (reported as the 4-s bound when it never connects within it).

namespace
{

using namespace std::chrono_literals;
using kelvora::ErrorManager;
using kelvora::IWorkerHost;
using kelvora::IWorkerHostManager;
using kelvora::StateManager;
using kelvora::TamoChannelGrpcUsb;
using kelvora::UsbMuxHelper;
using kelvora::WorkerHostManager;
using kelvora::test::TestWorkerHost;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

template <typename F> bool waitFor(F&& done, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (!done())
    {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One device with a worker host that holds each rack it is sent, and an instance whose restored rack names it.
struct Rig
{
    explicit Rig(std::chrono::milliseconds hold)
    {
        host.setDelay("SetWorkerPlugins", hold);
        usbFake.attach(1);
        IWorkerHostManager::RackState rack;
        rack.serverId = "device-A";
        state->cacheRackState(rack);
        waitFor([&] { return !usb.servers().empty(); }, 10s);
    }

    // The instance whose restored rack names the device, once the device has the rack in hand.
    std::shared_ptr<WorkerHostManager> startSending()
    {
        auto instance = makeInstance(state);
        waitFor([&] { return host.callCount("SetWorkerPlugins") > 0; }, 20s);
        return instance;
    }

    std::shared_ptr<WorkerHostManager> makeInstance(std::shared_ptr<StateManager> instanceState)
    {
        return std::make_shared<WorkerHostManager>(std::move(instanceState), std::make_shared<ErrorManager>(),
                                                   discovery);
    }

    TestWorkerHost host{[]
                        {
                            TestWorkerHost::Options options;
                            options.serverId = "device-A";
                            options.serverName = "iPad A";
                            return options;
                        }()};
    kelvora::test::FakeUsbBackend usbFake{host.port()};
    UsbMuxHelper usb{usbFake.backend()};
    TamoChannelGrpcUsb::Discovery discovery{usb};
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
};

void FirstHealthCheck(benchmark::State& bench)
{
    for (auto _ : bench)
    {
        Rig rig(5s);
        auto instance = rig.startSending();
        const auto session = rig.host.lastCall("SetWorkerPlugins")->sessionId;
        const auto ack = rig.host.lastCall("HelloAck")->arrivedAt;
        const auto firstCheck = [&]
        {
            for (const auto& call : rig.host.calls("HealthCheck"))
                if (call.sessionId == session)
                    return std::optional(call.arrivedAt);
            return std::optional<Clock::time_point>();
        };
        waitFor([&] { return firstCheck().has_value(); }, 20s);
        bench.SetIterationTime(seconds(firstCheck().value_or(Clock::now()) - ack));
        instance.reset();
    }
}
BENCHMARK(FirstHealthCheck)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// frozen: the device answers nothing more once the rack is held, a health check hanging too.
void Close(benchmark::State& bench, bool frozen)
{
    for (auto _ : bench)
    {
        Rig rig(20s);
        auto instance = rig.startSending();
        if (frozen)
        {
            rig.host.setDelay("HealthCheck", 600s);
            rig.host.setDelay("Bye", 600s);
            const auto checks = rig.host.callCount("HealthCheck");
            waitFor([&] { return rig.host.callCount("HealthCheck") > checks; }, 5s);
        }
        const auto start = Clock::now();
        instance.reset();
        bench.SetIterationTime(seconds(Clock::now() - start));
    }
}
BENCHMARK_CAPTURE(Close, RackHeld, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Close, RackHeldDeviceFrozen, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void SecondInstance(benchmark::State& bench)
{
    for (auto _ : bench)
    {
        Rig rig(600s);
        auto first = rig.startSending();
        const auto start = Clock::now();
        auto second = rig.makeInstance(std::make_shared<StateManager>());
        const bool connected = waitFor(
            [&]
            {
                const auto rows = second->listConnectivity();
                return rows.size() == 1 && rows[0].state == IWorkerHost::ConnectionState::Connected;
            },
            4s);
        bench.SetIterationTime(seconds(connected ? Clock::now() - start : Clock::duration(4s)));
        bench.counters["connected"] = connected ? 1 : 0;
        second.reset();
        first.reset();
    }
}
BENCHMARK(SecondInstance)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
