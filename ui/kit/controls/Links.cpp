#include "ui/kit/controls/Links.h"

#include "ui/kit/style/TamoTheme.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace kelvora::ui
{
namespace
{

juce::URL parsedOrThrow(const juce::String& text)
{
    juce::URL url(text);
    if (text.isEmpty() || !url.isWellFormed() || url.getScheme().isEmpty() || url.getDomain().isEmpty())
    {
        jassertfalse;
        throw std::logic_error("Invalid link address: " + text.toStdString());
    }
    return url;
}

} // namespace

StaticLink::StaticLink(const juce::String& title, const juce::String& address)
    : juce::HyperlinkButton(title, parsedOrThrow(address)), destination(parsedOrThrow(address))
{
    openURL = [](const juce::URL& url) { url.launchInDefaultBrowser(); };
    setFont(kitFont(TextStyle::body), false, juce::Justification::centredLeft);
    setColour(juce::HyperlinkButton::textColourId, Color::blue().toJuce());
    setTooltip({});
}

void StaticLink::clicked()
{
    if (openURL)
        openURL(destination);
}

namespace
{

// One piece of an outline after its start: a straight line, or a cubic curve with its two control points.
struct Segment
{
    bool isLine;
    juce::Point<float> control1, control2, end;
};

juce::Point<float> lerp(juce::Point<float> a, juce::Point<float> b, float t)
{
    return a + (b - a) * t;
}

// Appends the cubic from `from` as `pieces` consecutive cubics of the same curve (de Casteljau).
void addCurve(std::vector<Segment>& out, juce::Point<float> from, juce::Point<float> c1, juce::Point<float> c2,
              juce::Point<float> to, int pieces)
{
    for (int i = pieces; i > 1; --i)
    {
        const float t = 1.0f / static_cast<float>(i);
        const auto a = lerp(from, c1, t), b = lerp(c1, c2, t), c = lerp(c2, to, t);
        const auto ab = lerp(a, b, t), bc = lerp(b, c, t);
        const auto split = lerp(ab, bc, t);
        out.push_back({false, a, ab, split});
        from = split;
        c1 = bc;
        c2 = c;
    }
    out.push_back({false, c1, c2, to});
}

// A quarter of the ellipse round (cx, cy) from angle a0 to a1 (degrees, y downwards), as `pieces` cubics.
void addQuarter(std::vector<Segment>& out, float cx, float cy, float rx, float ry, float a0, float a1, int pieces)
{
    constexpr float k = 0.55228f; // a quarter circle's control distance
    const auto at = [&](float degrees)
    {
        const float r = juce::degreesToRadians(degrees);
        return juce::Point<float>(cx + rx * std::cos(r), cy + ry * std::sin(r));
    };
    const auto tangent = [&](float degrees)
    {
        const float r = juce::degreesToRadians(degrees);
        return juce::Point<float>(-rx * std::sin(r), ry * std::cos(r));
    };
    const float turn = a1 > a0 ? k : -k;
    const auto from = at(a0), to = at(a1);
    addCurve(out, from, from + tangent(a0) * turn, to - tangent(a1) * turn, to, pieces);
}

juce::Point<float> turnedHalf(juce::Point<float> p)
{
    return {1.0f - p.x, 1.0f - p.y};
}

void addTo(juce::Path& path, const Segment& s)
{
    if (s.isLine)
        path.lineTo(s.end);
    else
        path.cubicTo(s.control1, s.control2, s.end);
}

} // namespace

juce::Path LinkIcon::path(juce::Rectangle<float> rect)
{
    // The left link in a unit square: a band with rounded ends, closed on the left and open towards the right
    // link, drawn as one contour out along its outer edge and back along its inner edge.
    constexpr float left = 0.07215f, right = 0.60949f, top = 0.27227f, bottom = 0.72773f;
    constexpr float endThickness = 0.08881f, sideThickness = 0.11838f;
    constexpr float innerTop = top + sideThickness, innerBottom = bottom - sideThickness;
    constexpr float innerLeft = left + endThickness, innerRight = right - endThickness;
    constexpr float leftCentre = 0.24043f, rightCentre = 0.44118f; // where the ends' rounds meet the long sides
    constexpr float flat = 0.01f;                                  // half the straight part of an outer end
    constexpr float hookBottom = 0.55410f, hookCentre = (innerRight + right) / 2.0f, hookFlat = 0.006f;

    const juce::Point<float> start(rightCentre, top);
    std::vector<Segment> link;
    link.push_back({true, {}, {}, {leftCentre, top}});
    addQuarter(link, leftCentre, 0.5f - flat, leftCentre - left, 0.5f - flat - top, 270.0f, 180.0f, 1);
    link.push_back({true, {}, {}, {left, 0.5f + flat}});
    addQuarter(link, leftCentre, 0.5f + flat, leftCentre - left, bottom - 0.5f - flat, 180.0f, 90.0f, 2);
    link.push_back({true, {}, {}, {0.43360f, bottom}});
    // The slanted, rounded cut that ends the lower arm.
    addCurve(link, {0.43360f, bottom}, {0.41f, bottom}, {0.37f, 0.66f}, {0.36460f, innerBottom}, 2);
    link.push_back({true, {}, {}, {leftCentre, innerBottom}});
    addQuarter(link, leftCentre, 0.5f, leftCentre - innerLeft, innerBottom - 0.5f, 90.0f, 180.0f, 2);
    addQuarter(link, leftCentre, 0.5f, leftCentre - innerLeft, 0.5f - innerTop, 180.0f, 270.0f, 2);
    link.push_back({true, {}, {}, {rightCentre, innerTop}});
    addQuarter(link, rightCentre, 0.5f, innerRight - rightCentre, 0.5f - innerTop, 270.0f, 360.0f, 3);
    // The hook at the end of the upper arm: down from the inner edge, round its flat bottom, up the outer edge.
    addQuarter(link, hookCentre - hookFlat, 0.5f, hookCentre - hookFlat - innerRight, hookBottom - 0.5f, 180.0f, 90.0f,
               2);
    link.push_back({true, {}, {}, {hookCentre + hookFlat, hookBottom}});
    addQuarter(link, hookCentre + hookFlat, 0.5f + flat, right - hookCentre - hookFlat, hookBottom - 0.5f - flat, 90.0f,
               0.0f, 1);
    link.push_back({true, {}, {}, {right, 0.5f - flat}});
    addQuarter(link, rightCentre, 0.5f - flat, right - rightCentre, 0.5f - flat - top, 360.0f, 270.0f, 2);
    link.back().end = start; // exactly where the contour began

    juce::Path unit;
    unit.startNewSubPath(start);
    for (const auto& s : link)
        addTo(unit, s);
    unit.closeSubPath();

    // The right link is the left one turned half a turn about the centre, begun after the left one's first line
    // (its first curve in two halves) and ended with that line.
    std::vector<Segment> turned;
    for (const auto& s : link)
        turned.push_back({s.isLine, turnedHalf(s.control1), turnedHalf(s.control2), turnedHalf(s.end)});
    const auto turnedStart = turned[0].end;
    std::vector<Segment> second;
    addCurve(second, turnedStart, turned[1].control1, turned[1].control2, turned[1].end, 2);
    second.insert(second.end(), turned.begin() + 2, turned.end());
    second.push_back({true, {}, {}, turnedStart});
    unit.startNewSubPath(turnedStart);
    for (const auto& s : second)
        addTo(unit, s);
    unit.closeSubPath();

    unit.setUsingNonZeroWinding(true);
    // Placed from the origin: the rectangle's position is not added.
    unit.applyTransform(juce::AffineTransform::scale(rect.getWidth(), rect.getHeight()));
    return unit;
}

void LinkIcon::paint(juce::Graphics& g)
{
    g.setColour(colour);
    g.fillPath(path(getLocalBounds().toFloat()));
}

} // namespace kelvora::ui
