// Feeds ProcessAudio replies to the worker-host client, served by an in-process gRPC server, and checks what the
// client makes of them: no reply may crash, leak or read out of bounds; a failed call leaves the block as it was;
// a taken reply fills the whole block from the reply and brings back MIDI placed inside the block.
//
// Input: byte 0: the block's channel count (low two bits, 0 to 3); bytes 1-2: its sample count (little-endian,
// modulo 2049); byte 3: the MIDI events sent (low two bits); the rest: the reply's bytes, served as far as they
// parse.

#include "core/link/WorkerHostGrpc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grpcpp/grpcpp.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace kelvora;
namespace qo = kelvora::tamo::qo;

void check(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "process_audio_fuzz: %s\n", what);
        abort();
    }
}

// Answers ProcessAudio with the reply the current input holds.
class ReplyService : public qo::Qo::Service
{
public:
    grpc::Status ProcessAudio(grpc::ServerContext*, const qo::ProcessData*, qo::ProcessData* out) override
    {
        std::lock_guard lock(mutex);
        *out = reply;
        return grpc::Status::OK;
    }

    void setReply(const uint8_t* data, size_t size)
    {
        std::lock_guard lock(mutex);
        reply.Clear();
        (void)reply.ParseFromArray(data, static_cast<int>(size)); // a partial parse serves what it read
    }

private:
    std::mutex mutex;
    qo::ProcessData reply;
};

// A session that is connected from the start, over the in-process channel.
class InProcessChannel : public ITamoChannel<grpc::Channel>
{
public:
    explicit InProcessChannel(std::shared_ptr<grpc::Channel> channel) : channel(std::move(channel)) {}

    int getState() override { return 0; }
    std::string getSessionId() override { return "fuzz-session"; }
    SessionNumber getSession() override { return 1; }
    bool isSessionOpen(SessionNumber session) override { return session == getSession(); }
    std::string getServerId() override { return "fuzz-device"; }
    std::string getServerName() override { return "Fuzz"; }
    std::string getClientId() override { return "fuzz-client"; }
    bool isConnectedOnce() override { return true; }
    std::weak_ptr<grpc::Channel> getChannelObject() override { return channel; }
    // The session never ends, so every call is admitted.
    std::optional<Admission> beginCall(grpc::ClientContext&) override
    {
        return Admission{getSession(), getSessionId()};
    }
    void endCall(grpc::ClientContext&) override {}
    void endSession() override {}
    void setListener(Listener* listener) override
    {
        if (listener != nullptr)
            listener->onConnected();
    }

private:
    std::shared_ptr<grpc::Channel> channel;
};

struct Rig
{
    Rig()
    {
        grpc::ServerBuilder builder;
        builder.RegisterService(&service);
        server = builder.BuildAndStart();
        check(server != nullptr, "the in-process server did not start");
        // The hosting-state poll is not what is fuzzed: it runs rarely.
        workerHost = std::make_unique<WorkerHostGrpc>(
            std::make_unique<InProcessChannel>(server->InProcessChannel(grpc::ChannelArguments())),
            std::chrono::hours(1));
    }

    ReplyService service;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<WorkerHostGrpc> workerHost;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    static Rig rig;

    const int numChannels = data[0] & 3;
    const int numSamples = (data[1] | data[2] << 8) % 2049;
    const int midiCount = data[3] & 3;
    rig.service.setReply(data + 4, size - 4);

    // The block: recognisable values, so that a part the reply did not fill shows.
    std::vector<std::vector<float>> audio(static_cast<size_t>(numChannels));
    std::vector<float*> pointers;
    for (int c = 0; c < numChannels; ++c)
    {
        audio[static_cast<size_t>(c)].resize(static_cast<size_t>(numSamples));
        for (int i = 0; i < numSamples; ++i)
            audio[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<float>(c * 10000 + i) + 0.5f;
        pointers.push_back(audio[static_cast<size_t>(c)].data());
    }
    const auto before = audio;
    std::vector<IWorkerHost::MidiMessage> midi;
    for (int i = 0; i < midiCount; ++i)
    {
        const uint8_t noteOn[] = {0x90, static_cast<uint8_t>(60 + i), 100};
        midi.emplace_back(noteOn, 3, std::min(i, std::max(numSamples - 1, 0)));
    }
    IWorkerHost::PlayHead playHead;
    IWorkerHost::ModulationData modulation;

    qo::ProcessData reply;
    (void)reply.ParseFromArray(data + 4, static_cast<int>(size - 4));

    try
    {
        rig.workerHost->processAudio(pointers.data(), numSamples, numChannels, midi, playHead, modulation);
    }
    catch (const IWorkerHost::RPCError&)
    {
        check(audio == before, "a failed call changed the block");
        check(static_cast<int>(midi.size()) == midiCount, "a failed call changed the MIDI");
        return 0;
    }

    const auto& replyAudio = reply.audiodata();
    for (int c = 0; c < numChannels && numSamples > 0; ++c)
    {
        check(c < replyAudio.channels_size() && replyAudio.channels(c).samples_size() >= numSamples,
              "a reply too short for the block was taken");
        check(std::memcmp(audio[static_cast<size_t>(c)].data(), replyAudio.channels(c).samples().data(),
                          static_cast<size_t>(numSamples) * sizeof(float)) == 0,
              "the block does not hold the reply's samples");
    }
    check(midi.size() <= static_cast<size_t>(reply.mididata().messages_size()), "more MIDI back than the reply holds");
    for (const auto& event : midi)
    {
        check(event.timestamp >= 0 && event.timestamp <= std::max(numSamples - 1, 0), "MIDI placed outside the block");
        check(event.length >= 0 && (event.length == 0 || event.data != nullptr), "a MIDI event without its bytes");
    }
    return 0;
}
