#include "core/link/CustomizableThread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Shared between the test and the thread's function; its captured guard records whether the
// function object was destroyed while the function was still running.
struct Probe
{
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> destroyedWhileRunning{false};
    std::atomic<bool> guardDestroyed{false};
    juce::Thread* seenThread = nullptr;
};

struct Guard
{
    explicit Guard(std::shared_ptr<Probe> p) : probe(std::move(p)) {}
    Guard(const Guard&) = default;
    ~Guard()
    {
        if (probe->running)
            probe->destroyedWhileRunning = true;
        probe->guardDestroyed = true;
    }
    std::shared_ptr<Probe> probe;
};

TEST(CustomizableThread, RunsItsFunctionWithItselfUntilAskedToExit)
{
    auto probe = std::make_shared<Probe>();
    {
        CustomizableThread thread("testThread");
        EXPECT_EQ(thread.getThreadName(), "testThread");
        thread.runFunction = [guard = Guard(probe)](juce::Thread& self)
        {
            guard.probe->seenThread = &self;
            guard.probe->running = true;
            guard.probe->started = true;
            while (!self.threadShouldExit())
                self.wait(10);
            guard.probe->running = false;
            guard.probe->finished = true;
        };
        thread.startThread();
        ASSERT_TRUE(waitFor([&] { return probe->started.load(); }));
        EXPECT_EQ(probe->seenThread, &thread);
    }
    EXPECT_TRUE(probe->finished);
    EXPECT_TRUE(probe->guardDestroyed);
    EXPECT_FALSE(probe->destroyedWhileRunning);
}

// A function busy in a long call when the owner lets go (a blocking remote call, say) is waited
// for, never killed, and its function object outlives it.
TEST(CustomizableThread, DestructionWaitsForABusyFunctionInsteadOfKillingIt)
{
    auto probe = std::make_shared<Probe>();
    auto thread = std::make_unique<CustomizableThread>("busyThread");
    thread->runFunction = [guard = Guard(probe)](juce::Thread& self)
    {
        guard.probe->running = true;
        guard.probe->started = true;
        while (!self.threadShouldExit())
            self.wait(5);
        // Ignores the stop request for a while, as a call in flight would.
        std::this_thread::sleep_for(300ms);
        guard.probe->running = false;
        guard.probe->finished = true;
    };
    thread->startThread();
    ASSERT_TRUE(waitFor([&] { return probe->started.load(); }));

    thread.reset();

    EXPECT_TRUE(probe->finished);
    EXPECT_FALSE(probe->destroyedWhileRunning);
}

// The stop request wakes a function that sits in a long wait(), so destruction does not wait
// out the period.
TEST(CustomizableThread, StopWakesALongWait)
{
    std::atomic<bool> waiting{false};
    auto thread = std::make_unique<CustomizableThread>("waitingThread");
    thread->runFunction = [&](juce::Thread& self)
    {
        while (!self.threadShouldExit())
        {
            waiting = true;
            self.wait(600'000);
        }
    };
    thread->startThread();
    ASSERT_TRUE(waitFor([&] { return waiting.load(); }));

    const auto start = std::chrono::steady_clock::now();
    thread->stopAndJoin();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_FALSE(thread->isThreadRunning());
}

TEST(CustomizableThread, WithoutAFunctionTheThreadEndsQuietly)
{
    CustomizableThread thread("emptyThread");
    thread.startThread();
    EXPECT_TRUE(waitFor([&] { return !thread.isThreadRunning(); }));
}

TEST(CustomizableThread, DestroyingAThreadThatWasNeverStartedIsHarmless)
{
    CustomizableThread thread("idleThread");
    thread.runFunction = [](juce::Thread&) { FAIL() << "never started"; };
}

} // namespace
} // namespace kelvora
