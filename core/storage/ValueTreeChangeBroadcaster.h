#pragma once

#include "ui/bridge/DestructionBroadcaster.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

namespace kelvora
{

// Turns every event of the tree it listens to into one change message. Messages posted before
// delivery coalesce, so a burst of events reaches each listener once on the message thread.
class ValueTreeChangeBroadcaster : public DestructionBroadcaster,
                                   public juce::ChangeBroadcaster,
                                   public juce::ValueTree::Listener
{
public:
    ~ValueTreeChangeBroadcaster() override = default;

    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override { sendChangeMessage(); }
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override { sendChangeMessage(); }
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override { sendChangeMessage(); }
    void valueTreeParentChanged(juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeRedirected(juce::ValueTree&) override { sendChangeMessage(); }
};

} // namespace kelvora
