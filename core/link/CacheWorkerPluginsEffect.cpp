#include "core/link/CacheWorkerPluginsEffect.h"

#include "core/storage/Logger.h"

namespace kelvora
{

CacheWorkerPluginsEffect::CacheWorkerPluginsEffect(std::shared_ptr<IWorkerHostManager> m,
                                                   std::shared_ptr<StateManager> s, std::chrono::milliseconds p)
    : workerHostManager(std::move(m)), stateManager(std::move(s)),
      logger(Logger::get_or_create("CacheWorkerPluginsEffect")), period(p)
{
    thread.runFunction = [this](juce::Thread& self) { cacheLoop(self); };
    thread.startThread(juce::Thread::Priority::normal);
}

CacheWorkerPluginsEffect::~CacheWorkerPluginsEffect()
{
    thread.stopAndJoin();
}

void CacheWorkerPluginsEffect::cacheLoop(juce::Thread& self)
{
    while (!self.threadShouldExit())
    {
        try
        {
            // Taken before the read: a switch, an edit or a deletion that comes between the read and the
            // store changes it, and the store is then refused, in one step with the check.
            const auto revision = stateManager->rackRevision();
            auto rack = workerHostManager->getRackState();
            const auto count = rack.workerPlugins.size();
            if (stateManager->cacheRackStateReadAt(std::move(rack), revision))
                logger->info("{} workerPlugins cached", count);
            else if (stateManager->isRestoredRackPending())
                logger->info("The restored rack waits for its worker host; it is kept in place of the cache.");
            else
                logger->info("The rack changed while it was read; the newer one is kept.");
        }
        catch (const IWorkerHostManager::RackChangedWhileReadError&)
        {
            // Overtaken by an edit, a switch or a deletion: what that stored is newer, and nothing failed.
            logger->info("The rack changed while it was read; the newer one is kept.");
        }
        catch (const std::exception&)
        {
            // Nothing active or the call failed: the last cached rack stays.
            logger->warn("workerPlugins cached failed.");
        }
        self.wait(static_cast<int>(period.count()));
    }
}

} // namespace kelvora
