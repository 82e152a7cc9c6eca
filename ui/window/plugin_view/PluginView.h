#pragma once

#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/kit/style/TamoTheme.h"
#include "ui/window/interop/ObjCRpcBridge.h"
#include "ui/window/plugin_view/Presenter.h"
#include "ui/window/plugin_view/views/WindowContext.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>

namespace kelvora::ui
{

class InteropQoInterop;
class QoInterop;
class MainUI;
class MainUIViewModel;
class AlertLayer;

// The plug-in window's entry view: builds the whole window over the bridge it is given (the interop client,
// every view model, the alert handler, the event bus, the navigator, the presenters and the views) and fills its
// own bounds with it. It also follows the core's error list for the window's life and shows its first error.
class PluginView : public juce::Component
{
public:
    // The colour scheme is the system's, read once, unless one is given.
    PluginView(juce::Rectangle<int> frame, std::shared_ptr<ObjCRpcBridge> rpcBridge,
               std::shared_ptr<MainQueue> mainQueue = MainQueue::messageThread(),
               std::optional<ColorScheme> scheme = std::nullopt);
    ~PluginView() override;

    const Presenter& presenters() const { return presenter; }
    const WindowContext& context() const { return windowContext; }
    const std::shared_ptr<MainUIViewModel>& mainViewModel() const { return mainUIViewModel; }
    MainUI& mainUI() { return *main; }
    AlertLayer& alertLayer() { return *alerts; }
    juce::Component& root() { return *rootView; }

    void resized() override;

private:
    Presenter presenter;
    std::optional<AnyCancellable> cancellable;
    WindowContext windowContext;
    std::shared_ptr<MainUIViewModel> mainUIViewModel;
    std::unique_ptr<juce::Component> rootView;
    MainUI* main = nullptr;
    AlertLayer* alerts = nullptr;
};

} // namespace kelvora::ui
