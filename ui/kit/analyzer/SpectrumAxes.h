#pragma once

#include "ui/basics/Rescale.h"
#include "ui/kit/style/Color.h"

#include <cstdint>
#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvora::ui
{

// How a spectrum curve is drawn: the area under it, or the curve alone.
enum class SpectrumAnalyzerDrawMode : int
{
    fill = 0,
    line = 1
};

// No mode for any other raw value.
std::optional<SpectrumAnalyzerDrawMode> spectrumAnalyzerDrawModeFromRaw(std::int64_t rawValue);

// Levels to vertical positions measured from the top of a plot: maxDecibel at 0, minDecibel at 1, clamped.
// The limits belong to the scale type, so a scale with other limits converts single values and lists alike.
template <float MinDecibel, float MaxDecibel> struct DecibelScale
{
    static constexpr float minDecibel = MinDecibel;
    static constexpr float maxDecibel = MaxDecibel;

    static double convert(float decibel)
    {
        // NaN passes both comparisons and stays NaN; −∞ lands on the bottom edge.
        float c = decibel < minDecibel ? minDecibel : decibel;
        c = c > maxDecibel ? maxDecibel : c;
        return Rescale<float>({minDecibel, maxDecibel}, {1.0f, 0.0f}).rescale(c);
    }

    static std::vector<float> convert(std::span<const float> decibels)
    {
        std::vector<float> clipped(decibels.begin(), decibels.end());
        for (auto& v : clipped)
            v = std::min(std::max(v, minDecibel), maxDecibel);
        return Rescale<float>({minDecibel, maxDecibel}, {1.0f, 0.0f}).rescale(clipped);
    }
    static std::vector<float> convert(const std::vector<float>& decibels)
    {
        return convert(std::span<const float>(decibels));
    }
};

// The spectrum plot's level axis: +20 dB at the top, −120 dB at the bottom.
struct DecibelsToRelativePositions : DecibelScale<-120.0f, 20.0f>
{
};

// log10(20000 / 10) in single precision: the width of the frequency axis in decades.
inline constexpr float frequencyAxisDecades = 3.30103f;

// Frequencies to horizontal positions on the logarithmic axis: 10 Hz at 0, 20 kHz at 1.
struct FreqsToRelativePosition
{
    static constexpr float minFreq = 10.0f;
    static constexpr float maxFreq = 20000.0f;

    // Clamped to the axis.
    static std::vector<float> convert(std::span<const float> freqs);
    static std::vector<float> convert(const std::vector<float>& freqs)
    {
        return convert(std::span<const float>(freqs));
    }
    // Not clamped: below 10 Hz is left of the plot, above 20 kHz right of it; exactly 0 Hz is the left edge.
    static double convert(float freq);
};

struct RelativePositionToFreqs
{
    static constexpr float minFreq = 10.0f;
    static constexpr float maxFreq = 20000.0f;

    // 0 gives 0 Hz; anything else a frequency within 10 Hz to 20 kHz.
    static float convert(float position);
};

// A height measured from the bottom (0) to the top (1), clamped, to −120 … +20 dB.
struct RelativePositionToDecibels
{
    static constexpr float minDecibel = -120.0f;
    static constexpr float maxDecibel = 20.0f;

    static float convert(float position);
};

namespace SpectrumAnalyzer
{

// The centre frequency of every bin: bin 0 at 0 Hz, the last bin at half the sample rate. One bin is the 0 Hz bin.
std::vector<float> centerFreqs(double sampleRate, std::int64_t binSize);

// Frequency labels above the plot, each centred on its frequency's position; the strip's height is also the
// labels' font size.
class XTickLabels : public juce::Component
{
public:
    XTickLabels(float height, std::vector<float> freqs);

    // "%.0f" below 1 kHz, else kilohertz with "%.0fk" (halves round to even, as the C formatter does).
    static std::string freqToLabel(float freq);

    // Where label i is centred, in the strip's coordinates.
    juce::Point<float> labelCentre(std::size_t index) const;

    const float height;
    const std::vector<float> freqs;
    // Room left and right of the axis, so that the labels at its ends are not cut by the strip's edges.
    float overhang = 0.0f;

    void paint(juce::Graphics& g) override;
};

} // namespace SpectrumAnalyzer

// Level labels beside the plot, each centred vertically on its level's position.
class YTickLabels : public juce::Component
{
public:
    using Position = std::function<double(float)>;

    YTickLabels(
        float fontSize = 12.0f, float width = 28.0f, std::vector<float> decibels = defaultDecibels(),
        Position decibelToRelativePos = [](float d) { return DecibelsToRelativePositions::convert(d); },
        juce::Justification textAlignment = juce::Justification::centredLeft);

    static std::vector<float> defaultDecibels();
    static std::string label(float decibel);
    // The frame of label i, in the strip's coordinates.
    juce::Rectangle<float> labelFrame(std::size_t index) const;

    const float fontSize;
    const float width;
    const std::vector<float> decibels;
    const Position decibelToRelativePos;
    const juce::Justification textAlignment;
    // Room above and below the axis, so that the labels at its ends are not cut by the strip's edges.
    float overhang = 0.0f;

    void paint(juce::Graphics& g) override;
};

} // namespace kelvora::ui
