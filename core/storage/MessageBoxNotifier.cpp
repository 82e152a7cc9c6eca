#include "core/storage/MessageBoxNotifier.h"

#include "core/storage/Logger.h"

#include <cstdlib>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora
{
namespace
{

bool hasDisplay()
{
    // JUCE draws its windows through X11 only.
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

} // namespace

void NativeMessageBoxNotifier::showWarning(const juce::String& title, const juce::String& message)
{
    if (!hasDisplay() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        Logger::get_or_create("MessageBox")->error("{}: {}", title.toStdString(), message.toStdString());
        return;
    }
    // The report may come from an interop thread; a window may only be made on the message thread.
    juce::MessageManager::callAsync(
        [title, message]
        {
            juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message, nullptr,
                                                        nullptr);
        });
}

NativeMessageBoxNotifier& NativeMessageBoxNotifier::get_instance()
{
    static NativeMessageBoxNotifier instance;
    return instance;
}

} // namespace kelvora
