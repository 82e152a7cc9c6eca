#pragma once

#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/window/interop/QoInterop.h"
#include "ui/window/shared/AlertHandler.h"

#include <memory>

namespace kelvora::ui
{

// The window entry's check of the core's error list: the first error is shown as "Internal error occurred:  "
// and its text, and its "Ok" clears that error in the core, whose next ping shows the next one. A failing call
// is shown as it is, without a dismiss action. Runs on the thread that calls it.
void onErrorsChanged(const std::shared_ptr<QoInterop>& interop, const std::shared_ptr<AlertHandler>& alertHandler);

// Follows the core's "SubscribeErrors" stream for the window's life, running the check at every ping on the
// thread that delivers it (the core's message thread; no hop), then runs it once at once. The subscription
// holds the client and the alert handler, not the window.
AnyCancellable followErrors(const std::shared_ptr<QoInterop>& interop,
                            const std::shared_ptr<AlertHandler>& alertHandler);

} // namespace kelvora::ui
