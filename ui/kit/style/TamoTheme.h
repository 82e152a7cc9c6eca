#pragma once

#include "ui/kit/style/Color.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

struct TamoTheme
{
    Color foreground;
    Color background;
    Color primary;
    Color secondary;

    bool operator==(const TamoTheme&) const = default;

    // White on the palette's background, with the two primary colours; made once.
    static const TamoTheme& defaultTheme();
};

// The kit's corner radius (its misspelt name is the one the window's code knows).
struct Styles
{
    Styles() = delete;
    static constexpr float cornerRaidus = 6.0f;
};

enum class ColorScheme
{
    light,
    dark
};

// The theme and colour scheme a view reads are the nearest ones written on it or an ancestor;
// with none written, the default theme and the system's colour scheme.
void setTamoTheme(juce::Component& owner, const TamoTheme& theme);
void clearTamoTheme(juce::Component& owner);
TamoTheme tamoTheme(const juce::Component& view);

void setColorScheme(juce::Component& owner, ColorScheme scheme);
ColorScheme colorScheme(const juce::Component& view);

// The system's colour scheme, read once from the desktop; tests and headless runs replace the source.
ColorScheme systemColorScheme();
void setSystemColorSchemeSource(std::function<ColorScheme()> source);

// The adaptive label colour of a scheme: black in light, white in dark.
Color primaryLabelColor(ColorScheme scheme);

// Text styles of the kit's font table, in points.
enum class TextStyle
{
    body,
    headline,
    title,
    title2,
    title3,
    caption
};

juce::Font kitFont(TextStyle style, bool bold = false);
juce::Font kitFont(float points, bool bold = false);

// The raised look: two offset soft shadows of `shape`, drawn behind it.
void drawBump(juce::Graphics& g, const juce::Path& shape);

// A halo round `shape` filled with `fill`: `density` stacked shadows of `color` with radius
// `radius / density`, the shape, and over it a copy of the filled shape, in its own colours and opacity,
// blurred by `radius / 6`.
void drawGlow(juce::Graphics& g, const juce::Path& shape, const juce::FillType& fill, const Color& color, float radius,
              int density);

// The single-channel mask drawGlow blurs into, cleared. One is kept for each of the last few sizes asked for and
// comes back for its size once no caller holds it; a caller that asks while another holds it gets a new one.
juce::Image glowMask(int width, int height);

} // namespace kelvora::ui
