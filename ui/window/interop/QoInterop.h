#pragma once

#include "ui/window/interop/InteropMessages.h"
#include "ui/window/interop/ObjCRpcBridge.h"
#include "ui/window/interop/ObjCRpcBridgePublisher.h"

#include <memory>
#include <stdexcept>

namespace kelvora::ui
{

// What an interop method throws: the bridge's error unchanged (for a core failure code -1 and the core's text),
// or the window's own error when the core's answer does not decode. what() is the description.
class InteropError : public std::runtime_error
{
public:
    explicit InteropError(RpcBridgeError error) : std::runtime_error(error.description), bridgeError(std::move(error))
    {
    }
    const RpcBridgeError& error() const { return bridgeError; }

private:
    RpcBridgeError bridgeError;
};

// The core's interop operations as the window sees them, in the order of the interop service. Unary methods run
// on the caller's thread until the core has answered, and throw InteropError; stream methods only make a
// publisher, which starts one stream per subscriber.
class QoInterop
{
public:
    using Publisher = std::shared_ptr<ObjCRpcBridgePublisher<interop::Empty>>;

    virtual ~QoInterop() = default;

    virtual Publisher SubscribeWorkerHostState(const interop::Empty& request) = 0;
    virtual interop::ListWorkerHostStateResult ListWorkerHostState(const interop::Empty& request) = 0;
    virtual interop::PluginList ListPlugin(const interop::Empty& request) = 0;
    virtual interop::Empty SetActiveWorkerHost(const interop::SetActiveWorkerHostRequest& request) = 0;
    virtual interop::Empty InsertPlugin(const interop::PluginIdentifier& request) = 0;
    virtual interop::Empty MovePlugin(const interop::MovePluginRequest& request) = 0;
    virtual interop::Empty DeletePlugin(const interop::DeletePluginRequest& request) = 0;
    virtual Publisher SubscribeWorkerPluginHostingState(const interop::Empty& request) = 0;
    virtual interop::WorkerPluginHostingStateList GetWorkerPluginHostingState(const interop::Empty& request) = 0;
    virtual interop::Empty SetWorkerPluginBypass(const interop::SetWorkerPluginBypassRequest& request) = 0;
    virtual interop::Empty ShowMyRack(const interop::ShowMyRackRequest& request) = 0;
    virtual interop::Empty SetRackAppearance(const interop::RackAppearance& request) = 0;
    virtual interop::RackAppearance GetRackAppearance(const interop::Empty& request) = 0;
    virtual interop::TrackAppearance GetTrackAppearance(const interop::Empty& request) = 0;
    virtual interop::ErrorList ListErrors(const interop::Empty& request) = 0;
    virtual Publisher SubscribeErrors(const interop::Empty& request) = 0;
    virtual interop::Empty ClearError(const interop::ClearErrorRequest& request) = 0;
    virtual interop::ListUserPreferenceMetadataResponse ListUserPreferenceMetadata(const interop::Empty& request) = 0;
    virtual interop::UserPreference GetUserPreference(const interop::GetUserPreferenceRequest& request) = 0;
    virtual interop::Empty UpdateUserPreference(const interop::UserPreference& request) = 0;
};

} // namespace kelvora::ui
