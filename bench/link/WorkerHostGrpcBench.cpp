#include "core/link/WorkerHostGrpc.h"
#include "proto/qo.grpc.pb.h"
#include "tests/support/DirectTamoChannel.h"
#include "tests/support/TestWorkerHost.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

// One ProcessAudio round trip through WorkerHostGrpc against the bare generated stub with the same payload,
// both over a gRPC channel on an adopted loopback TCP socket (the kind the USB tunnel gives). The client
// should add at most 15% to the bare call.

namespace
{

namespace qo = kelvora::tamo::qo;
using kelvora::IWorkerHost;

constexpr int numChannels = 2;

kelvora::test::TestWorkerHost& workerHost()
{
    static kelvora::test::TestWorkerHost host;
    return host;
}

struct Block
{
    explicit Block(int samples) : numSamples(samples)
    {
        for (auto& channel : storage)
        {
            channel.resize(static_cast<size_t>(samples));
            for (int i = 0; i < samples; ++i)
                channel[static_cast<size_t>(i)] = static_cast<float>(i % 100) / 100.0f;
        }
        for (int c = 0; c < numChannels; ++c)
            channels[c] = storage[c].data();
        for (int i = 0; i < 32; ++i)
            modulation.modulationValues.push_back(static_cast<float>(i) / 32.0f);
        playHead = {120.0, 4.0, 4, 16.0, 100, 16.0, false, true, false, 441000.0, -1.0, -1.0};
    }

    int numSamples;
    std::vector<float> storage[numChannels];
    float* channels[numChannels] = {};
    std::vector<IWorkerHost::MidiMessage> midi;
    IWorkerHost::PlayHead playHead;
    IWorkerHost::ModulationData modulation;
};

// The request the client builds for the block, made once up front for the bare call.
qo::ProcessData requestFor(const Block& block)
{
    qo::ProcessData request;
    auto* audio = request.mutable_audiodata();
    audio->set_numchannels(numChannels);
    audio->set_length(static_cast<uint32_t>(block.numSamples));
    for (int c = 0; c < numChannels; ++c)
        audio->add_channels()->mutable_samples()->Add(block.storage[c].begin(), block.storage[c].end());
    request.mutable_mididata();
    auto* head = request.mutable_playhead();
    head->set_bpm(block.playHead.bpm);
    head->set_timesignaturenumerator(block.playHead.timeSignatureNumerator);
    head->set_timesignaturedenominator(block.playHead.timeSignatureDenominator);
    head->set_currentbeatposition(block.playHead.currentBeatPosition);
    head->set_sampleoffsettonextbeat(block.playHead.sampleOffsetToNextBeat);
    head->set_currentmeasuredownbeatposition(block.playHead.currentMeasureDownbeatPosition);
    head->set_moving(block.playHead.moving);
    head->set_currentsampleposition(block.playHead.currentSamplePosition);
    head->set_cyclestartbeatposition(block.playHead.cycleStartBeatPosition);
    head->set_cycleendbeatposition(block.playHead.cycleEndBeatPosition);
    request.mutable_modulationdata()->mutable_modulationvalues()->Add(block.modulation.modulationValues.begin(),
                                                                      block.modulation.modulationValues.end());
    return request;
}

void BM_ProcessAudio_BareStub(benchmark::State& state)
{
    const Block block(static_cast<int>(state.range(0)));
    auto channel = kelvora::test::createLoopbackChannel(workerHost().port());
    const auto sessionId = kelvora::test::TestWorkerHost::openSession(channel);
    if (!channel || sessionId.empty())
    {
        state.SkipWithError("no session with the test worker host");
        return;
    }
    auto stub = qo::Qo::NewStub(channel);
    const auto request = requestFor(block);

    for (auto _ : state)
    {
        grpc::ClientContext context;
        context.AddMetadata("session_id", sessionId);
        context.AddMetadata("client_id", "");
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(1));
        qo::ProcessData reply;
        const auto status = stub->ProcessAudio(&context, request, &reply);
        if (!status.ok())
        {
            state.SkipWithError(status.error_message().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply.audiodata().channels(0).samples(0));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ProcessAudio_WorkerHostGrpc(benchmark::State& state)
{
    Block block(static_cast<int>(state.range(0)));
    auto channel = std::make_unique<kelvora::test::DirectTamoChannel>(workerHost().port());
    auto* direct = channel.get();
    // An hour between polls keeps the hosting-state thread out of the measurement.
    kelvora::WorkerHostGrpc host(std::move(channel), std::chrono::hours(1));
    if (!direct->connect())
    {
        state.SkipWithError("no session with the test worker host");
        return;
    }
    // The test worker host halves the audio on every pass; packed floats keep the same size whatever their
    // values, so every call still carries the same payload.
    for (auto _ : state)
    {
        try
        {
            host.processAudio(block.channels, block.numSamples, numChannels, block.midi, block.playHead,
                              block.modulation);
        }
        catch (const std::exception& error)
        {
            state.SkipWithError(error.what());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Interleaved, so each pair runs side by side under the same machine load.
BENCHMARK(BM_ProcessAudio_BareStub)->Arg(64)->UseRealTime();
BENCHMARK(BM_ProcessAudio_WorkerHostGrpc)->Arg(64)->UseRealTime();
BENCHMARK(BM_ProcessAudio_BareStub)->Arg(128)->UseRealTime();
BENCHMARK(BM_ProcessAudio_WorkerHostGrpc)->Arg(128)->UseRealTime();
BENCHMARK(BM_ProcessAudio_BareStub)->Arg(512)->UseRealTime();
BENCHMARK(BM_ProcessAudio_WorkerHostGrpc)->Arg(512)->UseRealTime();

BENCHMARK_MAIN();
