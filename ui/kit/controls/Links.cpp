#include "ui/kit/controls/Links.h"

#include "ui/kit/style/TamoTheme.h"

#include <stdexcept>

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

juce::Path LinkIcon::path(juce::Rectangle<float> rect)
{
    // The left link in a unit square: a band with half-round ends, open towards the right link.
    constexpr float left = 0.07215f, right = 0.60949f, top = 0.27227f, bottom = 0.72773f;
    constexpr float endThickness = 0.08881f, sideThickness = 0.11838f;
    constexpr float rx = (bottom - top) / 2.0f, ry = (bottom - top) / 2.0f;
    constexpr float k = 0.5523f; // quarter-ellipse control distance
    constexpr float cxLeft = left + rx, cxRight = 0.44118f, rxRight = right - cxRight;
    constexpr float irx = rx - endThickness, iry = ry - sideThickness;
    constexpr float innerTop = top + sideThickness, innerBottom = bottom - sideThickness;

    juce::Path unit;
    unit.startNewSubPath(0.44118f, top);
    unit.lineTo(cxLeft, top);
    unit.cubicTo(cxLeft - k * rx, top, left, 0.5f - k * ry, left, 0.5f);
    unit.cubicTo(left, 0.5f + k * ry, cxLeft - k * rx, bottom, cxLeft, bottom);
    unit.lineTo(0.43360f, bottom);
    // The slanted cut that ends the lower arm.
    unit.cubicTo(0.41f, bottom, 0.37f, 0.66f, 0.36460f, innerBottom);
    unit.lineTo(cxLeft, innerBottom);
    unit.cubicTo(cxLeft - k * irx, innerBottom, left + endThickness, 0.5f + k * iry, left + endThickness, 0.5f);
    unit.cubicTo(left + endThickness, 0.5f - k * iry, cxLeft - k * irx, innerTop, cxLeft, innerTop);
    unit.lineTo(cxRight, innerTop);
    unit.cubicTo(cxRight + k * (rxRight - endThickness), innerTop, right - endThickness, 0.5f - k * iry,
                 right - endThickness, 0.5f);
    // The hook at the end of the upper arm, round to the outer edge.
    unit.cubicTo(right - endThickness, 0.53f, 0.55f, 0.55410f, 0.57f, 0.55410f);
    unit.cubicTo(0.59f, 0.55410f, right, 0.53f, right, 0.5f);
    unit.cubicTo(right, 0.5f - k * ry, cxRight + k * rxRight, top, cxRight, top);
    unit.closeSubPath();

    // The right link is the left one turned half a turn about the centre.
    juce::Path turned(unit);
    turned.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::pi, 0.5f, 0.5f));
    unit.addPath(turned);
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
