#include "ui/bridge/audio/AudioBridgeAdapters.h"
#include "ui/bridge/audio/AudioBridgeWrappers.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <thread>

// SpectrumReadersLongestWait: the message thread's longest wait in the spectrum adapter's readers while an offline
// export sends blocks back to back. Each iteration sends ten minutes of stereo audio at 48 kHz, in blocks of the
// size given, through an adapter over an analyzer of order 11 (a frame every 1024 samples) with one subscriber
// that converts every frame, as a view following the publisher does. Meanwhile this thread, standing in for the
// message thread, calls readSpectrum, binSize and numChannels once a millisecond and times each round.
// longest_wait_ms is the longest round of all iterations; the time is the export's.

namespace
{

using namespace kelvora::bridge;

class BlockSource final : public kelvora::ui::AudioBufferProvider<BridgedAudioBufferWrapper>
{
public:
    std::optional<std::int64_t> numChannels() const override { return 2; }
    std::optional<kelvora::ui::AnyPublisher<std::int64_t>> numChannelsPublisher() const override
    {
        return std::nullopt;
    }
    std::optional<double> sampleRate() const override { return 48000.0; }
    kelvora::ui::AnyPublisher<BridgedAudioBufferWrapper> audioBufferPublisher() const override
    {
        return blocks.eraseToAnyPublisher();
    }
    BridgedAudioBufferWrapper currentAudioBuffer() const override { throw std::logic_error("not used"); }
    bool isActive() const override { return true; }

    kelvora::ui::PassthroughSubject<BridgedAudioBufferWrapper> blocks;
};

template <typename Adapter> void readersLongestWait(benchmark::State& state)
{
    constexpr std::int64_t exportedSamples = 48000 * 600;
    const auto blockSize = state.range(0);
    const TamoAudioBridgeNative_ObjectFactory factory;
    auto source = std::make_shared<BlockSource>();
    Adapter adapter(
        source, [&](std::int64_t n) { return factory.makeSpectrumAnalyzerWithNumChannels(n, 11); },
        factory.makeSpectrumAnalyzerListener());
    auto follower = adapter.spectrumPublisher().sink([](const kelvora::ui::ChannelList& spectrum)
                                                     { benchmark::DoNotOptimize(spectrum.data()); });

    const BridgedAudioBufferWrapper block(factory.makeBridgedAudioBufferWithNumChannelsToAllocate(2, blockSize));
    for (int c = 0; c < 2; ++c)
        for (std::int64_t i = 0; i < blockSize; ++i)
            block.internalBuffer()->getWritePointerWithChannelNumber(c)[i] = 0.5f * std::sin(0.05f * float(i + c));

    double longest = 0.0;
    std::int64_t reads = 0;
    for (auto _ : state)
    {
        std::atomic<bool> exporting{true};
        std::thread exporter(
            [&]
            {
                for (std::int64_t sent = 0; sent < exportedSamples; sent += blockSize)
                    source->blocks.send(block);
                exporting.store(false);
            });
        while (exporting.load())
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(adapter.readSpectrum());
            benchmark::DoNotOptimize(adapter.binSize());
            benchmark::DoNotOptimize(adapter.numChannels());
            longest =
                std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        exporter.join();
    }
    state.counters["longest_wait_ms"] = longest * 1000.0;
    state.counters["reads"] = static_cast<double>(reads);
}

void SpectrumReadersLongestWait(benchmark::State& state)
{
    readersLongestWait<BridgedSpectrumAnalyzerWrapper<BlockSource>>(state);
}
BENCHMARK(SpectrumReadersLongestWait)->Arg(512)->Arg(8192)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
