/*
 * Assembles the window from the bottom up in its constructor: one interop client, then the view
 * models, the shared context, the presenters and last the views. Presenters and views are never
 * linked directly; they meet in the same view model objects and through the event bus and
 * navigator of the context. The order matters, because the presenters need the context's members
 * and the views are built over models that the presenters have already filled. The destructor
 * takes the window down with the views first.
 */
#include "ui/window/plugin_view/PluginView.h"

#include "ui/basics/reactive/AnyPublisher.h"
#include "ui/kit/controls/MouseEventBridge.h"
#include "ui/window/interop/InteropQoInterop.h"
#include "ui/window/plugin_view/ErrorCheck.h"
#include "ui/window/plugin_view/MainUIPresenter.h"
#include "ui/window/plugin_view/MainUIViewModel.h"
#include "ui/window/plugin_view/RackPagePresenter.h"
#include "ui/window/plugin_view/RackSettingsPresenter.h"
#include "ui/window/plugin_view/SelectDevicePagePresenter.h"
#include "ui/window/plugin_view/SelectPluginPresenter.h"
#include "ui/window/plugin_view/UserPreferenceEditorPresenter.h"
#include "ui/window/plugin_view/views/AlertLayer.h"
#include "ui/window/plugin_view/views/MainUI.h"
#include "ui/window/shared/QoSharedImage.h"
#include "ui/window/shared/views/WindowStyle.h"

namespace kelvora::ui
{
namespace
{

// The root view: the main view, the alerts over it, and the window-activation area that takes no clicks.
class Root : public juce::Component
{
public:
    // Children added later lie in front, so the alerts cover the main view and the activation area
    // covers both.
    Root(std::unique_ptr<MainUI> mainView, std::unique_ptr<AlertLayer> alertView)
        : main(std::move(mainView)), alerts(std::move(alertView))
    {
        // The activation area spans the whole window in front of everything; if it took clicks,
        // nothing beneath it could be reached.
        activation.setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*main);
        addAndMakeVisible(*alerts);
        addAndMakeVisible(activation);
    }

    void resized() override
    {
        for (auto* view : {static_cast<juce::Component*>(main.get()), static_cast<juce::Component*>(alerts.get()),
                           static_cast<juce::Component*>(&activation)})
            view->setBounds(getLocalBounds());
    }

    std::unique_ptr<MainUI> main;
    std::unique_ptr<AlertLayer> alerts;
    ProToolsWindowActivationArea activation;
};

} // namespace

PluginView::PluginView(juce::Rectangle<int> frame, std::shared_ptr<ObjCRpcBridge> rpcBridge,
                       std::shared_ptr<MainQueue> mainQueue, std::optional<ColorScheme> scheme)
{
    // Presenters and the error subscription share this one client, and with it the bridge.
    auto interop = std::make_shared<InteropQoInterop>(std::move(rpcBridge));

    auto selectDevicePageViewModel = std::make_shared<SelectDevicePageViewModel>();
    // The list, header, settings and plug-in selection models go both into the rack page model and
    // to their presenters below. Both sides must get the same instance, or a presenter would
    // update a model that no view shows.
    auto pluginListViewModel = std::make_shared<RackPluginList::ViewModel>();
    auto rackHeaderViewModel = std::make_shared<RackHeaderViewModel>();
    auto rackSettingsViewModel = std::make_shared<RackSettings::ViewModel>();
    auto selectPluginViewModel = std::make_shared<SelectPluginViewModel>();
    auto rackPageViewModel = std::make_shared<RackPage::ViewModel>(pluginListViewModel, rackHeaderViewModel,
                                                                   rackSettingsViewModel, selectPluginViewModel);
    auto modalsContainerViewModel = std::make_shared<ModalsContainerViewModel>(ModalRoute::none);
    auto userPreferenceEditorViewModel = std::make_shared<UserPreferenceEditor::ViewModel>();
    // The starting page only bridges the time until MainUIPresenter::create routes from the actual
    // host state.
    mainUIViewModel =
        std::make_shared<MainUIViewModel>(rackPageViewModel, selectDevicePageViewModel, modalsContainerViewModel,
                                          userPreferenceEditorViewModel, Route::notFoundPage);

    windowContext.alertHandler = std::make_shared<AlertHandler>();
    windowContext.viewEventBus = std::make_shared<EventBus>();
    // The navigator keeps only a weak pointer, so mainUIViewModel, a member of this view, is what
    // keeps navigation working.
    windowContext.navigator = std::make_shared<Navigator>(mainUIViewModel);
    const auto& alertHandler = windowContext.alertHandler;
    const auto& eventBus = windowContext.viewEventBus;

    presenter.mainUIPresenter = MainUIPresenter::create(interop, mainUIViewModel, alertHandler, mainQueue);
    presenter.selectDevicePagePresenter = SelectDevicePagePresenter::create(
        interop, selectDevicePageViewModel, windowContext.navigator, alertHandler, mainQueue);
    presenter.rackPagePresenter =
        RackPagePresenter::create(interop, eventBus, rackPageViewModel, alertHandler, mainQueue);
    presenter.selectPluginPresenter =
        SelectPluginPresenter::create(interop, eventBus, selectPluginViewModel, alertHandler, mainQueue);
    // Takes no queue, since this presenter follows no stream. It shares the header model with the
    // rack page presenter, which is created before it.
    presenter.rackSettingsPresenter =
        RackSettingsPresenter::create(interop, eventBus, rackSettingsViewModel, rackHeaderViewModel, alertHandler);
    presenter.userPreferenceEditorPresenter =
        UserPreferenceEditorPresenter::create(interop, userPreferenceEditorViewModel, alertHandler, eventBus);

    setBounds(frame);
    // Decided once: a later change of the system's appearance does not change the window.
    setColorScheme(*this, scheme ? *scheme : systemColorScheme());
    // The theme is derived from the scheme stored on this component, so the scheme must be set
    // first.
    setTamoTheme(*this, windowTheme(colorScheme(*this)));

    auto mainView = std::make_unique<MainUI>(
        mainUIViewModel, windowContext, [](const juce::String& name) { return qoSharedImage(name.toStdString()); });
    auto alertView = std::make_unique<AlertLayer>(alertHandler);
    // Taken before the moves below empty the unique pointers. Root owns both views, so these
    // pointers are good only while rootView lives.
    main = mainView.get();
    alerts = alertView.get();
    rootView = std::make_unique<Root>(std::move(mainView), std::move(alertView));
    addAndMakeVisible(*rootView);
    // The root view did not exist when the bounds were set above, so it gets its size here.
    resized();

    // The core's errors for the window's life (their pings need no hop), and those it holds already.
    cancellable.emplace(followErrors(interop, alertHandler));
}

PluginView::~PluginView()
{
    // Views first, then the presenters (the last stored first), then the errors subscription.
    rootView.reset();
    // Reset by hand because the members' own reverse order would release the errors subscription,
    // the context and the view model before the presenters.
    presenter.userPreferenceEditorPresenter.reset();
    presenter.rackSettingsPresenter.reset();
    presenter.selectPluginPresenter.reset();
    presenter.rackPagePresenter.reset();
    presenter.selectDevicePagePresenter.reset();
    presenter.mainUIPresenter.reset();
    cancellable.reset();
}

void PluginView::resized()
{
    // Null while the constructor sets the frame, before the root view is built.
    if (rootView != nullptr)
        rootView->setBounds(getLocalBounds());
}

} // namespace kelvora::ui
