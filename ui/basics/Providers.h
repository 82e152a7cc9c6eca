#pragma once

#include "ui/basics/AudioBuffer.h"
#include "ui/basics/reactive/AnyPublisher.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::ui
{

// The seam between what shows audio (meters, spectra, panels) and what feeds it (kernels, tap readers, mocks,
// core objects). Every member is a read; implementations decide where the values come from.

// Something whose channel count may not be known yet.
class OptionalNumChannelsProvider
{
public:
    virtual ~OptionalNumChannelsProvider() = default;
    virtual std::optional<std::int64_t> numChannels() const = 0;
    // Announces each new channel count.
    virtual std::optional<AnyPublisher<std::int64_t>> numChannelsPublisher() const = 0;
};

class NumChannelsProvider
{
public:
    virtual ~NumChannelsProvider() = default;
    virtual std::int64_t numChannels() const = 0;
    virtual AnyPublisher<std::int64_t> numChannelsPublisher() const = 0;
};

template <AudioBuffer Buffer> class AudioBufferProvider : public virtual OptionalNumChannelsProvider
{
public:
    using BufferType = Buffer;
    // In hertz.
    virtual std::optional<double> sampleRate() const = 0;
    // Each new buffer.
    virtual AnyPublisher<Buffer> audioBufferPublisher() const = 0;
    // The latest buffer.
    virtual Buffer currentAudioBuffer() const = 0;
    virtual bool isActive() const = 0;
};

// Levels in decibels, one value per channel in channel order.
class LevelsProvider
{
public:
    virtual ~LevelsProvider() = default;
    virtual std::vector<float> peaksDB() const = 0;
    virtual std::vector<float> rmsDB() const = 0;
    virtual std::vector<float> peakHoldsDB() const = 0;
};

// Spectra: one spectrum of binSize values per channel.
template <AudioBuffer Buffer> class SpectrumProvider
{
public:
    using BufferType = Buffer;
    virtual ~SpectrumProvider() = default;
    virtual Buffer readSpectrum() = 0;
    virtual std::int64_t binSize() const = 0;
    virtual std::int64_t numChannels() const = 0;
    virtual std::optional<double> sampleRate() const = 0;
    virtual bool isActive() const = 0;
};

template <AudioBuffer Buffer> class SpectrumProviderWithPublisher : public virtual SpectrumProvider<Buffer>
{
public:
    // Each new spectrum.
    virtual AnyPublisher<Buffer> spectrumPublisher() const = 0;
};

// A reader of audio captured elsewhere.
template <AudioBuffer Buffer, typename IDType> class AudioTap : public virtual NumChannelsProvider
{
public:
    using BufferType = Buffer;
    virtual IDType id() const = 0;
    // Samples per channel ready to be read.
    virtual std::int64_t readableSize() const = 0;
    virtual double sampleRate() const = 0;
    // Fills the buffer with the next samples and drops them from the tap.
    virtual bool readAndDiscardAudioSamples(Buffer& buffer) = 0;
    virtual void discardAudioSamples(std::int64_t size) = 0;
};

} // namespace kelvora::ui
