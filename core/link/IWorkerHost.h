#pragma once

#include "core/link/SessionNumber.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvora
{

// The id that the worker host gives one hosted plug-in instance.
struct PluginInstanceId
{
    std::string value;

    bool operator==(const PluginInstanceId&) const = default;
};

// The interface to one worker host. Records mirror the worker-host messages but never hold one:
// conversion to and from the wire lives in the implementation.
class IWorkerHost
{
public:
    // Same numbers as the window's connectivity state, so the value passes through unchanged.
    enum class ConnectionState : int32_t
    {
        Connected = 0,
        Disconnected = 1, // also the state before the first connection
        Error = 2,        // terminal
    };

    struct WorkerPluginDescriptor
    {
        std::string serverId;
        uint32_t type = 0;
        uint32_t subType = 0;
        uint32_t manufacturer = 0;
        std::string name;
        std::string manufacturerName;

        WorkerPluginDescriptor() = default;
        WorkerPluginDescriptor(std::string serverId, uint32_t type, uint32_t subType, uint32_t manufacturer,
                               std::string name, std::string manufacturerName)
            : serverId(std::move(serverId)), type(type), subType(subType), manufacturer(manufacturer),
              name(std::move(name)), manufacturerName(std::move(manufacturerName))
        {
        }

        bool operator==(const WorkerPluginDescriptor&) const = default;
    };

    struct UserSpecifiedValue
    {
        std::string parameterId;
        float userSpecifiedValue = 0.0f;

        bool operator==(const UserSpecifiedValue&) const = default;
    };

    struct WorkerPlugin
    {
        PluginInstanceId instanceId;
        std::string state; // opaque bytes
        WorkerPluginDescriptor descriptor;
        std::vector<UserSpecifiedValue> userSpecifiedValues;

        WorkerPlugin() = default;
        WorkerPlugin(PluginInstanceId instanceId, std::string state, WorkerPluginDescriptor descriptor,
                     std::vector<UserSpecifiedValue> userSpecifiedValues)
            : instanceId(std::move(instanceId)), state(std::move(state)), descriptor(std::move(descriptor)),
              userSpecifiedValues(std::move(userSpecifiedValues))
        {
        }

        bool operator==(const WorkerPlugin&) const = default;
    };

    struct ModulationAssignment
    {
        std::string id;
        uint32_t modulationParameterId = 0;
        PluginInstanceId workerPluginInstanceId;
        std::string workerPluginParameterId;
        float amount = 0.0f;

        ModulationAssignment() = default;
        ModulationAssignment(std::string id, uint32_t modulationParameterId, PluginInstanceId workerPluginInstanceId,
                             std::string workerPluginParameterId, float amount)
            : id(std::move(id)), modulationParameterId(modulationParameterId),
              workerPluginInstanceId(std::move(workerPluginInstanceId)),
              workerPluginParameterId(std::move(workerPluginParameterId)), amount(amount)
        {
        }

        bool operator==(const ModulationAssignment&) const = default;
    };

    struct RackState
    {
        std::vector<WorkerPlugin> workerPlugins; // rack order
        std::vector<ModulationAssignment> modulationAssignments;

        bool operator==(const RackState&) const = default;
    };

    struct WorkerPluginHostingState
    {
        std::string id; // instance id
        std::string name;
        bool available = false;
        bool bypass = false;

        bool operator==(const WorkerPluginHostingState&) const = default;
    };

    struct AudioSetting
    {
        int32_t sampleRate = 0; // hertz
        uint32_t blockSize = 0;
        uint32_t numChannels = 0;

        bool operator==(const AudioSetting&) const = default;
    };

    struct RackAppearance
    {
        std::string name;
        uint32_t color = 0; // ARGB

        bool operator==(const RackAppearance&) const = default;
    };

    struct TrackAppearance
    {
        std::string name;
        uint32_t color = 0; // ARGB

        bool operator==(const TrackAppearance&) const = default;
    };

    struct MainPluginInfo
    {
        // A value of the wire enumeration: 0 audio effect, 1 instrument, 2 MIDI effect.
        int32_t mainPluginType = 0;

        bool operator==(const MainPluginInfo&) const = default;
    };

    // One MIDI event. Move-only: it owns its bytes.
    struct MidiMessage
    {
        std::unique_ptr<uint8_t[]> data;
        int32_t length = 0;
        int32_t timestamp = 0; // sample position within the block

        MidiMessage() = default;
        // Copies length bytes into a new array.
        MidiMessage(const uint8_t* bytes, int32_t length, int32_t timestamp)
            : data(length > 0 ? std::make_unique<uint8_t[]>(static_cast<size_t>(length)) : nullptr),
              length(length > 0 ? length : 0), timestamp(timestamp)
        {
            if (this->length > 0 && bytes != nullptr)
                std::copy(bytes, bytes + this->length, data.get());
        }
        MidiMessage(MidiMessage&& other) noexcept
            : data(std::move(other.data)), length(std::exchange(other.length, 0)),
              timestamp(std::exchange(other.timestamp, 0))
        {
        }
        MidiMessage& operator=(MidiMessage&& other) noexcept
        {
            data = std::move(other.data);
            length = std::exchange(other.length, 0);
            timestamp = std::exchange(other.timestamp, 0);
            return *this;
        }
        MidiMessage(const MidiMessage&) = delete;
        MidiMessage& operator=(const MidiMessage&) = delete;
    };

    struct PlayHead
    {
        double bpm = 0.0;
        double timeSignatureNumerator = 0.0;
        int32_t timeSignatureDenominator = 0;
        double currentBeatPosition = 0.0;
        int32_t sampleOffsetToNextBeat = 0;
        double currentMeasureDownbeatPosition = 0.0;
        bool cycling = false;
        bool moving = false;
        bool recording = false;
        double currentSamplePosition = 0.0;
        double cycleStartBeatPosition = 0.0;
        double cycleEndBeatPosition = 0.0;

        bool operator==(const PlayHead&) const = default;
    };

    struct ModulationData
    {
        std::vector<float> modulationValues; // parameter order

        bool operator==(const ModulationData&) const = default;
    };

    // The one exception type of link failures; what() is the text the window shows.
    class RPCError : public std::runtime_error
    {
    public:
        explicit RPCError(const std::string& message) : std::runtime_error(message) {}
    };

    // Binds the calls that this thread makes to a worker host, while it lives, to one session: a call
    // that would go to another session (a newer one of the same channel) is not made and fails with
    // RPCError. A session that was set up for a use (a rack created, an audio block's settings sent)
    // is thereby never mistaken for the one that follows it. An empty binding lifts an outer one.
    class SessionBinding
    {
    public:
        explicit SessionBinding(std::optional<SessionNumber> session) : previous(bound()) { bound() = session; }
        ~SessionBinding() { bound() = previous; }
        SessionBinding(const SessionBinding&) = delete;
        SessionBinding& operator=(const SessionBinding&) = delete;

        // The session this thread's calls are bound to, or nothing.
        static const std::optional<SessionNumber>& current() { return bound(); }

    private:
        static std::optional<SessionNumber>& bound()
        {
            thread_local std::optional<SessionNumber> session;
            return session;
        }
        std::optional<SessionNumber> previous;
    };

    class ConnectionStateListener
    {
    public:
        virtual ~ConnectionStateListener() = default;
        virtual void onConnectionStateChanged(IWorkerHost& workerHost, ConnectionState state) = 0;
    };

    class WorkerPluginHostingStateListener
    {
    public:
        virtual ~WorkerPluginHostingStateListener() = default;
        virtual void onWorkerPluginHostingStateChanged(IWorkerHost& workerHost,
                                                       std::vector<WorkerPluginHostingState> states) = 0;
    };

    virtual ~IWorkerHost() = default;

    virtual void createRack() = 0;
    virtual void deleteRack() = 0;
    virtual void setAudioSetting(AudioSetting setting) = 0;
    virtual std::vector<WorkerPluginDescriptor> getPluginList() = 0;
    virtual void insertPlugin(WorkerPluginDescriptor descriptor) = 0;
    virtual void movePlugin(int from, int to) = 0;
    virtual void deletePlugin(int index) = 0;
    // Rewrites the channel buffers and the MIDI vector in place; on failure both stay as they were.
    virtual void processAudio(float* const* channels, int numSamples, int numChannels, std::vector<MidiMessage>& midi,
                              PlayHead& playHead, const ModulationData& modulation) = 0;
    virtual RackState getRackState() = 0;
    virtual void setRackState(RackState rackState) = 0;
    virtual std::string getServerId() = 0;
    // The channel's number of the current session, or of the last one once it has ended; the same until
    // the next session begins, so a change of the connection state can tell which session it concerns.
    virtual SessionNumber getSession() = 0;
    // True while `session` is the channel's open session, the one calls are admitted for. Its end is
    // seen here as soon as the channel tears it down, before the listeners hear of it, so a call that
    // the teardown cut short already finds its session over.
    virtual bool isSessionOpen(SessionNumber session) = 0;
    // Asks the worker host now whether `session` still answers: true when it does. A call can fail
    // because the connection broke before the channel's own health check noticed; a session that does
    // not answer ends here, as that check would end it, and the listeners hear of it. False as well for
    // a session that is not open. A worker host without a check of its own answers from what it knows.
    virtual bool checkSession(SessionNumber session) { return isSessionOpen(session); }
    virtual std::string getServerName() = 0;
    virtual bool isConnectedOnce() = 0;
    virtual void setWorkerPluginBypass(std::string instanceId, bool bypass) = 0;
    virtual void showMyRack(std::optional<std::string> instanceId) = 0;
    virtual void setRackAppearance(RackAppearance appearance) = 0;
    virtual void setTrackAppearance(TrackAppearance appearance) = 0;
    virtual void setMainPluginInfo(MainPluginInfo info) = 0;
    // Ends the session with the worker host for good and cancels the calls in flight, which then throw
    // RPCError; later calls throw as without a connection. For the close of the plug-in.
    virtual void endSession() = 0;

    // Listeners are not owned and never removed: they outlive the worker host. The channel starts
    // connecting before its worker host can be handed listeners, so a change that found no listener
    // is told to the first one added.
    void addConnectionStateListener(ConnectionStateListener* listener)
    {
        std::optional<ConnectionState> missed;
        {
            std::lock_guard lock(mutex);
            connectionStateListeners.push_back(listener);
            missed.swap(untoldConnectionState);
        }
        if (missed)
            listener->onConnectionStateChanged(*this, *missed);
    }

    void addWorkerPluginHostingStateListener(WorkerPluginHostingStateListener* listener)
    {
        std::lock_guard lock(mutex);
        workerPluginHostingStateListeners.push_back(listener);
    }

    ConnectionState getConnectionState() const { return connectionState.load(); }

    std::vector<WorkerPluginHostingState> getWorkerPluginHostingState() const
    {
        std::lock_guard lock(mutex);
        return workerPluginHostingStates;
    }

    // Stores the list (always) and tells the listeners when it differs positionally from the stored
    // one. Listeners are called after the lock is released; one that throws stops the rest.
    void setWorkerPluginHostingState(std::vector<WorkerPluginHostingState> states)
    {
        std::vector<WorkerPluginHostingStateListener*> listeners;
        bool differs = false;
        {
            std::lock_guard lock(mutex);
            differs = workerPluginHostingStates != states;
            workerPluginHostingStates = states;
            if (differs)
                listeners = workerPluginHostingStateListeners;
        }
        for (auto* listener : listeners)
            listener->onWorkerPluginHostingStateChanged(*this, states);
    }

protected:
    // Stores the new state and tells every connection-state listener, also when the value is the same.
    void setConnectionState(ConnectionState state)
    {
        connectionState.store(state);
        std::vector<ConnectionStateListener*> listeners;
        {
            std::lock_guard lock(mutex);
            listeners = connectionStateListeners;
            if (listeners.empty())
                untoldConnectionState = state;
        }
        for (auto* listener : listeners)
            listener->onConnectionStateChanged(*this, state);
    }

private:
    // Written on the channel's threads, read on others.
    std::atomic<ConnectionState> connectionState{ConnectionState::Disconnected};
    // Guards both listener lists and workerPluginHostingStates; never held while a listener runs, because
    // the channel may call back on its threads while the manager still appends.
    mutable std::mutex mutex;
    std::vector<ConnectionStateListener*> connectionStateListeners;
    std::optional<ConnectionState> untoldConnectionState; // the last change made while nobody listened
    std::vector<WorkerPluginHostingState> workerPluginHostingStates;
    std::vector<WorkerPluginHostingStateListener*> workerPluginHostingStateListeners;
};

} // namespace kelvora
