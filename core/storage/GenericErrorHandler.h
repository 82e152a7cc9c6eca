#pragma once

#include "core/storage/MessageBoxNotifier.h"
#include "core/storage/ValueTreeFileSynchronizer.h"

namespace kelvora
{

// Shows every failure to load or save the settings file to the user in a warning box titled
// "Error". Adds nothing to ErrorManager.
class GenericErrorHandler : public ValueTreeFileSynchronizer::IErrorHandler
{
public:
    explicit GenericErrorHandler(IMessageBoxNotifier& notifier = NativeMessageBoxNotifier::get_instance())
        : notifier(notifier)
    {
    }

    void fileLoadError(const FileIOUtils::ErrorInfo& error) override;
    void fileSaveError(const FileIOUtils::ErrorInfo& error) override;

    // The text shown for an error code; any code outside 0..7 is "Unknown error.".
    static juce::String textOf(int32_t code);

    // The box's text: headline, "\r\n", label and code text, then "\r\n[Info]: " and the info when
    // there is one.
    static juce::String composeMessage(const juce::String& headline, const juce::String& label,
                                       const FileIOUtils::ErrorInfo& error);

private:
    IMessageBoxNotifier& notifier;
};

} // namespace kelvora
