/*
 * Checks which thread runOnMessageThread runs its work on, how many times, and what comes back to
 * the caller. The thread that runs the tests acts as the message thread: it pumps messages, blocks
 * in a join, or makes the call itself. The work records the thread it ran on and the logger writes
 * to a ring buffer, so a test can tell a hand-over from a fallback to the calling thread.
 */
#include "core/storage/MessageThreadHandover.h"

#include "tests/support/MessagePump.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdexcept>
#include <thread>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

constexpr auto fallbackLine = "The message thread did not answer; the settings work runs on the calling thread.";

class MessageThreadHandoverTest : public testing::Test
{
protected:
    size_t fallbacks() const
    {
        // Matched as a substring, because a formatted line also carries the time, logger name and
        // level.
        const auto lines = sink->last_formatted();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                 [](const std::string& line)
                                                 { return line.find(fallbackLine) != std::string::npos; }));
    }

    // Delivers every message posted so far.
    static void settle()
    {
        bool done = false;
        // Messages are delivered in the order they were posted, so once this one has run, the
        // earlier ones have too.
        juce::MessageManager::callAsync([&done] { done = true; });
        ASSERT_TRUE(test::pumpUntil([&] { return done; }, 10min));
    }

    // Must stay above logger, whose initializer uses it.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    spdlog::logger logger{"MessageThreadHandoverTest", sink};
    const std::thread::id messageThread = std::this_thread::get_id();
};

TEST_F(MessageThreadHandoverTest, WorkFromAnotherThreadRunsOnTheDispatchingMessageThread)
{
    std::vector<std::thread::id> ranOn; // read after the caller has been joined
    std::string rethrown;
    std::atomic<bool> done{false};
    std::thread caller(
        [&]
        {
            runOnMessageThread([&] { ranOn.push_back(std::this_thread::get_id()); }, logger, 10min);
            try
            {
                runOnMessageThread([] { throw std::runtime_error("refused"); }, logger, 10min);
            }
            catch (const std::runtime_error& e)
            {
                rethrown = e.what();
            }
            // Set last, so the pump keeps dispatching until both calls have returned or thrown.
            done = true;
        });
    EXPECT_TRUE(test::pumpUntil([&] { return done.load(); }, 10min));
    caller.join();

    EXPECT_EQ(ranOn, std::vector<std::thread::id>{messageThread});
    EXPECT_EQ(rethrown, "refused");
    EXPECT_EQ(fallbacks(), 0u);
}

TEST_F(MessageThreadHandoverTest, AMessageThreadThatDoesNotDispatchLeavesTheWorkToTheCallerOnce)
{
    // This thread, the message thread, only waits for the caller, so the hand-over is never taken in time.
    std::vector<std::thread::id> ranOn;
    std::thread::id callerThread;
    std::thread caller(
        [&]
        {
            callerThread = std::this_thread::get_id();
            // The 1 ms runs out while the message thread sits in join() below and dispatches
            // nothing.
            runOnMessageThread([&] { ranOn.push_back(std::this_thread::get_id()); }, logger, 1ms);
        });
    caller.join();
    EXPECT_EQ(ranOn, std::vector<std::thread::id>{callerThread});
    EXPECT_EQ(fallbacks(), 1u);

    // The message posted for the hand-over arrives later and must not run the work a second time.
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(ranOn.size(), 1u);
}

TEST_F(MessageThreadHandoverTest, OnTheMessageThreadTheWorkRunsAtOnce)
{
    int runs = 0;
    // This thread would have to dispatch a posted message itself, so waiting for one could not
    // succeed; one run without a fallback line shows a direct call.
    runOnMessageThread([&] { ++runs; }, logger, 0ms);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(fallbacks(), 0u);
}

} // namespace
} // namespace kelvora
