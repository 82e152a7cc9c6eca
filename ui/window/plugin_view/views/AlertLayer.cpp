/*
 * Keeps one overlay in step with the handler's current alert. The constructor observes the handler
 * and refreshes once; refresh then compares ids, and a new id, or no alert, takes the old overlay
 * down before the next is built. "Ok" does not touch the overlay: it asks the handler to dismiss,
 * and the overlay goes when a refresh finds the alert changed.
 */
#include "ui/window/plugin_view/views/AlertLayer.h"

#include "ui/window/plugin_view/views/SheetOverlay.h"

namespace kelvora::ui
{

AlertLayer::AlertLayer(std::shared_ptr<AlertHandler> handler) : alertHandler(std::move(handler))
{
    observe(*alertHandler);
    refresh();
}

AlertLayer::~AlertLayer() = default;

AlertView* AlertLayer::alert()
{
    return overlay == nullptr ? nullptr : dynamic_cast<AlertView*>(&overlay->content());
}

void AlertLayer::refresh()
{
    const auto& current = alertHandler->currentAlert.get();
    if (current && shownId && *shownId == current->id())
        return;
    if (overlay != nullptr)
    {
        // The alert may be closing from inside its own "Ok": it goes on the next turn.
        std::shared_ptr<SheetOverlay> old(overlay.release());
        old->setVisible(false);
        removeChildComponent(old.get());
        juce::MessageManager::callAsync([old] {});
    }
    shownId.reset();
    if (!current)
        return;
    const auto id = current->id();
    shownId = id;
    // The button holds the handler weakly and the id by value: a click after the handler has gone
    // does nothing, and a late click still names the alert it was shown for.
    std::weak_ptr<AlertHandler> weak = alertHandler;
    auto onOk = [weak, id]
    {
        if (auto handler = weak.lock())
            handler->dismiss(id);
    };
    std::unique_ptr<AlertView> view;
    if (const auto* error = current->error())
        view = std::make_unique<AlertView>("Error", juce::String::fromUTF8(error->message.c_str()), onOk);
    else if (const auto* info = current->info())
        view = std::make_unique<AlertView>(juce::String::fromUTF8(info->title.c_str()),
                                           juce::String::fromUTF8(info->description.c_str()), onOk);
    overlay = std::make_unique<SheetOverlay>(std::move(view), SheetOverlay::natural());
    overlay->setBounds(getLocalBounds());
    addAndMakeVisible(*overlay);
}

bool AlertLayer::hitTest(int x, int y)
{
    return overlay != nullptr && juce::Component::hitTest(x, y);
}

void AlertLayer::resized()
{
    if (overlay != nullptr)
        overlay->setBounds(getLocalBounds());
}

} // namespace kelvora::ui
