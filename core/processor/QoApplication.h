#pragma once

#include <memory>

namespace kelvora
{
class WorkerHostManager;
class UseCases;
class StateManager;
class CacheWorkerPluginsEffect;
class ErrorManager;
class UserPreferenceRepository;
namespace tamo::qo::interop
{
class InteropQo;
}

// The services of one plug-in instance. Several of them hold others, so each lives until its last
// holder lets go; the order below is the order in which the holder releases them (last first).
struct QoApplication
{
    std::shared_ptr<WorkerHostManager> workerHostManager;
    std::shared_ptr<UseCases> useCases;
    std::shared_ptr<tamo::qo::interop::InteropQo> interop;
    std::shared_ptr<StateManager> stateManager;
    std::shared_ptr<CacheWorkerPluginsEffect> cacheWorkerPluginsEffect;
    std::shared_ptr<ErrorManager> errorManager;
    std::shared_ptr<UserPreferenceRepository> userPreferenceRepository;
};

} // namespace kelvora
