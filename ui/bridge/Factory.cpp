/*
 * Keeps one process-wide shared pointer behind a mutex, so threads may install, replace or fetch
 * it concurrently.
 */
#include "ui/bridge/Factory.h"

#include <juce_core/juce_core.h>
#include <mutex>
#include <stdexcept>

namespace kelvora::bridge::Factory
{

namespace
{

std::mutex slotMutex; // guards slot
std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> slot;

} // namespace

std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> shared()
{
    std::lock_guard lock(slotMutex);
    // The copy is made under the lock and shares ownership, so the caller's factory stays alive
    // even if setShared replaces it straight afterwards.
    return slot;
}

void setShared(std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> factory)
{
    std::lock_guard lock(slotMutex);
    slot = std::move(factory);
}

std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> requireShared()
{
    if (auto factory = shared())
        return factory;
    jassertfalse;
    throw std::logic_error("Factory.shared is not set: install a CoreObjectWrappers_BridgedObjectFactory first");
}

} // namespace kelvora::bridge::Factory
