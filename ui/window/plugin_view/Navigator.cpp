/*
 * Turns a page request into an assignment on the window's view model, reached through a weak
 * pointer that is locked for each call.
 */
#include "ui/window/plugin_view/Navigator.h"

#include "ui/window/plugin_view/MainUIViewModel.h"

#include <juce_core/juce_core.h>
#include <stdexcept>

namespace kelvora::ui
{

void Navigator::navigate(Route to)
{
    const auto model = viewModel.lock();
    if (model == nullptr)
    {
        jassertfalse;
        throw std::logic_error("viewModel must be set.");
    }
    model->page = to;
}

std::shared_ptr<Navigator> Navigator::defaultNavigator()
{
    // Built at the first call, and only once even when threads race.
    static const auto navigator = std::make_shared<Navigator>();
    return navigator;
}

} // namespace kelvora::ui
