#include "ui/bridge/AudioTap.h"
#include "ui/bridge/SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>
#include <cmath>

// The audio-analysis bridge's two hot paths, stereo:
//
// AnalyzerFrame: one spectrum frame of order 11 (2048-sample FFT, a hop of 1024): each iteration adds one
// hop of samples, which completes exactly one frame (ring write, read, Hann window, one complex FFT per
// channel, magnitudes) and calls one listener that does nothing.
//
// TapWrite: the audio thread's cost of one audio tap block (pass-through and the copy into the tap's
// ring) at the block size given, 48 kHz. The reader side empties the ring once every 64 blocks, so that
// every block is really copied; that discard is amortised into the figure.

namespace
{

juce::AudioBuffer<float> sine(int numChannels, int numSamples)
{
    juce::AudioBuffer<float> block(numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            block.setSample(c, i, 0.5f * std::sin(0.05f * static_cast<float>(i + c)));
    return block;
}

struct NullListener : kelvora::SpectrumAnalyzer::IListener
{
    void onAnalysisFrame(kelvora::SpectrumAnalyzer*, const kelvora::SpectrumAnalyzer::SpectrumData& data) override
    {
        benchmark::DoNotOptimize(data.spectrum.getReadPointer(0));
    }
};

void AnalyzerFrame(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    kelvora::SpectrumAnalyzer analyzer(2, order);
    NullListener listener;
    analyzer.addListener(&listener);
    const int hop = analyzer.getFFTSize() / 2;
    auto block = sine(2, hop);
    analyzer.addSamples(block); // the ring holds half a frame: every later hop completes one frame
    for (auto _ : state)
        analyzer.addSamples(block);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(AnalyzerFrame)->Arg(11);

void TapWrite(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    kelvora::AudioTap tap;
    tap.prepareToPlay(48000.0, blockSize);
    auto block = sine(2, blockSize);
    juce::MidiBuffer midi;
    int blocks = 0;
    for (auto _ : state)
    {
        tap.processBlock(block, midi);
        if (++blocks % 64 == 0)
            tap.discard(tap.getCapacity());
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(TapWrite)->Arg(64)->Arg(256)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
