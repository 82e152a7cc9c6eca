#pragma once

#include "ui/basics/EventBus.h"
#include "ui/window/interop/QoInterop.h"
#include "ui/window/plugin_view/RackSettingsViewModel.h"
#include "ui/window/shared/AlertHandler.h"
#include "ui/window/shared/RackHeaderViewModel.h"

#include <memory>

namespace kelvora::ui
{

// Renames and recolours the rack: each change writes one attribute and keeps the other as the core has it,
// then shows the core's appearance again in the settings sheet and the rack header. No stream: it reads on
// creation and after each change, synchronously inside the view event's dispatch.
class RackSettingsPresenter
{
    struct Passkey
    {
    };

public:
    static std::shared_ptr<RackSettingsPresenter> create(std::shared_ptr<QoInterop> interop,
                                                         std::shared_ptr<EventBus> eventBus,
                                                         std::shared_ptr<RackSettings::ViewModel> rackSettingsViewModel,
                                                         std::shared_ptr<RackHeaderViewModel> rackHeaderViewModel,
                                                         std::shared_ptr<AlertHandler> alertHandler);

    RackSettingsPresenter(Passkey, std::shared_ptr<QoInterop> interop, std::shared_ptr<EventBus> eventBus,
                          std::shared_ptr<RackSettings::ViewModel> rackSettingsViewModel,
                          std::shared_ptr<RackHeaderViewModel> rackHeaderViewModel,
                          std::shared_ptr<AlertHandler> alertHandler);
    ~RackSettingsPresenter();

    const std::shared_ptr<RackSettings::ViewModel> rackSettingsViewModel;
    const std::shared_ptr<RackHeaderViewModel> rackHeaderViewModel;
    const std::shared_ptr<QoInterop> interop;
    const std::shared_ptr<EventBus> eventBus;
    const std::shared_ptr<AlertHandler> alertHandler;

private:
    void updateViewModel();

    ObserverLifetime observer; // last: the bus's blocks fall silent first
};

} // namespace kelvora::ui
