#pragma once

#include "ui/bridge/DestructionBroadcaster.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kelvora
{

// One failure the user must see.
struct Error
{
    std::string message;
    int32_t code = 1;
    juce::Uuid id; // random; the key by which the window clears one entry
};

// The failures of one plug-in instance, oldest first. Producers run on the message thread and on
// the worker-host link's threads while the window lists and clears entries, so the list is only
// reached through this locked API. Change listeners are called on the message thread; several
// changes sent before delivery coalesce into one callback.
class ErrorManager : public DestructionBroadcaster, public juce::ChangeBroadcaster
{
public:
    ~ErrorManager() override = default;

    // Appends a copy, then sends a change message.
    void addError(const Error& error);

    // A copy of the list in its order.
    std::vector<Error> getErrors() const;

    // Removes every entry whose id text equals idText (exact comparison), keeps the order of the
    // rest and sends a change message, also when nothing was removed. Returns how many went.
    size_t clearError(const juce::String& idText);

private:
    mutable std::mutex mutex; // guards errors
    std::vector<Error> errors;
};

} // namespace kelvora
