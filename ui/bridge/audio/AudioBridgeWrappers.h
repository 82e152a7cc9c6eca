#pragma once

#include "ui/bridge/AudioObjectWrappers.h"
#include "ui/bridge/AudioTap.h"
#include "ui/bridge/BridgingListeners.h"
#include "ui/bridge/ObjectFactory.h"
#include "ui/bridge/SpectrumAnalyzer.h"
#include "ui/bridge/audio/AudioBridgeProtocols.h"

#include <memory>

// The native side of the audio-analysis seam: wrappers over an audio tap and a spectrum analyzer, the analyzer's
// bridging listener and the factory that makes them.
namespace kelvora::bridge
{

class SpectrumAnalyzerBridgingListenerWrapper;

// Forwards each frame, on the analysing thread, to its wrapper's callback with a new wrapper of the analyzer and
// a new snapshot of the frame. Nothing is made while the callback is unset.
class SpectrumAnalyzerBridgingListener final : public SpectrumAnalyzer::IListener
{
public:
    explicit SpectrumAnalyzerBridgingListener(SpectrumAnalyzerBridgingListenerWrapper& owner) : owner(owner) {}
    void onAnalysisFrame(SpectrumAnalyzer* analyzer, const SpectrumAnalyzer::SpectrumData& data) override;

private:
    SpectrumAnalyzerBridgingListenerWrapper& owner; // owns this listener
    JUCE_DECLARE_WEAK_REFERENCEABLE(SpectrumAnalyzerBridgingListener)
};

class SpectrumAnalyzerBridgingListenerWrapper final
    : public BridgedSpectrumAnalyzerListener,
      public std::enable_shared_from_this<SpectrumAnalyzerBridgingListenerWrapper>
{
public:
    SpectrumAnalyzerBridgingListenerWrapper() : _internal(std::make_unique<SpectrumAnalyzerBridgingListener>(*this)) {}

    Callback onAnalysisFrame() override { return callbackSlot.get(); }
    void setOnAnalysisFrame(Callback callback) override { callbackSlot.set(std::move(callback)); }
    bool hasCallback() const { return callbackSlot.isSet(); }

    SpectrumAnalyzerBridgingListener* getInternalPtr() const { return _internal.get(); }

private:
    CallbackSlot<Callback> callbackSlot;
    std::unique_ptr<SpectrumAnalyzerBridgingListener> _internal;
};

// A snapshot of one frame: later frames do not change it.
class SpectrumAnalyzerSpectrumDataWrapper final : public BridgedSpectrumData
{
public:
    explicit SpectrumAnalyzerSpectrumDataWrapper(const SpectrumAnalyzer::SpectrumData* data)
        : _internal(std::make_unique<SpectrumAnalyzer::SpectrumData>(*data))
    {
    }

    // A new buffer wrapper holding a copy of the magnitudes, on every call.
    std::shared_ptr<BridgedAudioBuffer> spectrum() override
    {
        return std::make_shared<JuceAudioSampleBufferWrapper>(&_internal->spectrum);
    }

    SpectrumAnalyzer::SpectrumData* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<SpectrumAnalyzer::SpectrumData> _internal;
};

namespace detail
{

// The operations of both analyzer wrappers over an analyzer that is there while `live` gives it. Listener wrappers
// added through it are held until they are removed or the wrapper goes, so that none is freed while the analyzer
// can still call it.
class SpectrumAnalyzerOperations
{
public:
    std::int64_t fftOrder(SpectrumAnalyzer* analyzer) const { return analyzer ? analyzer->getFFTOrder() : 0; }
    std::int64_t fftSize(SpectrumAnalyzer* analyzer) const { return analyzer ? analyzer->getFFTSize() : 0; }
    std::int64_t binSize(SpectrumAnalyzer* analyzer) const { return analyzer ? analyzer->getBinSize() : 0; }
    std::int64_t overlapCount(SpectrumAnalyzer* a) const { return a ? a->getFFTOverlapCount() : 0; }
    std::int64_t numChannels(SpectrumAnalyzer* analyzer) const { return analyzer ? analyzer->getNumChannels() : 0; }
    void addSamples(SpectrumAnalyzer* analyzer, const std::shared_ptr<BridgedAudioBuffer>& buffer);
    void addListener(SpectrumAnalyzer* analyzer, const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener);
    // Acts on the message thread only; elsewhere the listener stays registered (and held).
    void removeListener(SpectrumAnalyzer* analyzer, const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener);
    // Takes every remaining listener off the analyzer (when it is still there) and lets go of them.
    void removeAll(SpectrumAnalyzer* analyzer);

private:
    Registrations<SpectrumAnalyzerBridgingListenerWrapper> registrations;
};

} // namespace detail

// A spectrum analyzer that the wrapper does not own. Once the analyzer is gone it answers 0 and ignores samples
// and listeners.
class SpectrumAnalyzerWrapper final : public BridgedSpectrumAnalyzer
{
public:
    explicit SpectrumAnalyzerWrapper(SpectrumAnalyzer* analyzer);
    // Takes its listeners off the analyzer while it lives.
    ~SpectrumAnalyzerWrapper() override;

    std::int64_t getFFTOrder() override { return operations.fftOrder(getInternalPtr()); }
    std::int64_t getFFTSize() override { return operations.fftSize(getInternalPtr()); }
    std::int64_t getBinSize() override { return operations.binSize(getInternalPtr()); }
    std::int64_t getFFTOverlapCount() override { return operations.overlapCount(getInternalPtr()); }
    std::int64_t getNumChannels() override { return operations.numChannels(getInternalPtr()); }
    void addSamplesWithBuffer(const std::shared_ptr<BridgedAudioBuffer>& buffer) override
    {
        operations.addSamples(getInternalPtr(), buffer);
    }
    void addListener(const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener) override
    {
        operations.addListener(getInternalPtr(), listener);
    }
    void removeListener(const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener) override
    {
        operations.removeListener(getInternalPtr(), listener);
    }

    // The analyzer while it lives, else none.
    SpectrumAnalyzer* getInternalPtr() const { return guard->isAvailable() ? _internal : nullptr; }

private:
    SpectrumAnalyzer* const _internal; // not owned
    std::shared_ptr<AvailabilityGuard> guard;
    detail::SpectrumAnalyzerOperations operations;
};

// Owns its analyzer and destroys it when it goes (which turns every SpectrumAnalyzerWrapper over it neutral).
class OwnedSpectrumAnalyzerWrapper final : public BridgedOwnedSpectrumAnalyzer
{
public:
    explicit OwnedSpectrumAnalyzerWrapper(std::unique_ptr<SpectrumAnalyzer> analyzer) : _internal(std::move(analyzer))
    {
    }
    ~OwnedSpectrumAnalyzerWrapper() override;

    // Takes ownership of another analyzer, destroying the one it held.
    void initWithSpectrumAnalyzer(std::unique_ptr<SpectrumAnalyzer> analyzer);

    std::int64_t getFFTOrder() override { return operations.fftOrder(getInternalPtr()); }
    std::int64_t getFFTSize() override { return operations.fftSize(getInternalPtr()); }
    std::int64_t getBinSize() override { return operations.binSize(getInternalPtr()); }
    std::int64_t getFFTOverlapCount() override { return operations.overlapCount(getInternalPtr()); }
    std::int64_t getNumChannels() override { return operations.numChannels(getInternalPtr()); }
    void addSamplesWithBuffer(const std::shared_ptr<BridgedAudioBuffer>& buffer) override
    {
        operations.addSamples(getInternalPtr(), buffer);
    }
    void addListener(const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener) override
    {
        operations.addListener(getInternalPtr(), listener);
    }
    void removeListener(const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener) override
    {
        operations.removeListener(getInternalPtr(), listener);
    }

    SpectrumAnalyzer* getInternalPtr() const { return _internal.get(); }

private:
    std::unique_ptr<SpectrumAnalyzer> _internal;
    detail::SpectrumAnalyzerOperations operations;
};

// An audio tap that the wrapper does not own. Once the tap is gone: no id, no readable size and no channel count,
// 0 for the processor's numbers, false for a read, and nothing for the other operations.
class AudioTapWrapper final : public BridgedAudioTap, public std::enable_shared_from_this<AudioTapWrapper>
{
public:
    explicit AudioTapWrapper(AudioTap* tap);
    // Takes its change listeners off the tap's broadcaster (on the message thread) while the tap lives.
    ~AudioTapWrapper() override;

    std::shared_ptr<BridgedUuid> getID() override;
    std::optional<std::int64_t> getReadableSize() override;
    std::optional<std::int64_t> getNumChannels() override;
    // The buffer must be a native buffer; any other gives false.
    bool readAndDiscardAudioSamplesWithBuffer(const std::shared_ptr<BridgedAudioBuffer>& buffer) override;
    // Never drops more than is stored; a negative size drops nothing.
    void discardAudioSamplesWithSize(std::int64_t size) override;
    // JUCE changes a broadcaster's listeners on the message thread only: both act there at once, and from any
    // other thread are posted there. The wrapper holds a listener until it is removed.
    void addNumChannelsChangeListener(const std::shared_ptr<BridgedChangeListener>& listener) override;
    void removeNumChannelsChangeListener(const std::shared_ptr<BridgedChangeListener>& listener) override;

    std::shared_ptr<BridgedAudioProcessorParameterArray> getParameters() override { return processor.getParameters(); }
    std::shared_ptr<BridgedAudioProcessorParameterGroup> getParameterTree() override
    {
        return processor.getParameterTree();
    }
    double getSampleRate() override { return processor.getSampleRate(); }
    std::int64_t getBlockSize() override { return processor.getBlockSize(); }

    // The tap while it lives, else none.
    AudioTap* getInternalPtr() const { return guard->isAvailable() ? _internal : nullptr; }

private:
    AudioTap* const _internal; // not owned
    std::shared_ptr<AvailabilityGuard> guard;
    // The processor operations, answered as for any processor (it follows the tap's life itself).
    JuceAudioProcessorWrapper processor;
    detail::Registrations<BridgingChangeListenerWrapper> registrations;
};

// Makes the native bridge objects of both modules.
class TamoAudioBridgeNative_ObjectFactory final : public CoreObjectWrappersNative_ObjectFactory,
                                                  public TamoAudioBridge_BridgedObjectFactory
{
public:
    // An owned analyzer; the counts are taken as 32-bit integers. Throws std::invalid_argument for a negative
    // channel count or an order the analyzer cannot hold.
    std::shared_ptr<BridgedSpectrumAnalyzer> makeSpectrumAnalyzerWithNumChannels(std::int64_t numChannels,
                                                                                 std::int64_t fftOrder) const override;
    std::shared_ptr<BridgedSpectrumAnalyzerListener> makeSpectrumAnalyzerListener() const override;

    // The core-object operations, as the base factory makes them.
    std::shared_ptr<BridgedAudioProcessorParameterListener> makeBridgedAudioProcessorParameterListener() const override;
    std::shared_ptr<BridgedAudioParameterFloat>
    makeBridgedAudioParameterFloat(const std::shared_ptr<BridgedAudioProcessorParameter>& parameter) const override;
    std::shared_ptr<BridgedVar> makeBridgedVarFromInt(std::int64_t value) const override;
    std::shared_ptr<BridgedVar> makeBridgedVarFromBool(bool value) const override;
    std::shared_ptr<BridgedVar> makeBridgedVarFromFloat(float value) const override;
    std::shared_ptr<BridgedVar> makeBridgedVarFromDouble(double value) const override;
    std::shared_ptr<BridgedVar> makeBridgedVarFromString(const std::string& value) const override;
    std::shared_ptr<BridgedIdentifier> makeBridgedIdentifier(const std::string& name) const override;
    std::shared_ptr<BridgedValueTree>
    makeBridgedValueTree(const std::shared_ptr<BridgedIdentifier>& type) const override;
    std::shared_ptr<BridgedValueTreeListener> makeBridgedValueTreeListener() const override;
    std::shared_ptr<BridgedChangeListener> makeBridgedChangeListener() const override;
    std::shared_ptr<BridgedAudioBuffer>
    makeBridgedAudioBufferWithNumChannelsToAllocate(std::int64_t numChannelsToAllocate,
                                                    std::int64_t numSamplesToAllocate) const override;
    std::shared_ptr<BridgedDestructionListener> makeBridgedDestructionListener() const override;
    std::shared_ptr<BridgedUuid> makeBridgedUuid() const override;
    std::shared_ptr<BridgedUuid> makeBridgedUuid(const std::string& text) const override;
};

} // namespace kelvora::bridge
