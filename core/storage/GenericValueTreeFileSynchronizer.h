#pragma once

#include "core/storage/GenericErrorHandler.h"
#include "core/storage/ValueTreeFileSynchronizer.h"

namespace kelvora
{

// The processor's synchroniser: loads the file once when built and shows load and save failures
// in a message box. Its handler is registered before that first load, so its failure is shown too.
class GenericValueTreeFileSynchronizer : public ValueTreeFileSynchronizer
{
public:
    GenericValueTreeFileSynchronizer(ValueTreeObject& object, const juce::File& file, const juce::String& lockName,
                                     const juce::String& key,
                                     IMessageBoxNotifier& notifier = NativeMessageBoxNotifier::get_instance(),
                                     std::chrono::milliseconds lockWaitLimit = SettingsFileLock::defaultWaitLimit);
    ~GenericValueTreeFileSynchronizer() override;

private:
    GenericErrorHandler errorHandler;
};

} // namespace kelvora
