/*
 * Turns typed interop calls into named bridge calls carrying serialised messages. The public
 * methods pass their name and request on to one of two helpers: unary encodes, calls the bridge,
 * decodes the answer and throws InteropError on failure, while stream encodes at once but leaves
 * the bridge call to the publisher's subscribers. The name is plain text to the compiler, so
 * nothing here checks that it fits the request and response types beside it.
 */
#include "ui/window/interop/InteropQoInterop.h"

namespace kelvora::ui
{

// Points to a literal and so is set before any dynamic initialisation runs. It marks requests that
// do not serialise as well as answers that do not decode.
const char* const InteropQoInterop::errorDomain = "com.kelvora.vandrel.window.interop";

namespace
{

// Runs before the bridge is involved, so a request that fails here never reaches the core. For a
// stream the exception comes when the publisher is made, not when someone subscribes.
std::string encode(const std::string& methodName, const google::protobuf::Message& request)
{
    std::string bytes;
    // Refuses incomplete messages; no interop message has required fields, so this holds unless the schema
    // changes under the window.
    if (!request.SerializeToString(&bytes))
        throw InteropError({InteropQoInterop::errorDomain, -1, "Malformed request for " + methodName});
    return bytes;
}

} // namespace

// The bridge must not be null: unary dereferences it without a check.
InteropQoInterop::InteropQoInterop(std::shared_ptr<ObjCRpcBridge> rpcBridge) : rpcBridge(std::move(rpcBridge)) {}

// Response cannot be deduced from the arguments, so callers name it. ListPlugin, for example,
// sends an encoded Empty under "ListPlugin" and decodes the answer as a PluginList. The template
// is defined in this source file, so it can be instantiated only from here.
template <class Response>
Response InteropQoInterop::unary(const std::string& methodName, const google::protobuf::Message& request)
{
    auto result = rpcBridge->call(methodName, encode(methodName, request));
    // Has to come before value(), which throws std::bad_variant_access when the result holds an
    // error.
    if (!result.ok())
        throw InteropError(result.error());
    Response response;
    // A core that answers bytes of another type is a fault between the two sides: an error for this call,
    // never the end of the host's process.
    if (!decodeInteropMessage(response, result.value()))
        throw InteropError({errorDomain, -1, "Malformed response for " + methodName});
    return response;
}

// The request is encoded once, so all subscribers of this publisher send the same bytes, and
// changing request afterwards has no effect. The publisher shares ownership of the bridge and may
// outlive this client.
InteropQoInterop::Publisher InteropQoInterop::stream(const std::string& methodName,
                                                     const google::protobuf::Message& request)
{
    return std::make_shared<ObjCRpcBridgePublisher<interop::Empty>>(methodName, encode(methodName, request), rpcBridge);
}

// Messages decode as Empty and carry no host states; MainUIPresenter reads those through
// ListWorkerHostState.
InteropQoInterop::Publisher InteropQoInterop::SubscribeWorkerHostState(const interop::Empty& request)
{
    return stream("SubscribeWorkerHostState", request);
}

interop::ListWorkerHostStateResult InteropQoInterop::ListWorkerHostState(const interop::Empty& request)
{
    return unary<interop::ListWorkerHostStateResult>("ListWorkerHostState", request);
}

interop::PluginList InteropQoInterop::ListPlugin(const interop::Empty& request)
{
    return unary<interop::PluginList>("ListPlugin", request);
}

// The Empty result says no more than that the core answered without an error; a failure is thrown
// instead.
interop::Empty InteropQoInterop::SetActiveWorkerHost(const interop::SetActiveWorkerHostRequest& request)
{
    return unary<interop::Empty>("SetActiveWorkerHost", request);
}

interop::Empty InteropQoInterop::InsertPlugin(const interop::PluginIdentifier& request)
{
    return unary<interop::Empty>("InsertPlugin", request);
}

interop::Empty InteropQoInterop::MovePlugin(const interop::MovePluginRequest& request)
{
    return unary<interop::Empty>("MovePlugin", request);
}

interop::Empty InteropQoInterop::DeletePlugin(const interop::DeletePluginRequest& request)
{
    return unary<interop::Empty>("DeletePlugin", request);
}

InteropQoInterop::Publisher InteropQoInterop::SubscribeWorkerPluginHostingState(const interop::Empty& request)
{
    return stream("SubscribeWorkerPluginHostingState", request);
}

interop::WorkerPluginHostingStateList InteropQoInterop::GetWorkerPluginHostingState(const interop::Empty& request)
{
    return unary<interop::WorkerPluginHostingStateList>("GetWorkerPluginHostingState", request);
}

interop::Empty InteropQoInterop::SetWorkerPluginBypass(const interop::SetWorkerPluginBypassRequest& request)
{
    return unary<interop::Empty>("SetWorkerPluginBypass", request);
}

interop::Empty InteropQoInterop::ShowMyRack(const interop::ShowMyRackRequest& request)
{
    return unary<interop::Empty>("ShowMyRack", request);
}

// Takes the type that GetRackAppearance returns, so a value read there can be altered and sent
// back.
interop::Empty InteropQoInterop::SetRackAppearance(const interop::RackAppearance& request)
{
    return unary<interop::Empty>("SetRackAppearance", request);
}

interop::RackAppearance InteropQoInterop::GetRackAppearance(const interop::Empty& request)
{
    return unary<interop::RackAppearance>("GetRackAppearance", request);
}

interop::TrackAppearance InteropQoInterop::GetTrackAppearance(const interop::Empty& request)
{
    return unary<interop::TrackAppearance>("GetTrackAppearance", request);
}

interop::ErrorList InteropQoInterop::ListErrors(const interop::Empty& request)
{
    return unary<interop::ErrorList>("ListErrors", request);
}

// followErrors subscribes here before its first ListErrors, so an error raised between the two
// calls can still be signalled.
InteropQoInterop::Publisher InteropQoInterop::SubscribeErrors(const interop::Empty& request)
{
    return stream("SubscribeErrors", request);
}

interop::Empty InteropQoInterop::ClearError(const interop::ClearErrorRequest& request)
{
    return unary<interop::Empty>("ClearError", request);
}

interop::ListUserPreferenceMetadataResponse InteropQoInterop::ListUserPreferenceMetadata(const interop::Empty& request)
{
    return unary<interop::ListUserPreferenceMetadataResponse>("ListUserPreferenceMetadata", request);
}

interop::UserPreference InteropQoInterop::GetUserPreference(const interop::GetUserPreferenceRequest& request)
{
    return unary<interop::UserPreference>("GetUserPreference", request);
}

// Takes a whole UserPreference, the type GetUserPreference returns, rather than a request type of
// its own.
interop::Empty InteropQoInterop::UpdateUserPreference(const interop::UserPreference& request)
{
    return unary<interop::Empty>("UpdateUserPreference", request);
}

} // namespace kelvora::ui
