// Restores host-saved states the way the processor does (the state message, then its parameter tree): no input may
// crash, hang, leak or read out of bounds; what was read encodes and decodes to itself, and a parameter tree that
// was read saves and restores to an equal tree.
//
// Input: the bytes a host hands to the plug-in's state restore.

#include "core/processor/SavedState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <juce_data_structures/juce_data_structures.h>

namespace
{

using namespace kelvora;

void check(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "saved_state_fuzz: %s\n", what);
        abort();
    }
}

bool sameRack(const SavedState& a, const SavedState& b)
{
    if (a.rack.serverId != b.rack.serverId || a.rack.workerPlugins.size() != b.rack.workerPlugins.size() ||
        a.rack.modulationAssignments.size() != b.rack.modulationAssignments.size() ||
        a.rackAppearance.name != b.rackAppearance.name || a.rackAppearance.color != b.rackAppearance.color ||
        a.parameters != b.parameters)
        return false;
    for (size_t i = 0; i < a.rack.workerPlugins.size(); ++i)
    {
        const auto& x = a.rack.workerPlugins[i];
        const auto& y = b.rack.workerPlugins[i];
        if (x.instanceId.value != y.instanceId.value || x.state != y.state || x.descriptor.name != y.descriptor.name ||
            x.descriptor.manufacturerName != y.descriptor.manufacturerName || x.descriptor.type != y.descriptor.type ||
            x.descriptor.subType != y.descriptor.subType || x.descriptor.manufacturer != y.descriptor.manufacturer ||
            x.userSpecifiedValues.size() != y.userSpecifiedValues.size())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto state = decodeSavedState(data, static_cast<int>(size));
    for (const auto& plugin : state.rack.workerPlugins)
        check(plugin.descriptor.serverId == state.rack.serverId, "a plug-in that does not name the rack's worker host");

    const auto encoded = encodeSavedState(state);
    const auto again = decodeSavedState(encoded.data(), static_cast<int>(encoded.size()));
    check(sameRack(state, again), "a decoded state does not encode and decode to itself");

    // The parameter tree as the restore reads it, and as the next save writes it.
    const auto tree = juce::ValueTree::fromXml(
        juce::String::fromUTF8(state.parameters.data(), static_cast<int>(state.parameters.size())));
    if (tree.isValid())
    {
        const auto saved = tree.toXmlString();
        check(juce::ValueTree::fromXml(saved).isEquivalentTo(tree), "a restored tree does not save back as itself");
    }
    return 0;
}
