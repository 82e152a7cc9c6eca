#pragma once

#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/window/interop/QoInterop.h"
#include "ui/window/plugin_view/MainUIViewModel.h"
#include "ui/window/shared/AlertHandler.h"

#include <memory>

namespace kelvora::ui
{

// Chooses the window's page from the state of the worker hosts: once on creation, and again at every change
// of that state (delivered on the main queue).
class MainUIPresenter
{
    struct Passkey
    {
    };

public:
    // Subscribes to the worker-host stream and routes once before it returns.
    static std::shared_ptr<MainUIPresenter> create(std::shared_ptr<QoInterop> interop,
                                                   std::shared_ptr<MainUIViewModel> viewModel,
                                                   std::shared_ptr<AlertHandler> alertHandler,
                                                   std::shared_ptr<MainQueue> mainQueue = MainQueue::messageThread());

    MainUIPresenter(Passkey, std::shared_ptr<QoInterop> interop, std::shared_ptr<MainUIViewModel> viewModel,
                    std::shared_ptr<AlertHandler> alertHandler);

    const std::shared_ptr<QoInterop> interop;
    const std::shared_ptr<MainUIViewModel> viewModel;
    const std::shared_ptr<AlertHandler> alertHandler;

private:
    void autoRoute();

    AnyCancellable subscribeCancellable;
};

} // namespace kelvora::ui
