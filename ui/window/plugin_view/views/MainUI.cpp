/*
 * Stacks the window's layers: background, page, modal layer and, while wanted, the preference
 * editor. The view model drives the first part through refresh, which replaces the page when the
 * route differs from the one shown and the modal layer when its view model is another object. The
 * editor follows showPreferences instead, which the pages and the editor itself set through
 * bindings or setShowUserPreference. A page or editor that is taken down is hidden at once and
 * released from a later message, since its own click may still be running.
 */
#include "ui/window/plugin_view/views/MainUI.h"

#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/window/plugin_view/views/ModalsContainer.h"
#include "ui/window/plugin_view/views/RackPageView.h"
#include "ui/window/plugin_view/views/SelectDevicePage.h"
#include "ui/window/plugin_view/views/UserPreferenceEditorView.h"

namespace kelvora::ui
{

MainUI::MainUI(std::shared_ptr<MainUIViewModel> model, WindowContext windowContext, NotFoundPage::PictureSource source)
    : viewModel(std::move(model)), context(std::move(windowContext)), pictures(std::move(source))
{
    background = std::make_unique<BackgroundView>(true);
    addAndMakeVisible(*background);
    observe(*viewModel);
    // Called directly because shown starts as notFoundPage: if the view model starts on that route
    // too, refresh would see no change and no page would be built.
    showPage(viewModel->page.get());
    refresh();
}

MainUI::~MainUI()
{
    // The page and the layers go before the view models they show.
    preferences.reset();
    modals.reset();
    page.reset();
}

// The three page getters test the type of the one page held, so the getters for the other two
// routes return null.
RackPage::View* MainUI::rackPage()
{
    return dynamic_cast<RackPage::View*>(page.get());
}

NotFoundPage* MainUI::notFoundPage()
{
    return dynamic_cast<NotFoundPage*>(page.get());
}

SelectDevicePage* MainUI::selectDevicePage()
{
    return dynamic_cast<SelectDevicePage*>(page.get());
}

void MainUI::refresh()
{
    // A new page is built afresh; the same page announced again stays as it is (its sheets stay open).
    if (viewModel->page.get() != shown)
        showPage(viewModel->page.get());
    const auto modalModel = viewModel->modalsContainerViewModel.get();
    // The null test builds the layer on the first call; after that only a different view model
    // object replaces it, not a change inside the same one.
    if (modals == nullptr || modalModel != shownModals)
    {
        shownModals = modalModel;
        modals = std::make_unique<ModalsContainer>(modalModel);
        addAndMakeVisible(*modals);
    }
    // The order of the two calls matters: the editor is raised last, so it ends above a modal
    // layer that was added just now. False leaves the keyboard focus where it is.
    modals->toFront(false);
    if (preferences != nullptr)
        preferences->toFront(false);
    resized();
}

void MainUI::showPage(Route route)
{
    shown = route;
    // This pointer does not own the menu, which belongs to the old page, so it is cleared before
    // that page goes. Only the not-found page's menu builder sets it again.
    notFoundPageMenu = nullptr;
    // The old page may hold the click that changed the page: it goes on the next turn.
    if (page != nullptr)
    {
        // The shared pointer makes the lambda copyable, as callAsync needs, and its last copy
        // deletes the page once the message has been handled.
        std::shared_ptr<juce::Component> old(page.release());
        old->setVisible(false);
        removeChildComponent(old.get());
        juce::MessageManager::callAsync([old] {});
    }
    // The callbacks below may run after this view is gone; the safe pointer then reads null and
    // they do nothing.
    juce::Component::SafePointer<MainUI> self(this);
    switch (route)
    {
    case Route::rackPage:
        page = std::make_unique<RackPage::View>(
            viewModel->rackPageViewModel,
            Binding<bool>([self] { return self != nullptr && self->showPreferences; },
                          [self](bool show)
                          {
                              if (self != nullptr)
                                  self->setShowUserPreference(show);
                          }),
            [self]
            {
                // The modal view model held at the moment of the click.
                if (self != nullptr)
                    if (auto modal = self->viewModel->modalsContainerViewModel.get())
                        modal->setPage(ModalRoute::about);
            },
            context);
        break;
    case Route::notFoundPage:
        page = std::make_unique<NotFoundPage>(
            NotFoundPage::Target::device,
            [this, self]
            {
                return paddedEllipsisMenu(
                    20.0f,
                    [self](Binding<bool> isPresented) -> std::unique_ptr<juce::Component>
                    {
                        return menuColumn({{"User Preferences",
                                            [self]
                                            {
                                                if (self != nullptr)
                                                    self->setShowUserPreference(true);
                                            }}},
                                          std::move(isPresented));
                    },
                    &notFoundPageMenu);
            },
            pictures);
        break;
    case Route::selectDevicePage:
        page = std::make_unique<SelectDevicePage>(viewModel->selectDevicePageViewModel, context.navigator);
        break;
    }
    addAndMakeVisible(*page, 1); // above the background, below the layers
}

void MainUI::setShowUserPreference(bool show)
{
    // The flag is set first because the editor's binding reads it. Setting the same value twice
    // changes nothing: updatePreferences acts only when the flag and the editor's presence
    // disagree.
    showPreferences = show;
    updatePreferences();
}

void MainUI::updatePreferences()
{
    if (showPreferences && preferences == nullptr)
    {
        juce::Component::SafePointer<MainUI> self(this);
        preferences = std::make_unique<UserPreferenceEditor::View>(
            context.viewEventBus, context.alertHandler,
            Binding<bool>([self] { return self != nullptr && self->showPreferences; },
                          [self](bool value)
                          {
                              if (self != nullptr)
                                  self->setShowUserPreference(value);
                          }),
            viewModel->userPreferenceEditorViewModel);
        addAndMakeVisible(*preferences);
        resized();
    }
    else if (!showPreferences && preferences != nullptr)
    {
        // Cleared by the editor's own Done: it goes on the next turn.
        std::shared_ptr<juce::Component> old(preferences.release());
        old->setVisible(false);
        removeChildComponent(old.get());
        juce::MessageManager::callAsync([old] {});
    }
}

void MainUI::resized()
{
    // The editor is null while it is not shown, hence the test. The casts give the list a single
    // element type.
    for (auto* view : {static_cast<juce::Component*>(background.get()), page.get(),
                       static_cast<juce::Component*>(modals.get()), static_cast<juce::Component*>(preferences.get())})
        if (view != nullptr)
            view->setBounds(getLocalBounds());
}

} // namespace kelvora::ui
