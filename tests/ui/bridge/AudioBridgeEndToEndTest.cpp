#include "tests/support/ComponentSnapshot.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/MessagePump.h"
#include "ui/bridge/audio/AudioBridgeAdapters.h"
#include "ui/bridge/audio/AudioBridgeWrappers.h"
#include "ui/kit/analyzer/SpectrumAnalyzerViews.h"
#include "ui/kit/visualisers/LevelMeter.h"
#include "ui/kit/visualisers/LevelMeterKernel.h"
#include "ui/kit/visualisers/SpectrumKernels.h"
#include "ui/kit/visualisers/TapReader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

// The audio-analysis bridge from end to end: a tap written on a simulated audio thread, read on the message
// thread by the kit's tap reader through the tap adapter, analysed by the spectrum adapter, and shown by the kit's
// level meter and spectrum view.
namespace kelvora::bridge
{
namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int fftOrder = 11; // 2048-sample frames, bins 23.4375 Hz apart
constexpr int toneBin = 43;  // 1007.8 Hz
constexpr float amplitude = 0.5f;

using Reader = ui::TapReader<BridgedAudioTapWrapper>;
using SpectrumAdapter = BridgedSpectrumAnalyzerWrapper<Reader>;

// The tone of the test, phase-continuous across blocks, on every channel of the block.
struct Tone
{
    void fill(juce::AudioBuffer<float>& block)
    {
        const double step = 2.0 * juce::MathConstants<double>::pi * toneBin / (1 << fftOrder);
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto value = static_cast<float>(amplitude * std::sin(step * static_cast<double>(position + i)));
            for (int c = 0; c < block.getNumChannels(); ++c)
                block.setSample(c, i, value);
        }
        position += block.getNumSamples();
    }
    std::int64_t position = 0;
};

// Runs blocks of the tone through the tap on a thread of its own, as a host's audio thread would, while the
// message thread reads: the reader takes at least 1024 samples at a time until the writer is done, then the rest.
std::int64_t streamThroughTap(AudioTap& tap, Tone& tone, int numBlocks, Reader& reader, BridgedAudioTapWrapper& taps)
{
    std::int64_t read = 0;
    auto counting =
        reader.audioBufferPublisher().sink([&](const BridgedAudioBufferWrapper& b) { read += b.numSamples(); });
    read = 0; // the reader's current buffer arrives on subscribing
    std::atomic<bool> finished{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> block(tap.getTotalNumInputChannels(), blockSize);
            juce::MidiBuffer midi;
            for (int b = 0; b < numBlocks; ++b)
            {
                tone.fill(block);
                tap.processBlock(block, midi);
            }
            finished = true;
        });
    while (!finished.load() || taps.readableSize() >= 1024)
    {
        reader.update(1024);
        std::this_thread::yield();
    }
    audio.join();
    reader.update(1);
    return read;
}

int peakBin(const std::vector<float>& bins)
{
    return static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
}

// The meter and the spectrum view side by side, as a window would show them.
class MeterAndSpectrum final : public juce::Component
{
public:
    MeterAndSpectrum(std::shared_ptr<ui::LevelMeterKernel<BridgedAudioBufferWrapper>> levels,
                     std::shared_ptr<ui::SpectrumProvider<ui::ChannelList>> curve, std::shared_ptr<ui::MainQueue> queue)
        : meter(levels, queue), spectrum(curve, ui::SpectrumAnalyzerDrawMode::fill)
    {
        addAndMakeVisible(meter);
        addAndMakeVisible(spectrum);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2a292f)); }
    void resized() override
    {
        auto area = getLocalBounds().reduced(8);
        meter.setBounds(area.removeFromLeft(48));
        area.removeFromLeft(12);
        spectrum.setBounds(area);
    }

    // Draws one frame of every surface, as a display refresh would.
    void drawFrames()
    {
        if (meter.indicator() != nullptr)
            meter.indicator()->metalView().drawFrame();
        spectrum.update();
        for (auto* curve : spectrum.curves())
            curve->metalView().drawFrame();
    }

    ui::LevelMeter::View meter;
    ui::SpectrumAnalyzer::GenericAnalyzerview spectrum;
};

struct InstalledFactory
{
    InstalledFactory() { audio::Factory::setShared(factory); }
    ~InstalledFactory() { audio::Factory::setShared(nullptr); }
    const std::shared_ptr<TamoAudioBridgeNative_ObjectFactory> factory =
        std::make_shared<TamoAudioBridgeNative_ObjectFactory>();
};

} // namespace

TEST(AudioBridgeEndToEnd, ATapFedOnAnAudioThreadDrivesTheMeterAndTheSpectrum)
{
    InstalledFactory installed;
    const auto factory = installed.factory;
    auto tap = std::make_unique<AudioTap>();
    tap->prepareToPlay(sampleRate, blockSize);

    auto taps = std::make_shared<BridgedAudioTapWrapper>(std::make_shared<AudioTapWrapper>(tap.get()));
    auto reader =
        std::make_shared<Reader>(taps,
                                 [factory](std::int64_t numChannels, std::int64_t numSamples)
                                 {
                                     return BridgedAudioBufferWrapper::makeAndClear(
                                         numChannels, numSamples,
                                         [factory](std::int64_t c, std::int64_t n)
                                         { return factory->makeBridgedAudioBufferWithNumChannelsToAllocate(c, n); });
                                 });
    std::vector<std::int64_t> analyzersMade;
    auto spectrum = std::make_shared<SpectrumAdapter>(
        reader,
        [factory, &analyzersMade](std::int64_t numChannels)
        {
            analyzersMade.push_back(numChannels);
            return factory->makeSpectrumAnalyzerWithNumChannels(numChannels, fftOrder);
        },
        factory->makeSpectrumAnalyzerListener());
    int frames = 0;
    auto frameCount = spectrum->spectrumPublisher().sink([&](const ui::ChannelList&) { ++frames; });

    // Levels and curve take their values through a main queue that the test drains, at a time that stands still.
    auto queue = std::make_shared<test::ManualMainQueue>();
    const ui::CurrentTimeProvider now = [] { return 1000.0; };
    auto levels = std::make_shared<ui::LevelMeterKernel<BridgedAudioBufferWrapper>>(reader, queue, now);
    auto curve = std::make_shared<ui::SpectrumAnalyzerKernel<ui::ChannelList>>(spectrum, queue, now);
    auto view = std::make_unique<MeterAndSpectrum>(levels, curve, queue);

    // 20 blocks of a stereo tone: 10240 samples, frames after 2048 samples and then every 1024.
    Tone tone;
    EXPECT_EQ(streamThroughTap(*tap, tone, 20, *reader, *taps), 20 * blockSize);
    EXPECT_EQ(frames, 9);
    const auto stereo = spectrum->readSpectrum();
    ASSERT_EQ(stereo.size(), 2u);
    for (const auto& channel : stereo)
    {
        ASSERT_EQ(channel.size(), 1025u);
        EXPECT_EQ(peakBin(channel), toneBin);
        EXPECT_NEAR(channel[toneBin], amplitude / 2, 0.01f);
    }

    queue->drain();
    ASSERT_EQ(levels->peaksDB().size(), 2u);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR(levels->peaksDB()[static_cast<size_t>(c)], -6.02f, 0.1f);
        EXPECT_NEAR(levels->rmsDB()[static_cast<size_t>(c)], -9.03f, 0.1f);
    }
    EXPECT_NEAR(levels->maxPeakDBAfterReset(), -6.02f, 0.1f);
    EXPECT_EQ(peakBin(curve->readSpectrum().front()), toneBin);

    // The picture: both bars up to about −6 dB and a spectrum that peaks near 1 kHz.
    view->setSize(560, 240);
    view->drawFrames();
    const auto image = test::renderComponent(*view, 560, 240);
    const auto file = test::saveToGallery(image, "AudioBridge-tap-meter-and-spectrum");
    EXPECT_TRUE(file.existsAsFile()) << "written to " << test::galleryFolder().getFullPathName();
    EXPECT_GT(image.getPixelAt(8 + 12, 240 - 16).getGreen(), 200) << "the left bar is lit near its bottom";
    EXPECT_EQ(view->meter.numChannels(), 2);

    // A change of the tap's channel count reaches the spectrum adapter (a new analyzer) and the meter.
    ASSERT_TRUE(tap->setBusesLayout(
        juce::AudioProcessor::BusesLayout{{juce::AudioChannelSet::mono()}, {juce::AudioChannelSet::mono()}}));
    tap->prepareToPlay(sampleRate, blockSize);
    ASSERT_TRUE(test::pumpUntil([&] { return analyzersMade.size() == 2; }));
    EXPECT_EQ(analyzersMade, (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(spectrum->numChannels(), 1);
    EXPECT_EQ(spectrum->readSpectrum().size(), 2u) << "the stereo frame stays until the mono analyzer has one";
    queue->drain();
    EXPECT_EQ(view->meter.numChannels(), 1);

    EXPECT_EQ(streamThroughTap(*tap, tone, 8, *reader, *taps), 8 * blockSize);
    const auto mono = spectrum->readSpectrum();
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_EQ(peakBin(mono[0]), toneBin);

    // Once the tap is gone the adapter reads nothing and the reader publishes nothing more.
    const auto id = taps->id().description();
    tap.reset();
    EXPECT_EQ(taps->readableSize(), 0);
    EXPECT_EQ(taps->numChannels(), 0);
    EXPECT_EQ(taps->id().description(), id);
    const int framesBefore = frames;
    reader->update(0);
    EXPECT_EQ(frames, framesBefore);

    view.reset();
    curve.reset();
    levels.reset();
    frameCount.cancel();
    spectrum.reset();
    reader.reset();
    taps.reset();
    queue->drain();
}

} // namespace kelvora::bridge
