#pragma once

#include "ui/window/plugin_view/MainUIViewModel.h"
#include "ui/window/plugin_view/views/WindowContext.h"
#include "ui/window/shared/views/NotFoundPage.h"
#include "ui/window/shared/views/ObservingView.h"

#include <memory>

namespace kelvora::ui
{

class BackgroundView;
class EllipsesIconMenu;
class ModalsContainer;
class SelectDevicePage;
namespace RackPage
{
class View;
}
namespace UserPreferenceEditor
{
class View;
}

// The view that fills the plug-in window: the page that the view model names, the modal layer over it, and the
// user preference editor over both while it is shown.
class MainUI : public ObservingView
{
public:
    MainUI(std::shared_ptr<MainUIViewModel> viewModel, WindowContext context, NotFoundPage::PictureSource pictures);
    ~MainUI() override;

    Route shownPage() const { return shown; }
    // The page shown now: one of these is set.
    RackPage::View* rackPage();
    NotFoundPage* notFoundPage();
    SelectDevicePage* selectDevicePage();
    ModalsContainer& modalsContainer() { return *modals; }
    // Null while the editor is not shown.
    UserPreferenceEditor::View* userPreferenceEditor() { return preferences.get(); }
    // The not-found page's menu, while that page is shown.
    EllipsesIconMenu* notFoundMenu() { return notFoundPageMenu; }

    bool showUserPreference() const { return showPreferences; }
    void setShowUserPreference(bool show);

    void resized() override;

private:
    void refresh() override;
    void showPage(Route route);
    void updatePreferences();

    std::shared_ptr<MainUIViewModel> viewModel;
    WindowContext context;
    NotFoundPage::PictureSource pictures;
    bool showPreferences = false;
    Route shown = Route::notFoundPage;
    std::shared_ptr<ModalsContainerViewModel> shownModals;
    std::unique_ptr<BackgroundView> background;
    std::unique_ptr<juce::Component> page;
    std::unique_ptr<ModalsContainer> modals;
    std::unique_ptr<UserPreferenceEditor::View> preferences;
    EllipsesIconMenu* notFoundPageMenu = nullptr;
};

} // namespace kelvora::ui
