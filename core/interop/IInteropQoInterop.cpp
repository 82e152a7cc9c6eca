/*
 * Turns a method name and raw request bytes into a typed protobuf call on the service object, and
 * the reply back into bytes. Two fixed tables drive this: one maps names to request-and-reply
 * handlers, the other maps names to a subscribe and stop pair. A stream call returns a token that
 * owns the callback wrapper, and the wrapper's address identifies the subscription when it is
 * stopped later. Bad names and bad bytes are reported as exceptions before a handler runs.
 */
#include "core/interop/IInteropQoInterop.h"

#include <climits>
#include <unordered_map>

namespace kelvora::tamo::qo::interop
{
namespace
{

// Names come from the window as raw bytes: keep error texts printable and short.
std::string printableName(const std::string& method)
{
    constexpr size_t maxLength = 64;
    std::string text;
    // Bytes from 0x80 up become '?' whether char is signed or not: as negative values they fail
    // the first test, as positive ones the second.
    for (const char c : method.substr(0, maxLength))
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    // A 64-byte name stays whole; a 65-byte one becomes its first 64 characters plus "...", so the
    // result never exceeds 67.
    if (method.size() > maxLength)
        text += "...";
    return text;
}

template <class Request> Request parse(const std::string& method, const void* data, size_t size)
{
    // The size test must come before the cast, which could otherwise turn a huge size negative.
    // Null data is accepted only with size 0, which is how a request without content may arrive.
    Request request;
    // The parser takes a signed 32-bit size.
    if (size > static_cast<size_t>(INT_MAX) || (size > 0 && data == nullptr) ||
        !request.ParseFromArray(data, static_cast<int>(size)))
        throw MalformedRequestError(method);
    return request;
}

using UnaryHandler = std::string (*)(IInteropQoInterop&, const std::string&, const void*, size_t);

// The handler is a template argument, so each instantiation is a plain function with the same
// signature, and handlers of different message types fit in one table. Calling through the member
// pointer still dispatches virtually to the implementing class.
template <class Request, class Response, Response (IInteropQoInterop::*handler)(const Request&)>
std::string unary(IInteropQoInterop& service, const std::string& method, const void* data, size_t size)
{
    const auto request = parse<Request>(method, data, size);
    return (service.*handler)(request).SerializeAsString();
}

const std::unordered_map<std::string, UnaryHandler>& unaryMethods()
{
    using S = IInteropQoInterop;
    static const std::unordered_map<std::string, UnaryHandler> methods{
        {"ListWorkerHostState", &unary<Empty, ListWorkerHostStateResult, &S::ListWorkerHostState>},
        {"ListPlugin", &unary<Empty, PluginList, &S::ListPlugin>},
        {"SetActiveWorkerHost", &unary<SetActiveWorkerHostRequest, Empty, &S::SetActiveWorkerHost>},
        {"InsertPlugin", &unary<PluginIdentifier, Empty, &S::InsertPlugin>},
        {"MovePlugin", &unary<MovePluginRequest, Empty, &S::MovePlugin>},
        {"DeletePlugin", &unary<DeletePluginRequest, Empty, &S::DeletePlugin>},
        {"GetWorkerPluginHostingState", &unary<Empty, WorkerPluginHostingStateList, &S::GetWorkerPluginHostingState>},
        {"SetWorkerPluginBypass", &unary<SetWorkerPluginBypassRequest, Empty, &S::SetWorkerPluginBypass>},
        {"ShowMyRack", &unary<ShowMyRackRequest, Empty, &S::ShowMyRack>},
        {"SetRackAppearance", &unary<RackAppearance, Empty, &S::SetRackAppearance>},
        {"GetRackAppearance", &unary<Empty, RackAppearance, &S::GetRackAppearance>},
        {"GetTrackAppearance", &unary<Empty, TrackAppearance, &S::GetTrackAppearance>},
        {"ListErrors", &unary<Empty, ErrorList, &S::ListErrors>},
        {"ClearError", &unary<ClearErrorRequest, Empty, &S::ClearError>},
        {"ListUserPreferenceMetadata",
         &unary<Empty, ListUserPreferenceMetadataResponse, &S::ListUserPreferenceMetadata>},
        {"GetUserPreference", &unary<GetUserPreferenceRequest, UserPreference, &S::GetUserPreference>},
        {"UpdateUserPreference", &unary<UserPreference, Empty, &S::UpdateUserPreference>},
    };
    return methods;
}

// Both pointers must belong to the same stream, since stop receives the very pointer that
// subscribe was given.
struct StreamMethod
{
    void (IInteropQoInterop::*subscribe)(const Empty&, IInteropQoInterop::StreamCallback*);
    void (IInteropQoInterop::*stop)(IInteropQoInterop::StreamCallback*);
};

// Gives null for a name that is not a stream, including a unary method's. The returned pointer
// stays valid because the table is static and never changes.
const StreamMethod* findStream(const std::string& method)
{
    using S = IInteropQoInterop;
    static const std::unordered_map<std::string, StreamMethod> streams{
        {"SubscribeWorkerHostState", {&S::SubscribeWorkerHostState, &S::stopSubscribeWorkerHostStateCallback}},
        {"SubscribeWorkerPluginHostingState",
         {&S::SubscribeWorkerPluginHostingState, &S::stopSubscribeWorkerPluginHostingStateCallback}},
        {"SubscribeErrors", {&S::SubscribeErrors, &S::stopSubscribeErrorsCallback}},
    };
    const auto it = streams.find(method);
    return it == streams.end() ? nullptr : &it->second;
}

} // namespace

UnknownMethodError::UnknownMethodError(const std::string& method)
    : std::invalid_argument("Unknown interop method: " + printableName(method))
{
}

MalformedRequestError::MalformedRequestError(const std::string& method)
    : std::invalid_argument("Malformed request for " + printableName(method))
{
}

std::string IInteropQoInterop::call(std::string method, const void* data, size_t size)
{
    const auto& methods = unaryMethods();
    const auto it = methods.find(method);
    if (it == methods.end())
        throw UnknownMethodError(method);
    return it->second(*this, method, data, size);
}

// Name, request and callback are all checked before subscribing, so a rejected call leaves no
// subscription behind.
std::shared_ptr<void> IInteropQoInterop::call(std::string method, const void* data, size_t size,
                                              std::shared_ptr<std::function<void(std::string)>> callback)
{
    const auto* stream = findStream(method);
    if (stream == nullptr)
        throw UnknownMethodError(method);
    const auto request = parse<Empty>(method, data, size);
    if (!callback || !*callback)
        throw std::invalid_argument("A stream needs a callback");

    // The lambda holds its own share of the caller's callback, keeping it alive as long as the
    // token exists.
    auto typed = std::make_shared<StreamCallback>([callback](const Empty& message)
                                                  { (*callback)(message.SerializeAsString()); });
    // If subscribing throws, the typed callback goes with this frame.
    (this->*stream->subscribe)(request, typed.get());
    // The untyped token still destroys a StreamCallback correctly, because shared_ptr remembers
    // the original deleter.
    return typed;
}

// Unlike call, this ignores an unknown name. The token must come from the stream call, as the cast
// is unchecked; taking it by value keeps the callback alive until stop returns.
void IInteropQoInterop::stopCallback(std::string method, std::shared_ptr<void> token)
{
    const auto* stream = findStream(method);
    if (stream == nullptr)
        return;
    (this->*stream->stop)(static_cast<StreamCallback*>(token.get()));
}

} // namespace kelvora::tamo::qo::interop
