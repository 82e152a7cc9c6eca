#pragma once

#include "ui/basics/reactive/ObservableObject.h"
#include "ui/window/plugin_view/RackSettingsViewModel.h"
#include "ui/window/shared/RackHeaderViewModel.h"
#include "ui/window/shared/RackPluginListViewModel.h"
#include "ui/window/shared/SelectPluginViewModel.h"
#include "ui/window/shared/ViewEvent.h"

#include <memory>
#include <utility>

namespace kelvora::ui
{

namespace RackPage
{

// The view models of what the rack page embeds. Nothing replaces them after creation: the rack page presenter
// writes into the objects they hold.
class ViewModel : public ObservableObject
{
public:
    ViewModel(std::shared_ptr<RackPluginList::ViewModel> pluginListViewModel,
              std::shared_ptr<RackHeaderViewModel> rackHeaderViewModel,
              std::shared_ptr<RackSettings::ViewModel> rackSettingsViewModel,
              std::shared_ptr<SelectPluginViewModel> selectPluginViewModel)
        : rackHeaderViewModel(*this, std::move(rackHeaderViewModel)),
          pluginListViewModel(*this, std::move(pluginListViewModel)),
          rackSettingsViewModel(*this, std::move(rackSettingsViewModel)),
          selectPluginViewModel(std::move(selectPluginViewModel))
    {
    }

    Published<std::shared_ptr<RackHeaderViewModel>> rackHeaderViewModel;
    // Null: the page shows no list.
    Published<std::shared_ptr<RackPluginList::ViewModel>> pluginListViewModel;
    Published<std::shared_ptr<RackSettings::ViewModel>> rackSettingsViewModel;
    std::shared_ptr<SelectPluginViewModel> selectPluginViewModel;
};

// The rack page came on screen.
struct RackPageAppeared : ViewEvent
{
};

} // namespace RackPage

} // namespace kelvora::ui
