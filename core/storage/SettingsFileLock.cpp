#include "core/storage/SettingsFileLock.h"

#include <map>

namespace kelvora
{
namespace
{

std::mutex& mutexFor(const juce::String& name)
{
    static std::mutex registryMutex; // guards registry
    static std::map<juce::String, std::mutex> registry;
    std::lock_guard lock(registryMutex);
    return registry[name];
}

} // namespace

SettingsFileLock::SettingsFileLock(const juce::String& name)
    : inProcess(mutexFor(name)), interProcess(std::make_unique<juce::InterProcessLock>(name))
{
}

void SettingsFileLock::enter()
{
    inProcess.lock();
    entered = interProcess->enter(-1);
}

void SettingsFileLock::exit()
{
    if (entered)
        interProcess->exit();
    entered = false;
    inProcess.unlock();
}

} // namespace kelvora
