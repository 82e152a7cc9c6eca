#pragma once

#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/window/interop/QoInterop.h"
#include "ui/window/plugin_view/Navigator.h"
#include "ui/window/plugin_view/SelectDevicePageViewModel.h"
#include "ui/window/shared/AlertHandler.h"

#include <memory>
#include <string>

namespace kelvora::ui
{

// Feeds the device selection page with the worker hosts the core knows, and makes the host the user picks the
// active one. Both the worker-host stream and the page's select button are followed on the main queue.
class SelectDevicePagePresenter
{
    struct Passkey
    {
    };

public:
    static std::shared_ptr<SelectDevicePagePresenter>
    create(std::shared_ptr<QoInterop> interop, std::shared_ptr<SelectDevicePageViewModel> selectDevicePageViewModel,
           std::shared_ptr<Navigator> navigator, std::shared_ptr<AlertHandler> alertHandler,
           std::shared_ptr<MainQueue> mainQueue = MainQueue::messageThread());

    SelectDevicePagePresenter(Passkey, std::shared_ptr<QoInterop> interop,
                              std::shared_ptr<SelectDevicePageViewModel> selectDevicePageViewModel,
                              std::shared_ptr<Navigator> navigator, std::shared_ptr<AlertHandler> alertHandler);

    const std::shared_ptr<SelectDevicePageViewModel> selectDevicePageViewModel;
    const std::shared_ptr<Navigator> navigator;
    const std::shared_ptr<AlertHandler> alertHandler;
    const std::shared_ptr<QoInterop> interop;

private:
    void updateViewModel();
    void onDeviceSelected(const std::string& id);

    AnyCancellable connectivityInfoCancellable;
    AnyCancellable setActiveServerEventCancellable;
};

} // namespace kelvora::ui
