/*
 * Keeps one constant settings record per build, made on first use and shared by reference, with
 * lookups by kind and by type key.
 */
#include "core/processor/PluginVariant.h"

#include <cstring>
#include <initializer_list>

namespace kelvora
{

const PluginVariant& PluginVariant::midiEffect()
{
    // The four flags are positional, in the order of the struct's fields; a reordering there would
    // silently change their meaning here.
    static const PluginVariant v{
        Kind::midiEffect, "Vandrel MIDI Effect", "MIDI_EFFECT", "MIDI Effect Rack", true, true, false, false};
    return v;
}

const PluginVariant& PluginVariant::audioEffect()
{
    static const PluginVariant v{
        Kind::audioEffect, "Vandrel Audio Effect", "AUDIO_EFFECT", "Audio Effect Rack", true, false, false, true};
    return v;
}

const PluginVariant& PluginVariant::instrument()
{
    static const PluginVariant v{
        Kind::instrument, "Vandrel Instrument", "INSTRUMENT", "Instrument Rack", false, false, true, true};
    return v;
}

const PluginVariant& PluginVariant::of(Kind kind)
{
    switch (kind)
    {
    case Kind::audioEffect:
        return audioEffect();
    case Kind::instrument:
        return instrument();
    // Leaves the switch for the shared return, which also answers a value outside the enum.
    case Kind::midiEffect:
        break;
    }
    return midiEffect();
}

const char* PluginVariant::defaultRackNameFor(const char* typeKey)
{
    // Compares the text, not the pointers; a null key matches nothing and gives the empty string.
    for (const auto* v : {&midiEffect(), &audioEffect(), &instrument()})
        if (typeKey != nullptr && std::strcmp(typeKey, v->typeKey) == 0)
            return v->defaultRackName;
    return "";
}

} // namespace kelvora
