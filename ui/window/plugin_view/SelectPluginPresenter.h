#pragma once

#include "ui/basics/EventBus.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/window/interop/QoInterop.h"
#include "ui/window/shared/AlertHandler.h"
#include "ui/window/shared/SelectPluginViewModel.h"

#include <memory>

namespace kelvora::ui
{

// Fills the plug-in picker with what the active worker host offers (on creation, at every worker-host ping on
// the main queue, and each time the picker appears) and inserts the plug-in that the user picks.
class SelectPluginPresenter
{
    struct Passkey
    {
    };

public:
    static std::shared_ptr<SelectPluginPresenter>
    create(std::shared_ptr<QoInterop> interop, std::shared_ptr<EventBus> eventBus,
           std::shared_ptr<SelectPluginViewModel> selectPluginViewModel, std::shared_ptr<AlertHandler> alertHandler,
           std::shared_ptr<MainQueue> mainQueue = MainQueue::messageThread());

    SelectPluginPresenter(Passkey, std::shared_ptr<QoInterop> interop, std::shared_ptr<EventBus> eventBus,
                          std::shared_ptr<SelectPluginViewModel> selectPluginViewModel,
                          std::shared_ptr<AlertHandler> alertHandler);
    ~SelectPluginPresenter();

    const std::shared_ptr<SelectPluginViewModel> selectPluginViewModel;
    const std::shared_ptr<QoInterop> interop;
    const std::shared_ptr<EventBus> eventBus;
    const std::shared_ptr<AlertHandler> alertHandler;

private:
    void updateViewModel();

    AnyCancellable connectivityCancellable;
    ObserverLifetime observer; // last: the bus's blocks fall silent first
};

} // namespace kelvora::ui
