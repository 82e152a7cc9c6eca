#pragma once

#include "ui/window/interop/ObjCRpcBridge.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace kelvora::ui
{

class InteropQoInterop;

// The plug-in window's entry view: builds the whole window over the bridge it is given and fills its own
// bounds with it.
class PluginView : public juce::Component
{
public:
    PluginView(juce::Rectangle<int> frame, std::shared_ptr<ObjCRpcBridge> rpcBridge);
    ~PluginView() override;

    juce::Component& root() { return *rootView; }

    void resized() override;

private:
    std::shared_ptr<InteropQoInterop> interop;
    std::unique_ptr<juce::Component> rootView;
};

} // namespace kelvora::ui
