#pragma once

#include "ui/window/plugin_view/Route.h"

#include <memory>

namespace kelvora::ui
{

class MainUIViewModel;

// How views and presenters change the window's page. Holds the window's view model without owning it.
class Navigator
{
public:
    Navigator() = default;
    explicit Navigator(const std::shared_ptr<MainUIViewModel>& viewModel) : viewModel(viewModel) {}

    std::weak_ptr<MainUIViewModel> viewModel;

    // Sets the page, announced also when it is already shown. Without a view model this is a programming
    // error: it asserts and throws std::logic_error("viewModel must be set.").
    void navigate(Route to);

    // The navigator that views outside a window see: one per process, without a view model.
    static std::shared_ptr<Navigator> defaultNavigator();
};

} // namespace kelvora::ui
