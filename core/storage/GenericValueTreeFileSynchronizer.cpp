#include "core/storage/GenericValueTreeFileSynchronizer.h"

namespace kelvora
{

GenericValueTreeFileSynchronizer::GenericValueTreeFileSynchronizer(ValueTreeObject& object, const juce::File& file,
                                                                   const juce::String& lockName,
                                                                   const juce::String& key,
                                                                   IMessageBoxNotifier& notifier)
    : ValueTreeFileSynchronizer(object, file, lockName, key), errorHandler(notifier)
{
    addErrorHandler(&errorHandler);
    updateValueTreeIfNeeded();
}

GenericValueTreeFileSynchronizer::~GenericValueTreeFileSynchronizer()
{
    removeErrorHandler(&errorHandler);
}

} // namespace kelvora
