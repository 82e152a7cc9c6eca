/*
 * Gives callers a purely abstract view of the shared settings: they can turn them into text, watch
 * them for changes and read two text values, of which only the version can be set through here.
 */
#pragma once

#include "ui/bridge/DestructionBroadcaster.h"

#include <juce_events/juce_events.h>

namespace kelvora
{

class IStringConvertible
{
public:
    virtual ~IStringConvertible() = default;
    virtual juce::String toString() = 0;
};

// The methods of the same names in juce::ChangeBroadcaster are not virtual, so a class that
// derives from both must still define these and forward the calls.
class IChangeBroadcaster
{
public:
    virtual ~IChangeBroadcaster() = default;
    virtual void addChangeListener(juce::ChangeListener* listener) = 0;
    virtual void removeChangeListener(juce::ChangeListener* listener) = 0;
    virtual void sendChangeMessage() = 0;
};

class ISharedStorageGeneratedInterface : public DestructionBroadcaster,
                                         public IStringConvertible,
                                         public IChangeBroadcaster
{
public:
    ~ISharedStorageGeneratedInterface() override = default;
    juce::String toString() override = 0;
    virtual juce::String concreteType() = 0;
    virtual juce::String pluginVersion() = 0;
    virtual void setPluginVersion(const juce::String& version) = 0;
};

// The value tree that every instance on the machine shares through the settings file.
class ISharedStorage : public ISharedStorageGeneratedInterface
{
};

} // namespace kelvora
