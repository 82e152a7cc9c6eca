#pragma once

#include "ui/basics/EventBus.h"
#include "ui/window/plugin_view/Navigator.h"
#include "ui/window/shared/AlertHandler.h"

#include <memory>

namespace kelvora::ui
{

// What the window hands down to its pages: the view-event bus, the navigator and the alert handler. Outside a
// window the defaults hold: a bus of its own, a navigator without view model and an alert handler of its own.
struct WindowContext
{
    std::shared_ptr<EventBus> viewEventBus = std::make_shared<EventBus>();
    std::shared_ptr<Navigator> navigator = Navigator::defaultNavigator();
    std::shared_ptr<AlertHandler> alertHandler = std::make_shared<AlertHandler>();
};

} // namespace kelvora::ui
