/*
 * Builds the view over a bridge to the processor's interop service, then keeps it as large as the
 * editor: JUCE answers a size change with resized(), which hands the new bounds to the view.
 */
#include "core/processor/AudioPluginAudioProcessorEditor.h"

#include "core/interop/InteropQo.h"
#include "core/interop/InteropRpcBridge.h"
#include "core/processor/AudioPluginAudioProcessor.h"
#include "core/processor/WindowBridge.h"
#include "ui/window/plugin_view/PluginView.h"

namespace kelvora
{

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor(AudioPluginAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p)
{
    auto bridge =
        std::make_shared<WindowBridge>(std::make_shared<InteropRpcBridge>(processor.getApplication().interop));
    pluginView = std::make_unique<ui::PluginView>(juce::Rectangle<int>(0, 0, initialWidth, initialHeight), bridge);
    addAndMakeVisible(*pluginView);

    // Sizing comes after the view is made, because setSize() calls resized() synchronously and
    // that call gives the child its first bounds.
    setResizable(true, true);
    setResizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    setSize(initialWidth, initialHeight);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    // The window and its streams go before the base tells the processor that its editor is gone.
    pluginView.reset();
}

void AudioPluginAudioProcessorEditor::resized()
{
    if (pluginView != nullptr)
        pluginView->setBounds(getLocalBounds());
}

} // namespace kelvora
