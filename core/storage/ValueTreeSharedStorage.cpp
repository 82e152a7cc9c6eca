/*
 * Backs the shared settings with one value tree: the accessors read and write its root properties
 * directly, while the preferences live in a child node. The broadcaster listens to that tree from
 * the end of construction until destruction, so edits made through any handle to it reach the
 * broadcaster.
 */
#include "core/storage/ValueTreeSharedStorage.h"

#include "core/storage/IDs.h"

namespace kelvora
{

ValueTreeSharedStorage::ValueTreeSharedStorage(juce::ValueTree tree) : ValueTreeObject(std::move(tree))
{
    // Both setup steps come before the listener is attached, so filling in a new tree is not
    // reported as a change.
    state.getOrCreateChildWithName(IDs::userPreferences, nullptr);
    setDefaultProperties();
    state.addListener(&changeBroadcaster);
}

ValueTreeSharedStorage::~ValueTreeSharedStorage()
{
    state.removeListener(&changeBroadcaster);
}

juce::String ValueTreeSharedStorage::toString()
{
    return state.toXmlString();
}

juce::String ValueTreeSharedStorage::concreteType()
{
    return state.getProperty(IDs::concreteType, "").toString();
}

juce::String ValueTreeSharedStorage::pluginVersion()
{
    return state.getProperty(IDs::pluginVersion, "").toString();
}

void ValueTreeSharedStorage::setPluginVersion(const juce::String& version)
{
    state.setProperty(IDs::pluginVersion, version, nullptr);
}

void ValueTreeSharedStorage::replaceState(const juce::ValueTree& newState)
{
    // Compares handles, not content: only the very same tree returns here, and an equal copy is
    // still copied over.
    if (newState == state)
        return;

    if (newState.isValid() && newState.hasType(IDs::sharedStorage))
        state.copyPropertiesFrom(newState, nullptr);
    else
        state.removeAllProperties(nullptr);

    // Either branch above can leave the root without a version, so it is put back as "".
    setDefaultProperties();

    auto preferences = state.getChildWithName(IDs::userPreferences);
    // Copies into the existing node, so handles to it stay valid; when the new tree has no such
    // child, this empties it.
    if (preferences.isValid())
        preferences.copyPropertiesAndChildrenFrom(newState.getChildWithName(IDs::userPreferences), nullptr);
}

void ValueTreeSharedStorage::addChangeListener(juce::ChangeListener* listener)
{
    changeBroadcaster.addChangeListener(listener);
}

void ValueTreeSharedStorage::removeChangeListener(juce::ChangeListener* listener)
{
    changeBroadcaster.removeChangeListener(listener);
}

void ValueTreeSharedStorage::sendChangeMessage()
{
    changeBroadcaster.sendChangeMessage();
}

void ValueTreeSharedStorage::setDefaultProperties()
{
    if (!state.hasProperty(IDs::pluginVersion))
        state.setProperty(IDs::pluginVersion, "", nullptr);
}

} // namespace kelvora
