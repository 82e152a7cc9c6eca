/*
 * Converts between frequencies, levels and plot positions on the analyzer's scales, and draws the
 * tick labels that stand beside them. Both label strips run their values through such a conversion
 * and then shift the result by their overhang, so a strip lines up with the plot only if it
 * reaches past it by that overhang at both ends. Converting a list of frequencies clamps to the
 * axis, while converting a single one does not.
 */
#include "ui/kit/analyzer/SpectrumAxes.h"

#include "ui/kit/style/TamoTheme.h"

#include <cmath>
#include <cstdio>

namespace kelvora::ui
{

std::optional<SpectrumAnalyzerDrawMode> spectrumAnalyzerDrawModeFromRaw(std::int64_t rawValue)
{
    switch (rawValue)
    {
    case 0:
        return SpectrumAnalyzerDrawMode::fill;
    case 1:
        return SpectrumAnalyzerDrawMode::line;
    default:
        return std::nullopt;
    }
}

// Works on a copy and keeps its order and length. 1000 Hz gives log10(100) / 3.30103, about 0.606;
// 5 Hz is first raised to 10 Hz and gives 0.
std::vector<float> FreqsToRelativePosition::convert(std::span<const float> freqs)
{
    std::vector<float> result(freqs.begin(), freqs.end());
    for (auto& f : result)
        f = std::log10(std::min(std::max(f, minFreq), maxFreq) / 10.0f) / frequencyAxisDecades;
    return result;
}

double FreqsToRelativePosition::convert(float freq)
{
    // The logarithm of 0 is minus infinity, so 0 Hz is put on the left edge; 5 Hz is not caught
    // here and gives about -0.091.
    if (freq == 0.0f)
        return 0.0;
    return std::log10(freq / 10.0f) / frequencyAxisDecades;
}

float RelativePositionToFreqs::convert(float position)
{
    // Mirrors the 0 Hz case of the single-value conversion, so 0 Hz survives a round trip.
    // Elsewhere the exponent undoes the logarithm: 0.5 gives about 447 Hz.
    if (position == 0.0f)
        return 0.0f;
    float f = 10.0f * std::pow(10.0f, position * frequencyAxisDecades);
    f = f < minFreq ? minFreq : f;
    return f > maxFreq ? maxFreq : f;
}

float RelativePositionToDecibels::convert(float position)
{
    // 0.5 gives -50 dB. Heights count up from the bottom, whereas DecibelScale counts down from
    // the top, so pass 1 - y to undo that scale.
    float p = position < 0.0f ? 0.0f : position;
    p = p > 1.0f ? 1.0f : p;
    return Rescale<float>({0.0f, 1.0f}, {minDecibel, maxDecibel}).rescale(p);
}

namespace SpectrumAnalyzer
{

std::vector<float> centerFreqs(double sampleRate, std::int64_t binSize)
{
    if (binSize <= 0)
        return {};
    // A single bin has no spacing to divide by: it is the 0 Hz bin, not a NaN.
    if (binSize == 1)
        return {0.0f};
    // The bins have one gap fewer than their number: 48 kHz with 1025 bins gives 24000 / 1024 =
    // 23.4375 Hz.
    const float step = static_cast<float>(sampleRate) * 0.5f / static_cast<float>(binSize - 1);
    std::vector<float> result(static_cast<std::size_t>(binSize));
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = static_cast<float>(i) * step;
    return result;
}

XTickLabels::XTickLabels(float h, std::vector<float> f) : height(h), freqs(std::move(f))
{
    setInterceptsMouseClicks(false, false);
}

std::string XTickLabels::freqToLabel(float freq)
{
    char text[64];
    if (freq < 1000.0f)
        std::snprintf(text, sizeof text, "%.0f", static_cast<double>(freq));
    else
        std::snprintf(text, sizeof text, "%.0fk", static_cast<double>(freq / 1000.0f));
    return text;
}

juce::Point<float> XTickLabels::labelCentre(std::size_t index) const
{
    // With a width of 324 and an overhang of 12 the axis is 300 wide, and 1 kHz lands at 12 +
    // 0.606 * 300, about 194.
    const float axisWidth = static_cast<float>(getWidth()) - 2.0f * overhang;
    return {overhang + static_cast<float>(FreqsToRelativePosition::convert(freqs.at(index))) * axisWidth,
            height * 0.5f};
}

void XTickLabels::paint(juce::Graphics& g)
{
    const auto font = kitFont(height);
    g.setFont(font);
    g.setColour(Color::gray().toJuce());
    for (std::size_t i = 0; i < freqs.size(); ++i)
    {
        const auto text = juce::String(freqToLabel(freqs[i]));
        const float w = font.getStringWidthFloat(text) + 2.0f;
        const auto c = labelCentre(i);
        g.drawText(text, juce::Rectangle<float>(w, static_cast<float>(getHeight())).withCentre(c),
                   juce::Justification::centred, false);
    }
}

} // namespace SpectrumAnalyzer

YTickLabels::YTickLabels(float size, float w, std::vector<float> levels, Position position,
                         juce::Justification alignment)
    : fontSize(size), width(w), decibels(std::move(levels)), decibelToRelativePos(std::move(position)),
      textAlignment(alignment)
{
    setInterceptsMouseClicks(false, false);
}

std::vector<float> YTickLabels::defaultDecibels()
{
    return {-120.0f, -80.0f, -40.0f, 0.0f, 20.0f};
}

std::string YTickLabels::label(float decibel)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(decibel));
    return text;
}

juce::Rectangle<float> YTickLabels::labelFrame(std::size_t index) const
{
    // At a height of 164 with an overhang of 12, the default scale puts -40 dB at 12 + 60 / 140 *
    // 140 = 72.
    const float axisHeight = static_cast<float>(getHeight()) - 2.0f * overhang;
    const float y = overhang + static_cast<float>(decibelToRelativePos(decibels.at(index))) * axisHeight;
    const float h = kitFont(fontSize).getHeight();
    return juce::Rectangle<float>(width, h).withCentre({width * 0.5f, y});
}

void YTickLabels::paint(juce::Graphics& g)
{
    g.setFont(kitFont(fontSize));
    g.setColour(Color::gray().toJuce());
    // A label wider than the strip ("-120" at a large size) is narrowed to fit rather than cut.
    for (std::size_t i = 0; i < decibels.size(); ++i)
        g.drawFittedText(juce::String(label(decibels[i])), labelFrame(i).toNearestInt(), textAlignment, 1, 0.7f);
}

} // namespace kelvora::ui
