#include "tests/interop/InteropTestKit.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kelvora
{
namespace
{

using namespace test;

class InteropStreamStressTest : public InteropFixture
{
};

// Windows start and stop hosting-state streams while polling threads deliver. A callback reads state that its
// owner frees right after the stop, so a call after the stop is a use after free (ASan) or a race (TSan).
TEST_F(InteropStreamStressTest, StreamsStartedAndStoppedWhileHostingStateChangesFire)
{
    std::atomic<bool> running{true};
    std::atomic<long> delivered{0};
    std::atomic<int> lateCalls{0};

    // Subscribed for the whole run, so that deliveries are seen to happen.
    std::atomic<long> steady{0};
    auto steadyStream = bridge->call("SubscribeWorkerPluginHostingState", "", [&](std::string) { ++steady; });
    ASSERT_TRUE(steadyStream.ok());

    std::vector<std::thread> pollers;
    for (int i = 0; i < 2; ++i)
        pollers.emplace_back(
            [&]
            {
                while (running.load())
                    service->onWorkerPluginHostingStateChanged();
            });

    struct Owned
    {
        std::atomic<bool> stopped{false};
        long value = 7;
    };

    auto window = [&](int streams)
    {
        for (int i = 0; i < streams; ++i)
        {
            auto owned = std::make_unique<Owned>();
            auto* raw = owned.get();
            auto result = bridge->call("SubscribeWorkerPluginHostingState", "",
                                       [&, raw](std::string)
                                       {
                                           if (raw->stopped.load())
                                               ++lateCalls;
                                           delivered += raw->value - 6;
                                       });
            ASSERT_TRUE(result.ok());
            auto token = std::move(result.value());
            if (i % 3 == 0)
                std::this_thread::yield();
            if (i % 2 == 0)
                token->cancel();
            token.reset();
            owned->stopped = true;
            owned.reset();
        }
    };

    std::thread otherWindow(window, 1500);
    window(1500);
    otherWindow.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (steady.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    running = false;
    for (auto& p : pollers)
        p.join();

    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_GT(steady.load(), 0);
}

} // namespace
} // namespace kelvora
