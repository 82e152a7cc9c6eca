#pragma once

#include "ui/bridge/BridgedProtocols.h"

#include <memory>

// The process-wide slot for the factory through which adapters make new bridge objects. Nothing in the product
// sets it; whoever shows core objects in the kit installs one first.
namespace kelvora::bridge::Factory
{

std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> shared();
void setShared(std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> factory);

// The installed factory; with none installed, a precondition failure (asserts, throws std::logic_error).
std::shared_ptr<const CoreObjectWrappers_BridgedObjectFactory> requireShared();

} // namespace kelvora::bridge::Factory
