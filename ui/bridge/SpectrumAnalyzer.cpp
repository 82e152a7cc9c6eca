/*
 * Cuts incoming audio into overlapping frames and reports the magnitudes of each frame to
 * listeners. Samples collect in a ring that holds exactly one frame; when it is full, analyseFrame
 * copies the frame out, drops its older half, transforms each channel and calls the listeners. The
 * ring, the work buffers and the window are sized once in the constructor and reused for each
 * frame, so the latest spectrum lives in a single shared place. The public class forwards to Impl
 * and passes itself along for the callbacks.
 */
#include "ui/bridge/SpectrumAnalyzer.h"

#include "ui/bridge/RingBuffer.h"

#include <cmath>
#include <complex>
#include <juce_dsp/juce_dsp.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvora
{

namespace
{

// Called while the first member of Impl is initialised, so bad arguments throw before the shift 1
// << order is evaluated or a buffer is sized.
int checkedOrder(int numChannels, int fftOrder)
{
    if (numChannels < 0)
        throw std::invalid_argument("spectrum analyzer: negative channel count " + std::to_string(numChannels));
    if (fftOrder < 0 || fftOrder > SpectrumAnalyzer::maxFFTOrder)
        throw std::invalid_argument("spectrum analyzer: FFT order " + std::to_string(fftOrder) + " is outside 0 to " +
                                    std::to_string(SpectrumAnalyzer::maxFFTOrder));
    return fftOrder;
}

// The symmetric Hann window scaled to a mean of 1, so that a constant input of 1 reads 1 in bin 0.
// Frames of 1 and 2 samples have a Hann window that is all zeros (or undefined); they get the flat
// window of the same mean instead of spectra of NaN.
std::vector<float> makeWindow(int fftSize)
{
    std::vector<float> window(static_cast<size_t>(fftSize));
    for (int i = 0; i < fftSize; ++i)
    {
        // At the largest order 2 * i still fits an int: 2 * (2^30 - 1) = 2147483646.
        const float angle = (static_cast<float>(2 * i) * 3.1415927f) / static_cast<float>(fftSize - 1);
        window[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * static_cast<double>(std::cos(angle)));
    }
    float sum = 0.0f;
    for (float w : window)
        sum += w;
    // For 4 samples the raw window is 0, 0.75, 0.75, 0 with sum 1.5, so the scale is 4 / 1.5 and
    // the result is about 0, 2, 2, 0, whose mean is 1.
    const float scale = static_cast<float>(fftSize) / sum;
    // Writing the test as !(sum > 0) also catches NaN, which a one-sample frame gets from dividing
    // 0 by 0.
    if (fftSize < 3 || !(sum > 0.0f) || !std::isfinite(scale))
    {
        std::fill(window.begin(), window.end(), 1.0f);
        return window;
    }
    for (float& w : window)
        w *= scale;
    return window;
}

} // namespace

class SpectrumAnalyzer::Impl
{
public:
    Impl(int channels, int order)
        : fft(std::make_unique<juce::dsp::FFT>(checkedOrder(channels, order))), numChannels(channels), fftOrder(order),
          ring(0, 0), fftSize(1 << order),
          // A frame of one sample would have a hop of 0 and never leave the ring.
          hopSize(std::max(fftSize / 2, 1))
    {
        // The ring is declared before fftSize and so is built first; it starts empty and gets its
        // real size here, once fftSize is known.
        ring.resize(numChannels, fftSize);
        fftInput.resize(static_cast<size_t>(fftSize));
        fftOutput.resize(static_cast<size_t>(fftSize));
        frame.setSize(numChannels, fftSize);
        spectrumData.spectrum.setSize(numChannels, binSize());
        spectrumData.spectrum.clear();
        window = makeWindow(fftSize);
    }

    // Real input gives a spectrum whose upper half mirrors the lower, so bins 0 to fftSize / 2
    // suffice: 1024 samples give 513 bins.
    int binSize() const { return fftSize / 2 + 1; }

    void addSamples(SpectrumAnalyzer& owner, juce::AudioBuffer<float>& buffer)
    {
        const int numInputChannels = std::min(buffer.getNumChannels(), numChannels);
        const int total = buffer.getNumSamples();
        const float* const* data = buffer.getArrayOfReadPointers();
        for (int consumed = 0; consumed < total;)
        {
            // The ring is never full here, since a full one is analysed at once and loses at least
            // one sample, so the loop advances. With fftSize 1024 and an empty ring, 1500 samples
            // go in as 1024, which completes a frame and leaves 512, and then 476, leaving 988
            // stored.
            const int chunk = std::min(total - consumed, ring.getFreeSpace());
            ring.write(data, numInputChannels, consumed, chunk);
            if (ring.getReadableSize() == fftSize)
                analyseFrame(owner);
            consumed += chunk;
        }
    }

    void analyseFrame(SpectrumAnalyzer& owner)
    {
        frame.clear();
        ring.read(frame);
        // Must follow the read, which needs the whole frame and would refuse a ring already cut to
        // half.
        ring.discard(hopSize);

        const float scale = static_cast<float>(fftSize);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* samples = frame.getReadPointer(c);
            for (int i = 0; i < fftSize; ++i)
                fftInput[static_cast<size_t>(i)] = {samples[i] * window[static_cast<size_t>(i)], 0.0f};
            std::fill(fftOutput.begin(), fftOutput.end(), std::complex<float>{});
            // Without an engine for the order, perform leaves the output at 0.
            fft->perform(fftInput.data(), fftOutput.data(), false);
            float* bins = spectrumData.spectrum.getWritePointer(c);
            for (int k = 0; k < binSize(); ++k)
            {
                const auto& x = fftOutput[static_cast<size_t>(k)];
                // Dividing by the frame size makes levels independent of the order. A sine of
                // amplitude 1 centred on an inner bin reads about 0.5, as its other half lies in
                // the mirrored bin.
                bins[k] = std::hypot(x.real(), x.imag()) / scale;
            }
        }
        // Called after the last channel is done, so listeners see one complete frame. ListenerList
        // allows a listener to remove itself during the call.
        listeners.call([&](IListener& l) { l.onAnalysisFrame(&owner, spectrumData); });
    }

    std::unique_ptr<juce::dsp::FFT> fft;
    int numChannels;
    int fftOrder;
    int overlapCount = 1;
    RingBuffer<float> ring;
    juce::AudioBuffer<float> frame;
    int fftSize;
    int hopSize;
    std::vector<std::complex<float>> fftInput;
    std::vector<std::complex<float>> fftOutput;
    SpectrumData spectrumData;
    std::vector<float> window;
    juce::ListenerList<IListener> listeners;
};

SpectrumAnalyzer::SpectrumAnalyzer(int numChannels, int fftOrder) : impl(std::make_unique<Impl>(numChannels, fftOrder))
{
}

// Releases the analysis state first; the destruction listeners are told afterwards by the base.
SpectrumAnalyzer::~SpectrumAnalyzer() = default;

int SpectrumAnalyzer::getNumChannels() const
{
    return impl->numChannels;
}

int SpectrumAnalyzer::getFFTOrder() const
{
    return impl->fftOrder;
}

int SpectrumAnalyzer::getFFTSize() const
{
    return impl->fftSize;
}

int SpectrumAnalyzer::getBinSize() const
{
    return impl->binSize();
}

int SpectrumAnalyzer::getFFTOverlapCount() const
{
    return impl->overlapCount;
}

void SpectrumAnalyzer::addSamples(juce::AudioBuffer<float>& buffer)
{
    impl->addSamples(*this, buffer);
}

void SpectrumAnalyzer::addListener(IListener* listener)
{
    if (listener != nullptr)
        impl->listeners.add(listener); // ListenerList ignores one already listed
}

void SpectrumAnalyzer::removeListener(IListener* listener)
{
    impl->listeners.remove(listener);
}

} // namespace kelvora
