/*
 * Holds the window's navigation state and gathers the pages' view models under one object. The
 * page and the modals container are Published members bound to this object, so assigning either
 * one is announced through it. Callers change the page by assigning to it, as Navigator does.
 */
#pragma once

#include "ui/basics/reactive/ObservableObject.h"
#include "ui/window/plugin_view/ModalsContainerViewModel.h"
#include "ui/window/plugin_view/RackPageViewModel.h"
#include "ui/window/plugin_view/Route.h"
#include "ui/window/plugin_view/SelectDevicePageViewModel.h"
#include "ui/window/plugin_view/UserPreferenceEditorViewModel.h"

#include <memory>
#include <utility>

namespace kelvora::ui
{

// The window's top-level view model: the pages' view models and the page shown.
class MainUIViewModel : public ObservableObject
{
public:
    MainUIViewModel(std::shared_ptr<RackPage::ViewModel> rackPageViewModel,
                    std::shared_ptr<SelectDevicePageViewModel> selectDevicePageViewModel,
                    std::shared_ptr<ModalsContainerViewModel> modalsContainerViewModel,
                    std::shared_ptr<UserPreferenceEditor::ViewModel> userPreferenceEditorViewModel, Route page)
        : rackPageViewModel(std::move(rackPageViewModel)),
          selectDevicePageViewModel(std::move(selectDevicePageViewModel)),
          userPreferenceEditorViewModel(std::move(userPreferenceEditorViewModel)),
          modalsContainerViewModel(*this, std::move(modalsContainerViewModel)), page(*this, page)
    {
    }

    // These three are plain pointers: replacing one announces nothing, so a view that has already
    // read it keeps the old object. Change the contents of the view models instead.
    std::shared_ptr<RackPage::ViewModel> rackPageViewModel;
    std::shared_ptr<SelectDevicePageViewModel> selectDevicePageViewModel;
    std::shared_ptr<UserPreferenceEditor::ViewModel> userPreferenceEditorViewModel;
    Published<std::shared_ptr<ModalsContainerViewModel>> modalsContainerViewModel;
    // Every assignment is announced, the current page included.
    Published<Route> page;
};

} // namespace kelvora::ui
