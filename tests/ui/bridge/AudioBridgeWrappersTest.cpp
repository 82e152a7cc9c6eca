/*
 * Runs the tap and spectrum-analyzer wrappers over AudioTap and SpectrumAnalyzer objects and
 * checks what a caller sees on the bridged side. Tap tests push audio in with feed and take it out
 * through the wrapper, while analyzer tests pass native buffers to addSamplesWithBuffer and
 * collect frames in a callback. The wrapped object may be destroyed before its wrapper, which then
 * has to give neutral answers. Changes of the tap's channel count arrive on the message thread, so
 * those tests pump messages before they look.
 */
#include "ui/bridge/audio/AudioBridgeWrappers.h"

#include "tests/support/MessagePump.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace kelvora::bridge
{
namespace
{

const TamoAudioBridgeNative_ObjectFactory factory;

// The factory yields the buffer kind that the tap accepts. A value such as -1 serves as a marker
// that tells a refused read from copied silence.
std::shared_ptr<BridgedAudioBuffer> nativeBuffer(int numChannels, int numSamples, float value = 0.0f)
{
    auto buffer = factory.makeBridgedAudioBufferWithNumChannelsToAllocate(numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        std::fill_n(buffer->getWritePointerWithChannelNumber(c), numSamples, value);
    return buffer;
}

// Puts numSamples samples of value into the tap, as its audio thread would.
void feed(AudioTap& tap, int numSamples, float value = 0.0f)
{
    juce::AudioBuffer<float> block(tap.getTotalNumInputChannels(), numSamples);
    for (int c = 0; c < block.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill(block.getWritePointer(c), value, numSamples);
    juce::MidiBuffer midi;
    tap.processBlock(block, midi);
}

// Applied to a tap with two channels, this takes the channel count from 2 to 1, the change the
// listener tests wait for.
juce::AudioProcessor::BusesLayout monoLayout()
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::mono());
    layout.outputBuses.add(juce::AudioChannelSet::mono());
    return layout;
}

} // namespace

TEST(AudioBridgeTapWrapper, ReadsTheStoreAcrossItsEnd)
{
    // Capacity 1024 with write position 10 and read position 1000: 35 readable.
    AudioTap tap;
    tap.prepareToPlay(1024.0, 64);
    auto wrapper = std::make_shared<AudioTapWrapper>(&tap);
    // Writing 1000 samples and discarding them leaves the store empty but with both positions near
    // its end. The next 35 samples run past the end, since 1000 + 35 is more than 1024, so the
    // read has to join two parts.
    feed(tap, 1000);
    wrapper->discardAudioSamplesWithSize(1000);
    feed(tap, 35, 0.25f);
    EXPECT_EQ(wrapper->getReadableSize(), 35);
    EXPECT_EQ(wrapper->getNumChannels(), 2);

    auto buffer = nativeBuffer(2, 35);
    ASSERT_TRUE(wrapper->readAndDiscardAudioSamplesWithBuffer(buffer));
    EXPECT_EQ(buffer->getReadPointerWithChannelNumber(1)[34], 0.25f);
    EXPECT_EQ(wrapper->getReadableSize(), 0);
}

TEST(AudioBridgeTapWrapper, AReadIsAllOrNothing)
{
    AudioTap tap;
    tap.prepareToPlay(48000.0, 512);
    AudioTapWrapper wrapper(&tap);
    // One sample short of the 512 the buffer holds. The refused read must leave 511 samples stored
    // and the -1 marker in the buffer; one more sample makes the same call succeed.
    feed(tap, 511);
    auto buffer = nativeBuffer(2, 512, -1.0f);
    EXPECT_FALSE(wrapper.readAndDiscardAudioSamplesWithBuffer(buffer));
    EXPECT_EQ(wrapper.getReadableSize(), 511);
    EXPECT_EQ(buffer->getReadPointerWithChannelNumber(0)[0], -1.0f) << "nothing read";
    feed(tap, 1);
    EXPECT_TRUE(wrapper.readAndDiscardAudioSamplesWithBuffer(buffer));
    EXPECT_EQ(wrapper.getReadableSize(), 0);

    // Only native buffers reach the tap.
    feed(tap, 512);
    // Its reported shape, 2 channels by 512 samples, matches what the tap has ready, so the
    // refusal comes from the type. Its null pointers must not become a copy target.
    struct NotNative : BridgedAudioBuffer
    {
        const float* getReadPointerWithChannelNumber(std::int64_t) override { return nullptr; }
        float* getWritePointerWithChannelNumber(std::int64_t) override { return nullptr; }
        void clear() override {}
        std::int64_t getNumChannels() override { return 2; }
        std::int64_t getNumSamples() override { return 512; }
        float getMagnitudeWithChannel(std::int64_t, std::int64_t, std::int64_t) override { return 0; }
        float getMagnitudeWithStartSample(std::int64_t, std::int64_t) override { return 0; }
        float getRMSLevelWithChannel(std::int64_t, std::int64_t, std::int64_t) override { return 0; }
    };
    EXPECT_FALSE(wrapper.readAndDiscardAudioSamplesWithBuffer(std::make_shared<NotNative>()));
    EXPECT_EQ(wrapper.getReadableSize(), 512);

    // Discards never pass what is stored, whatever the size.
    for (std::int64_t size : {std::int64_t{-5}, std::int64_t{1} << 40, std::int64_t{4294967296 + 3}})
    {
        // Both large sizes would shrink if cut to 32 bits: 1 << 40 would become 0 and 4294967296 +
        // 3 would become 3, leaving 509 of the 512 samples. The final count of 0 needs the size to
        // be limited while still 64 bits wide.
        wrapper.discardAudioSamplesWithSize(size);
        EXPECT_GE(*wrapper.getReadableSize(), 0);
    }
    EXPECT_EQ(wrapper.getReadableSize(), 0);
}

TEST(AudioBridgeTapWrapper, ProcessorAnswersAndId)
{
    AudioTap tap;
    tap.prepareToPlay(44100.0, 256);
    AudioTapWrapper wrapper(&tap);
    EXPECT_EQ(wrapper.getSampleRate(), 44100.0);
    EXPECT_EQ(wrapper.getBlockSize(), 256);
    EXPECT_EQ(wrapper.getParameters()->size(), 0);
    EXPECT_EQ(wrapper.getParameterTree()->getParametersWithRecursive(true)->size(), 0);
    auto id = wrapper.getID();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->toString(), tap.getID().toString().toStdString());
    EXPECT_TRUE(id->equals(wrapper.getID()));
    EXPECT_NE(wrapper.getID(), id) << "each call gives a new object";
}

// Two kinds of neutral answer appear once the tap is destroyed: its own getters return nullopt or
// a null pointer, which callers must check, while the general processor getters return 0 or an
// empty list.
TEST(AudioBridgeTapWrapper, OnceTheTapIsGoneEverythingIsNeutral)
{
    auto tap = std::make_unique<AudioTap>();
    tap->prepareToPlay(48000.0, 64);
    feed(*tap, 100);
    auto wrapper = std::make_shared<AudioTapWrapper>(tap.get());
    auto listener = factory.makeBridgedChangeListener();
    wrapper->addNumChannelsChangeListener(listener);
    tap.reset();

    EXPECT_EQ(wrapper->getReadableSize(), std::nullopt);
    EXPECT_EQ(wrapper->getNumChannels(), std::nullopt);
    EXPECT_EQ(wrapper->getID(), nullptr);
    EXPECT_FALSE(wrapper->readAndDiscardAudioSamplesWithBuffer(nativeBuffer(2, 1)));
    EXPECT_EQ(wrapper->getSampleRate(), 0.0);
    EXPECT_EQ(wrapper->getBlockSize(), 0);
    EXPECT_EQ(wrapper->getParameters()->size(), 0);
    wrapper->discardAudioSamplesWithSize(10);
    wrapper->addNumChannelsChangeListener(factory.makeBridgedChangeListener());
    wrapper->removeNumChannelsChangeListener(listener);
    wrapper.reset(); // removes nothing from the broadcaster that went with the tap
}

TEST(AudioBridgeTapWrapper, ChannelCountChangesReachAListenerOnTheMessageThread)
{
    AudioTap tap;
    tap.prepareToPlay(48000.0, 64);
    auto wrapper = std::make_shared<AudioTapWrapper>(&tap);
    auto listener = factory.makeBridgedChangeListener();
    std::vector<std::int64_t> counts;
    // The callback runs later, from the message loop, and reads the count through the wrapper
    // then, so it records the value in force on delivery.
    listener->setChangeListenerCallback(
        [&](std::shared_ptr<BridgedChangeBroadcaster> source)
        {
            EXPECT_NE(source, nullptr);
            EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
            counts.push_back(*wrapper->getNumChannels());
        });
    wrapper->addNumChannelsChangeListener(listener);

    ASSERT_TRUE(tap.setBusesLayout(monoLayout()));
    tap.prepareToPlay(48000.0, 64);
    ASSERT_TRUE(test::pumpUntil([&] { return counts.size() == 1; }));
    EXPECT_EQ(counts, std::vector<std::int64_t>{1});

    wrapper->removeNumChannelsChangeListener(listener);
    // Going back to stereo changes the count again, from 1 to 2. Without a real change the silence
    // that follows would prove nothing about the removal.
    ASSERT_TRUE(tap.setBusesLayout(
        juce::AudioProcessor::BusesLayout{{juce::AudioChannelSet::stereo()}, {juce::AudioChannelSet::stereo()}}));
    tap.prepareToPlay(48000.0, 64);
    test::pumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(counts.size(), 1u) << "a removed listener hears nothing more";
}

TEST(AudioBridgeTapWrapper, AListenerAddedOffTheMessageThreadIsRegisteredThere)
{
    AudioTap tap;
    auto wrapper = std::make_shared<AudioTapWrapper>(&tap);
    auto listener = factory.makeBridgedChangeListener();
    std::atomic<int> calls{0};
    listener->setChangeListenerCallback([&](std::shared_ptr<BridgedChangeBroadcaster>) { ++calls; });
    // The join ensures that the registration is already queued when the loop is pumped. Changing
    // the layout before that pump could send the message while the list is still empty.
    std::thread([&] { wrapper->addNumChannelsChangeListener(listener); }).join();
    test::pumpFor(std::chrono::milliseconds(10)); // the registration is posted to the message thread
    ASSERT_TRUE(tap.setBusesLayout(monoLayout()));
    tap.prepareToPlay(48000.0, 64);
    EXPECT_TRUE(test::pumpUntil([&] { return calls.load() == 1; }));
    wrapper.reset(); // removes it on the message thread
    ASSERT_TRUE(tap.setBusesLayout(
        juce::AudioProcessor::BusesLayout{{juce::AudioChannelSet::stereo()}, {juce::AudioChannelSet::stereo()}}));
    tap.prepareToPlay(48000.0, 64);
    test::pumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(calls.load(), 1);
}

TEST(AudioBridgeTapWrapper, RemovalsPostedFromAnotherThreadFindTheTapsBroadcasterGone)
{
    // A change message hands the listener the tap's channel-count broadcaster, which tells nobody of its own end.
    // The window keeps it, registers another listener through it and removes both listeners off the message
    // thread; the tap goes before the posted removals run.
    auto tap = std::make_unique<AudioTap>();
    tap->prepareToPlay(48000.0, 64);
    auto wrapper = std::make_shared<AudioTapWrapper>(tap.get());
    auto listener = factory.makeBridgedChangeListener();
    std::shared_ptr<BridgedChangeBroadcaster> source;
    listener->setChangeListenerCallback([&](std::shared_ptr<BridgedChangeBroadcaster> s) { source = std::move(s); });
    wrapper->addNumChannelsChangeListener(listener);
    tap->getNumChannelsBroadcaster().sendChangeMessage();
    ASSERT_TRUE(test::pumpUntil([&] { return source != nullptr; }));
    EXPECT_EQ(cast<JuceChangeBroadcasterWrapper>(source)->getInternalPtr(), &tap->getNumChannelsBroadcaster());

    auto other = factory.makeBridgedChangeListener();
    source->addChangeListener(other); // on the message thread: at once
    // Joining blocks the message thread while the other thread posts, so neither removal can run
    // before the join returns. Nothing is pumped between there and tap.reset(), which fixes the
    // order: removals posted, tap destroyed, removals run.
    std::thread(
        [&]
        {
            source->removeChangeListener(other);
            wrapper->removeNumChannelsChangeListener(listener);
        })
        .join();
    tap.reset();
    test::pumpFor(std::chrono::milliseconds(30)); // the removals run and touch nothing
    EXPECT_EQ(cast<JuceChangeBroadcasterWrapper>(source)->getInternalPtr(), nullptr) << "gone with its tap";
}

TEST(AudioBridgeSpectrum, FactoryMakesAnOwnedAnalyzer)
{
    // An order of 10 gives a size of 2 to the power 10, or 1024, and 1024 / 2 + 1 = 513 bins.
    // Channel count and order are checked on creation: -1 and 40 throw instead of returning an
    // analyzer.
    auto analyzer = factory.makeSpectrumAnalyzerWithNumChannels(2, 10);
    EXPECT_NE(cast<BridgedOwnedSpectrumAnalyzer>(analyzer), nullptr);
    EXPECT_EQ(analyzer->getFFTOrder(), 10);
    EXPECT_EQ(analyzer->getFFTSize(), 1024);
    EXPECT_EQ(analyzer->getBinSize(), 513);
    EXPECT_EQ(analyzer->getFFTOverlapCount(), 1);
    EXPECT_EQ(analyzer->getNumChannels(), 2);
    EXPECT_THROW(factory.makeSpectrumAnalyzerWithNumChannels(-1, 10), std::invalid_argument);
    EXPECT_THROW(factory.makeSpectrumAnalyzerWithNumChannels(2, 40), std::invalid_argument);
}

TEST(AudioBridgeSpectrum, FramesReachTheCallbackAsSnapshots)
{
    auto analyzer = factory.makeSpectrumAnalyzerWithNumChannels(1, 4); // frames of 16, hop 8
    auto listener = factory.makeSpectrumAnalyzerListener();
    std::vector<std::shared_ptr<BridgedSpectrumData>> frames;
    std::vector<std::shared_ptr<BridgedSpectrumAnalyzer>> analyzers;
    listener->setOnAnalysisFrame(
        [&](std::shared_ptr<BridgedSpectrumAnalyzer> a, std::shared_ptr<BridgedSpectrumData> data)
        {
            analyzers.push_back(a);
            frames.push_back(data);
        });
    analyzer->addListener(listener);
    analyzer->addListener(listener);

    // The first 16 samples fill one frame; with a hop of 8 the next 8 complete a second one, made
    // of 8 ones followed by 8 zeros. The callback runs inside addSamplesWithBuffer, so the frames
    // can be counted without pumping.
    analyzer->addSamplesWithBuffer(nativeBuffer(1, 16, 1.0f));
    analyzer->addSamplesWithBuffer(nativeBuffer(1, 8, 0.0f));
    ASSERT_EQ(frames.size(), 2u) << "a listener added twice hears each frame once";
    // Both frames have been analysed by now, yet bin 0 of the first still reads 1 for its constant
    // input, while the half-silent second one reads below 0.9. A frame of 16 has 16 / 2 + 1 = 9
    // bins.
    auto first = frames[0]->spectrum();
    EXPECT_NEAR(first->getReadPointerWithChannelNumber(0)[0], 1.0f, 1e-5f) << "the first frame stays as it was";
    EXPECT_LT(frames[1]->spectrum()->getReadPointerWithChannelNumber(0)[0], 0.9f);
    EXPECT_EQ(first->getNumSamples(), 9);
    EXPECT_NE(frames[0]->spectrum(), first) << "every call copies again";
    EXPECT_EQ(analyzers[0]->getFFTSize(), 16) << "the callback's analyzer is the one analysing";

    // Removed on the message thread: no more frames. Mocks are no native listeners: ignored.
    analyzer->removeListener(listener);
    analyzer->addSamplesWithBuffer(nativeBuffer(1, 8));
    EXPECT_EQ(frames.size(), 2u);
}

TEST(AudioBridgeSpectrum, AListenerRemovedOffTheMessageThreadStaysRegistered)
{
    auto analyzer = factory.makeSpectrumAnalyzerWithNumChannels(1, 4);
    auto listener = factory.makeSpectrumAnalyzerListener();
    int calls = 0;
    listener->setOnAnalysisFrame([&](auto, auto) { ++calls; });
    analyzer->addListener(listener);
    // A removal called from another thread leaves the listener in place, so a caller that wants
    // the frames to stop must call from the message thread. The 16 samples below make exactly one
    // frame, hence one call.
    std::thread([&] { analyzer->removeListener(listener); }).join();
    listener.reset(); // the analyzer wrapper keeps it while it is registered
    analyzer->addSamplesWithBuffer(nativeBuffer(1, 16));
    EXPECT_EQ(calls, 1);
}

TEST(AudioBridgeSpectrum, AListenerWithoutCallbackStillReceivesFrames)
{
    auto analyzer = factory.makeSpectrumAnalyzerWithNumChannels(1, 4);
    auto silent =
        std::dynamic_pointer_cast<SpectrumAnalyzerBridgingListenerWrapper>(factory.makeSpectrumAnalyzerListener());
    ASSERT_NE(silent, nullptr);
    auto owned = std::dynamic_pointer_cast<OwnedSpectrumAnalyzerWrapper>(analyzer);
    analyzer->addListener(silent);
    // With frames of 16 and a hop of 8, 64 samples give (64 - 16) / 8 + 1 = 7 frames, which pass
    // through a listener that has no callback.
    analyzer->addSamplesWithBuffer(nativeBuffer(1, 64));
    // No analyzer wrapper was made for it: none is watching the analyzer's destruction.
    EXPECT_EQ(owned->getInternalPtr()->getNumDestructionListeners(), 0);
}

TEST(AudioBridgeSpectrum, AnAnalyzerKeptByACallbackTurnsNeutralWhenItsOwnerGoes)
{
    auto analyzer = factory.makeSpectrumAnalyzerWithNumChannels(2, 4);
    auto listener = factory.makeSpectrumAnalyzerListener();
    std::shared_ptr<BridgedSpectrumAnalyzer> kept;
    listener->setOnAnalysisFrame([&](std::shared_ptr<BridgedSpectrumAnalyzer> a, auto) { kept = a; });
    analyzer->addListener(listener);
    analyzer->addSamplesWithBuffer(nativeBuffer(2, 16));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getBinSize(), 9);

    // The kept wrapper refers to the analyzer without owning it, so dropping the owner ends the
    // analyzer although a callback argument is still held.
    analyzer.reset(); // destroys the analyzer
    EXPECT_EQ(kept->getFFTOrder(), 0);
    EXPECT_EQ(kept->getFFTSize(), 0);
    EXPECT_EQ(kept->getBinSize(), 0);
    EXPECT_EQ(kept->getFFTOverlapCount(), 0);
    EXPECT_EQ(kept->getNumChannels(), 0);
    kept->addSamplesWithBuffer(nativeBuffer(2, 16));
    kept->addListener(factory.makeSpectrumAnalyzerListener());
    kept->removeListener(listener);
}

TEST(AudioBridgeSpectrum, OwnedAnalyzerTakesAnotherAnalyzer)
{
    OwnedSpectrumAnalyzerWrapper owned(std::make_unique<SpectrumAnalyzer>(1, 4));
    auto listener = factory.makeSpectrumAnalyzerListener();
    int calls = 0;
    listener->setOnAnalysisFrame([&](auto, auto) { ++calls; });
    owned.addListener(listener);
    // The new analyzer has 2 channels and order 5, so its frames hold 32 samples, and 64 are
    // enough to fill one. A count of 0 shows that listeners must be added again after the
    // exchange.
    owned.initWithSpectrumAnalyzer(std::make_unique<SpectrumAnalyzer>(2, 5));
    EXPECT_EQ(owned.getFFTSize(), 32);
    EXPECT_EQ(owned.getNumChannels(), 2);
    owned.addSamplesWithBuffer(nativeBuffer(2, 64));
    EXPECT_EQ(calls, 0) << "listeners of the previous analyzer are not carried over";
}

} // namespace kelvora::bridge
