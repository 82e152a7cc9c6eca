#pragma once

#include "ui/window/interop/QoInterop.h"

#include <memory>
#include <string>

namespace kelvora::ui
{

// The window's interop client over the bridge that the editor hands to the window. Keeps no state beyond the
// bridge and takes no lock: callers order their calls themselves.
class InteropQoInterop : public QoInterop
{
public:
    // Domain of the errors the window makes itself, for an answer of the core that does not decode.
    static const char* const errorDomain;

    explicit InteropQoInterop(std::shared_ptr<ObjCRpcBridge> rpcBridge);

    Publisher SubscribeWorkerHostState(const interop::Empty& request) override;
    interop::ListWorkerHostStateResult ListWorkerHostState(const interop::Empty& request) override;
    interop::PluginList ListPlugin(const interop::Empty& request) override;
    interop::Empty SetActiveWorkerHost(const interop::SetActiveWorkerHostRequest& request) override;
    interop::Empty InsertPlugin(const interop::PluginIdentifier& request) override;
    interop::Empty MovePlugin(const interop::MovePluginRequest& request) override;
    interop::Empty DeletePlugin(const interop::DeletePluginRequest& request) override;
    Publisher SubscribeWorkerPluginHostingState(const interop::Empty& request) override;
    interop::WorkerPluginHostingStateList GetWorkerPluginHostingState(const interop::Empty& request) override;
    interop::Empty SetWorkerPluginBypass(const interop::SetWorkerPluginBypassRequest& request) override;
    interop::Empty ShowMyRack(const interop::ShowMyRackRequest& request) override;
    interop::Empty SetRackAppearance(const interop::RackAppearance& request) override;
    interop::RackAppearance GetRackAppearance(const interop::Empty& request) override;
    interop::TrackAppearance GetTrackAppearance(const interop::Empty& request) override;
    interop::ErrorList ListErrors(const interop::Empty& request) override;
    Publisher SubscribeErrors(const interop::Empty& request) override;
    interop::Empty ClearError(const interop::ClearErrorRequest& request) override;
    interop::ListUserPreferenceMetadataResponse ListUserPreferenceMetadata(const interop::Empty& request) override;
    interop::UserPreference GetUserPreference(const interop::GetUserPreferenceRequest& request) override;
    interop::Empty UpdateUserPreference(const interop::UserPreference& request) override;

private:
    template <class Response> Response unary(const std::string& methodName, const google::protobuf::Message& request);
    Publisher stream(const std::string& methodName, const google::protobuf::Message& request);

    const std::shared_ptr<ObjCRpcBridge> rpcBridge;
};

} // namespace kelvora::ui
