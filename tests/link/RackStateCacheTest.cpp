/*
 * Checks a background copier that fetches the active rack from the worker-host manager at a fixed
 * period and stores it in the state manager. The manager is a mock whose answer depends on the
 * attempt number, so a test can script successes and failures in sequence. Tests wait for a number
 * of attempts, destroy the copier, and then look at the log lines and the stored rack. A
 * successful copy replaces the stored rack without telling listeners; a failed one logs a warning
 * and leaves it alone.
 */
#include "core/link/CacheWorkerPluginsEffect.h"
#include "core/link/WorkerHostManager.h"
#include "tests/link/WorkerHostManagerTestDoubles.h"
#include "tests/support/MessagePump.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelvora
{
namespace
{

using namespace std::chrono_literals;
using spdlog::level::info;
using spdlog::level::warn;
using test::LoggerCapture;
using testing::NiceMock;

// Equal arguments give equal racks, so tests can compare whole racks instead of single fields.
// With 2 plugins the ids are instance-0 and instance-1. The descriptors read the id from the rack
// because the parameter has been moved from by then.
IWorkerHostManager::RackState rackWith(std::string serverId, int plugins)
{
    IWorkerHostManager::RackState rack;
    rack.serverId = std::move(serverId);
    for (int i = 0; i < plugins; ++i)
        rack.workerPlugins.emplace_back(PluginInstanceId{"instance-" + std::to_string(i)}, "state",
                                        IWorkerHost::WorkerPluginDescriptor(rack.serverId, 1, 2, 3, "Fx", "Maker"),
                                        std::vector<IWorkerHost::UserSpecifiedValue>{});
    return rack;
}

// Counts any notification at all, since a cached rack must cause none. The counter is atomic so
// that calls from another thread are counted correctly.
class NobodyMayBeTold : public StateManager::Listener
{
public:
    void onRackAppearanceChanged(IWorkerHost::RackAppearance) override { ++calls; }
    void onTrackAppearanceChanged(IWorkerHost::TrackAppearance) override { ++calls; }
    void onAudioSettingChanged(IWorkerHost::AudioSetting) override { ++calls; }
    void onRackStateChanged(IWorkerHostManager::RackState) override { ++calls; }
    std::atomic<int> calls{0};
};

class RackStateCache : public testing::Test
{
protected:
    LoggerCapture log{"CacheWorkerPluginsEffect"};
    std::shared_ptr<NiceMock<test::MockWorkerHostManager>> manager =
        std::make_shared<NiceMock<test::MockWorkerHostManager>>();
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::atomic<int> attempts{0};

    void answer(std::function<IWorkerHostManager::RackState(int attempt)> reply)
    {
        // Attempts are numbered from 1 and counted before the reply runs, so reaching n shows that
        // the nth fetch has begun, not that its result was stored or logged.
        ON_CALL(*manager, getRackState).WillByDefault([this, reply] { return reply(++attempts); });
    }

    bool waitForAttempts(int n)
    {
        return test::pumpUntil([&] { return attempts.load() >= n; }, 10s);
    }
};

// The first copy is taken at once, not after a period; destruction wakes the loop instead of letting it
// sleep out the period.
TEST_F(RackStateCache, FirstAttemptAtOnceAndStopWithoutWaitingOutThePeriod)
{
    answer([](int) -> IWorkerHostManager::RackState { throw WorkerHostManager::NoActiveWorkerHostError(); });
    state->cacheRackState(rackWith("restored-device", 2));

    // With a period of one hour, an attempt within the ten-second wait can only be the immediate
    // first one.
    auto cache = std::make_unique<CacheWorkerPluginsEffect>(manager, state, std::chrono::hours(1));
    ASSERT_TRUE(waitForAttempts(1));
    // The attempt is counted before it fails, so the warning needs a wait of its own; otherwise
    // the copier could be destroyed before the line is written.
    ASSERT_TRUE(test::pumpUntil([&] { return log.count(warn, "workerPlugins cached failed.") == 1; }));

    const auto before = std::chrono::steady_clock::now();
    cache.reset();
    // The limit is loose enough for a slow machine and still far below the hour that an
    // uninterrupted sleep would take.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "the loop slept out its period";

    EXPECT_EQ(attempts.load(), 1);
    EXPECT_EQ(state->getRackState(), rackWith("restored-device", 2));
}

TEST_F(RackStateCache, NoActiveWorkerHostWarnsEveryPeriodAndKeepsTheStoredRack)
{
    answer([](int) -> IWorkerHostManager::RackState { throw WorkerHostManager::NoActiveWorkerHostError(); });
    state->cacheRackState(rackWith("restored-device", 2));
    {
        // The inner block destroys the copier before the checks, so the log and the stored rack
        // are read after it has stopped.
        CacheWorkerPluginsEffect cache(manager, state, 10ms);
        ASSERT_TRUE(waitForAttempts(3));
    }
    EXPECT_GE(log.count(warn, "workerPlugins cached failed."), 3u);
    // A failure must not pass for an empty rack: storing zero plugins here would wipe out the
    // restored one.
    EXPECT_EQ(log.count(info, "0 workerPlugins cached"), 0u);
    EXPECT_EQ(state->getRackState(), rackWith("restored-device", 2));
}

TEST_F(RackStateCache, CopiesTheActiveRackEveryPeriodWithoutTellingListeners)
{
    struct Case
    {
        int plugins;
        const char* line;
    };
    // The second case has an active host with no plugins. That is a valid answer and must replace
    // the five stored plugins, unlike a failed fetch.
    for (const auto& c : {Case{3, "3 workerPlugins cached"}, Case{0, "0 workerPlugins cached"}})
    {
        SCOPED_TRACE(c.line);
        LoggerCapture caseLog("CacheWorkerPluginsEffect");
        NobodyMayBeTold listener;
        state->addListener(&listener);
        // The old rack differs from the answer in both id and plugin count, so a copy that never
        // happened cannot go unnoticed. The listener is already attached, so this direct store
        // must be silent too.
        state->cacheRackState(rackWith("old-device", 5));
        // No copier is running at this point, so the count can restart and the wait below applies
        // to this case alone.
        attempts = 0;
        answer([n = c.plugins](int) { return rackWith("active-device", n); });
        {
            CacheWorkerPluginsEffect cache(manager, state, 10ms);
            ASSERT_TRUE(waitForAttempts(3));
        }
        EXPECT_GE(caseLog.count(info, c.line), 3u);
        EXPECT_EQ(state->getRackState(), rackWith("active-device", c.plugins));
        EXPECT_EQ(listener.calls.load(), 0);
        // The listener lives only for this round of the loop while the state manager lives on, so
        // it has to be removed here.
        state->removeListener(&listener);
    }
}

// When the active worker host goes away the last good copy stays, so it can be given back on reconnection.
TEST_F(RackStateCache, FailedCopyKeepsTheLastRackFetched)
{
    // Attempt 1 succeeds, attempt 2 fails in the remote call, and later ones find no active host.
    // Waiting for four attempts gives one success and at least three failures, and both kinds of
    // failure must leave the rack from attempt 1 in place.
    answer(
        [](int attempt) -> IWorkerHostManager::RackState
        {
            if (attempt == 1)
                return rackWith("device-a", 3);
            if (attempt == 2)
                throw IWorkerHost::RPCError("WorkerHostGrpc:226 Deadline Exceeded");
            throw WorkerHostManager::NoActiveWorkerHostError();
        });
    {
        CacheWorkerPluginsEffect cache(manager, state, 10ms);
        ASSERT_TRUE(waitForAttempts(4));
    }
    EXPECT_EQ(log.count(info, "3 workerPlugins cached"), 1u);
    EXPECT_GE(log.count(warn, "workerPlugins cached failed."), 3u);
    EXPECT_EQ(state->getRackState(), rackWith("device-a", 3));
}

} // namespace
} // namespace kelvora
