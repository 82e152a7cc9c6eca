#pragma once

#include <array>
#include <juce_graphics/juce_graphics.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::ui
{

// A colour with the components of its own colour space: four (red, green, blue, opacity) for the
// kit's sRGB colours, two (grey level, opacity) for a grey colour. Keeping the count and the float
// values lets the hex text tell a grey colour and single-precision rounding apart.
class Color
{
public:
    // Opaque black.
    Color() = default;

    static Color rgba(double red, double green, double blue, double opacity = 1.0);
    static Color grey(double white, double opacity = 1.0);

    // Reads "RGB", "RRGGBB" or "AARRGGBB" (a leading "#" or "0x" and surrounding blanks are
    // ignored); never fails: any other length gives (1, 1, 0) / 255 at opacity 1 / 255.
    static Color fromHex(std::string_view text);

    // "RRGGBB", or "RRGGBBAA" when the opacity is not exactly 1; nothing for fewer than three components.
    std::optional<std::string> toHex() const;

    // The opacity multiplied by the given factor.
    Color opacity(double factor) const;

    int componentCount() const { return count; }
    double component(int index) const { return components.at(static_cast<std::size_t>(index)); }
    double alpha() const { return count > 0 ? components[static_cast<std::size_t>(count - 1)] : 0.0; }

    juce::Colour toJuce() const;
    operator juce::Colour() const { return toJuce(); }

    bool operator==(const Color&) const = default;

    // The palette, each made once, on first use.
    static const Color& background();
    static const Color& backgroundLight();
    static const Color& panelBackground();
    static const Color& lightGray();
    static const Color& darkGray();
    static const Color& glowColor();
    static const Color& backdrop();
    static const Color& tamoPrimaryDark();
    static const Color& tamoPrimaryLight();
    static const Color& tamoOrangeDark();
    static const Color& tamoOrangeLight();
    static const Color& tamoYellow();
    static const Color& tamoCyan();

    // The standard colours the kit's views use beside the palette.
    static const Color& white();
    static const Color& black();
    static const Color& gray();
    static const Color& clear();
    static const Color& blue();

private:
    int count = 4;
    std::array<double, 4> components{0.0, 0.0, 0.0, 1.0};
};

struct GradientStop
{
    Color color;
    double location = 0.0;
    bool operator==(const GradientStop&) const = default;
};

// A list of colour stops; a list of colours spreads them evenly from 0 to 1.
class Gradient
{
public:
    explicit Gradient(const std::vector<Color>& colors);
    explicit Gradient(std::vector<GradientStop> stops);

    const std::vector<GradientStop>& stops() const { return stopList; }

    // A linear gradient from `start` to `end`; one stop gives a uniform colour.
    juce::ColourGradient toJuce(juce::Point<float> start, juce::Point<float> end) const;

    static const Gradient& primaryGradient();
    static const Gradient& grayGradient();
    static const Gradient& orangeGradient();
    static const Gradient& light();

private:
    std::vector<GradientStop> stopList;
};

} // namespace kelvora::ui
