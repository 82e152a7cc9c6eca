#pragma once

#include "core/link/CustomizableThread.h"
#include "core/link/IWorkerHost.h"
#include "core/link/WorkerHostManager.h"
#include "core/processor/AudioExchange.h"
#include "core/processor/PluginVariant.h"
#include "core/processor/QoApplication.h"
#include "core/storage/AudioThreadLog.h"
#include "core/storage/GenericValueTreeFileSynchronizer.h"
#include "core/storage/MessageThreadHandover.h"
#include "core/storage/ValueTreeSharedStorage.h"
#include "ui/bridge/DestructionBroadcaster.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <spdlog/spdlog.h>
#include <utility>
#include <vector>

namespace kelvora
{

// One plug-in instance as the host sees it. The host's audio thread only moves data: each block's
// MIDI, audio and transport go to the buffer thread, and the block sent L samples earlier comes back
// (L = multiplier x block size, the reported latency; silence at first). The buffer thread takes each
// block, hands it on and gives the result back. The audio thread waits for a result only briefly;
// one not back in time goes out as the input delayed by L. Window-side wrappers learn of its end through
// its destruction broadcaster, the first base so that it is told once the whole processor is gone.
class AudioPluginAudioProcessor : public DestructionBroadcaster, public juce::AudioProcessor
{
public:
    static constexpr int numModulationParameters = 32;
    static constexpr const char* pluginVersion = "1.11.0";
    // How long a host thread waits for the message thread to take over the settings work.
    static constexpr std::chrono::milliseconds messageThreadHandoverTimeout = kelvora::messageThreadHandoverTimeout;

    // Called on the buffer thread once per block with the block's audio (in place), sample count,
    // channel count, MIDI (read and replaced), transport and modulation values. It throws on failure,
    // and must then leave the buffers as they were, so that the block passes through unprocessed.
    // By default it is the worker-host manager's processAudio.
    using BlockProcessor = std::function<void(
        float* const* channels, int numSamples, int numChannels, std::vector<IWorkerHost::MidiMessage>& midi,
        IWorkerHost::PlayHead& playHead, const IWorkerHost::ModulationData& modulation)>;

    // The instance's worker hosts come from discovery, or from the process-wide USB discovery when it
    // is null; a given discovery must outlive the processor.
    explicit AudioPluginAudioProcessor(const PluginVariant& variant, WorkerHostManager::Discovery* discovery = nullptr);
    ~AudioPluginAudioProcessor() override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlock;
    // The input delayed by L, with its MIDI, so that bypassing keeps the latency the host compensates;
    // nothing goes to the worker host meanwhile.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlockBypassed;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void updateTrackProperties(const TrackProperties& properties) override;

    // Asks the worker host to show this instance's rack, then opens the plug-in window; never null.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return variant.name; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return variant.producesMidi; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // The audio path's channel count: the main buses' common count, the output's when there is no
    // input; 0 (and an error log) for any other layout.
    int getNumChannels() const;

    const PluginVariant& getVariant() const { return variant; }
    juce::AudioProcessorValueTreeState& getParameterState() { return parameters; }
    QoApplication& getApplication() { return *application; }
    juce::ValueTree getSharedStorageTree() const { return sharedStorageTree; }
    ISharedStorage& getSharedStorage() { return storage; }

    // Replaces where the buffer thread sends each block (the worker-host manager); an empty one passes
    // blocks through. Set it while the processor is not prepared.
    void setBlockProcessor(BlockProcessor processor);

    // How long the audio thread waits for a block's result: a quarter of the prepared block. Rendering
    // offline (isNonRealtime) it waits up to offlineResultWait, longer than any call's deadline.
    static std::chrono::microseconds resultWaitBound(double sampleRate, int blockSize);
    static constexpr std::chrono::microseconds offlineResultWait{20000000};
    // Pieces whose result was not back in time since the last prepareToPlay.
    int64_t getLatePieces() const;

private:
    static BusesProperties busesFor(const PluginVariant& variant);
    void buildServices(WorkerHostManager::Discovery* discovery);
    void setDefaultRackAppearance();
    void bufferThreadLoop(juce::Thread& thread);
    void exchangeBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool send);
    void stopBufferThread();
    int bufferSizeMultiplier() const;
    void pushAudioSetting(double sampleRate, int samplesPerBlock);
    juce::AudioPlayHead::PositionInfo currentPosition();
    void listError(const char* message) const;
    void onMessageThread(const std::function<void()>& work);
    // The current parameter tree with the values that restored holds for this instance's parameters.
    juce::ValueTree mergedParameterTree(const juce::ValueTree& restored);

    const PluginVariant& variant;

    // Released last, after every thread of the processor has ended.
    std::unique_ptr<QoApplication> application;

    // Built by prepareToPlay while the buffer thread is stopped; the thread and the audio thread
    // use it until the next prepareToPlay or the destructor, which stop the thread first.
    std::unique_ptr<AudioExchange> exchange;
    juce::MidiBuffer hostMidi; // the audio thread's: the host's events while the output fills its buffer
    int preparedBlockSize = 0;
    std::chrono::microseconds resultWait{0};
    double preparedSampleRate = 0.0;
    std::atomic<bool> prepared{false};

    BlockProcessor blockProcessor; // written only while the buffer thread is stopped

    // Stopping never kills it: it is asked to exit, the exchange it waits on is aborted, and it is
    // joined, also through a worker-host call in flight (that call has a deadline).
    CustomizableThread bufferThread{"bufferThread"};
    std::shared_ptr<spdlog::logger> logger;
    std::unique_ptr<AudioThreadLog> audioThreadLog; // the host's audio thread logs to logger through it
    juce::AudioProcessorValueTreeState parameters;
    juce::ValueTree sharedStorageTree;
    ValueTreeSharedStorage storage;
    std::unique_ptr<GenericValueTreeFileSynchronizer> fileSynchronizer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioPluginAudioProcessor)
};

} // namespace kelvora
