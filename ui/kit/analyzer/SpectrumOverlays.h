#pragma once

#include "ui/basics/AudioProcessorParameter.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/kit/controls/SliderBase.h"

#include <memory>

namespace kelvora::ui::SpectrumAnalyzer
{

// A filter's shape over the plot: flat at −40 dB up to the cutoff, then falling to the bottom at 2.5 times
// the cutoff, with a handle on the −40 dB line that drags the cutoff along the frequency axis.
class FreqFilter : public juce::Component
{
public:
    explicit FreqFilter(std::shared_ptr<ObservableAudioParameterFloat> freq,
                        std::shared_ptr<MainQueue> queue = MainQueue::messageThread());
    ~FreqFilter() override;

    // The outline in a plot of the given size: along −40 dB to the cutoff, down to the bottom at 2.5 × the
    // cutoff, back along the bottom.
    static juce::Path filterShape(float width, float height, float cutoffHz);
    // The −40 dB line's distance from the top.
    static float minus40Y(float height);
    // The slider's binding: the cutoff's place across, and a place written back as a frequency.
    Binding<double> cutoffBinding();

    SliderBase& slider() { return *cutoffSlider; }
    void update();
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    const std::shared_ptr<ObservableAudioParameterFloat> freq;
    std::unique_ptr<SliderBase> cutoffSlider;
    AnyCancellable changes;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace kelvora::ui::SpectrumAnalyzer
