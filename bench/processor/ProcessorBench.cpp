#include "core/link/LibUsbMuxBackend.h"
#include "core/link/StateManager.h"
#include "core/link/TamoChannelGrpcUsb.h"
#include "core/link/UsbMuxHelper.h"
#include "core/link/WorkerHostManager.h"
#include "core/processor/AudioPluginAudioProcessor.h"
#include "core/processor/CondRingBuffer.h"
#include "core/storage/ErrorManager.h"
#include "core/storage/IDs.h"
#include "core/storage/UserPreferenceRepository.h"
#include "proto/qo.pb.h"
#include "tests/processor/ProcessorTestKit.h"
#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TestWorkerHost.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

// Two costs of the audio path, stereo at 48 kHz:
//
// ProcessBlock: what the host's audio thread pays per processBlock, against a buffer thread that passes
// blocks through (no worker host) and against a test worker host behind the manager over the fake USB side.
// Goal: under 1% of the block period. The calls are paced at real time, one block per period, as a host
// calls them; a round trip far shorter than the period and four blocks of silence in the output ring keep
// the buffer thread ahead. So that no call includes a wait for the buffer thread, each call is also held
// back (untimed) until the buffer thread has handed back every earlier block: the output ring then holds
// this block's output and the call is the audio thread's own work, including waking the buffer thread
// ("late" counts the blocks that had to be held back).
// Only the processBlock call is timed (manual time). "period%" is the mean call as a share of the block
// period; p50_us, p99_us and max_us show the spread. "host_waits" counts the blocks for which a host
// calling on time would have waited, because the buffer thread was more than the latency behind. With
// rt:1 the timed thread runs at a real-time priority (when it may, see "realtime"), as a host's audio
// thread does; the wake of the buffer thread in every block then costs more on some kernels and VMs.
//
// RingWake: one ring write that wakes its waiting reader, paced the same way: the part of processBlock
// that is the wake of the buffer thread.
//
// AudioPathFault: processBlock at 128 samples paced in real time behind a test worker host that misbehaves,
// the audio thread's longest and 99th-percentile call against the block period (goal: under one period):
// fault:0 the worker host hangs for 5 s (each call runs into its 1 s deadline), fault:1 every reply carries
// 20,000 MIDI events. "processed%" is the share of blocks that came back processed, "overruns" the periods
// in which processBlock took longer than the block lasts.
//
// MultiplierOne: the default path at its tightest, multiplier 1 (one block of latency) at 128 samples and
// 48 kHz behind the test worker host, paced in real time for 60 s: "processed%" and "overruns" as above.
//
// ProcessAudio: the worker host's round trip as the buffer thread sees it, one WorkerHostManager::processAudio
// per block, over the fake USB backend (a loopback TCP socket straight to the test worker host) and through
// the real libusbmuxd and the fake usbmuxd daemon (its tunnel relays every byte), interleaved so that each
// set runs under the same machine load. A third transport, the fake backend's loopback socket with
// TCP_NODELAY, shows what Nagle's algorithm on an adopted TCP socket costs in the tail (max_us).

namespace
{

using namespace std::chrono_literals;
using kelvora::AudioPluginAudioProcessor;
using kelvora::IWorkerHost;
using kelvora::PluginVariant;
using kelvora::WorkerHostManager;
namespace test = kelvora::test;

constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr double secondsOfAudio = 3.0;

test::TestWorkerHost* workerHost = nullptr;

bool waitUntilConnected(WorkerHostManager& manager, const std::string& id)
{
    return test::pumpUntil(
        [&]
        {
            for (const auto& row : manager.listConnectivity())
                if (row.id == id && row.state == IWorkerHost::ConnectionState::Connected)
                    return true;
            return false;
        },
        20s);
}

// A host calling processBlock on a playing transport, one block per period, with a note on and off in
// every block. It sees the buffer thread's progress through a counter that the block processor raises.
class PacedHost : public juce::AudioPlayHead
{
public:
    PacedHost(AudioPluginAudioProcessor& p, int blockSize, const std::atomic<int64_t>& delivered)
        : processor(p), blockSize(blockSize), delivered(delivered), audio(2, blockSize)
    {
        position.setBpm(120.0);
        position.setTimeSignature(TimeSignature{4, 4});
        position.setIsPlaying(true);
        midi.ensureSize(1024);
        processor.setPlayHead(this);
        processor.prepareToPlay(sampleRate, blockSize);
        blocksOfLatency = processor.getLatencySamples() / blockSize;
    }

    ~PacedHost() override { processor.setPlayHead(nullptr); }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    // Waits for the block's period, then until the buffer thread has handed back every earlier block, then
    // runs processBlock; returns the time of the call alone, or nothing when the buffer thread is stuck.
    std::optional<std::chrono::nanoseconds> runBlock()
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
                audio.setSample(c, i, 0.25f * std::sin(0.01f * static_cast<float>(samples + i)));
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
        midi.addEvent(juce::MidiMessage::noteOff(1, 60), blockSize - 1);
        position.setTimeInSamples(samples);
        position.setPpqPosition(static_cast<double>(samples) / sampleRate * 2.0);

        std::this_thread::sleep_until(next);
        // This block's output is the one from blocksOfLatency blocks ago: a host calling now would wait
        // unless the buffer thread has delivered that one.
        if (delivered.load() < sent - blocksOfLatency + 1)
            ++hostWaits;
        if (delivered.load() < sent)
        {
            ++lateBlocks;
            const auto giveUp = std::chrono::steady_clock::now() + 10s;
            while (delivered.load() < sent)
            {
                if (std::chrono::steady_clock::now() > giveUp)
                    return std::nullopt;
                // Sleeps rather than yields: at real-time priority a yield would keep the buffer thread
                // off this processor.
                std::this_thread::sleep_for(20us);
            }
            // The counter rises when the call returns; the buffer thread then still writes the block's
            // MIDI and audio under the rings' locks, which this call would otherwise contend for.
            std::this_thread::sleep_for(200us);
        }

        const auto start = std::chrono::steady_clock::now();
        processor.processBlock(audio, midi);
        const auto end = std::chrono::steady_clock::now();

        // A late block starts the next period from now, as a host's device callback would.
        next = std::max(next + period(), end);
        samples += blockSize;
        ++sent;
        return end - start;
    }

    std::chrono::nanoseconds period() const
    {
        return std::chrono::nanoseconds(static_cast<int64_t>(1e9 * blockSize / sampleRate));
    }

    int64_t hostWaits = 0;  // blocks for which a host calling on time would have waited
    int64_t lateBlocks = 0; // blocks held back because the buffer thread had not caught up

private:
    AudioPluginAudioProcessor& processor;
    const int blockSize;
    const std::atomic<int64_t>& delivered;
    int64_t blocksOfLatency = 1;
    int64_t sent = 0;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    PositionInfo position;
    int64_t samples = 0;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

// The median, the 99th percentile and the longest of the timed calls, in microseconds.
void addTail(benchmark::State& state, std::vector<double>& calls)
{
    if (calls.empty())
        return;
    std::sort(calls.begin(), calls.end());
    const auto at = [&](size_t percent)
    { return 1e6 * calls[std::min(calls.size() - 1, calls.size() * percent / 100)]; };
    state.counters["p50_us"] = at(50);
    state.counters["p99_us"] = at(99);
    state.counters["max_us"] = 1e6 * calls.back();
}

// Gives the calling thread a real-time priority, as hosts give their audio threads, so that the buffer
// thread it wakes in every block cannot preempt it; undone on destruction. Needs the right to (root or
// an rtprio limit); without it the thread stays as it was and the figures include such preemptions.
class RealtimePriority
{
public:
    RealtimePriority()
    {
        pthread_getschedparam(pthread_self(), &previousPolicy, &previous);
        sched_param param{};
        param.sched_priority = 70;
        applied = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }
    ~RealtimePriority()
    {
        if (applied)
            pthread_setschedparam(pthread_self(), previousPolicy, &previous);
    }

    bool applied = false;

private:
    int previousPolicy = SCHED_OTHER;
    sched_param previous{};
};

// Runs the processor's blocks through process (the buffer thread's call) and times processBlock.
void measureProcessBlock(benchmark::State& state, AudioPluginAudioProcessor& processor,
                         AudioPluginAudioProcessor::BlockProcessor process)
{
    std::atomic<int64_t> delivered{0};
    processor.setBlockProcessor(
        [&delivered, process = std::move(process)](
            float* const* channels, int numSamples, int channelCount, std::vector<IWorkerHost::MidiMessage>& midi,
            IWorkerHost::PlayHead& playHead, const IWorkerHost::ModulationData& modulation)
        {
            // Raised also when the call throws: the block then goes back as it came.
            struct Raise
            {
                std::atomic<int64_t>& counter;
                ~Raise() { ++counter; }
            } raise{delivered};
            if (process)
                process(channels, numSamples, channelCount, midi, playHead, modulation);
        });

    const int blockSize = static_cast<int>(state.range(0));
    PacedHost host(processor, blockSize, delivered);
    std::optional<RealtimePriority> priority;
    if (state.range(1) != 0)
        priority.emplace();
    state.counters["realtime"] = priority && priority->applied ? 1 : 0;
    // Past the output ring's silence and the first round trips, into steady state.
    for (int i = 0; i < 32; ++i)
        host.runBlock();
    host.hostWaits = 0;
    host.lateBlocks = 0;

    std::vector<double> calls;
    calls.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state)
    {
        const auto took = host.runBlock();
        if (!took)
        {
            state.SkipWithError("the buffer thread stopped handing blocks back");
            break;
        }
        const double seconds = std::chrono::duration<double>(*took).count();
        state.SetIterationTime(seconds);
        calls.push_back(seconds);
    }
    if (calls.empty())
        return;

    const double periodSeconds = blockSize / sampleRate;
    double sum = 0.0;
    for (const double c : calls)
        sum += c;
    state.counters["period%"] = 100.0 * sum / static_cast<double>(calls.size()) / periodSeconds;
    state.counters["host_waits"] = static_cast<double>(host.hostWaits);
    state.counters["late"] = static_cast<double>(host.lateBlocks);
    addTail(state, calls);
}

void BM_ProcessBlock_PassThrough(benchmark::State& state)
{
    AudioPluginAudioProcessor processor(PluginVariant::midiEffect(), test::noDevices());
    measureProcessBlock(state, processor, {}); // the buffer thread hands each block straight back
}

void BM_ProcessBlock_WorkerHost(benchmark::State& state)
{
    test::ProcessorUsb usb(workerHost->port());
    AudioPluginAudioProcessor processor(PluginVariant::midiEffect(), usb.discovery());
    auto manager = processor.getApplication().workerHostManager;
    usb.usb.attach(1);
    if (!waitUntilConnected(*manager, workerHost->options().serverId))
    {
        state.SkipWithError("the test worker host did not connect");
        return;
    }
    manager->setActiveWorkerHost(workerHost->options().serverId);
    // The call the processor's own block processor makes.
    measureProcessBlock(state, processor,
                        [manager](float* const* channels, int numSamples, int channelCount,
                                  std::vector<IWorkerHost::MidiMessage>& midi, IWorkerHost::PlayHead& playHead,
                                  const IWorkerHost::ModulationData& modulation)
                        { manager->processAudio(channels, numSamples, channelCount, midi, playHead, modulation); });
}

// A worker host behind the fake USB side with a processor of the MIDI Effect build made active on it; the
// processor's own block processor (the manager) does the calls.
struct ActiveProcessor
{
    test::ProcessorUsb usb{workerHost->port()};
    std::unique_ptr<AudioPluginAudioProcessor> processor;

    explicit ActiveProcessor(int multiplier)
    {
        processor = std::make_unique<AudioPluginAudioProcessor>(PluginVariant::midiEffect(), usb.discovery());
        processor->getApplication().userPreferenceRepository->setPreference(kelvora::IDs::bufferSizeMultiplier,
                                                                            multiplier);
        usb.usb.attach(1);
    }

    bool activate()
    {
        auto manager = processor->getApplication().workerHostManager;
        if (!waitUntilConnected(*manager, workerHost->options().serverId))
            return false;
        manager->setActiveWorkerHost(workerHost->options().serverId);
        return manager->getActiveWorkerHost() == workerHost->options().serverId;
    }

    ~ActiveProcessor() { processor.reset(); }
};

// Streams for the given time at real time, one block per period, and reports the audio thread's calls.
void streamPaced(benchmark::State& state, AudioPluginAudioProcessor& processor, int blockSize,
                 std::chrono::seconds duration)
{
    processor.prepareToPlay(sampleRate, blockSize);
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * blockSize / sampleRate));
    const int latency = processor.getLatencySamples();
    juce::AudioBuffer<float> audio(numChannels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(64 * 1024);
    std::vector<double> calls;
    calls.reserve(static_cast<size_t>(duration / period) + 16);
    int64_t position = 0, processed = 0, judged = 0, overruns = 0;
    const auto input = [](int64_t at) { return 0.001f * static_cast<float>(at % 997 + 1); };
    auto next = std::chrono::steady_clock::now();
    const auto end = next + duration;
    for (auto _ : state)
    {
        while (std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_until(next);
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < blockSize; ++i)
                    audio.setSample(c, i, input(position + i));
            midi.clear();
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock(audio, midi);
            const auto took = std::chrono::steady_clock::now() - start;
            calls.push_back(std::chrono::duration<double>(took).count());
            if (took > period)
                ++overruns;
            if (position >= latency)
            {
                ++judged;
                bool wasProcessed = true;
                for (int i = 0; i < blockSize && wasProcessed; ++i)
                    wasProcessed =
                        audio.getSample(0, i) == input(position + i - latency) * test::TestWorkerHost::kProcessGain;
                processed += wasProcessed ? 1 : 0;
            }
            position += blockSize;
            next = std::max(next + period, std::chrono::steady_clock::now());
        }
        state.SetIterationTime(std::chrono::duration<double>(duration).count());
    }
    state.counters["blocks"] = static_cast<double>(calls.size());
    state.counters["period_us"] = 1e6 * blockSize / sampleRate;
    state.counters["processed%"] =
        judged > 0 ? 100.0 * static_cast<double>(processed) / static_cast<double>(judged) : 0.0;
    state.counters["overruns"] = static_cast<double>(overruns);
    addTail(state, calls);
}

void BM_AudioPathFault(benchmark::State& state)
{
    ActiveProcessor active(4);
    if (!active.activate())
    {
        state.SkipWithError("the test worker host did not connect");
        return;
    }
    const bool hang = state.range(0) == 0;
    if (hang)
        workerHost->setDelay("ProcessAudio", 5000ms);
    else
        workerHost->setHandler<kelvora::tamo::qo::ProcessData, kelvora::tamo::qo::ProcessData>(
            "ProcessAudio",
            [](const kelvora::tamo::qo::ProcessData& request, kelvora::tamo::qo::ProcessData& reply)
            {
                reply.mutable_audiodata()->CopyFrom(request.audiodata());
                for (auto& channel : *reply.mutable_audiodata()->mutable_channels())
                    for (auto& value : *channel.mutable_samples())
                        value *= test::TestWorkerHost::kProcessGain;
                auto& messages = *reply.mutable_mididata()->mutable_messages();
                messages.Reserve(20000);
                for (int i = 0; i < 20000; ++i)
                {
                    auto& message = *messages.Add();
                    const char bytes[] = {'\x90', static_cast<char>(i % 128), '\x40'};
                    message.set_message(std::string(bytes, 3));
                    message.set_length(3);
                    message.set_timestamp(static_cast<uint32_t>(i % 128));
                }
                return grpc::Status::OK;
            });
    streamPaced(state, *active.processor, 128, hang ? 6s : 5s);
    workerHost->clearScript("ProcessAudio");
}

void BM_MultiplierOne(benchmark::State& state)
{
    ActiveProcessor active(1);
    if (!active.activate())
    {
        state.SkipWithError("the test worker host did not connect");
        return;
    }
    streamPaced(state, *active.processor, 128, std::chrono::seconds(state.range(0)));
}

// One write into a CondRingBuffer whose reader waits on it, paced like a 64-sample block: the wake of the
// buffer thread that every processBlock pays once (its play-head entry), on its own.
void BM_RingWake(benchmark::State& state)
{
    kelvora::CondRingBuffer<int> ring(4);
    std::atomic<int64_t> taken{0};
    std::thread reader(
        [&]
        {
            int value = 0;
            while (ring.read(&value, 1) == 1)
                ++taken;
        });
    std::optional<RealtimePriority> priority;
    if (state.range(0) != 0)
        priority.emplace();
    state.counters["realtime"] = priority && priority->applied ? 1 : 0;

    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * 64 / sampleRate));
    auto next = std::chrono::steady_clock::now();
    int64_t written = 0;
    std::vector<double> calls;
    calls.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state)
    {
        std::this_thread::sleep_until(next);
        while (taken.load() < written) // the reader is back waiting before each write
            std::this_thread::sleep_for(20us);
        const int value = 1;
        const auto start = std::chrono::steady_clock::now();
        ring.write(&value, 1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++written;
        state.SetIterationTime(seconds);
        calls.push_back(seconds);
        next = std::max(next + period, std::chrono::steady_clock::now());
    }
    priority.reset();
    ring.abort();
    reader.join();
    addTail(state, calls);
}

// A worker-host manager with one active test worker host behind a USB side.
struct ManagedLink
{
    std::unique_ptr<kelvora::UsbMuxHelper> helper;
    std::unique_ptr<kelvora::TamoChannelGrpcUsb::Discovery> discovery;
    std::shared_ptr<kelvora::StateManager> stateManager = std::make_shared<kelvora::StateManager>();
    std::shared_ptr<kelvora::ErrorManager> errorManager = std::make_shared<kelvora::ErrorManager>();
    std::shared_ptr<WorkerHostManager> manager;

    explicit ManagedLink(std::unique_ptr<kelvora::IUsbMuxBackend> backend)
        : helper(std::make_unique<kelvora::UsbMuxHelper>(std::move(backend))),
          discovery(std::make_unique<kelvora::TamoChannelGrpcUsb::Discovery>(*helper))
    {
    }

    // Call once the device is attached on the USB side. The device must have reached the helper before the
    // manager exists, or the manager would hear of it twice.
    bool activate()
    {
        if (!test::pumpUntil([&] { return !helper->servers().empty(); }, 20s))
            return false;
        manager = std::make_shared<WorkerHostManager>(stateManager, errorManager, *discovery);
        if (!waitUntilConnected(*manager, workerHost->options().serverId))
            return false;
        manager->setActiveWorkerHost(workerHost->options().serverId);
        return manager->getActiveWorkerHost() == workerHost->options().serverId;
    }

    ~ManagedLink()
    {
        manager.reset();
        discovery.reset();
        helper.reset();
    }
};

// The fake USB side's tunnel with TCP_NODELAY set, as gRPC sets it on the sockets it opens itself. An
// adopted socket keeps Nagle's algorithm: a request written in two pieces waits for the ACK of the first,
// which the peer delays by up to 40 ms. One device, always attached.
class NoDelayLoopbackBackend : public kelvora::IUsbMuxBackend
{
public:
    explicit NoDelayLoopbackBackend(int port) : port(port) {}

    bool subscribe(EventCallback callback) override
    {
        callback(DeviceEvent::Attached, 1);
        return true;
    }
    void unsubscribe() override {}
    ConnectResult connect(int, int) override
    {
        const int fd = test::connectLoopback(port);
        if (fd < 0)
            return {-1, -fd};
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return {fd, 0};
    }

private:
    const int port;
};

ManagedLink* noDelayLink = nullptr;
ManagedLink* fakeUsbLink = nullptr;
ManagedLink* libusbmuxdLink = nullptr;

void measureProcessAudio(benchmark::State& state, ManagedLink* link)
{
    if (link == nullptr || !link->manager)
    {
        state.SkipWithError("no worker host behind this USB side");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    juce::AudioBuffer<float> source(numChannels, n), work(numChannels, n);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            source.setSample(c, i, 0.25f * std::sin(0.01f * static_cast<float>(i)));
    IWorkerHost::ModulationData modulation;
    modulation.modulationValues.assign(32, 0.5f);
    IWorkerHost::PlayHead playHead{120.0, 4.0, 4, 16.0, 100, 16.0, false, true, false, 441000.0, -1.0, -1.0};
    std::vector<IWorkerHost::MidiMessage> midi;
    const uint8_t noteOn[] = {0x90, 60, 100}, noteOff[] = {0x80, 60, 0};

    std::vector<double> calls;
    calls.reserve(1 << 16);
    for (auto _ : state)
    {
        // What the buffer thread does per block besides the call: a fresh block and its MIDI.
        for (int c = 0; c < numChannels; ++c)
            work.copyFrom(c, 0, source, c, 0, n);
        midi.clear();
        midi.emplace_back(noteOn, 3, 0);
        midi.emplace_back(noteOff, 3, n - 1);
        try
        {
            const auto start = std::chrono::steady_clock::now();
            link->manager->processAudio(work.getArrayOfWritePointers(), n, numChannels, midi, playHead, modulation);
            calls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        catch (const std::exception& error)
        {
            state.SkipWithError(error.what());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Round trips that would outlast the latency of a 64-sample block at the default multiplier (5.3 ms).
    state.counters["over_5ms"] =
        static_cast<double>(std::count_if(calls.begin(), calls.end(), [](double c) { return c > 5e-3; }));
    addTail(state, calls);
}

void BM_ProcessAudio_FakeUsb(benchmark::State& state)
{
    measureProcessAudio(state, fakeUsbLink);
}

void BM_ProcessAudio_LoopbackNoDelay(benchmark::State& state)
{
    measureProcessAudio(state, noDelayLink);
}

void BM_ProcessAudio_Libusbmuxd(benchmark::State& state)
{
    measureProcessAudio(state, libusbmuxdLink);
}

// Processors write their settings under the XDG config folder: keep the benchmark out of the user's.
class TemporaryConfigFolder
{
public:
    TemporaryConfigFolder() : folder(juce::File::createTempFile("processor-bench-config"))
    {
        folder.createDirectory();
        setenv("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryConfigFolder() { folder.deleteRecursively(); }

private:
    juce::File folder;
};

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce; // the processors and the manager post to the message thread
    TemporaryConfigFolder config;

    test::TestWorkerHost host;
    workerHost = &host;

    // libusbmuxd reads the daemon's address once, at its first use: the daemon runs before that.
    test::FakeUsbmuxd daemon;
    setenv("USBMUXD_SOCKET_ADDRESS", daemon.socketAddress().c_str(), 1);
    daemon.attach(1, host.port());
    test::FakeUsbBackend fakeUsb(host.port());
    fakeUsb.attach(1);

    auto viaFake = std::make_unique<ManagedLink>(fakeUsb.backend());
    auto viaLibusbmuxd = std::make_unique<ManagedLink>(std::make_unique<kelvora::LibUsbMuxBackend>());
    auto viaNoDelay = std::make_unique<ManagedLink>(std::make_unique<NoDelayLoopbackBackend>(host.port()));
    if (viaNoDelay->activate())
        noDelayLink = viaNoDelay.get();
    if (viaFake->activate())
        fakeUsbLink = viaFake.get();
    if (viaLibusbmuxd->activate())
        libusbmuxdLink = viaLibusbmuxd.get();

    for (const int n : {64, 128, 512})
    {
        benchmark::RegisterBenchmark("BM_ProcessAudio_FakeUsb", BM_ProcessAudio_FakeUsb)->Arg(n)->UseRealTime();
        benchmark::RegisterBenchmark("BM_ProcessAudio_LoopbackNoDelay", BM_ProcessAudio_LoopbackNoDelay)
            ->Arg(n)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_ProcessAudio_Libusbmuxd", BM_ProcessAudio_Libusbmuxd)->Arg(n)->UseRealTime();
    }
    for (const int n : {64, 128, 512})
        for (const int realtime : {0, 1})
        {
            // Paced at real time, so the iterations are fixed: a few seconds of audio each.
            const auto blocks = static_cast<benchmark::IterationCount>(secondsOfAudio * sampleRate / n);
            using Function = void (*)(benchmark::State&);
            const std::pair<const char*, Function> variants[] = {
                {"BM_ProcessBlock_PassThrough", BM_ProcessBlock_PassThrough},
                {"BM_ProcessBlock_WorkerHost", BM_ProcessBlock_WorkerHost}};
            for (const auto& [name, function] : variants)
                benchmark::RegisterBenchmark(name, function)
                    ->Args({n, realtime})
                    ->ArgNames({"", "rt"})
                    ->UseManualTime()
                    ->Iterations(blocks)
                    ->Unit(benchmark::kMicrosecond);
        }

    for (const int fault : {0, 1})
        benchmark::RegisterBenchmark("BM_AudioPathFault", BM_AudioPathFault)
            ->Arg(fault)
            ->ArgName("fault")
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MultiplierOne", BM_MultiplierOne)
        ->Arg(60)
        ->ArgName("seconds")
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

    for (const int realtime : {0, 1})
        benchmark::RegisterBenchmark("BM_RingWake", BM_RingWake)
            ->Arg(realtime)
            ->ArgName("rt")
            ->UseManualTime()
            ->Iterations(static_cast<benchmark::IterationCount>(secondsOfAudio * sampleRate / 64))
            ->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    fakeUsbLink = libusbmuxdLink = nullptr;
    viaLibusbmuxd.reset();
    viaFake.reset();
    viaNoDelay.reset();
    return 0;
}
