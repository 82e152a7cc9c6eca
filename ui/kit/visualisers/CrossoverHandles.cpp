/*
 * Lays three gain sliders, two crossover sliders and three translucent band panels over a plot and
 * ties them to five parameters. A drag writes to a parameter through a binding; the parameter's
 * announcement comes back through the queue and runs update(), which places, refreshes and stacks
 * the children from the current values. Resizing takes the same path, so update() is the one place
 * where the layout is decided. Sliders are replaced only when a dimension built into them changes.
 */
#include "ui/kit/visualisers/CrossoverHandles.h"

#include "ui/kit/analyzer/SpectrumAxes.h"
#include "ui/kit/style/TamoTheme.h"

#include <charconv>
#include <cmath>

namespace kelvora::ui::SpectrumAnalyzer
{

// The component is as wide as the tab but as tall as the whole plot, so that the line can run the
// full height below the tab.
Handle::Handle(float width, float height, float plotHeight)
    : handleWidth(width), handleHeight(height), geoHight(plotHeight)
{
    setSize(juce::roundToInt(width), juce::roundToInt(plotHeight));
}

juce::Rectangle<float> Handle::tabBounds() const
{
    return {static_cast<float>(getWidth()) * 0.5f - handleWidth * 0.5f, 0.0f, handleWidth, handleHeight};
}

juce::Rectangle<float> Handle::lineBounds() const
{
    // The line is one pixel wide and ends at the centre: in a handle 12 wide it covers x 5 to 6,
    // while the tab covers 0 to 12.
    return {static_cast<float>(getWidth()) * 0.5f - 1.0f, 0.0f, 1.0f, geoHight};
}

void Handle::paint(juce::Graphics& g)
{
    g.setColour(tamoTheme(*this).foreground.toJuce());
    // The line goes first so that the tab covers its upper end.
    g.fillRect(lineBounds());
    g.setColour(juce::Colours::white);
    g.fillRoundedRectangle(tabBounds(), 4.0f);
}

// The translucent area of a band up to its gain line, and its gain as text where the band is wide enough.
class CrossoverHandles::BandPanel final : public juce::Component
{
public:
    BandPanel(Color c, std::shared_ptr<Parameter> gain) : colour(std::move(c)), parameter(std::move(gain))
    {
        // Presses go through to the band's gain slider beneath, except on the text field.
        setInterceptsMouseClicks(false, true);
        unit.setText("dB", juce::dontSendNotification);
        unit.setFont(kitFont(TextStyle::body));
        unit.setBorderSize({});
    }

    // Call this after setBounds: whether there is a label depends on the new width. The text field
    // exists only while the label is shown, and an existing one gets the current gain on each
    // call.
    void show(double gainY, bool withLabel)
    {
        heightFraction = gainY;
        if (withLabel && field == nullptr)
        {
            field =
                std::make_unique<TextEditable>(juce::String(gainLabel(parameter->rangedValue())), 0.0f, false,
                                               [weak = std::weak_ptr<Parameter>(parameter)](const juce::String& text)
                                               {
                                                   // The field's callback holds the parameter weakly,
                                                   // so text entered after the parameter is gone is
                                                   // dropped.
                                                   if (auto p = weak.lock())
                                                       p->setValueNotifyingHost(p->getValueForText(text.toStdString()));
                                               });
            addAndMakeVisible(*field);
            addAndMakeVisible(unit);
        }
        else if (!withLabel && field != nullptr)
        {
            // The unit label is a member and is only detached, ready to be added again, whereas
            // the field is destroyed.
            removeChildComponent(&unit);
            field.reset();
        }
        if (field != nullptr)
            field->setValue(juce::String(gainLabel(parameter->rangedValue())));
        // A field created just now has no bounds yet, and JUCE calls resized() by itself only when
        // the panel's size changes.
        resized();
        repaint();
    }

    TextEditable* gainField() const { return field.get(); }

    // The unit takes the foreground of the theme it finds once it is placed.
    void parentHierarchyChanged() override
    {
        unit.setColour(juce::Label::textColourId, tamoTheme(*this).foreground.toJuce());
    }

    void paint(juce::Graphics& g) override
    {
        // The fill is measured from the bottom: a fraction of 0.25 in a panel 200 high paints from
        // y 150 to 200.
        const float h = static_cast<float>(getHeight()) * static_cast<float>(heightFraction);
        g.setColour(colour.toJuce().withMultipliedAlpha(0.2f));
        g.fillRect(0.0f, static_cast<float>(getHeight()) - h, static_cast<float>(getWidth()), h);
    }

    void resized() override
    {
        if (field == nullptr)
            return;
        const int unitWidth = juce::roundToInt(kitFont(TextStyle::body).getStringWidthFloat("dB")) + 2;
        // Field and unit are centred as one row that ends 8 pixels above the bottom edge. With a
        // unit 18 wide in a panel 120 wide, the row is 68 wide and starts at x 26.
        const int rowWidth = 50 + unitWidth;
        const int x = (getWidth() - rowWidth) / 2, y = getHeight() - 8 - 25;
        field->setBounds(x, y, 50, 25);
        unit.setBounds(x + 50, y, unitWidth, 25);
    }

private:
    const Color colour;
    const std::shared_ptr<Parameter> parameter;
    double heightFraction = 0.0;
    std::unique_ptr<TextEditable> field;
    juce::Label unit;
};

CrossoverHandles::CrossoverHandles(std::shared_ptr<Parameter> lowMidFreq, std::shared_ptr<Parameter> midHighFreq,
                                   std::shared_ptr<Parameter> lowBandGain, std::shared_ptr<Parameter> midBandGain,
                                   std::shared_ptr<Parameter> highBandGain, float width,
                                   std::shared_ptr<MainQueue> queue)
    : handleWidth(width), parameters{std::move(lowMidFreq), std::move(midHighFreq), std::move(lowBandGain),
                                     std::move(midBandGain), std::move(highBandGain)}
{
    // The panels are made here but become children in update(), which also needs them to exist
    // before it can run.
    for (int b = 0; b < 3; ++b)
        panels[static_cast<std::size_t>(b)] =
            std::make_unique<BandPanel>(bandColor(static_cast<Band>(b)), gainParameter(static_cast<Band>(b)));
    // A parameter announces before it changes, possibly off the main thread: read it afterwards, there.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        changes[i] = parameters[i]->objectWillChange.eraseToAnyPublisher().receiveOn(queue).sink(
            [this, weak = std::weak_ptr<bool>(alive)]
            {
                // A delivery already waiting in the queue can arrive after destruction; the
                // expired token keeps it from touching the dead object.
                if (!weak.expired())
                    update();
            });
}

CrossoverHandles::~CrossoverHandles()
{
    // Cancelling ends the subscriptions, and dropping the token then turns deliveries still under
    // way into no-ops.
    for (auto& c : changes)
        c.cancel();
    alive.reset();
}

double CrossoverHandles::gainHeight(float gainDB)
{
    // Flips the relative position, so that 0.25 becomes a height of 0.75.
    return 1.0 - DecibelsToRelativePositions::convert(gainDB);
}

double CrossoverHandles::crossoverX(float freq)
{
    return FreqsToRelativePosition::convert(freq);
}

std::string CrossoverHandles::gainLabel(float gainDB)
{
    // Rounds to one decimal, halves away from zero: -6.25 gives "-6.3". The shortest form of a
    // whole number has no point, so 3 becomes "3" and then "3.0"; text with an exponent, "inf" and
    // "nan" are left as they are.
    const float rounded = std::round(gainDB * 10.0f) / 10.0f;
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, rounded);
    std::string label(text, result.ptr);
    if (label.find_first_of(".en") == std::string::npos)
        label += ".0";
    return label;
}

const Color& CrossoverHandles::bandColor(Band band)
{
    static const Color colours[] = {Color::blue(), Color::fromHex("FF3B30"), Color::fromHex("34C759")};
    return colours[band];
}

std::array<CrossoverHandles::BandSpan, 3> CrossoverHandles::bandSpans() const
{
    const double w = getWidth();
    // With a width of 400 and crossovers at 0.25 and 0.6, the spans start at 0, 100 and 240 and
    // are 100, 140 and 160 wide. Crossovers out of order make the middle width negative, which
    // update() clamps.
    const double x1 = crossoverX(parameters[0]->rangedValue()) * w;
    const double x2 = crossoverX(parameters[1]->rangedValue()) * w;
    return {BandSpan{0.0, x1}, BandSpan{x1, x2 - x1}, BandSpan{x2, w - x2}};
}

Binding<double> CrossoverHandles::gainBinding(Band band)
{
    // The closures share ownership of the parameter and do not use this view, so the binding stays
    // usable on its own.
    auto parameter = gainParameter(band);
    return Binding<double>(
        [parameter] { return gainHeight(parameter->rangedValue()); }, [parameter](double v)
        { parameter->setRangedValueNotifyingHost(RelativePositionToDecibels::convert(static_cast<float>(v))); });
}

Binding<double> CrossoverHandles::crossoverBinding(int crossover)
{
    auto self = parameters[static_cast<std::size_t>(crossover)];
    // Valid for 0 and 1 only, each being the other's partner. The partner's value is read at every
    // write, so the limit follows it: with mid-high at 2000, dragging low-mid to 3000 stores 2000.
    // Equal values are allowed.
    auto other = parameters[static_cast<std::size_t>(1 - crossover)];
    const bool isLowMid = crossover == 0;
    return Binding<double>([self] { return crossoverX(self->rangedValue()); },
                           [self, other, isLowMid](double v)
                           {
                               float f = RelativePositionToFreqs::convert(static_cast<float>(v));
                               // The low-mid crossover never passes the mid-high one, nor the other way.
                               if (isLowMid && f > other->rangedValue())
                                   f = other->rangedValue();
                               if (!isLowMid && other->rangedValue() > f)
                                   f = other->rangedValue();
                               self->setRangedValueNotifyingHost(f);
                           });
}

TextEditable* CrossoverHandles::gainField(Band band)
{
    // Null while the band is too narrow for a label, so callers have to check.
    return panels[band]->gainField();
}

void CrossoverHandles::rebuildGainSlider(Band band, double width)
{
    auto& slider = gainSliders[band];
    // The width is built into the slider and its line, so a new width needs a new slider. A gain
    // change leaves the width alone, which lets the slider being dragged survive the update() it
    // triggers.
    if (slider != nullptr && gainSliderWidths[band] == width)
        return;
    gainSliderWidths[band] = width;
    const auto colour = bandColor(band);
    auto parameter = gainParameter(band);
    slider = std::make_unique<SliderBase>(
        gainBinding(band), std::max(width, 0.0), [](bool) {}, [parameter] { parameter->setValueToDefault(); }, [] {},
        true, true,
        [colour, width]
        {
            struct Line final : juce::Component
            {
                Color c;
                void paint(juce::Graphics& g) override { g.fillAll(c.toJuce()); }
            };
            auto line = std::make_unique<Line>();
            line->c = colour;
            // A band of no width still gets a line one pixel wide. The line ignores the mouse, so
            // presses on it reach the slider.
            line->setSize(std::max(1, juce::roundToInt(width)), 2);
            line->setInterceptsMouseClicks(false, false);
            return line;
        });
    addAndMakeVisible(*slider);
}

void CrossoverHandles::rebuildCrossoverSlider(int crossover, double height)
{
    auto& slider = crossoverSliders[static_cast<std::size_t>(crossover)];
    auto parameter = parameters[static_cast<std::size_t>(crossover)];
    // Replaces the slider unconditionally; update() decides when that is due. The editing callback
    // brackets a drag with a begin and an end of the parameter's change gesture, which must stay
    // paired. The tab takes a quarter of the height, 50 in a plot 200 high.
    slider = std::make_unique<SliderBase>(
        crossoverBinding(crossover), height,
        [parameter](bool editing)
        {
            if (editing)
                parameter->beginChangeGesture();
            else
                parameter->endChangeGesture();
        },
        [] {}, [] {}, false, false,
        [this, height] {
            return std::make_unique<Handle>(handleWidth, static_cast<float>(height) / 4.0f, static_cast<float>(height));
        });
    // Only the marker reacts; the rest of the plot belongs to the gain sliders beneath.
    slider->setInterceptsMouseClicks(false, true);
    addAndMakeVisible(*slider);
}

void CrossoverHandles::update()
{
    const double w = getWidth(), h = getHeight();
    // Only the height is built into these sliders, so moving a crossover does not replace the one
    // under the pointer. The null test makes the first call build them whatever height is stored.
    if (crossoverSliderHeight != h || crossoverSliders[0] == nullptr)
    {
        crossoverSliderHeight = h;
        rebuildCrossoverSlider(0, h);
        rebuildCrossoverSlider(1, h);
    }
    const auto spans = bandSpans();
    const double gains[] = {lowBandGainY(), midBandGainY(), highBandGainY()};
    for (int b = 0; b < 3; ++b)
    {
        const auto band = static_cast<Band>(b);
        const auto& span = spans[static_cast<std::size_t>(b)];
        // A band of no width (crossovers set out of order elsewhere) gets no slider area and no label.
        const double width = std::max(span.width, 0.0);
        // Rebuilding comes first because it may put in a new slider without bounds; refreshing
        // comes last so that a kept slider also shows the current value.
        rebuildGainSlider(band, width);
        gainSliders[band]->setBounds(juce::roundToInt(span.x), 0, juce::roundToInt(width), juce::roundToInt(h));
        gainSliders[band]->refresh();
        auto& panel = *panels[static_cast<std::size_t>(b)];
        panel.setBounds(juce::roundToInt(span.x), 0, juce::roundToInt(width), juce::roundToInt(h));
        // A width of exactly 70 gets no label.
        panel.show(gains[b], width > 70.0);
    }
    for (auto& slider : crossoverSliders)
    {
        slider->setBounds(0, 0, juce::roundToInt(w), juce::roundToInt(h));
        slider->refresh();
    }
    // Back to front: gain sliders, crossovers (low-mid above mid-high only at 20 kHz), band panels.
    for (auto& slider : gainSliders)
        slider->toFront(false);
    // Where both crossovers meet, the upper handle takes the drag. At the right edge only low-mid
    // can move back, since mid-high may not go below it, so low-mid must be on top there;
    // elsewhere mid-high on top can still be pulled right.
    const bool lowMidOnTop = crossoverX(parameters[0]->rangedValue()) == 1.0;
    crossoverSliders[lowMidOnTop ? 1 : 0]->toFront(false);
    crossoverSliders[lowMidOnTop ? 0 : 1]->toFront(false);
    for (auto& panel : panels)
    {
        // The first update() adds the panels; later ones only restack them, above any slider just
        // added.
        if (panel->getParentComponent() == nullptr)
            addAndMakeVisible(*panel);
        panel->toFront(false);
    }
}

void CrossoverHandles::resized()
{
    // The constructor creates no sliders, so the first sizing normally builds them.
    update();
}

} // namespace kelvora::ui::SpectrumAnalyzer
