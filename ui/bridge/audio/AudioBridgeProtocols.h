#pragma once

#include "ui/bridge/BridgedProtocols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The audio-analysis seam: an audio tap (a processor whose passing audio can be read back) and the FFT spectrum
// analyzer, with the same conventions as the core-object protocols.
namespace kelvora::bridge
{

class BridgedSpectrumAnalyzer;
class BridgedSpectrumData;

// A processor that tells of its destruction. No operations of its own.
class BridgedProcessorBase : public virtual BridgedAudioProcessor
{
};

class BridgedAudioTap : public virtual BridgedProcessorBase
{
public:
    // None once the tap is gone.
    virtual std::shared_ptr<BridgedUuid> getID() = 0;
    // Samples ready to read per channel; none once the tap is gone.
    virtual std::optional<std::int64_t> getReadableSize() = 0;
    // The channel count of the tap's store; none once the tap is gone.
    virtual std::optional<std::int64_t> getNumChannels() = 0;
    // Fills the buffer with the next samples and drops them from the tap; false, with nothing read or dropped,
    // when fewer are stored or the tap is gone.
    virtual bool readAndDiscardAudioSamplesWithBuffer(const std::shared_ptr<BridgedAudioBuffer>& buffer) = 0;
    virtual void discardAudioSamplesWithSize(std::int64_t size) = 0;
    // Told on the message thread after each change of the channel count.
    virtual void addNumChannelsChangeListener(const std::shared_ptr<BridgedChangeListener>& listener) = 0;
    virtual void removeNumChannelsChangeListener(const std::shared_ptr<BridgedChangeListener>& listener) = 0;
};

class BridgedSpectrumAnalyzerListener : public virtual BridgedObject
{
public:
    using Callback = std::function<void(std::shared_ptr<BridgedSpectrumAnalyzer> analyzer,
                                        std::shared_ptr<BridgedSpectrumData> data)>;

    virtual Callback onAnalysisFrame() = 0;
    virtual void setOnAnalysisFrame(Callback callback) = 0;
};

// One frame's magnitudes: one channel of binSize values per analyzed channel.
class BridgedSpectrumData : public virtual BridgedObject
{
public:
    virtual std::shared_ptr<BridgedAudioBuffer> spectrum() = 0;
};

class BridgedSpectrumAnalyzer : public virtual BridgedObject
{
public:
    virtual std::int64_t getFFTOrder() = 0;
    virtual std::int64_t getFFTSize() = 0;
    virtual std::int64_t getBinSize() = 0;
    virtual std::int64_t getFFTOverlapCount() = 0;
    virtual std::int64_t getNumChannels() = 0;
    // Listeners are told of every frame the samples complete before this returns, on this thread.
    virtual void addSamplesWithBuffer(const std::shared_ptr<BridgedAudioBuffer>& buffer) = 0;
    virtual void addListener(const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener) = 0;
    virtual void removeListener(const std::shared_ptr<BridgedSpectrumAnalyzerListener>& listener) = 0;
};

// An analyzer object that owns its analyzer. No operations of its own.
class BridgedOwnedSpectrumAnalyzer : public virtual BridgedSpectrumAnalyzer
{
};

class TamoAudioBridge_BridgedObjectFactory : public CoreObjectWrappers_BridgedObjectFactory
{
public:
    virtual std::shared_ptr<BridgedSpectrumAnalyzer>
    makeSpectrumAnalyzerWithNumChannels(std::int64_t numChannels, std::int64_t fftOrder) const = 0;
    virtual std::shared_ptr<BridgedSpectrumAnalyzerListener> makeSpectrumAnalyzerListener() const = 0;
};

} // namespace kelvora::bridge
