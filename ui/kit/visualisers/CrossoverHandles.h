#pragma once

#include "ui/basics/AudioProcessorParameter.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/kit/controls/SliderBase.h"
#include "ui/kit/controls/TextEditable.h"
#include "ui/kit/style/Color.h"

#include <array>
#include <memory>
#include <string>

namespace kelvora::ui::SpectrumAnalyzer
{

// One crossover marker: a white tab of handleWidth × handleHeight at the top and a 1-point line in the
// foreground colour down the whole plot, just left of the marker's centre. The marker's grab area is its own
// frame: handleWidth wide, the plot's height high.
class Handle : public juce::Component
{
public:
    Handle(float handleWidth, float handleHeight, float geoHight);

    const float handleWidth, handleHeight, geoHight;
    juce::Rectangle<float> tabBounds() const;
    juce::Rectangle<float> lineBounds() const;
    void paint(juce::Graphics& g) override;
};

// A three-band split of the plot: two crossover markers dragged left and right, and per band a gain line
// dragged up and down over a translucent area, with the gain as text where the band is wide enough. Everything
// is read from the five parameters at each update and written straight back to them.
class CrossoverHandles : public juce::Component
{
public:
    using Parameter = ObservableAudioParameterFloat;
    enum Band
    {
        low = 0,
        mid = 1,
        high = 2
    };

    CrossoverHandles(std::shared_ptr<Parameter> lowMidFreq, std::shared_ptr<Parameter> midHighFreq,
                     std::shared_ptr<Parameter> lowBandGain, std::shared_ptr<Parameter> midBandGain,
                     std::shared_ptr<Parameter> highBandGain, float handleWidth,
                     std::shared_ptr<MainQueue> queue = MainQueue::messageThread());
    ~CrossoverHandles() override;

    // A band gain's height from the bottom: (clamp(g, −120, +20) + 120) / 140.
    static double gainHeight(float gainDB);
    double lowBandGainY() const { return gainHeight(parameters[2]->rangedValue()); }
    double midBandGainY() const { return gainHeight(parameters[3]->rangedValue()); }
    double highBandGainY() const { return gainHeight(parameters[4]->rangedValue()); }
    // A crossover's place across the plot: 0 for exactly 0 Hz, else on the logarithmic axis, unclamped.
    static double crossoverX(float freq);
    // A gain rounded to one decimal (halves away from zero) in the shortest form, with a decimal at least.
    static std::string gainLabel(float gainDB);

    // The bands across the plot, in points: left edge and width.
    struct BandSpan
    {
        double x, width;
    };
    std::array<BandSpan, 3> bandSpans() const;

    // The sliders' bindings: gains take heights from the bottom (clamped to −120 … +20 dB), crossovers take
    // places across (0 is 0 Hz, else 10 Hz … 20 kHz) and never pass the other crossover.
    Binding<double> gainBinding(Band band);
    Binding<double> crossoverBinding(int crossover);

    SliderBase& gainSlider(Band band) { return *gainSliders[band]; }
    SliderBase& crossoverSlider(int crossover) { return *crossoverSliders[static_cast<std::size_t>(crossover)]; }
    // The band's gain field; none while the band is 70 points wide or narrower.
    TextEditable* gainField(Band band);

    static const Color& bandColor(Band band);
    const float handleWidth;

    // Reads the parameters again and lays everything out.
    void update();
    void resized() override;

private:
    class BandPanel;

    std::shared_ptr<Parameter> gainParameter(Band band) const { return parameters[2 + band]; }
    void rebuildGainSlider(Band band, double width);
    void rebuildCrossoverSlider(int crossover, double height);

    std::array<std::shared_ptr<Parameter>, 5> parameters; // low-mid, mid-high, low, mid, high gains
    std::array<std::unique_ptr<SliderBase>, 3> gainSliders;
    std::array<double, 3> gainSliderWidths{-1, -1, -1};
    std::array<std::unique_ptr<SliderBase>, 2> crossoverSliders;
    double crossoverSliderHeight = -1;
    std::array<std::unique_ptr<BandPanel>, 3> panels;
    std::array<AnyCancellable, 5> changes;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace kelvora::ui::SpectrumAnalyzer
