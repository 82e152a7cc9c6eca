/*
 * Chooses the window's page from the core's list of worker hosts. create subscribes to host
 * changes and then routes once; autoRoute fetches the full list on each run and writes the page to
 * the view model, remembering nothing between runs except that page.
 */
#include "ui/window/plugin_view/MainUIPresenter.h"

#include "ui/window/plugin_view/PresenterSupport.h"

#include <algorithm>
#include <utility>

namespace kelvora::ui
{

std::shared_ptr<MainUIPresenter> MainUIPresenter::create(std::shared_ptr<QoInterop> interop,
                                                         std::shared_ptr<MainUIViewModel> viewModel,
                                                         std::shared_ptr<AlertHandler> alertHandler,
                                                         std::shared_ptr<MainQueue> mainQueue)
{
    auto presenter =
        std::make_shared<MainUIPresenter>(Passkey{}, std::move(interop), std::move(viewModel), std::move(alertHandler));
    // Needs the presenter's shared_ptr, so it cannot move into the constructor.
    presenter->subscribeCancellable =
        followOnMainQueue(presenter->interop->SubscribeWorkerHostState(interop::Empty()), mainQueue, presenter,
                          [](MainUIPresenter& p) { p.autoRoute(); });
    // Runs after subscribing, so a change during the first fetch is not lost, and on the caller's
    // thread.
    presenter->autoRoute();
    return presenter;
}

MainUIPresenter::MainUIPresenter(Passkey, std::shared_ptr<QoInterop> interop,
                                 std::shared_ptr<MainUIViewModel> viewModel, std::shared_ptr<AlertHandler> alertHandler)
    : interop(std::move(interop)), viewModel(std::move(viewModel)), alertHandler(std::move(alertHandler))
{
}

void MainUIPresenter::autoRoute()
{
    interop::ListWorkerHostStateResult hosts;
    try
    {
        hosts = interop->ListWorkerHostState(interop::Empty());
    }
    catch (const std::exception& error)
    {
        alertHandler->handleError(error);
        // A failed call leaves the page as it was.
        return;
    }
    const auto& list = hosts.list();
    const bool anyConnectedOnce =
        std::any_of(list.begin(), list.end(), [](const auto& host) { return host.isconnectedonce(); });
    const bool anyActive = std::any_of(list.begin(), list.end(), [](const auto& host) { return host.isactive(); });
    // An empty list lands here, as any_of is then false, and so does an active host when none has
    // connected once. Connected once but none active gives selectDevicePage, even if rackPage was
    // showing.
    if (!anyConnectedOnce)
        viewModel->page = Route::notFoundPage;
    else if (anyActive)
    {
        // Moves between the rack page and device selection are the user's.
        if (viewModel->page.get() == Route::notFoundPage)
            viewModel->page = Route::rackPage;
    }
    else
        viewModel->page = Route::selectDevicePage;
}

} // namespace kelvora::ui
