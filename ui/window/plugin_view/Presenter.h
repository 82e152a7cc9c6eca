#pragma once

#include <memory>

namespace kelvora::ui
{

class MainUIPresenter;
class SelectDevicePagePresenter;
class RackPagePresenter;
class SelectPluginPresenter;
class RackSettingsPresenter;
class UserPreferenceEditorPresenter;

// Keeps the window's presenters alive for the window's life. Members go in reverse order, so the last stored
// presenter is released first; each presenter's release ends its streams in the core.
struct Presenter
{
    std::shared_ptr<MainUIPresenter> mainUIPresenter;
    std::shared_ptr<SelectDevicePagePresenter> selectDevicePagePresenter;
    std::shared_ptr<RackPagePresenter> rackPagePresenter;
    std::shared_ptr<SelectPluginPresenter> selectPluginPresenter;
    std::shared_ptr<RackSettingsPresenter> rackSettingsPresenter;
    std::shared_ptr<UserPreferenceEditorPresenter> userPreferenceEditorPresenter;
};

} // namespace kelvora::ui
