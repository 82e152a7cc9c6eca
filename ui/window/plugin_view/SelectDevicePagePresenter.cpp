/*
 * Lists the core's worker hosts on the device page and makes the one the user picks active. The
 * stream serves only as a signal: each ping makes updateViewModel() fetch the whole list again,
 * and the rows are replaced, not patched. A pick arrives through the view model's subject in
 * onDeviceSelected(), which writes to the core and opens the rack page only if that write
 * succeeded. Core failures arrive as exceptions and end in the alert handler.
 */
#include "ui/window/plugin_view/SelectDevicePagePresenter.h"

#include "ui/window/plugin_view/PresenterSupport.h"
#include "ui/window/shared/QoErrors.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace kelvora::ui
{

std::shared_ptr<SelectDevicePagePresenter>
SelectDevicePagePresenter::create(std::shared_ptr<QoInterop> interop,
                                  std::shared_ptr<SelectDevicePageViewModel> selectDevicePageViewModel,
                                  std::shared_ptr<Navigator> navigator, std::shared_ptr<AlertHandler> alertHandler,
                                  std::shared_ptr<MainQueue> mainQueue)
{
    auto presenter =
        std::make_shared<SelectDevicePagePresenter>(Passkey{}, std::move(interop), std::move(selectDevicePageViewModel),
                                                    std::move(navigator), std::move(alertHandler));
    // Subscribing happens here and not in the constructor because followOnMainQueue is handed the
    // owning shared_ptr, which exists only once make_shared has returned.
    presenter->connectivityInfoCancellable =
        followOnMainQueue(presenter->interop->SubscribeWorkerHostState(interop::Empty()), mainQueue, presenter,
                          [](SelectDevicePagePresenter& p) { p.updateViewModel(); });
    presenter->setActiveServerEventCancellable = followOnMainQueue(
        presenter->selectDevicePageViewModel->selectButtonClickedSubject.eraseToAnyPublisher(), mainQueue, presenter,
        [](SelectDevicePagePresenter& p, const std::string& id) { p.onDeviceSelected(id); });
    // Read after subscribing: in the opposite order, a host change between the two steps would go
    // unnoticed until the next ping.
    presenter->updateViewModel();
    return presenter;
}

SelectDevicePagePresenter::SelectDevicePagePresenter(Passkey, std::shared_ptr<QoInterop> interop,
                                                     std::shared_ptr<SelectDevicePageViewModel> viewModel,
                                                     std::shared_ptr<Navigator> navigator,
                                                     std::shared_ptr<AlertHandler> alertHandler)
    : selectDevicePageViewModel(std::move(viewModel)), navigator(std::move(navigator)),
      alertHandler(std::move(alertHandler)), interop(std::move(interop))
{
}

void SelectDevicePagePresenter::updateViewModel()
{
    interop::ListWorkerHostStateResult hosts;
    try
    {
        hosts = interop->ListWorkerHostState(interop::Empty());
    }
    catch (const std::exception& error)
    {
        // The cancel button keeps what it showed.
        selectDevicePageViewModel->rows.set({});
        alertHandler->handleError(error);
        return;
    }
    std::vector<SelectDevicePageViewModel::ListRow> rows;
    rows.reserve(static_cast<std::size_t>(hosts.list_size()));
    for (const auto& host : hosts.list())
    {
        // A state number outside 0 to 2 still gets a row: 3, for example, yields no
        // ConnectivityState and is shown as ERROR.
        const auto state = SelectDevicePageViewModel::connectivityState(static_cast<int>(host.state()))
                               .value_or(SelectDevicePageViewModel::ConnectivityState::ERROR);
        rows.push_back({host.id(), host.label(), state, host.isactive()});
    }
    selectDevicePageViewModel->rows = std::move(rows);
    const auto& list = hosts.list();
    // Cancel is offered only while some host is active. With an empty list any_of is false, so the
    // button is hidden.
    selectDevicePageViewModel->showCancelButton =
        std::any_of(list.begin(), list.end(), [](const auto& host) { return host.isactive(); });
}

void SelectDevicePagePresenter::onDeviceSelected(const std::string& id)
{
    interop::SetActiveWorkerHostRequest request;
    request.set_id(id);
    try
    {
        interop->SetActiveWorkerHost(request);
    }
    catch (const std::exception& error)
    {
        std::cout << "エラーが発生しました: " << error.what() << std::endl;
        // The user is told what to check, not the core's text.
        alertHandler->handleError(QoErrors::badDeviceConnectivity());
        // Returning before navigate() keeps the user on this page, where another host can be
        // picked.
        return;
    }
    // The rows follow with the worker-host stream.
    navigator->navigate(Route::rackPage);
}

} // namespace kelvora::ui
