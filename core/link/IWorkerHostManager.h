#pragma once

#include "core/link/IWorkerHost.h"
#include "ui/bridge/DestructionBroadcaster.h"

#include <juce_events/juce_events.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvora
{

// The known worker hosts and the active one. Every change of the host list, of a connection state or
// of the active worker host is broadcast as a change message, delivered on the message thread.
class IWorkerHostManager : public DestructionBroadcaster, public juce::ChangeBroadcaster
{
public:
    // A rack tagged with the worker host it belongs to: what the state manager keeps and the saved
    // state holds.
    struct RackState
    {
        std::string serverId;
        std::vector<IWorkerHost::WorkerPlugin> workerPlugins; // rack order
        std::vector<IWorkerHost::ModulationAssignment> modulationAssignments;

        bool operator==(const RackState&) const = default;
    };

    // One row of listConnectivity().
    struct WorkerHostState
    {
        std::string id;   // server id, "unknown" before the first handshake
        std::string name; // server name, "unknown" before the first handshake
        IWorkerHost::ConnectionState state = IWorkerHost::ConnectionState::Disconnected;
        bool isActive = false;
        bool isConnectedOnce = false;

        bool operator==(const WorkerHostState&) const = default;
    };

    // Told when the active worker host's hosting-state list changed; called on that worker host's
    // polling thread. The list itself is read back with getRackPluginState().
    class WorkerPluginHostingStateListener
    {
    public:
        virtual ~WorkerPluginHostingStateListener() = default;
        virtual void onWorkerPluginHostingStateChanged() = 0;
    };

    // A rack read that another change of the project's rack (an edit, a switch, a deletion) overtook: the
    // stored rack is newer, and the one read is not to be kept.
    class RackChangedWhileReadError : public std::runtime_error
    {
    public:
        RackChangedWhileReadError() : std::runtime_error("RackChangedWhileReadError") {}
    };

    ~IWorkerHostManager() override = default;

    virtual void setActiveWorkerHost(std::string id) = 0;
    virtual std::string getActiveWorkerHost() = 0;
    virtual std::vector<IWorkerHost::WorkerPluginDescriptor> getActiveDevicePluginList() = 0;
    virtual void insertPlugin(IWorkerHost::WorkerPluginDescriptor descriptor) = 0;
    virtual void movePlugin(int from, int to) = 0;
    virtual void deletePlugin(int index) = 0;
    // The block is processed in place; on failure the buffers and the MIDI vector stay as they were.
    virtual void processAudio(float* const* channels, int numSamples, int numChannels,
                              std::vector<IWorkerHost::MidiMessage>& midi, IWorkerHost::PlayHead& playHead,
                              const IWorkerHost::ModulationData& modulation) = 0;
    // The active worker host's rack; RackChangedWhileReadError when the project's rack changed while it was read.
    virtual RackState getRackState() = 0;
    virtual std::vector<WorkerHostState> listConnectivity() = 0;
    virtual std::vector<IWorkerHost::WorkerPluginHostingState> getRackPluginState() = 0;
    // A listener is not owned. Once remove returns it is not called again, so its owner may go.
    virtual void addWorkerPluginHostingStateListener(WorkerPluginHostingStateListener* listener) = 0;
    virtual void removeWorkerPluginHostingStateListener(WorkerPluginHostingStateListener* listener) = 0;
    virtual void setWorkerPluginBypass(std::string id, bool bypass) = 0;
    virtual void showMyRack(std::optional<std::string> pluginInstanceId) = 0;
    virtual void setRackAppearance(IWorkerHost::RackAppearance appearance) = 0;
    virtual void setTrackAppearance(IWorkerHost::TrackAppearance appearance) = 0;
};

} // namespace kelvora
