#pragma once

#include <juce_core/juce_core.h>

namespace kelvora
{

// Shows a warning to the user. A seam so that tests can record the texts and headless runs open
// no window.
class IMessageBoxNotifier
{
public:
    virtual ~IMessageBoxNotifier() = default;
    // Returns at once; the box is shown later on the message thread.
    virtual void showWarning(const juce::String& title, const juce::String& message) = 0;
};

// JUCE's native message box with one "OK" button; without a display the text goes to the log.
class NativeMessageBoxNotifier : public IMessageBoxNotifier
{
public:
    void showWarning(const juce::String& title, const juce::String& message) override;

    // The process-wide instance the product uses.
    static NativeMessageBoxNotifier& get_instance();
};

} // namespace kelvora
