/*
 * Carries the user's changes of rack name and colour to the core and shows the result in the
 * settings and in the header. Each event runs a read, change and write on the core's appearance,
 * followed by a fresh read into both view models, so the window shows what the core accepted and
 * not what was typed. No stream is followed here: apart from the first read in create, the
 * settings are refreshed only after this presenter's own events.
 */
#include "ui/window/plugin_view/RackSettingsPresenter.h"

#include "ui/window/plugin_view/PresenterSupport.h"

#include <functional>
#include <utility>

namespace kelvora::ui
{
namespace
{

// Reads the appearance, changes one attribute and writes it back; a failure of either call is shown.
void changeAppearance(QoInterop& client, AlertHandler& alerts,
                      const std::function<void(interop::RackAppearance&)>& change)
{
    // The write sends a whole appearance, so it starts from the current one to keep the other
    // attribute: changing the colour must not erase the name. If the read throws, nothing is
    // written.
    try
    {
        auto appearance = client.GetRackAppearance(interop::Empty());
        change(appearance);
        client.SetRackAppearance(appearance);
    }
    catch (const std::exception& error)
    {
        alerts.handleError(error);
    }
}

} // namespace

std::shared_ptr<RackSettingsPresenter>
RackSettingsPresenter::create(std::shared_ptr<QoInterop> interop, std::shared_ptr<EventBus> eventBus,
                              std::shared_ptr<RackSettings::ViewModel> rackSettingsViewModel,
                              std::shared_ptr<RackHeaderViewModel> rackHeaderViewModel,
                              std::shared_ptr<AlertHandler> alertHandler)
{
    auto presenter = std::make_shared<RackSettingsPresenter>(Passkey{}, std::move(interop), std::move(eventBus),
                                                             std::move(rackSettingsViewModel),
                                                             std::move(rackHeaderViewModel), std::move(alertHandler));
    auto& p = *presenter;
    // The presenter holds the bus and the bus holds these actions, so a strong pointer here would
    // keep all of them alive for good.
    const std::weak_ptr<RackSettingsPresenter> weak = presenter;
    p.eventBus->addObserver<RackSettings::RackColorChanged>(
        p.observer,
        [client = p.interop, alerts = p.alertHandler, weak](const RackSettings::RackColorChanged& event)
        {
            // The text FF8000 becomes 16744448, which is 0xFF8000. A colour without hexadecimal
            // text gives 0, which reads back as opaque black.
            const auto number = numberFromColor(event.color);
            changeAppearance(*client, *alerts,
                             [number](interop::RackAppearance& appearance) { appearance.set_rackcolor(number); });
            // Shows what the core holds, after a failure as well.
            if (auto self = weak.lock())
                self->updateViewModel();
        });
    p.eventBus->addObserver<RackSettings::RackNameChanged>(
        p.observer,
        [client = p.interop, alerts = p.alertHandler, weak](const RackSettings::RackNameChanged& event)
        {
            // Capturing the event by reference works because changeAppearance runs the change
            // before it returns.
            changeAppearance(*client, *alerts,
                             [&event](interop::RackAppearance& appearance) { appearance.set_rackname(event.name); });
            if (auto self = weak.lock())
                self->updateViewModel();
        });

    p.updateViewModel();
    return presenter;
}

RackSettingsPresenter::RackSettingsPresenter(Passkey, std::shared_ptr<QoInterop> interop,
                                             std::shared_ptr<EventBus> eventBus,
                                             std::shared_ptr<RackSettings::ViewModel> rackSettingsViewModel,
                                             std::shared_ptr<RackHeaderViewModel> rackHeaderViewModel,
                                             std::shared_ptr<AlertHandler> alertHandler)
    : rackSettingsViewModel(std::move(rackSettingsViewModel)), rackHeaderViewModel(std::move(rackHeaderViewModel)),
      interop(std::move(interop)), eventBus(std::move(eventBus)), alertHandler(std::move(alertHandler))
{
}

RackSettingsPresenter::~RackSettingsPresenter()
{
    // Ends both registrations before the members go; the bus may live on in other presenters.
    eventBus->removeObserver(observer);
}

// Reads once and writes both models from the same answer, so settings and header agree. If the
// read fails, both keep what they showed.
void RackSettingsPresenter::updateViewModel()
{
    interop::RackAppearance appearance;
    try
    {
        appearance = interop->GetRackAppearance(interop::Empty());
    }
    catch (const std::exception& error)
    {
        alertHandler->handleError(error);
        return;
    }
    // Converted once for both models, by the same rule the rack page presenter uses for its
    // header.
    const auto color = colorFromNumber(appearance.rackcolor());
    rackSettingsViewModel->rack = RackSettings::ViewModel::Rack{appearance.rackname(), color};
    // The header keeps its track; without an active rack yet it stays without one.
    if (const auto& current = rackHeaderViewModel->activeRack.get())
        rackHeaderViewModel->activeRack =
            RackHeaderViewModel::ActiveRack{appearance.rackname(), color, current->trackName, current->trackColor};
}

} // namespace kelvora::ui
