/*
 * Draws a filter's outline over the spectrum and lets the user drag its cutoff. The parameter
 * holds the only copy of the cutoff: the slider reads and writes it through a binding, and
 * painting reads it directly. A change to the parameter comes back through the queue and refreshes
 * both, whoever made it.
 */
#include "ui/kit/analyzer/SpectrumOverlays.h"

#include "ui/kit/analyzer/SpectrumAxes.h"
#include "ui/kit/style/Color.h"
#include "ui/kit/style/TamoTheme.h"

namespace kelvora::ui::SpectrumAnalyzer
{
namespace
{

// A ring 15 across with a dot 7 across, in the foreground colour.
class CutoffHandle final : public juce::Component
{
public:
    CutoffHandle()
    {
        // The ring's 2-wide stroke is centred on a 13-wide ellipse, so it reaches exactly 15
        // across. The height matches the slider's strip.
        setSize(15, 20);
        setInterceptsMouseClicks(false, false);
    }
    void paint(juce::Graphics& g) override
    {
        g.setColour(tamoTheme(*this).foreground.toJuce());
        const auto centre = getLocalBounds().toFloat().getCentre();
        g.drawEllipse(juce::Rectangle<float>(13.0f, 13.0f).withCentre(centre), 2.0f);
        g.fillEllipse(juce::Rectangle<float>(7.0f, 7.0f).withCentre(centre));
    }
};

} // namespace

FreqFilter::FreqFilter(std::shared_ptr<ObservableAudioParameterFloat> parameter, std::shared_ptr<MainQueue> queue)
    : freq(std::move(parameter))
{
    // Presses beside the handle pass through to what lies beneath; only child components can take
    // them.
    setInterceptsMouseClicks(false, true);
    cutoffSlider = std::make_unique<SliderBase>(
        cutoffBinding(), 20.0, [](bool) {}, [] {}, [] {}, false, false,
        [] { return std::make_unique<CutoffHandle>(); });
    cutoffSlider->setInterceptsMouseClicks(false, true);
    addAndMakeVisible(*cutoffSlider);
    changes = freq->objectWillChange.eraseToAnyPublisher()
                  .receiveOn(std::move(queue))
                  .sink(
                      [this, weak = std::weak_ptr<bool>(alive)]
                      {
                          // A delivery may still be queued when the filter is destroyed; the
                          // expired token stops it from touching the dead object. Destroy the
                          // filter on the queue's thread, as the check alone does not hold off a
                          // destructor running elsewhere.
                          if (!weak.expired())
                              update();
                      });
}

FreqFilter::~FreqFilter()
{
    changes.cancel();
    alive.reset();
}

float FreqFilter::minus40Y(float height)
{
    return height * static_cast<float>(DecibelsToRelativePositions::convert(-40.0f));
}

// At 300 by 140 and 1 kHz, the shoulder is at (182, 60) and the foot at (218, 140). Positions are
// not clamped, so above 8 kHz the foot lies beyond the right edge and the slope keeps its angle.
juce::Path FreqFilter::filterShape(float width, float height, float cutoffHz)
{
    const float y40 = minus40Y(height);
    juce::Path shape;
    shape.startNewSubPath(0.0f, y40);
    shape.lineTo(width * static_cast<float>(FreqsToRelativePosition::convert(cutoffHz)), y40);
    shape.lineTo(width * static_cast<float>(FreqsToRelativePosition::convert(2.5f * cutoffHz)), height);
    shape.lineTo(0.0f, height);
    shape.closeSubPath();
    return shape;
}

Binding<double> FreqFilter::cutoffBinding()
{
    // Capturing the parameter rather than this keeps the binding usable without the filter.
    auto parameter = freq;
    return Binding<double>(
        [parameter] { return FreqsToRelativePosition::convert(parameter->rangedValue()); }, [parameter](double v)
        { parameter->setRangedValueNotifyingHost(RelativePositionToFreqs::convert(static_cast<float>(v))); });
}

void FreqFilter::update()
{
    cutoffSlider->refresh();
    repaint();
}

void FreqFilter::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    juce::ColourGradient gradient(Color::tamoOrangeLight().toJuce(), 0.0f, 0.0f,
                                  Color::tamoOrangeDark().toJuce().withMultipliedAlpha(0.2f), 0.0f, h, false);
    gradient.addColour(0.8, Color::tamoOrangeDark().toJuce().withMultipliedAlpha(0.8f));
    g.setGradientFill(gradient);
    // Has to follow setGradientFill, which replaces the fill along with its opacity.
    g.setOpacity(0.7f);
    g.fillPath(filterShape(w, h, freq->rangedValue()));
}

void FreqFilter::resized()
{
    const float y40 = minus40Y(static_cast<float>(getHeight()));
    cutoffSlider->setBounds(0, juce::roundToInt(y40 - 10.0f), getWidth(), 20);
    cutoffSlider->refresh();
}

} // namespace kelvora::ui::SpectrumAnalyzer
