#include "core/processor/AudioPluginAudioProcessorEditor.h"

#include "core/interop/InteropQo.h"
#include "core/interop/InteropRpcBridge.h"
#include "core/processor/AudioPluginAudioProcessor.h"
#include "ui/window/plugin_view/PluginView.h"

namespace kelvora
{
namespace
{

// The core's bridge object as the window's interop client expects it; the two sides share no header.
class WindowBridge : public ui::ObjCRpcBridge
{
public:
    explicit WindowBridge(std::shared_ptr<IRpcBridge> core) : core(std::move(core)) {}

    ui::RpcBridgeResult<std::string> call(const std::string& methodName, const std::string& message) override
    {
        auto result = core->call(methodName, message);
        if (!result.ok())
            return toWindow(result.error());
        return std::move(result.value());
    }

    ui::RpcBridgeResult<std::unique_ptr<ui::ObjCRpcBridgeCancellable>>
    call(const std::string& methodName, const std::string& message, Callback callback) override
    {
        auto result = core->call(methodName, message, std::move(callback));
        if (!result.ok())
            return toWindow(result.error());
        return std::unique_ptr<ui::ObjCRpcBridgeCancellable>(std::make_unique<Token>(std::move(result.value())));
    }

private:
    class Token : public ui::ObjCRpcBridgeCancellable
    {
    public:
        explicit Token(std::unique_ptr<IRpcBridgeCancellable> token) : token(std::move(token)) {}
        void cancel() override { token->cancel(); }

    private:
        const std::unique_ptr<IRpcBridgeCancellable> token; // stops its stream when freed
    };

    static ui::RpcBridgeError toWindow(const RpcError& error) { return {error.domain, error.code, error.description}; }

    std::shared_ptr<IRpcBridge> core;
};

} // namespace

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor(AudioPluginAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p)
{
    auto bridge =
        std::make_shared<WindowBridge>(std::make_shared<InteropRpcBridge>(processor.getApplication().interop));
    pluginView = std::make_unique<ui::PluginView>(juce::Rectangle<int>(0, 0, initialWidth, initialHeight), bridge);
    addAndMakeVisible(*pluginView);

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
