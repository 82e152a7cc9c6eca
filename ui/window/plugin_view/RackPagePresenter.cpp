/*
 * Runs the rack page in two directions that meet only in the core. User events from the bus become
 * single requests to the client, and the view models are not touched on that path. Stream pings
 * and the page's appearance lead to onRackStateChanged, which reads the core again and overwrites
 * the list and the header. A ping carries no data, so every refresh is a full read, and an action
 * shows on the page only once such a refresh follows.
 */
#include "ui/window/plugin_view/RackPagePresenter.h"

#include "ui/window/plugin_view/PresenterSupport.h"

#include <algorithm>
#include <utility>

namespace kelvora::ui
{

std::shared_ptr<RackPagePresenter> RackPagePresenter::create(std::shared_ptr<QoInterop> interop,
                                                             std::shared_ptr<EventBus> eventBus,
                                                             std::shared_ptr<RackPage::ViewModel> rackPageViewModel,
                                                             std::shared_ptr<AlertHandler> alertHandler,
                                                             std::shared_ptr<MainQueue> mainQueue)
{
    // The registrations below need a weak pointer to the presenter, which exists only once a
    // shared pointer owns it. That is why the wiring is done here and not in the constructor.
    auto presenter = std::make_shared<RackPagePresenter>(Passkey{}, std::move(interop), std::move(eventBus),
                                                         std::move(rackPageViewModel), std::move(alertHandler));
    auto& p = *presenter;
    // Both streams are followed before the first read at the end of create, so a change that comes
    // after that read still brings a ping.
    p.subscribeCancellable =
        followOnMainQueue(p.interop->SubscribeWorkerPluginHostingState(interop::Empty()), mainQueue, presenter,
                          [](RackPagePresenter& self) { self.onRackStateChanged(); });
    p.connectivityInfoCancellable =
        followOnMainQueue(p.interop->SubscribeWorkerHostState(interop::Empty()), mainQueue, presenter,
                          [](RackPagePresenter& self) { self.onRackStateChanged(); });

    // The actions hold the client and the alert handler, not the presenter; a failure changes nothing here; the
    // next ping shows the core's state.
    auto client = p.interop;
    auto alerts = p.alertHandler;
    // These actions may hold the client and the alert handler strongly, because neither leads back
    // to the presenter. Capturing the presenter that way would form a cycle through the bus, and
    // its destructor would never run.
    p.eventBus->addObserver<RackPluginList::RackPluginMoved>(
        p.observer,
        [client, alerts](const RackPluginList::RackPluginMoved& event)
        {
            // Dereferencing begin() of an empty selection would be undefined behaviour.
            if (event.from.empty())
                return;
            // `to` goes as the list gives it: the gap the entry lands before, counted before the move. The worker
            // host reads it so; it is not the entry's final position.
            interop::MovePluginRequest request;
            // One entry moves per event: of several selected indices, only the first is sent. For
            // example, from 0 and to 2 in a list A, B, C puts A in the gap before C, giving B, A,
            // C, so A ends at index 1 and not 2.
            request.set_from(static_cast<std::uint32_t>(*event.from.begin()));
            request.set_to(static_cast<std::uint32_t>(event.to));
            try
            {
                client->MovePlugin(request);
            }
            catch (const std::exception& error)
            {
                alerts->handleError(error);
            }
        });
    p.eventBus->addObserver<RackPluginList::DeletePluginTapped>(
        p.observer,
        [client, alerts](const RackPluginList::DeletePluginTapped& event)
        {
            interop::DeletePluginRequest request;
            // The index refers to the list as the user saw it when tapping, while the two actions
            // below name the plug-in by its instance id.
            request.set_index(static_cast<std::uint32_t>(event.index));
            try
            {
                client->DeletePlugin(request);
            }
            catch (const std::exception& error)
            {
                alerts->handleError(error);
            }
        });
    p.eventBus->addObserver<RackPluginList::PluginTapped>(p.observer,
                                                          [client, alerts](const RackPluginList::PluginTapped& event)
                                                          {
                                                              interop::ShowMyRackRequest request;
                                                              request.set_plugin_instance_id_to_show(
                                                                  event.tapped.value);
                                                              try
                                                              {
                                                                  client->ShowMyRack(request);
                                                              }
                                                              catch (const std::exception& error)
                                                              {
                                                                  alerts->handleError(error);
                                                              }
                                                          });
    p.eventBus->addObserver<RackPluginList::PluginBypass>(p.observer,
                                                          [client, alerts](const RackPluginList::PluginBypass& event)
                                                          {
                                                              interop::SetWorkerPluginBypassRequest request;
                                                              request.set_id(event.instanceId.value);
                                                              request.set_bypass(event.bypass);
                                                              try
                                                              {
                                                                  client->SetWorkerPluginBypass(request);
                                                              }
                                                              catch (const std::exception& error)
                                                              {
                                                                  alerts->handleError(error);
                                                              }
                                                          });
    // Unlike the actions above, this one needs the presenter itself, so it holds it weakly and
    // does nothing once it is gone.
    p.eventBus->addObserver<RackPage::RackPageAppeared>(
        p.observer,
        [weak = std::weak_ptr<RackPagePresenter>(presenter)](const RackPage::RackPageAppeared&)
        {
            if (auto self = weak.lock())
                self->onRackStateChanged();
        });

    // Fills the view models before create returns, so the views do not have to wait for a first
    // ping.
    p.onRackStateChanged();
    return presenter;
}

RackPagePresenter::RackPagePresenter(Passkey, std::shared_ptr<QoInterop> interop, std::shared_ptr<EventBus> eventBus,
                                     std::shared_ptr<RackPage::ViewModel> rackPageViewModel,
                                     std::shared_ptr<AlertHandler> alertHandler)
    : rackPageViewModel(std::move(rackPageViewModel)), interop(std::move(interop)), eventBus(std::move(eventBus)),
      alertHandler(std::move(alertHandler))
{
}

RackPagePresenter::~RackPagePresenter()
{
    // The bus is shared and may outlive the presenter, so the registrations are withdrawn while
    // the members are still intact.
    eventBus->removeObserver(observer);
}

// Each step catches its own errors, so one that fails does not stop the next. With the core out of
// reach, a single refresh can therefore report three errors.
void RackPagePresenter::onRackStateChanged()
{
    updatePlugins();
    updateActiveRack();
    updateDevice();
}

// Replaces the whole list from the core's hosting state. It ends up empty when no host is active
// or a call fails, so rows from an earlier state do not linger.
void RackPagePresenter::updatePlugins()
{
    const auto list = rackPageViewModel->pluginListViewModel.get();
    try
    {
        const auto hosts = interop->ListWorkerHostState(interop::Empty());
        const auto& entries = hosts.list();
        // Also true for an empty host list, so having no hosts and having only inactive ones both
        // clear the rows. The hosting state is then not requested at all.
        if (std::none_of(entries.begin(), entries.end(), [](const auto& host) { return host.isactive(); }))
        {
            if (list != nullptr)
                list->plugins.set({});
            return;
        }
        if (list == nullptr)
            return;
        // Rows are collected aside and assigned in one go, so the list never shows a half-built
        // state and is announced once.
        const auto hosting = interop->GetWorkerPluginHostingState(interop::Empty());
        std::vector<RackPluginListItem> rows;
        rows.reserve(static_cast<std::size_t>(hosting.states_size()));
        // Plug-ins that are not available are listed like the others.
        for (const auto& state : hosting.states())
            rows.push_back({PluginInstanceId{state.id()}, state.name(), state.bypass(), false});
        list->plugins = std::move(rows);
    }
    catch (const std::exception& error)
    {
        // The list is cleared here, whereas the header steps below keep their last values after a
        // failure.
        alertHandler->handleError(error);
        if (list != nullptr)
            list->plugins.set({});
    }
}

// Rewrites the rack's and the track's name and colour together. Both reads must succeed before
// anything is assigned; if the second one throws, the header keeps its old pair instead of mixing
// new rack data with an old track.
void RackPagePresenter::updateActiveRack()
{
    interop::RackAppearance rack;
    interop::TrackAppearance track;
    try
    {
        rack = interop->GetRackAppearance(interop::Empty());
        track = interop->GetTrackAppearance(interop::Empty());
    }
    catch (const std::exception& error)
    {
        alertHandler->handleError(error);
        return;
    }
    // The header model must not be null here, unlike the list. A colour number such as 0xFF8000
    // has six digits and is read as opaque, while 0x80FF8000 has eight and its leading 80 becomes
    // the alpha.
    rackPageViewModel->rackHeaderViewModel.get()->activeRack = RackHeaderViewModel::ActiveRack{
        rack.rackname(), colorFromNumber(rack.rackcolor()), track.trackname(), colorFromNumber(track.trackcolor())};
}

// Asks for the hosts again instead of reusing the answer from updatePlugins, so the two steps can
// see different states if a host changes in between. The ping for that change then brings both up
// to date.
void RackPagePresenter::updateDevice()
{
    interop::ListWorkerHostStateResult hosts;
    try
    {
        hosts = interop->ListWorkerHostState(interop::Empty());
    }
    catch (const std::exception& error)
    {
        alertHandler->handleError(error);
        return;
    }
    const auto& entries = hosts.list();
    // With several active hosts, the first in the core's order gives the label.
    const auto active = std::find_if(entries.begin(), entries.end(), [](const auto& host) { return host.isactive(); });
    // Without an active host only the label text changes; the connectedTo state and the icon name
    // stay the same.
    rackPageViewModel->rackHeaderViewModel.get()->device = RackHeaderViewModel::Device{
        active != entries.end() ? active->label() : "no label", RackHeaderViewModel::DeviceLabel::connectedTo, "ipad"};
}

} // namespace kelvora::ui
