#pragma once

#include "core/link/CustomizableThread.h"
#include "core/link/ITamoChannel.h"
#include "core/link/IWorkerHost.h"
#include "proto/qo.grpc.pb.h"

#include <atomic>
#include <chrono>
#include <grpcpp/grpcpp.h>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>

namespace kelvora
{

// The worker-host client: owns the session channel, holds a stub while the channel is connected and
// turns each operation into one blocking call carrying the session metadata and a deadline. Its own
// thread polls the hosting state of the rack's plug-ins.
class WorkerHostGrpc : public IWorkerHost, private ITamoChannel<grpc::Channel>::Listener
{
public:
    static constexpr std::chrono::milliseconds defaultPollInterval{500};

    explicit WorkerHostGrpc(std::unique_ptr<ITamoChannel<grpc::Channel>> channel,
                            std::chrono::milliseconds pollInterval = defaultPollInterval);
    ~WorkerHostGrpc() override;

    WorkerHostGrpc(const WorkerHostGrpc&) = delete;
    WorkerHostGrpc& operator=(const WorkerHostGrpc&) = delete;

    void createRack() override;
    void deleteRack() override;
    void setAudioSetting(AudioSetting setting) override;
    std::vector<WorkerPluginDescriptor> getPluginList() override;
    void insertPlugin(WorkerPluginDescriptor descriptor) override;
    void movePlugin(int from, int to) override;
    void deletePlugin(int index) override;
    void processAudio(float* const* channels, int numSamples, int numChannels, std::vector<MidiMessage>& midi,
                      PlayHead& playHead, const ModulationData& modulation) override;
    RackState getRackState() override;
    void setRackState(RackState rackState) override;
    std::string getServerId() override;
    SessionNumber getSession() override;
    bool isSessionOpen(SessionNumber session) override;
    bool checkSession(SessionNumber session) override;
    std::string getServerName() override;
    bool isConnectedOnce() override;
    void setWorkerPluginBypass(std::string instanceId, bool bypass) override;
    void showMyRack(std::optional<std::string> instanceId) override;
    void setRackAppearance(RackAppearance appearance) override;
    void setTrackAppearance(TrackAppearance appearance) override;
    void setMainPluginInfo(MainPluginInfo info) override;
    void endSession() override;

private:
    using Stub = kelvora::tamo::qo::Qo::Stub;

    void onConnected() override;
    void onDisconnected() override;
    void onError() override;

    std::shared_ptr<Stub> createStub();
    // A shared reference that keeps the stub alive for one call, even when a connection callback
    // drops it meanwhile; throws "rpc stub is not ready" when there is none.
    std::shared_ptr<Stub> requireStub();

    template <typename Request, typename Reply>
    void call(const std::shared_ptr<Stub>& stubRef,
              grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*), const Request& request,
              Reply& reply, int line, std::chrono::microseconds deadline);

    std::vector<WorkerPluginHostingState> pollHostingState();
    void pollLoop(juce::Thread& thread);

    std::unique_ptr<ITamoChannel<grpc::Channel>> channel;
    std::mutex stubMutex; // guards stub: replaced on the channel's threads while calls copy it on others
    std::shared_ptr<Stub> stub;
    const std::chrono::milliseconds pollInterval;
    std::shared_ptr<spdlog::logger> logger;
    // Faulty replies are logged once per session, not once per block.
    std::atomic<bool> nonFiniteLogged{false};
    std::atomic<bool> tooManyEventsLogged{false};
    std::atomic<bool> malformedEventLogged{false};
    std::atomic<bool> outsideBlockLogged{false};
    CustomizableThread stateCheckThread{"rackPluginStateCheckThread"};
};

} // namespace kelvora
