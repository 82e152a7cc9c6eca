#pragma once

#include "core/link/IWorkerHost.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelvora
{

// The worker host's transport record for one block. A value the host does not give reads -1 (or
// false for the flags). sampleOffsetToNextBeat needs a time signature, a position and a tempo above 0;
// without any of them it is -1.
IWorkerHost::PlayHead toWorkerPlayHead(const juce::AudioPlayHead::PositionInfo& position, double sampleRate);

} // namespace kelvora
