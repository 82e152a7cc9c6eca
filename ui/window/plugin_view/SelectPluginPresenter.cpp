/*
 * Keeps the plug-in picker in step with the active worker host and passes the user's pick to the
 * core. Creation, worker-host pings and the picker's appearance all end in updateViewModel(),
 * which checks the host states first and asks for plug-ins only if the active host is available. A
 * tap takes a separate path straight to InsertPlugin and leaves the list alone.
 */
#include "ui/window/plugin_view/SelectPluginPresenter.h"

#include "ui/window/plugin_view/PresenterSupport.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kelvora::ui
{

std::shared_ptr<SelectPluginPresenter>
SelectPluginPresenter::create(std::shared_ptr<QoInterop> interop, std::shared_ptr<EventBus> eventBus,
                              std::shared_ptr<SelectPluginViewModel> selectPluginViewModel,
                              std::shared_ptr<AlertHandler> alertHandler, std::shared_ptr<MainQueue> mainQueue)
{
    auto presenter = std::make_shared<SelectPluginPresenter>(Passkey{}, std::move(interop), std::move(eventBus),
                                                             std::move(selectPluginViewModel), std::move(alertHandler));
    auto& p = *presenter;
    p.connectivityCancellable =
        followOnMainQueue(p.interop->SubscribeWorkerHostState(interop::Empty()), mainQueue, presenter,
                          [](SelectPluginPresenter& self) { self.updateViewModel(); });

    // This block captures the interop and the alert handler instead of the presenter, so it needs
    // no weak pointer and does not extend the presenter's life.
    p.eventBus->addObserver<SelectPluginView::PluginTapped>(
        p.observer,
        [client = p.interop, alerts = p.alertHandler](const SelectPluginView::PluginTapped& event)
        {
            interop::PluginIdentifier id;
            id.set_type(event.type);
            id.set_subtype(event.subType);
            id.set_manufacturer(event.manufacturer);
            id.set_serverid(event.serverId);
            try
            {
                // The new row comes with the rack page's hosting-state stream.
                client->InsertPlugin(id);
            }
            catch (const std::exception& error)
            {
                alerts->handleError(error);
            }
        });
    // Captured weakly: a shared_ptr stored in the bus would keep the presenter alive, and the
    // destructor that unregisters the block would not run.
    p.eventBus->addObserver<SelectPluginView::ViewAppeared>(
        p.observer,
        [weak = std::weak_ptr<SelectPluginPresenter>(presenter)](const SelectPluginView::ViewAppeared&)
        {
            if (auto self = weak.lock())
                self->updateViewModel();
        });

    p.updateViewModel();
    return presenter;
}

SelectPluginPresenter::SelectPluginPresenter(Passkey, std::shared_ptr<QoInterop> interop,
                                             std::shared_ptr<EventBus> eventBus,
                                             std::shared_ptr<SelectPluginViewModel> selectPluginViewModel,
                                             std::shared_ptr<AlertHandler> alertHandler)
    : selectPluginViewModel(std::move(selectPluginViewModel)), interop(std::move(interop)),
      eventBus(std::move(eventBus)), alertHandler(std::move(alertHandler))
{
}

SelectPluginPresenter::~SelectPluginPresenter()
{
    // Both blocks were added under this one observer. The bus is still alive here, as members are
    // destroyed only after the destructor's body.
    eventBus->removeObserver(observer);
}

void SelectPluginPresenter::updateViewModel()
{
    try
    {
        const auto hosts = interop->ListWorkerHostState(interop::Empty());
        const auto& entries = hosts.list();
        // An active host that is reconnecting or in error offers nothing.
        const bool activeAndAvailable =
            std::any_of(entries.begin(), entries.end(),
                        [](const auto& host) { return host.isactive() && host.state() == interop::AVAILABLE; });
        // One host must meet both conditions. If host A is active but temporarily unavailable
        // while host B is available but inactive, the list is emptied and ListPlugin is not
        // called.
        if (!activeAndAvailable)
        {
            selectPluginViewModel->plugins.set({});
            return;
        }
        const auto offered = interop->ListPlugin(interop::Empty());
        std::vector<PluginListItem> plugins;
        plugins.reserve(static_cast<std::size_t>(offered.items_size()));
        for (const auto& item : offered.items())
        {
            // An item without an id reads as zeros (the default instance).
            const auto& id = item.id();
            // The last field joins type, subtype and manufacturer, so 1, 2 and 3 give "1-2-3". The
            // dashes keep 1, 23 apart from 12, 3. The server id is passed on its own and is not
            // part of this string.
            plugins.push_back({item.name(), id.type(), id.subtype(), id.manufacturer(), item.manufacturername(),
                               id.serverid(),
                               std::to_string(id.type()) + "-" + std::to_string(id.subtype()) + "-" +
                                   std::to_string(id.manufacturer())});
        }
        selectPluginViewModel->plugins = std::move(plugins);
    }
    catch (const std::exception& error)
    {
        alertHandler->handleError(error);
        // Either read can end up here, and both leave the picker empty so that it does not go on
        // offering plug-ins from an earlier read.
        selectPluginViewModel->plugins.set({});
    }
}

} // namespace kelvora::ui
