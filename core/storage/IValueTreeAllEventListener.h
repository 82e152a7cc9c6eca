/*
 * Reduces each value tree event to the tree it concerns: for child events that is the parent, not
 * the child, and the property, child and indices are dropped.
 */
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kelvora
{

// A tree listener that funnels all six kinds of event into one call.
class IValueTreeAllEventListener : public juce::ValueTree::Listener
{
public:
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier&) override { valueTreeChanged(tree); }
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree&) override { valueTreeChanged(parent); }
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree&, int) override { valueTreeChanged(parent); }
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int, int) override { valueTreeChanged(parent); }
    void valueTreeParentChanged(juce::ValueTree& tree) override { valueTreeChanged(tree); }
    void valueTreeRedirected(juce::ValueTree& tree) override { valueTreeChanged(tree); }

    // A subclass that needs the dropped details overrides the single callback and must then call
    // this itself, because its override replaces the forwarding.
    virtual void valueTreeChanged(juce::ValueTree& tree) = 0;
};

} // namespace kelvora
