/*
 * Checks SpectrumAnalyzer from outside, by feeding it known signals and inspecting the frames it
 * sends to its listeners. Signals made by constant() and cosine() go in through feed() and come
 * back during addSamples() as calls on a FrameRecorder, which notes the sample count and copies
 * the spectrum. A test sets the recorder's expectedAnalyzer and registers it before feeding,
 * because a frame is reported once, as it completes. The expected counts follow from a frame of
 * 2^order samples and a hop of half that, or of 1 sample at order 0.
 */
#include "ui/bridge/SpectrumAnalyzer.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using kelvora::SpectrumAnalyzer;

namespace
{

// Records each frame: how many samples had been added when it came, and a copy of its spectrum.
struct FrameRecorder : SpectrumAnalyzer::IListener
{
    void onAnalysisFrame(SpectrumAnalyzer* analyzer, const SpectrumAnalyzer::SpectrumData& data) override
    {
        EXPECT_EQ(analyzer, expectedAnalyzer);
        frames.push_back(samplesSoFar);
        // The copy takes on the frame's channel and bin counts, so a test can read the spectrum
        // and its size after the callback has returned. Only the latest frame is kept.
        last.makeCopyOf(data.spectrum);
        // Runs after the frame is recorded, so a listener that removes itself here still counts
        // the frame it was told about.
        if (onFrame)
            onFrame();
    }

    // Must be set before the first feed: left null, the comparison in onAnalysisFrame fails for
    // each frame.
    SpectrumAnalyzer* expectedAnalyzer = nullptr;
    // Advanced by feed(), not by the callback, and only for the recorder passed to it.
    int samplesSoFar = 0;
    std::vector<int> frames;
    juce::AudioBuffer<float> last;
    std::function<void()> onFrame;
};

juce::AudioBuffer<float> constant(int numChannels, int numSamples, float value)
{
    juce::AudioBuffer<float> block(numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill(block.getWritePointer(c), value, numSamples);
    return block;
}

// A cosine of the amplitude whose period is a whole number of frames / bin samples.
juce::AudioBuffer<float> cosine(int numChannels, int numSamples, float amplitude, int bin, int fftSize)
{
    juce::AudioBuffer<float> block(numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            block.setSample(c, i,
                            amplitude * static_cast<float>(std::cos(2.0 * juce::MathConstants<double>::pi * bin * i /
                                                                    static_cast<double>(fftSize))));
    return block;
}

// Feeds the blocks one after another, keeping the recorder's sample count current.
void feed(SpectrumAnalyzer& analyzer, FrameRecorder& recorder, juce::AudioBuffer<float> block)
{
    // The count is that after the block: frames inside one block record the block's end.
    recorder.samplesSoFar += block.getNumSamples();
    // Frames are delivered inside this call, so the count has to be raised before it. Raised
    // afterwards, a first block of 1000 samples would record 0, 0 rather than 1000, 1000.
    analyzer.addSamples(block);
}

} // namespace

TEST(SpectrumAnalyzer, SizesFollowTheOrder)
{
    struct Row
    {
        int channels, order, fftSize, binSize;
    };
    // The bin count is fftSize / 2 + 1 in integer division: 512 gives 257, and the one-sample
    // frame of order 0 gives 0 + 1 = 1.
    for (const Row row : {Row{2, 9, 512, 257}, Row{2, 10, 1024, 513}, Row{1, 11, 2048, 1025}, Row{0, 4, 16, 9},
                          Row{1, 1, 2, 2}, Row{1, 0, 1, 1}})
    {
        const SpectrumAnalyzer analyzer(row.channels, row.order);
        EXPECT_EQ(analyzer.getNumChannels(), row.channels);
        EXPECT_EQ(analyzer.getFFTOrder(), row.order);
        EXPECT_EQ(analyzer.getFFTSize(), row.fftSize);
        EXPECT_EQ(analyzer.getBinSize(), row.binSize);
        EXPECT_EQ(analyzer.getFFTOverlapCount(), 1);
    }
}

TEST(SpectrumAnalyzer, RefusesOrdersAndChannelCountsItCannotHold)
{
    EXPECT_THROW(SpectrumAnalyzer(-1, 9), std::invalid_argument);
    EXPECT_THROW(SpectrumAnalyzer(2, -1), std::invalid_argument);
    EXPECT_THROW(SpectrumAnalyzer(2, 31), std::invalid_argument); // 1 << 31 overflows the frame size
}

TEST(SpectrumAnalyzer, FramesComeEveryHopAcrossBlockBoundaries)
{
    // Order 9: the first frame after 512 samples, then one every 256.
    SpectrumAnalyzer analyzer(2, 9);
    FrameRecorder recorder;
    recorder.expectedAnalyzer = &analyzer;
    analyzer.addListener(&recorder);

    feed(analyzer, recorder, constant(2, 1000, 0.5f));
    EXPECT_EQ(recorder.frames, (std::vector<int>{1000, 1000})) << "two frames (after 512 and 768) in one block";
    // 1000 + 23 = 1023 samples, one short of the third frame at 512 + 2 * 256 = 1024.
    feed(analyzer, recorder, constant(2, 23, 0.5f));
    EXPECT_EQ(recorder.frames.size(), 2u);
    feed(analyzer, recorder, constant(2, 1, 0.5f)); // sample 1024
    EXPECT_EQ(recorder.frames.size(), 3u);
    feed(analyzer, recorder, constant(2, 0, 0.5f));
    EXPECT_EQ(recorder.frames.size(), 3u) << "no samples, no frame";

    // Small blocks: a frame every 256 samples, whatever the block length.
    SpectrumAnalyzer small(1, 9);
    FrameRecorder counted;
    counted.expectedAnalyzer = &small;
    small.addListener(&counted);
    for (int block = 0; block < 100; ++block)
        feed(small, counted, constant(1, 37, 0.0f)); // 3700 samples
    // One frame at 512 and then (3700 - 512) / 256 = 12 whole hops make 13. The 116 samples after
    // the last frame, at 3584, give none.
    EXPECT_EQ(counted.frames.size(), 1u + (3700u - 512u) / 256u);
}

TEST(SpectrumAnalyzer, ConstantOneReadsOneInBinZero)
{
    SpectrumAnalyzer analyzer(2, 9);
    FrameRecorder recorder;
    recorder.expectedAnalyzer = &analyzer;
    analyzer.addListener(&recorder);
    feed(analyzer, recorder, constant(2, 512, 1.0f));
    ASSERT_EQ(recorder.frames.size(), 1u);
    ASSERT_EQ(recorder.last.getNumChannels(), 2);
    ASSERT_EQ(recorder.last.getNumSamples(), 257);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR(recorder.last.getSample(c, 0), 1.0f, 1e-5f);
        // The Hann window keeps the constant out of all but the first two bins.
        EXPECT_NEAR(recorder.last.getSample(c, 1), 0.5f, 0.01f);
        // Bin 2 is left unchecked. ASSERT stops at the first bad bin, so one fault does not print
        // up to 254 failures.
        for (int k = 3; k < 257; ++k)
            ASSERT_LT(recorder.last.getSample(c, k), 1e-3f) << "bin " << k;
    }
}

TEST(SpectrumAnalyzer, CosineOfAmplitudeAReadsAboutHalfAAtItsBin)
{
    struct Row
    {
        int order, bin;
        float amplitude;
    };
    for (const Row row : {Row{9, 32, 1.0f}, Row{10, 100, 0.5f}, Row{11, 300, 0.25f}})
    {
        const int fftSize = 1 << row.order;
        SpectrumAnalyzer analyzer(1, row.order);
        FrameRecorder recorder;
        recorder.expectedAnalyzer = &analyzer;
        analyzer.addListener(&recorder);
        // Exactly one frame's length gives one frame, and it holds a whole number of cycles: order
        // 9 with bin 32 fits 32 cycles of 16 samples. The peak therefore falls on a bin and not
        // between two.
        feed(analyzer, recorder, cosine(1, fftSize, row.amplitude, row.bin, fftSize));
        ASSERT_EQ(recorder.frames.size(), 1u);
        const float* bins = recorder.last.getReadPointer(0);
        // A real cosine splits evenly between a positive and a negative frequency, and the bins
        // hold only the positive one, so amplitude 0.5 reads 0.25.
        EXPECT_NEAR(bins[row.bin], row.amplitude / 2, row.amplitude * 0.01f) << "order " << row.order;
        const int peak = static_cast<int>(std::max_element(bins, bins + fftSize / 2 + 1) - bins);
        EXPECT_EQ(peak, row.bin);
        EXPECT_LT(bins[row.bin + 5], row.amplitude * 1e-3f) << "no leakage far from the bin";
    }
}

TEST(SpectrumAnalyzer, ChannelsOfTheBufferThatDifferFromTheAnalyzers)
{
    // Fewer channels: the missing channel's ring stays at zero and so does its spectrum. More channels:
    // the extra ones are ignored.
    SpectrumAnalyzer analyzer(2, 6);
    FrameRecorder recorder;
    recorder.expectedAnalyzer = &analyzer;
    analyzer.addListener(&recorder);
    feed(analyzer, recorder, constant(1, 64, 1.0f));
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_NEAR(recorder.last.getSample(0, 0), 1.0f, 1e-5f);
    // Exact zero is expected, since transforming silence causes no rounding error. Order 6 has 64
    // / 2 + 1 = 33 bins.
    for (int k = 0; k < 33; ++k)
        EXPECT_EQ(recorder.last.getSample(1, k), 0.0f);

    SpectrumAnalyzer mono(1, 6);
    FrameRecorder monoRecorder;
    monoRecorder.expectedAnalyzer = &mono;
    mono.addListener(&monoRecorder);
    auto threeChannels = constant(3, 64, 1.0f);
    // Makes one ignored channel differ from the first: three equal channels averaged together
    // would still read 1 and hide the mixing.
    threeChannels.applyGain(1, 0, 64, 7.0f);
    feed(mono, monoRecorder, threeChannels);
    ASSERT_EQ(monoRecorder.last.getNumChannels(), 1);
    EXPECT_NEAR(monoRecorder.last.getSample(0, 0), 1.0f, 1e-5f);
}

TEST(SpectrumAnalyzer, ListenersAreCalledOncePerFrameAndMayRemoveThemselves)
{
    SpectrumAnalyzer analyzer(1, 4);
    FrameRecorder twice, leaving;
    twice.expectedAnalyzer = leaving.expectedAnalyzer = &analyzer;
    analyzer.addListener(&twice);
    analyzer.addListener(&twice);
    analyzer.addListener(nullptr);
    analyzer.addListener(&leaving);
    // Changes the listener list while the analyzer is delivering a frame to it, in the first of
    // the four frames.
    leaving.onFrame = [&] { analyzer.removeListener(&leaving); };

    // Order 4 has a frame of 16 and a hop of 8, so 40 samples complete frames at 16, 24, 32 and
    // 40.
    feed(analyzer, twice, constant(1, 16 + 8 * 3, 0.1f)); // four frames in one block
    EXPECT_EQ(twice.frames.size(), 4u) << "a listener added twice is called once per frame";
    EXPECT_EQ(leaving.frames.size(), 1u) << "a listener that removed itself is not called again";

    // One removal is enough although the listener was added twice. The 8 samples that follow are a
    // full hop, so they do complete another frame.
    analyzer.removeListener(&twice);
    feed(analyzer, leaving, constant(1, 8, 0.1f));
    EXPECT_EQ(twice.frames.size(), 4u);
}

TEST(SpectrumAnalyzer, TinyOrdersNeitherHangNorGiveNaN)
{
    // Order 0 would have a hop of 0 samples; orders 0 and 1 have a Hann window of zeros.
    for (int order : {0, 1})
    {
        SpectrumAnalyzer analyzer(1, order);
        FrameRecorder recorder;
        recorder.expectedAnalyzer = &analyzer;
        analyzer.addListener(&recorder);
        feed(analyzer, recorder, constant(1, 8, 1.0f));
        // Order 0 gives a frame for each of the 8 samples. Order 1 needs 2 samples first and then
        // steps by 1, so 1 + 6 = 7.
        EXPECT_EQ(recorder.frames.size(), order == 0 ? 8u : 7u);
        // Scaling by the sum of an all-zero window would be 0 / 0, so this also checks that a
        // constant still comes through at full value.
        EXPECT_NEAR(recorder.last.getSample(0, 0), 1.0f, 1e-6f) << "order " << order;
        for (int k = 0; k < analyzer.getBinSize(); ++k)
            EXPECT_FALSE(std::isnan(recorder.last.getSample(0, k)));
    }
}

TEST(SpectrumAnalyzer, DestructionTellsDestructionListenersButNotFrameListeners)
{
    struct Gone : kelvora::DestructionListener
    {
        void callback() override { ++calls; }
        int calls = 0;
    } gone;
    FrameRecorder recorder;
    {
        // The inner scope ends the analyzer's life while gone and recorder, declared outside it,
        // still exist to be called and read.
        SpectrumAnalyzer analyzer(1, 4);
        recorder.expectedAnalyzer = &analyzer;
        analyzer.addListener(&recorder);
        analyzer.addDestructionListener(&gone);
    }
    EXPECT_EQ(gone.calls, 1);
    EXPECT_TRUE(recorder.frames.empty());
}
