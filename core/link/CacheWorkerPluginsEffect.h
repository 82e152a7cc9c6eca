#pragma once

#include "core/link/CustomizableThread.h"
#include "core/link/IWorkerHostManager.h"
#include "core/link/StateManager.h"

#include <chrono>
#include <memory>
#include <spdlog/spdlog.h>

namespace kelvora
{

// Keeps a recent copy of the active worker host's rack in the state manager, without telling its
// listeners, so that the state save and a reconnecting worker host still have the rack when the
// worker host cannot be reached. The first copy is taken at once, then one per period.
class CacheWorkerPluginsEffect
{
public:
    static constexpr std::chrono::milliseconds defaultPeriod{10000};

    CacheWorkerPluginsEffect(std::shared_ptr<IWorkerHostManager> workerHostManager,
                             std::shared_ptr<StateManager> stateManager,
                             std::chrono::milliseconds period = defaultPeriod);
    // Wakes the loop and waits for it, also through a remote call in progress (it has a deadline).
    ~CacheWorkerPluginsEffect();

    CacheWorkerPluginsEffect(const CacheWorkerPluginsEffect&) = delete;
    CacheWorkerPluginsEffect& operator=(const CacheWorkerPluginsEffect&) = delete;

private:
    void cacheLoop(juce::Thread& self);

    std::shared_ptr<IWorkerHostManager> workerHostManager;
    std::shared_ptr<StateManager> stateManager;
    std::shared_ptr<spdlog::logger> logger;
    const std::chrono::milliseconds period;
    CustomizableThread thread{"CacheWorkerPluginsEffectThread"};
};

} // namespace kelvora
