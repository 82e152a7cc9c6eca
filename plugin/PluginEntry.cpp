// The plug-in clients' hook. Each bundle compiles this file with its own build settings; everything
// else is the one shared library.
#include "core/processor/PluginFactory.h"
#include "core/processor/PluginVariant.h"

#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return kelvora::createPluginInstance(kelvora::PluginVariant::of(kelvora::PluginVariant::Kind::KELVORA_PLUGIN_KIND));
}
