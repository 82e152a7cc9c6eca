#include "core/link/TamoChannelGrpcUsb.h"
#include "tests/link/TamoChannelTestKit.h"
#include "tests/support/FakeUsbBackend.h"
#include "tests/support/TestWorkerHost.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
using DiscoveryResult = ITamoServerDiscovery<TamoChannelGrpcUsb>::Result;

// Builds a channel per discovered device and drops the device's channels when it is lost, as the
// worker-host manager does; its listeners read the getters from inside their callbacks.
class ChannelKeeper : public ITamoServerDiscovery<TamoChannelGrpcUsb>::Listener
{
public:
    struct Entry
    {
        std::string id;
        std::unique_ptr<test::ListenerRecorder> listener;
        std::unique_ptr<ITamoChannel<grpc::Channel>> channel;
    };

    void onServerDiscovered(std::shared_ptr<DiscoveryResult> result) override
    {
        Entry entry{result->id, std::make_unique<test::ListenerRecorder>(), result->createChannel()};
        auto* channel = entry.channel.get();
        entry.listener->hook = [channel](const std::string&)
        {
            channel->getState();
            channel->getSessionId();
            channel->getChannelObject().lock();
        };
        entry.channel->setListener(entry.listener.get());
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
        ++built;
    }

    void onServerLost(std::shared_ptr<DiscoveryResult> result) override
    {
        std::vector<Entry> gone;
        {
            std::lock_guard lock(mutex);
            for (auto it = entries.begin(); it != entries.end();)
                if (it->id == result->id)
                {
                    gone.push_back(std::move(*it));
                    it = entries.erase(it);
                }
                else
                    ++it;
        }
        // Destroyed outside the lock, as the manager must: a channel joins its thread.
        for (auto& entry : gone)
        {
            entry.channel->setListener(nullptr);
            entry.channel.reset();
        }
    }

    // Reads every live channel, as the worker-host client does from other threads.
    void readAll()
    {
        std::lock_guard lock(mutex);
        for (auto& entry : entries)
        {
            const int state = entry.channel->getState();
            EXPECT_TRUE(state >= 0 && state <= 2);
            entry.channel->getServerId();
            entry.channel->isConnectedOnce();
            entry.channel->getChannelObject().lock();
        }
    }

    std::vector<Entry> takeAll()
    {
        std::lock_guard lock(mutex);
        return std::move(entries);
    }

    std::atomic<int> built{0};

private:
    std::mutex mutex; // guards entries
    std::vector<Entry> entries;
};

TEST(TamoChannelStress, DevicesComeAndGoAndSessionsDropWhileHealthChecksRun)
{
    test::TestWorkerHost host;
    test::FakeUsbBackend usbFake(host.port());
    UsbMuxHelper usb(usbFake.backend());
    TamoChannelGrpcUsb::Discovery discovery(usb, {5ms, 1000ms});
    ChannelKeeper keeper;
    discovery.addListener(&keeper);

    std::atomic<bool> stop{false};
    std::thread devices(
        [&]
        {
            std::mt19937 random(42);
            std::map<int, bool> attached;
            while (!stop)
            {
                const int id = 1 + static_cast<int>(random() % 4);
                if (attached[id])
                    usbFake.detach(id);
                else
                    usbFake.attach(id);
                attached[id] = !attached[id];
                if (random() % 5 == 0)
                    usbFake.refuseNext(1);
                std::this_thread::sleep_for(15ms);
            }
        });
    std::thread sessions(
        [&]
        {
            while (!stop)
            {
                host.dropAllSessions();
                std::this_thread::sleep_for(20ms);
            }
        });
    std::thread readers(
        [&]
        {
            while (!stop)
                keeper.readAll();
        });

    // Enough turns for every path to run many times. Asserted once the threads are joined: a test that
    // returned with them running would end the whole suite.
    const bool enoughTurns =
        test::eventually([&] { return keeper.built >= 40 && host.callCount("HealthCheck") >= 20; }, 60s);
    stop = true;
    devices.join();
    sessions.join();
    readers.join();
    EXPECT_TRUE(enoughTurns);

    discovery.removeListener(&keeper);
    auto remaining = keeper.takeAll();
    for (auto& entry : remaining)
        entry.channel.reset();
    SUCCEED() << "built " << keeper.built << " channels";
}

} // namespace
} // namespace kelvora
