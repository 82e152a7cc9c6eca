/*
 * Runs audio, window and USB threads against one worker-host manager for three seconds, then
 * checks that all of them ended and that some work got through. The USB thread keeps breaking the
 * connections to two test worker hosts while the other two threads call through the use cases. The
 * test thread pumps messages meanwhile, because change messages are delivered there. Exceptions
 * from calls that meet a lost host are expected and swallowed, so a hang is the main failure
 * looked for.
 */
#include "core/link/CacheWorkerPluginsEffect.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/UseCases.h"
#include "core/link/WorkerHostManager.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/UserPreferenceRepository.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

struct HostingStateCounter : IWorkerHostManager::WorkerPluginHostingStateListener
{
    void onWorkerPluginHostingStateChanged() override { ++count; }
    // Atomic because the notification is not tied to the message thread, unlike the change
    // messages counted below.
    std::atomic<int> count{0};
};

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    // A plain int is enough: juce delivers change messages on the message thread, which here is
    // the test thread that also reads the count.
    int count = 0;
};

test::TestWorkerHost::Options worker(std::string id)
{
    test::TestWorkerHost::Options options;
    options.serverId = id;
    options.serverName = "iPad " + id;
    return options;
}

// Devices are unplugged and plugged in again while audio blocks, window calls, state writes and the
// rack-state cache run on their own threads. Everything must finish: no deadlock between the
// manager's mutex, the channels' locks, the USB queue and the hosts being replaced and destroyed.
TEST(WorkerHostManagerStress, ReplugAndReconnectWhileAudioAndWindowCallsRun)
{
    test::TestWorkerHost hostA(worker("device-A"));
    test::TestWorkerHost hostB(worker("device-B"));
    test::RoutedUsbDevices devices;
    auto usb = std::make_unique<UsbMuxHelper>(devices.backend());
    // The first value is the health-check period. At 50 ms a check can fall due within each 80 or
    // 120 ms pause of the USB thread, so dropped sessions are noticed while the test still runs.
    auto discovery = std::make_unique<TamoChannelGrpcUsb::Discovery>(*usb, TamoChannelGrpcUsb::Timing{50ms, 1000ms});
    auto state = std::make_shared<StateManager>();
    auto errors = std::make_shared<ErrorManager>();
    devices.attach(1, hostA.port());
    devices.attach(2, hostB.port());

    auto manager = std::make_shared<WorkerHostManager>(state, errors, *discovery);
    auto useCasesHolder =
        std::make_unique<UseCases>(manager, state, errors, std::make_shared<UserPreferenceRepository>());
    auto& useCases = *useCasesHolder;
    ChangeCounter changes;
    useCases.subscribeWorkerHostState.subscribe(&changes);
    HostingStateCounter hosting;
    useCases.addWorkerPluginHostingStateListener.addListener(&hosting);
    auto cache = std::make_unique<CacheWorkerPluginsEffect>(manager, state, 20ms);

    const auto end = std::chrono::steady_clock::now() + 3s;
    // Called from three threads without a lock, which works because the end time is const and set
    // before they start.
    auto running = [&] { return std::chrono::steady_clock::now() < end; };
    std::atomic<int> processedBlocks{0};
    std::atomic<int> activations{0};

    auto audio =
        std::async(std::launch::async,
                   [&]
                   {
                       std::vector<float> left(64), right(64);
                       float* channels[] = {left.data(), right.data()};
                       IWorkerHost::PlayHead playHead;
                       const IWorkerHost::ModulationData modulation{std::vector<float>(32, 0.0f)};
                       while (running())
                       {
                           std::vector<IWorkerHost::MidiMessage> midi;
                           // Refilled for each block because processing writes its result into
                           // these same buffers; otherwise the gain would build up from block to
                           // block.
                           left.assign(64, 1.0f);
                           right.assign(64, 1.0f);
                           try
                           {
                               useCases.processAudio.processAudio(channels, 64, 2, midi, playHead, modulation);
                               // Reached only when the call did not throw, so the count covers
                               // blocks that went through and not mere attempts.
                               ++processedBlocks;
                           }
                           catch (const std::exception&)
                           {
                               std::this_thread::sleep_for(1ms); // as the buffer thread does: the block goes back dry
                           }
                       }
                   });

    auto window = std::async(
        std::launch::async,
        [&]
        {
            int turn = 0;
            while (running())
            {
                // The increment comes before the later uses of turn: the first pass picks device-A
                // and goes on with turn 1, the third picks device-A again with turn 3, which makes
                // the bypass flag true.
                const std::string id = (turn++ % 2 == 0) ? "device-A" : "device-B";
                try
                {
                    useCases.setActiveWorkerHost.setActiveWorkerHost(id);
                    ++activations;
                }
                catch (const std::exception&)
                {
                }
                for (const auto& row : useCases.listWorkerHostState.listConnectivity())
                    (void)row;
                try
                {
                    useCases.getWorkerPluginHostingState.getWorkerPluginHostingState();
                    // The active host can change or vanish between reading its id and inserting.
                    // The throw then skips the remaining calls of this block, but not the rack
                    // writes after it.
                    useCases.insertPlugin.insertPlugin({manager->getActiveWorkerHost(), 1, 2, 3, "Fx", "Maker"});
                    useCases.setWorkerPluginBypass.setWorkerPluginBypass("instance-1", turn % 3 == 0);
                    useCases.listPlugin.listPlugin();
                }
                catch (const std::exception&)
                {
                }
                // Outside any try block: a state write must not throw because a host fails. An
                // escaping exception would end this loop and surface at window.get().
                useCases.setRackAppearance.setRackAppearance({"Rack " + std::to_string(turn), 0xff000000u + turn});
                try
                {
                    // A state restore naming whichever worker host; may find it disconnected.
                    useCases.restoreRackState.setRackState({id, {}, {}});
                }
                catch (const std::exception&)
                {
                }
                std::this_thread::sleep_for(5ms);
            }
        });

    auto usbSide = std::async(std::launch::async,
                              [&]
                              {
                                  // Next id to hand out. Round one detaches device 1 and attaches
                                  // 10, round two detaches 10 and attaches 11, so A returns under
                                  // a new id each time.
                                  int nextDevice = 10;
                                  while (running())
                                  {
                                      // Unplug A (its session dies with it) and plug it in again as a new device.
                                      devices.detach(nextDevice == 10 ? 1 : nextDevice - 1);
                                      hostA.dropAllSessions();
                                      std::this_thread::sleep_for(80ms);
                                      devices.attach(nextDevice++, hostA.port());
                                      // B's session drops and the channel reconnects by itself.
                                      hostB.dropAllSessions();
                                      std::this_thread::sleep_for(120ms);
                                  }
                              });

    const auto finished = [](std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; };
    // Waiting on the futures directly would stop message delivery. The loops end after 3 s, which
    // leaves the rest of the 60 s for calls still in flight.
    const bool done = test::pumpUntil([&] { return finished(audio) && finished(window) && finished(usbSide); }, 60s);
    if (!done)
    {
        ADD_FAILURE() << "threads did not finish: deadlock";
        std::abort(); // the futures would block forever
    }
    // Returns at once, since the future is ready, and rethrows whatever escaped the thread.
    audio.get();
    window.get();
    usbSide.get();

    // Teardown runs from users to what they use: the cache and the use cases were given the
    // manager, which refers to the discovery, which refers to the USB helper. The listeners are
    // locals and are removed while the use cases still exist.
    cache.reset();
    useCases.removeWorkerPluginHostingStateListener.removeListener(&hosting);
    useCases.unsubscribeWorkerHostState.unsubscribe(&changes);
    useCasesHolder.reset();
    manager.reset();
    discovery.reset();
    usb.reset();

    // Without these checks the test would also pass if every call had been refused.
    EXPECT_GT(processedBlocks.load(), 0);
    EXPECT_GT(activations.load(), 0);
    EXPECT_GT(changes.count, 0);
}

} // namespace
} // namespace kelvora
