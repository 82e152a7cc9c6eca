#pragma once

#include "ui/bridge/DestructionBroadcaster.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>

namespace kelvora
{

// Turns a stream of audio blocks of any length into magnitude spectra: every fftSize samples, then
// every fftSize / 2 samples (frames overlap by half), each channel is windowed with a Hann window of
// mean 1 and transformed; bin k holds |X[k]| / fftSize and lies at k * sampleRate / fftSize.
//
// No lock: adding samples, adding or removing listeners and destruction must not overlap. Listeners
// run inside addSamples, on its thread, and may remove themselves there.
class SpectrumAnalyzer : public DestructionBroadcaster
{
public:
    // The latest frame: numChannels channels of binSize magnitudes.
    struct SpectrumData
    {
        juce::AudioBuffer<float> spectrum;
    };

    class IListener
    {
    public:
        virtual ~IListener() = default;
        // The data is overwritten by the next frame; a listener that needs it later copies it here.
        virtual void onAnalysisFrame(SpectrumAnalyzer* analyzer, const SpectrumData& data) = 0;
    };

    // The largest order whose frame size fits an int.
    static constexpr int maxFFTOrder = 30;

    // Throws std::invalid_argument for a negative channel count or an order outside 0 to maxFFTOrder.
    SpectrumAnalyzer(int numChannels, int fftOrder);
    ~SpectrumAnalyzer();

    int getNumChannels() const;
    int getFFTOrder() const;
    int getFFTSize() const;
    int getBinSize() const;
    // Reported as 1 although consecutive frames share half their samples; the hop is always half a frame.
    int getFFTOverlapCount() const;

    // Analyses the buffer's samples; calls the listeners once per completed frame before it returns.
    // Extra channels of the buffer are ignored; missing ones keep what the ring last held for them.
    // Allocates nothing.
    void addSamples(juce::AudioBuffer<float>& buffer);

    // A null or already registered listener is ignored.
    void addListener(IListener* listener);
    void removeListener(IListener* listener);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace kelvora
