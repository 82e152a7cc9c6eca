#include "ui/window/plugin_view/PluginView.h"

#include "ui/kit/controls/BackgroundView.h"
#include "ui/window/interop/InteropQoInterop.h"

namespace kelvora::ui
{

PluginView::PluginView(juce::Rectangle<int> frame, std::shared_ptr<ObjCRpcBridge> rpcBridge)
    : interop(std::make_shared<InteropQoInterop>(std::move(rpcBridge)))
{
    rootView = std::make_unique<BackgroundView>(true);
    addAndMakeVisible(*rootView);
    setBounds(frame);
}

PluginView::~PluginView() = default;

void PluginView::resized()
{
    rootView->setBounds(getLocalBounds());
}

} // namespace kelvora::ui
