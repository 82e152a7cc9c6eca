#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kelvora
{

// An object whose state is a value tree.
class ValueTreeObject
{
public:
    // Keeps the handle: the object shares the caller's tree, it does not copy its content.
    explicit ValueTreeObject(juce::ValueTree state) : state(std::move(state)) {}
    virtual ~ValueTreeObject() = default;

    // The properties and children of state become copies of newState's (no undo manager).
    virtual void replaceState(const juce::ValueTree& newState)
    {
        state.copyPropertiesAndChildrenFrom(newState, nullptr);
    }

    juce::ValueTree state;
};

} // namespace kelvora
