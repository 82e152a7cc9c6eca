/*
 * Changes the error list under the mutex and posts the change message only after the inner scope
 * has released it.
 */
#include "core/storage/ErrorManager.h"

#include <algorithm>

namespace kelvora
{

void ErrorManager::addError(const Error& error)
{
    {
        std::lock_guard lock(mutex);
        errors.push_back(error);
    }
    sendChangeMessage();
}

std::vector<Error> ErrorManager::getErrors() const
{
    // Held until the returned copy is built, so no producer can alter the list halfway.
    std::lock_guard lock(mutex);
    return errors;
}

size_t ErrorManager::clearError(const juce::String& idText)
{
    size_t removed = 0;
    {
        std::lock_guard lock(mutex);
        removed = std::erase_if(errors, [&](const Error& e) { return e.id.toString() == idText; });
    }
    sendChangeMessage();
    return removed;
}

} // namespace kelvora
