#include "ui/kit/style/TamoTheme.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvora::ui
{
namespace
{

const juce::Identifier themeProperty{"kelvoraTamoTheme"};
const juce::Identifier schemeProperty{"kelvoraColorScheme"};

struct ThemeHolder : juce::ReferenceCountedObject
{
    explicit ThemeHolder(const TamoTheme& t) : theme(t) {}
    TamoTheme theme;
};

// Guards the system colour scheme's source and its cached answer (views ask on the message thread,
// tests may replace the source from elsewhere).
std::mutex schemeMutex;
std::function<ColorScheme()> schemeSource;
std::optional<ColorScheme> cachedScheme;

} // namespace

const TamoTheme& TamoTheme::defaultTheme()
{
    static const TamoTheme theme{Color::white(), Color::background(), Color::tamoPrimaryDark(),
                                 Color::tamoPrimaryLight()};
    return theme;
}

void setTamoTheme(juce::Component& owner, const TamoTheme& theme)
{
    owner.getProperties().set(themeProperty, juce::var(new ThemeHolder(theme)));
    owner.repaint();
}

void clearTamoTheme(juce::Component& owner)
{
    owner.getProperties().remove(themeProperty);
}

TamoTheme tamoTheme(const juce::Component& view)
{
    for (auto* c = &view; c != nullptr; c = c->getParentComponent())
        if (auto* holder = dynamic_cast<ThemeHolder*>(c->getProperties()[themeProperty].getObject()))
            return holder->theme;
    return TamoTheme::defaultTheme();
}

void setColorScheme(juce::Component& owner, ColorScheme scheme)
{
    owner.getProperties().set(schemeProperty, scheme == ColorScheme::dark ? "dark" : "light");
    owner.repaint();
}

ColorScheme colorScheme(const juce::Component& view)
{
    for (auto* c = &view; c != nullptr; c = c->getParentComponent())
        if (const auto* value = c->getProperties().getVarPointer(schemeProperty))
            return value->toString() == "dark" ? ColorScheme::dark : ColorScheme::light;
    return systemColorScheme();
}

ColorScheme systemColorScheme()
{
    std::lock_guard lock(schemeMutex);
    if (!cachedScheme)
        cachedScheme = schemeSource
                           ? schemeSource()
                           : (juce::Desktop::getInstance().isDarkModeActive() ? ColorScheme::dark : ColorScheme::light);
    return *cachedScheme;
}

void setSystemColorSchemeSource(std::function<ColorScheme()> source)
{
    std::lock_guard lock(schemeMutex);
    schemeSource = std::move(source);
    cachedScheme.reset();
}

Color primaryLabelColor(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? Color::white() : Color::black();
}

juce::Font kitFont(float points, bool bold)
{
    juce::Font font("DejaVu Sans", points, bold ? juce::Font::bold : juce::Font::plain);
    // A JUCE font's height spans ascent and descent; the table's sizes are em sizes in points.
    return font.withPointHeight(points);
}

juce::Font kitFont(TextStyle style, bool bold)
{
    switch (style)
    {
    case TextStyle::body:
        return kitFont(13.0f, bold);
    case TextStyle::headline:
        return kitFont(13.0f, true);
    case TextStyle::title:
        return kitFont(22.0f, bold);
    case TextStyle::title2:
        return kitFont(17.0f, bold);
    case TextStyle::title3:
        return kitFont(15.0f, bold);
    case TextStyle::caption:
        return kitFont(10.0f, bold);
    }
    return kitFont(13.0f, bold);
}

void drawBump(juce::Graphics& g, const juce::Path& shape)
{
    // Right and up, then left and down (screen y grows downward).
    juce::DropShadow(Color::fromHex("3B3846").opacity(0.5).toJuce(), 4, {5, -5}).drawForPath(g, shape);
    juce::DropShadow(Color::fromHex("1D192B").opacity(0.3).toJuce(), 4, {-5, 5}).drawForPath(g, shape);
}

juce::Image glowMask(int width, int height)
{
    struct Kept
    {
        int width, height;
        juce::Image mask;
    };
    // A glow is painted on every repaint of its control; a new mask each time cost an allocation as large as the
    // glow. A few sizes are enough for the glows of one window. Any thread may paint a glow: a mask that a caller
    // still holds is not handed out again.
    static struct
    {
        std::mutex lock;
        std::vector<Kept> kept; // the most recently used first
    } cache;
    constexpr std::size_t sizesKept = 8;

    juce::Image mask;
    {
        std::lock_guard lock(cache.lock);
        const auto found = std::find_if(cache.kept.begin(), cache.kept.end(),
                                        [&](const Kept& k) { return k.width == width && k.height == height; });
        if (found == cache.kept.end())
        {
            mask = juce::Image(juce::Image::SingleChannel, width, height, true);
            if (cache.kept.size() == sizesKept)
                cache.kept.pop_back();
            cache.kept.insert(cache.kept.begin(), Kept{width, height, mask});
            return mask;
        }
        std::rotate(cache.kept.begin(), found, found + 1);
        if (cache.kept.front().mask.getReferenceCount() > 1) // in use
            return juce::Image(juce::Image::SingleChannel, width, height, true);
        mask = cache.kept.front().mask;
    }
    mask.clear(mask.getBounds());
    return mask;
}

void drawGlow(juce::Graphics& g, const juce::Path& shape, const juce::FillType& fill, const Color& color, float radius,
              int density)
{
    jassert(density >= 0);
    if (density > 0)
    {
        const float shadowRadius = radius / static_cast<float>(density);
        for (int i = 0; i < density; ++i)
            juce::DropShadow(color.toJuce(), juce::roundToInt(shadowRadius), {}).drawForPath(g, shape);
    }
    g.setFillType(fill);
    g.fillPath(shape);
    const int blur = juce::roundToInt(radius / 6.0f);
    if (blur <= 0)
        return;
    // The blurred copy is the shape as it is drawn, gradient and opacity included: the blurred coverage is a mask
    // that the fill paints through (a drop shadow alone would paint one colour, black for a gradient).
    const auto area = shape.getBounds().getSmallestIntegerContainer().expanded(blur + 1).getIntersection(
        g.getClipBounds().expanded(blur + 1));
    if (area.getWidth() <= 2 || area.getHeight() <= 2)
        return;
    auto coverage = glowMask(area.getWidth(), area.getHeight());
    {
        juce::Graphics maskGraphics(coverage);
        juce::DropShadow(juce::Colours::white, blur, {-area.getX(), -area.getY()}).drawForPath(maskGraphics, shape);
    }
    g.drawImageAt(coverage, area.getX(), area.getY(), true);
}

} // namespace kelvora::ui
