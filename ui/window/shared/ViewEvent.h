#pragma once

#include "ui/basics/EventBus.h"

namespace kelvora::ui
{

// What every view of the window publishes on the window's event bus. Each event is a small value nested in
// the namespace of the view that publishes it (RackPluginList::PluginTapped, SelectPluginView::PluginTapped),
// and the view itself is that namespace's View class.
struct ViewEvent : Event
{
};

} // namespace kelvora::ui
