/*
 * Turns the ErrorInfo of a failed load or save into one text and hands it to the notifier. Both
 * handlers go through composeMessage, which gets its sentence from textOf.
 */
#include "core/storage/GenericErrorHandler.h"

namespace kelvora
{

juce::String GenericErrorHandler::textOf(int32_t code)
{
    switch (code)
    {
    case FileIOUtils::NoError:
        return "No error.";
    case FileIOUtils::FileNotFound:
        return "File is not found.";
    case FileIOUtils::NotAFile:
        return "Target exists but not a file.";
    case FileIOUtils::OpenFailed:
        return "Failed to open the file.";
    case FileIOUtils::PermissionDenied:
        return "Can't write because of permission errors.";
    case FileIOUtils::CreateDirectoriesFailed:
        return "Failed to create directories.";
    case FileIOUtils::ReadFailed:
        return "Failed to read the file.";
    case FileIOUtils::WriteFailed:
        return "Failed to write the file.";
    // The code arrives as a plain int32_t, so a value outside the enum can reach this switch.
    default:
        return "Unknown error.";
    }
}

juce::String GenericErrorHandler::composeMessage(const juce::String& headline, const juce::String& label,
                                                 const FileIOUtils::ErrorInfo& error)
{
    // Code 3 with empty info on a load gives "Failed to load the plugin data.\r\n[Error]: Failed
    // to open the file." and no third line.
    auto message = headline + "\r\n" + label + textOf(error.code);
    if (error.info.isNotEmpty())
        message << "\r\n[Info]: " << error.info;
    return message;
}

void GenericErrorHandler::fileLoadError(const FileIOUtils::ErrorInfo& error)
{
    notifier.showWarning("Error", composeMessage("Failed to load the plugin data.", "[Error]: ", error));
}

void GenericErrorHandler::fileSaveError(const FileIOUtils::ErrorInfo& error)
{
    // The label differs from the load box's, but textOf's sentence follows it here too, not the
    // number.
    notifier.showWarning("Error", composeMessage("Failed to save the plugin data.", "[ErrorCode]: ", error));
}

} // namespace kelvora
