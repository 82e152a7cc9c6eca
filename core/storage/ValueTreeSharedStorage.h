#pragma once

#include "core/storage/ISharedStorage.h"
#include "core/storage/ValueTreeChangeBroadcaster.h"
#include "core/storage/ValueTreeObject.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kelvora
{

// The "SHARED_STORAGE" tree: the plug-in version and the "USER_PREFERENCES" child. Holds no
// lock; its tree is meant to be changed on the message thread.
class ValueTreeSharedStorage : public ISharedStorage, public ValueTreeObject
{
public:
    // Keeps the handle of the caller's tree and makes sure it has a "USER_PREFERENCES" child.
    explicit ValueTreeSharedStorage(juce::ValueTree tree);
    ~ValueTreeSharedStorage() override;

    juce::String toString() override;
    juce::String concreteType() override;
    juce::String pluginVersion() override;
    void setPluginVersion(const juce::String& version) override;

    // Takes the root properties and the "USER_PREFERENCES" child of a tree read from the settings
    // file; other children of either tree are left alone.
    void replaceState(const juce::ValueTree& newState) override;

    void addChangeListener(juce::ChangeListener* listener) override;
    void removeChangeListener(juce::ChangeListener* listener) override;
    void sendChangeMessage() override;

private:
    void setDefaultProperties();

    ValueTreeChangeBroadcaster changeBroadcaster; // listens to state
};

} // namespace kelvora
