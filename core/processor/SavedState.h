#pragma once

#include "core/link/IWorkerHost.h"
#include "core/link/IWorkerHostManager.h"

#include <string>

namespace kelvora
{

// What the host keeps in its project for one instance: the bytes of one MainPluginState, nothing
// before or after them, the same in every build.
struct SavedState
{
    IWorkerHostManager::RackState rack; // serverId is the worker host the rack came from
    IWorkerHost::RackAppearance rackAppearance;
    std::string parameters; // UTF-8 XML text of the parameter tree
};

std::string encodeSavedState(const SavedState& state);

// Reads what can be read: malformed bytes give the fields parsed before the fault and defaults for
// the rest. Every descriptor takes the rack's serverId.
SavedState decodeSavedState(const void* data, int size);

} // namespace kelvora
