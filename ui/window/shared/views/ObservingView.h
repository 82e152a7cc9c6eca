#pragma once

#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/ObservableObject.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace kelvora::ui
{

// A view that shows observable objects. A change is announced before it is stored, so the view only schedules
// its refresh then and reads the objects when the message loop comes back to it.
class ObservingView : public juce::Component, private juce::AsyncUpdater
{
public:
    ~ObservingView() override { cancelPendingUpdate(); }

    // Runs a scheduled refresh now (tests, and owners that lay out at once).
    void refreshNow() { handleUpdateNowIfNeeded(); }

protected:
    void observe(ObservableObject& object)
    {
        subscriptions.push_back(object.objectWillChange.sink([this](const Void&) { triggerAsyncUpdate(); }));
    }
    void stopObserving() { subscriptions.clear(); }

    // Reads the observed objects and rebuilds what they show.
    virtual void refresh() = 0;

private:
    void handleAsyncUpdate() override { refresh(); }

    std::vector<AnyCancellable> subscriptions;
};

} // namespace kelvora::ui
