#include "tests/realtime/AllocationCounter.h"
#include "ui/bridge/AudioTap.h"
#include "ui/bridge/SpectrumAnalyzer.h"
#include "ui/bridge/audio/AudioBridgeWrappers.h"

#include <gtest/gtest.h>

namespace kelvora
{

// The tap's write path runs on the host's audio thread: no heap call there, whatever the block.
TEST(AudioAnalysisAllocation, TapWritesNeverTouchTheHeap)
{
    AudioTap tap;
    tap.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> stereo(2, 256);
    juce::AudioBuffer<float> mono(1, 700); // fewer channels and longer than prepared: the silence path
    juce::AudioBuffer<float> wide(4, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 256; ++i)
        stereo.setSample(0, i, 0.5f);

    test::AllocationCounts counts;
    {
        const test::CountAllocations counting(counts);
        for (int block = 0; block < 400; ++block) // well past a full store: dropped blocks too
        {
            tap.processBlock(stereo, midi);
            tap.processBlock(mono, midi);
            tap.processBlock(wide, midi);
        }
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
    EXPECT_GT(tap.getReadableSize(), tap.getCapacity() - 700) << "the store filled up";
}

// The analyzer is sized at construction: blocks of any length, frames and listeners cost no heap call.
TEST(AudioAnalysisAllocation, AnalyzingBlocksNeverTouchesTheHeap)
{
    struct Listener : SpectrumAnalyzer::IListener
    {
        void onAnalysisFrame(SpectrumAnalyzer*, const SpectrumAnalyzer::SpectrumData& data) override
        {
            ++frames;
            lastBin = data.spectrum.getSample(1, 10);
        }
        int frames = 0;
        float lastBin = 0.0f;
    } listener;
    SpectrumAnalyzer analyzer(2, 11);
    analyzer.addListener(&listener);
    juce::AudioBuffer<float> stereo(2, 333);
    juce::AudioBuffer<float> wide(3, 4096);
    juce::AudioBuffer<float> mono(1, 17);
    stereo.clear();
    wide.clear();
    mono.clear();

    test::AllocationCounts counts;
    {
        const test::CountAllocations counting(counts);
        for (int block = 0; block < 50; ++block)
        {
            analyzer.addSamples(stereo);
            analyzer.addSamples(wide);
            analyzer.addSamples(mono);
        }
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
    EXPECT_GT(listener.frames, 200);
}

// A bridged listener whose callback is unset hears every frame but makes no wrappers for it.
TEST(AudioAnalysisAllocation, ABridgedListenerWithoutCallbackCostsNothingPerFrame)
{
    const bridge::TamoAudioBridgeNative_ObjectFactory factory;
    auto analyzer = factory.makeSpectrumAnalyzerWithNumChannels(2, 8);
    auto listener = factory.makeSpectrumAnalyzerListener();
    analyzer->addListener(listener);
    auto block = factory.makeBridgedAudioBufferWithNumChannelsToAllocate(2, 1000);
    block->clear();

    test::AllocationCounts counts;
    {
        const test::CountAllocations counting(counts);
        for (int i = 0; i < 20; ++i)
            analyzer->addSamplesWithBuffer(block); // 78 frames
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);

    // With a callback, the frames do reach it.
    int frames = 0;
    listener->setOnAnalysisFrame([&](auto, auto) { ++frames; });
    analyzer->addSamplesWithBuffer(block);
    EXPECT_GE(frames, 3);
}

} // namespace kelvora
