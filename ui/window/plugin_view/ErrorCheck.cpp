#include "ui/window/plugin_view/ErrorCheck.h"

#include "ui/basics/reactive/AnyPublisher.h"
#include "ui/window/shared/QoErrors.h"

namespace kelvora::ui
{

void onErrorsChanged(const std::shared_ptr<QoInterop>& interop, const std::shared_ptr<AlertHandler>& alertHandler)
{
    interop::ErrorList list;
    try
    {
        list = interop->ListErrors(interop::Empty());
    }
    catch (const std::exception& error)
    {
        alertHandler->handleError(error);
        return;
    }
    // An empty list leaves any alert shown as it is.
    if (list.errors().empty())
        return;
    const auto first = list.errors(0);
    // The alert is kept by the handler, so its action holds the handler weakly: a strong hold would be a
    // cycle that outlives the window.
    alertHandler->handleError(QoErrors::processorError(first.description()),
                              [interop, first, weakHandler = std::weak_ptr<AlertHandler>(alertHandler)]
                              {
                                  interop::ClearErrorRequest request;
                                  request.set_error_id(first.id());
                                  try
                                  {
                                      interop->ClearError(request);
                                  }
                                  catch (const std::exception& error)
                                  {
                                      if (auto handler = weakHandler.lock())
                                          handler->handleError(error);
                                  }
                              });
}

AnyCancellable followErrors(const std::shared_ptr<QoInterop>& interop,
                            const std::shared_ptr<AlertHandler>& alertHandler)
{
    auto subscription = sink(*interop->SubscribeErrors(interop::Empty()),
                             [interop, alertHandler] { onErrorsChanged(interop, alertHandler); });
    onErrorsChanged(interop, alertHandler);
    return subscription;
}

} // namespace kelvora::ui
