#pragma once

#include "ui/window/shared/AlertHandler.h"
#include "ui/window/shared/views/ObservingView.h"

#include <memory>

namespace kelvora::ui
{

class AlertView;
class SheetOverlay;

// Shows the alert handler's current alert over the whole window ("Error" with the error's text, or the notice's
// own title), with an "Ok" that dismisses it; with no alert it takes no clicks.
class AlertLayer : public ObservingView
{
public:
    explicit AlertLayer(std::shared_ptr<AlertHandler> alertHandler);
    ~AlertLayer() override;

    // Null while no alert is shown.
    AlertView* alert();

    bool hitTest(int x, int y) override;
    void resized() override;

private:
    void refresh() override;

    std::shared_ptr<AlertHandler> alertHandler;
    std::unique_ptr<SheetOverlay> overlay;
    std::optional<juce::Uuid> shownId;
};

} // namespace kelvora::ui
