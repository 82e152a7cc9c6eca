#pragma once

#include "core/interop/IInteropRpcService.h"
#include "proto/interop.pb.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace kelvora::tamo::qo::interop
{

// A method name that the service does not know, for the kind of call made.
class UnknownMethodError : public std::invalid_argument
{
public:
    explicit UnknownMethodError(const std::string& method);
};

// Request bytes that do not parse as the method's request message.
class MalformedRequestError : public std::invalid_argument
{
public:
    explicit MalformedRequestError(const std::string& method);
};

// Dispatches interop calls by the bare method names of the schema's QoInterop service to one typed handler
// per method.
class IInteropQoInterop : public IInteropRpcService
{
public:
    using StreamCallback = std::function<void(const Empty&)>;

    std::string call(std::string method, const void* data, size_t size) override;
    std::shared_ptr<void> call(std::string method, const void* data, size_t size,
                               std::shared_ptr<std::function<void(std::string)>> callback) override;
    void stopCallback(std::string method, std::shared_ptr<void> token) override;

    // The callback pointer stays valid until the stream's token is released; it is also the stream's key.
    virtual void SubscribeWorkerHostState(const Empty& request, StreamCallback* callback) = 0;
    virtual void stopSubscribeWorkerHostStateCallback(StreamCallback* callback) = 0;
    virtual ListWorkerHostStateResult ListWorkerHostState(const Empty& request) = 0;
    virtual PluginList ListPlugin(const Empty& request) = 0;
    virtual Empty SetActiveWorkerHost(const SetActiveWorkerHostRequest& request) = 0;
    virtual Empty InsertPlugin(const PluginIdentifier& request) = 0;
    virtual Empty MovePlugin(const MovePluginRequest& request) = 0;
    virtual Empty DeletePlugin(const DeletePluginRequest& request) = 0;
    virtual void SubscribeWorkerPluginHostingState(const Empty& request, StreamCallback* callback) = 0;
    virtual void stopSubscribeWorkerPluginHostingStateCallback(StreamCallback* callback) = 0;
    virtual WorkerPluginHostingStateList GetWorkerPluginHostingState(const Empty& request) = 0;
    virtual Empty SetWorkerPluginBypass(const SetWorkerPluginBypassRequest& request) = 0;
    virtual Empty ShowMyRack(const ShowMyRackRequest& request) = 0;
    virtual Empty SetRackAppearance(const RackAppearance& request) = 0;
    virtual RackAppearance GetRackAppearance(const Empty& request) = 0;
    virtual TrackAppearance GetTrackAppearance(const Empty& request) = 0;
    virtual ErrorList ListErrors(const Empty& request) = 0;
    virtual void SubscribeErrors(const Empty& request, StreamCallback* callback) = 0;
    virtual void stopSubscribeErrorsCallback(StreamCallback* callback) = 0;
    virtual Empty ClearError(const ClearErrorRequest& request) = 0;
    virtual ListUserPreferenceMetadataResponse ListUserPreferenceMetadata(const Empty& request) = 0;
    virtual UserPreference GetUserPreference(const GetUserPreferenceRequest& request) = 0;
    virtual Empty UpdateUserPreference(const UserPreference& request) = 0;

protected:
    ~IInteropQoInterop() = default;
};

} // namespace kelvora::tamo::qo::interop
