#pragma once

#include "ui/kit/style/TamoTheme.h"
#include "ui/window/plugin_view/ModalsContainerViewModel.h"
#include "ui/window/shared/views/ObservingView.h"

#include <memory>

namespace kelvora::ui
{

class AboutViewContainer;

// The window's modal layer: nothing for the route none (clicks pass to the page beneath), the about page for
// about. It gives what it shows a theme after the window's colour scheme.
class ModalsContainer : public ObservingView
{
public:
    explicit ModalsContainer(std::shared_ptr<ModalsContainerViewModel> viewModel);
    ~ModalsContainer() override;

    // The theme of the layer in a colour scheme.
    static TamoTheme themeFor(ColorScheme scheme);

    // Null while the route is none.
    AboutViewContainer* aboutPage() { return about.get(); }

    bool hitTest(int x, int y) override;
    void resized() override;
    void parentHierarchyChanged() override;

private:
    void refresh() override;

    std::shared_ptr<ModalsContainerViewModel> viewModel;
    std::unique_ptr<AboutViewContainer> about;
};

} // namespace kelvora::ui
