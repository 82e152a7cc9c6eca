#pragma once

#include "core/link/ITamoChannel.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvora
{

// Discovery of reachable worker hosts: one result per attached device.
template <typename ChannelClass> class ITamoServerDiscovery
{
public:
    // One discovered worker host. Always made as its concrete class inside a shared pointer.
    class Result
    {
    public:
        Result(std::string id, std::string type) : id(std::move(id)), type(std::move(type)) {}
        virtual ~Result() = default;

        // A new channel to this worker host, already connecting.
        virtual std::unique_ptr<ITamoChannel<grpc::Channel>> createChannel() = 0;

        std::string id;
        std::string type;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onServerDiscovered(std::shared_ptr<Result> result) = 0;
        virtual void onServerLost(std::shared_ptr<Result> result) = 0;
    };

    virtual ~ITamoServerDiscovery() = default;

    virtual std::vector<std::shared_ptr<Result>> list() const = 0;

    // Appends the listener, then tells it of every result of list(), in order, before returning.
    void addListener(Listener* listener)
    {
        // Held through the replay so that a device event waits until the new listener has been
        // told of every device listed before it.
        std::lock_guard lock(listenersMutex);
        listeners.push_back(listener);
        for (auto& result : list())
            listener->onServerDiscovered(result);
    }

    // Removes the first occurrence. Once it returns, no call to that listener is in progress
    // (unless the caller is that call), so its owner may destroy it.
    void removeListener(Listener* listener)
    {
        std::lock_guard lock(listenersMutex);
        if (auto it = std::find(listeners.begin(), listeners.end(), listener); it != listeners.end())
            listeners.erase(it);
    }

protected:
    // Calls every listener in order of addition. The lock is held through the calls so that a
    // listener being removed is never called after removeListener returns.
    template <typename Call> void forEachListener(Call&& call)
    {
        std::lock_guard lock(listenersMutex);
        // A listener may remove itself or another from inside a call: walk a copy and skip
        // those that are gone.
        const auto snapshot = listeners;
        for (auto* listener : snapshot)
            if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
                call(*listener);
    }

    // Guards listeners; recursive so that a listener may add or remove listeners from inside a call.
    mutable std::recursive_mutex listenersMutex;
    std::vector<Listener*> listeners;
};

} // namespace kelvora
