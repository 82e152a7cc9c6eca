#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace kelvora
{

class AudioPluginAudioProcessor;

// The host's frame around the plug-in window: one child, the window's entry view, which fills it and reaches
// the core only through a bridge over the instance's interop service.
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int initialWidth = 620;
    static constexpr int initialHeight = 360;
    static constexpr int minimumWidth = 480;
    static constexpr int minimumHeight = 320;
    static constexpr int maximumWidth = 1200;
    static constexpr int maximumHeight = 800;

    explicit AudioPluginAudioProcessorEditor(AudioPluginAudioProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    // The window's entry view.
    juce::Component& window() { return *pluginView; }

    void paint(juce::Graphics&) override {}
    void resized() override;

private:
    AudioPluginAudioProcessor& processor;
    std::unique_ptr<juce::Component> pluginView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioPluginAudioProcessorEditor)
};

} // namespace kelvora
