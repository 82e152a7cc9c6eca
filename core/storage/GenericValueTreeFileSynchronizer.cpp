/*
 * Ties an error handler to the base synchroniser for the object's lifetime and runs the first
 * update from the constructor.
 */
#include "core/storage/GenericValueTreeFileSynchronizer.h"

namespace kelvora
{

GenericValueTreeFileSynchronizer::GenericValueTreeFileSynchronizer(ValueTreeObject& object, const juce::File& file,
                                                                   const juce::String& lockName,
                                                                   const juce::String& key,
                                                                   IMessageBoxNotifier& notifier,
                                                                   std::chrono::milliseconds lockWaitLimit)
    : ValueTreeFileSynchronizer(object, file, lockName, key, lockWaitLimit), errorHandler(notifier)
{
    // Registered in the body because the base is constructed before the errorHandler member
    // exists.
    addErrorHandler(&errorHandler);
    updateValueTreeIfNeeded();
}

GenericValueTreeFileSynchronizer::~GenericValueTreeFileSynchronizer()
{
    // The member is destroyed before the base destructor runs, so the base must not keep its
    // address.
    removeErrorHandler(&errorHandler);
}

} // namespace kelvora
