/*
 * Shows the about page while the view model's route is about, and drops it for any other route.
 * Closing goes round through the model: the page's callback sets the route to none, and the
 * refresh for that change removes the page.
 */
#include "ui/window/plugin_view/views/ModalsContainer.h"

#include "ui/window/plugin_view/views/AboutViewContainer.h"
#include "ui/window/shared/views/WindowStyle.h"

namespace kelvora::ui
{

ModalsContainer::ModalsContainer(std::shared_ptr<ModalsContainerViewModel> model) : viewModel(std::move(model))
{
    observe(*viewModel);
    refresh();
}

ModalsContainer::~ModalsContainer() = default;

TamoTheme ModalsContainer::themeFor(ColorScheme scheme)
{
    return windowTheme(scheme);
}

void ModalsContainer::refresh()
{
    // Set before the page is built, so that a new page joins a layer that already has its theme.
    setTamoTheme(*this, themeFor(colorScheme(*this)));
    if (viewModel->page.get() == ModalRoute::about)
    {
        // A repeated announcement of the same route keeps the page that is already there.
        if (about == nullptr)
        {
            std::weak_ptr<ModalsContainerViewModel> weak = viewModel;
            about = std::make_unique<AboutViewContainer>(
                [weak]
                {
                    if (auto model = weak.lock())
                        model->setPage(ModalRoute::none);
                });
            addAndMakeVisible(*about);
            resized();
        }
    }
    else
        about.reset();
}

bool ModalsContainer::hitTest(int x, int y)
{
    // An empty layer lets every click through to the page beneath.
    return about != nullptr && juce::Component::hitTest(x, y);
}

void ModalsContainer::resized()
{
    if (about != nullptr)
        about->setBounds(getLocalBounds());
}

void ModalsContainer::parentHierarchyChanged()
{
    // The scheme is the window's, known once the layer is in it.
    setTamoTheme(*this, themeFor(colorScheme(*this)));
}

} // namespace kelvora::ui
