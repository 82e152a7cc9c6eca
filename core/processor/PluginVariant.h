#pragma once

#include <cstdint>

namespace kelvora
{

// The three deliverables are one source; they differ only in these build settings. Each bundle's
// entry point passes its own to the processor.
struct PluginVariant
{
    enum class Kind
    {
        midiEffect,
        audioEffect,
        instrument
    };

    Kind kind;
    const char* name;            // getName(), and the bundle's product name
    const char* typeKey;         // "MIDI_EFFECT", "AUDIO_EFFECT" or "INSTRUMENT"
    const char* defaultRackName; // the rack's name until the user or a saved state changes it
    bool hasInputBus;            // the instrument has an output bus only
    bool producesMidi;
    bool clearsAudioFirst;     // an instrument sends silence to the worker host, whatever the host passes in
    bool clearsMidiAfterwards; // builds that do not produce MIDI never pass any to the host

    static const PluginVariant& midiEffect();
    static const PluginVariant& audioEffect();
    static const PluginVariant& instrument();
    static const PluginVariant& of(Kind kind);

    // The default rack name for a type key; empty for a key outside the three.
    static const char* defaultRackNameFor(const char* typeKey);
};

} // namespace kelvora
