#pragma once

#include "ui/basics/EventBus.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/window/interop/QoInterop.h"
#include "ui/window/plugin_view/RackPageViewModel.h"
#include "ui/window/shared/AlertHandler.h"

#include <memory>

namespace kelvora::ui
{

// Keeps the rack page's plug-in list and header in step with the core, and sends the user's move, delete,
// show and bypass actions to it. It reads everything again at every ping of the hosting-state and worker-host
// streams (on the main queue) and each time the rack page appears; the actions themselves read nothing.
class RackPagePresenter
{
    struct Passkey
    {
    };

public:
    static std::shared_ptr<RackPagePresenter> create(std::shared_ptr<QoInterop> interop,
                                                     std::shared_ptr<EventBus> eventBus,
                                                     std::shared_ptr<RackPage::ViewModel> rackPageViewModel,
                                                     std::shared_ptr<AlertHandler> alertHandler,
                                                     std::shared_ptr<MainQueue> mainQueue = MainQueue::messageThread());

    RackPagePresenter(Passkey, std::shared_ptr<QoInterop> interop, std::shared_ptr<EventBus> eventBus,
                      std::shared_ptr<RackPage::ViewModel> rackPageViewModel,
                      std::shared_ptr<AlertHandler> alertHandler);
    ~RackPagePresenter();

    const std::shared_ptr<RackPage::ViewModel> rackPageViewModel;
    const std::shared_ptr<QoInterop> interop;
    const std::shared_ptr<EventBus> eventBus;
    const std::shared_ptr<AlertHandler> alertHandler;

private:
    void onRackStateChanged();
    void updatePlugins();
    void updateActiveRack();
    void updateDevice();

    AnyCancellable subscribeCancellable;
    AnyCancellable connectivityInfoCancellable;
    // The observer of the presenter's registrations on the bus; last, so that they fall silent first.
    ObserverLifetime observer;
};

} // namespace kelvora::ui
