/*
 * Measures, hit-tests and draws the kit's buttons. A StyledButton keeps no look of its own: it
 * passes its label, frame and state to the style it holds, which answers with a size, a press
 * shape or a drawing. The component's bounds are larger than that frame by the glow room, so sizes
 * and drawing are always reckoned from the inner frame. Painting runs through the base style,
 * which sets up the press scale and then hands over to the concrete style's look.
 */
#include "ui/kit/controls/ButtonStyles.h"

#include "ui/kit/style/TamoTheme.h"

#include <cmath>

namespace kelvora::ui
{

// Maps the unit points into the frame, position included. With the default points, a frame at (10,
// 0) sized 100 by 30 gives a gradient running from (10, 15) to (110, 15).
juce::ColourGradient LinearGradient::toJuce(juce::Rectangle<float> frame) const
{
    auto at = [&](juce::Point<float> unit)
    { return juce::Point<float>(frame.getX() + unit.x * frame.getWidth(), frame.getY() + unit.y * frame.getHeight()); };
    return gradient.toJuce(at(startPoint), at(endPoint));
}

juce::Font ButtonStyle::labelFont()
{
    return kitFont(TextStyle::body, true);
}

// The label's width is rounded up and held to the minimum before the padding is added. A label
// 80.3 wide gives 81 + 30 = 111, and a short one gives 75 + 30 = 105. The offered width plays no
// part here.
juce::Point<float> ButtonStyle::frameSize(const juce::String& label, float) const
{
    const auto font = labelFont();
    const float width = std::max(minimumWidth, std::ceil(font.getStringWidthFloat(label)));
    return {width + 2 * horizontalPadding, std::ceil(font.getHeight()) + 2 * verticalPadding};
}

juce::Path ButtonStyle::hitShape(juce::Rectangle<float> frame) const
{
    juce::Path p;
    p.addRectangle(frame);
    return p;
}

void ButtonStyle::paint(juce::Graphics& g, juce::Rectangle<float> frame, const ButtonStyleConfiguration& c) const
{
    juce::Graphics::ScopedSaveState state(g);
    // The scale is about the centre, so a frame 100 wide shrinks by 2.5 on each side while held.
    // Hit testing uses the unscaled frame, so the press area does not shrink under the pointer.
    // The saved state removes the transform again on return.
    if (c.isPressed)
        g.addTransform(
            juce::AffineTransform::scale(pressedScale, pressedScale, frame.getCentreX(), frame.getCentreY()));
    draw(g, frame, c);
}

void ButtonStyle::drawLabel(juce::Graphics& g, juce::Rectangle<float> frame, const juce::String& label,
                            juce::Colour colour)
{
    g.setColour(colour);
    g.setFont(labelFont());
    // The last argument turns off the ellipsis for labels too wide for the frame.
    g.drawText(label, frame, juce::Justification::centred, false);
}

// The radius is half the shorter side, which makes the short ends full half circles: a frame of
// 105 by 30 gets a radius of 15.
juce::Path ButtonStyle::capsule(juce::Rectangle<float> frame)
{
    juce::Path p;
    p.addRoundedRectangle(frame, std::min(frame.getWidth(), frame.getHeight()) / 2.0f);
    return p;
}

juce::Path CustomPlainButtonStyle::hitShape(juce::Rectangle<float> frame) const
{
    // The whole padded frame, so presses between the glyphs count.
    return ButtonStyle::hitShape(frame);
}

void CustomPlainButtonStyle::draw(juce::Graphics& g, juce::Rectangle<float> frame,
                                  const ButtonStyleConfiguration& c) const
{
    drawLabel(g, frame, c.label, (c.isEnabled ? Color::lightGray() : Color::gray()).toJuce());
}

BorderedCapsuleButtonStyle::BorderedCapsuleButtonStyle(Color c, Color disabled) : color(c), disabledColor(disabled) {}

juce::Path BorderedCapsuleButtonStyle::hitShape(juce::Rectangle<float> frame) const
{
    return capsule(frame);
}

void BorderedCapsuleButtonStyle::draw(juce::Graphics& g, juce::Rectangle<float> frame,
                                      const ButtonStyleConfiguration& c) const
{
    // One colour serves both the label and the outline, so the disabled look changes them
    // together.
    const auto colour = (c.isEnabled ? color : disabledColor).toJuce();
    drawLabel(g, frame, c.label, colour);
    g.setColour(colour);
    // Straddles the capsule's edge.
    g.strokePath(capsule(frame), juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

CharButtonStyle::CharButtonStyle(Color primary, Color secondary, Color disabled, bool isFilled)
    : primaryColor(primary), secondaryColor(secondary), disabledColor(disabled), filled(isFilled)
{
}

// The size is fixed whatever the label: 20 + 30 = 50 wide and 20 + 14 = 34 high. The circle inside
// it is therefore 34 across, with 8 free on either side.
juce::Point<float> CharButtonStyle::frameSize(const juce::String&, float) const
{
    return {20.0f + 2 * horizontalPadding, 20.0f + 2 * verticalPadding};
}

juce::Path CharButtonStyle::hitShape(juce::Rectangle<float> frame) const
{
    const float d = std::min(frame.getWidth(), frame.getHeight());
    juce::Path p;
    p.addEllipse(juce::Rectangle<float>(d, d).withCentre(frame.getCentre()));
    return p;
}

void CharButtonStyle::draw(juce::Graphics& g, juce::Rectangle<float> frame, const ButtonStyleConfiguration& c) const
{
    const auto circle = hitShape(frame);
    // Only an enabled filled button has its disc painted. A disabled one falls back to ring and
    // text in the disabled colour.
    const bool fill = c.isEnabled && filled;
    const auto ring = (!c.isEnabled ? disabledColor : filled ? primaryColor : secondaryColor).toJuce();
    const auto text = (!c.isEnabled ? disabledColor : filled ? Color::background() : secondaryColor).toJuce();
    const juce::PathStrokeType stroke(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    // The glow follows `filled` alone: a disabled filled button glows round its ring.
    if (filled)
    {
        juce::Path glowShape;
        // With a disc the shadow is cast by the whole circle; without one it is cast by the ring's
        // outline alone, so the glow follows the ring on its inner side too.
        if (fill)
            glowShape = circle;
        else
            stroke.createStrokedPath(glowShape, circle);
        juce::DropShadow(primaryColor.toJuce(), 10, {}).drawForPath(g, glowShape);
    }
    {
        juce::Graphics::ScopedSaveState state(g);
        // The clip holds the disc and the label inside the circle. It ends with this block,
        // because the ring below straddles the circle's edge and would lose its outer half.
        g.reduceClipRegion(circle);
        if (fill)
        {
            g.setColour(primaryColor.toJuce());
            g.fillPath(circle);
        }
        // The text box is 20 + 2 * 15 = 50 wide, so a label wider than the 20 point core still has
        // room before the circle cuts it.
        drawLabel(g, juce::Rectangle<float>(20.0f, 20.0f).withCentre(frame.getCentre()).expanded(15.0f, 0.0f), c.label,
                  text);
    }
    g.setColour(ring);
    g.strokePath(circle, stroke);
}

namespace
{

// The result is never empty, which the constructor below relies on when it takes the first colour
// for the glow.
std::vector<Color> colorsOrDefault(const std::optional<std::vector<Color>>& colors)
{
    if (!colors || colors->empty())
        return {Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
    return *colors;
}

} // namespace

GlowingCapsuleButtonStyle::GlowingCapsuleButtonStyle(std::optional<std::vector<Color>> colors)
    : lg{Gradient(colorsOrDefault(colors))}, glowColor(colorsOrDefault(colors).front())
{
}

juce::Path GlowingCapsuleButtonStyle::hitShape(juce::Rectangle<float> frame) const
{
    return capsule(frame);
}

void GlowingCapsuleButtonStyle::draw(juce::Graphics& g, juce::Rectangle<float> frame,
                                     const ButtonStyleConfiguration& c) const
{
    const auto shape = capsule(frame);
    // The glow goes down before the fill, which then covers the part under the capsule, and before
    // the clip, which would cut away everything outside it.
    juce::DropShadow(glowColor.opacity(0.5).toJuce(), 10, {}).drawForPath(g, shape);
    g.setGradientFill(lg.toJuce(frame));
    g.fillPath(shape);
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(shape);
    drawLabel(g, frame, c.label, juce::Colours::white);
}

GlowingRoundedButtonStyle::GlowingRoundedButtonStyle(LinearGradient linearGradient, Color glow, float radius,
                                                     std::optional<float> maximumWidth)
    : lg(std::move(linearGradient)), glowColor(glow), cornerRadius(radius), maxWidth(maximumWidth)
{
    // The limits passed to jlimit in frameSize must be in order, so a maximum below the minimum
    // width is not allowed.
    jassert(!maxWidth || *maxWidth >= minimumWidth);
}

juce::Point<float> GlowingRoundedButtonStyle::frameSize(const juce::String& label, float offeredWidth) const
{
    auto size = ButtonStyle::frameSize(label, offeredWidth);
    // Once a maximum is set, the label's width no longer counts; only the height is kept from the
    // base. With a maximum of 200, an offer of 180 gives 150 + 30 = 180, an offer of 400 gives
    // 230, and an offer of 0 gives 105. An infinite maximum takes any larger offer whole.
    if (maxWidth)
    {
        // A flexible frame with a maximum takes what it is offered, within its bounds.
        const float inner = juce::jlimit(minimumWidth, *maxWidth, offeredWidth - 2 * horizontalPadding);
        size.x = inner + 2 * horizontalPadding;
    }
    return size;
}

juce::Path GlowingRoundedButtonStyle::hitShape(juce::Rectangle<float> frame) const
{
    juce::Path p;
    p.addRoundedRectangle(frame, cornerRadius);
    return p;
}

void GlowingRoundedButtonStyle::draw(juce::Graphics& g, juce::Rectangle<float> frame,
                                     const ButtonStyleConfiguration& c) const
{
    const auto shape = hitShape(frame);
    juce::DropShadow(glowColor.toJuce(), 10, {}).drawForPath(g, shape);
    g.setGradientFill(lg.toJuce(frame));
    g.fillPath(shape);
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(shape);
    drawLabel(g, frame, c.label, juce::Colours::white);
}

StyledButton::StyledButton(const juce::String& label, AnyButtonStyle s) : juce::Button(label), style(std::move(s))
{
    // Starts at the size for an offered width of 0, with the frame at the origin, so the bounds
    // begin at (-12, -12) until the frame is placed.
    const auto size = idealFrameSize();
    setFrame(juce::Rectangle<float>(size.x, size.y).getSmallestIntegerContainer());
}

// Only the look is refreshed. The bounds stay, so a style that measures differently needs a new
// idealFrameSize and setFrame from the caller.
void StyledButton::setStyle(AnyButtonStyle newStyle)
{
    style = std::move(newStyle);
    repaint();
}

juce::Point<float> StyledButton::idealFrameSize(float offeredWidth) const
{
    return style.style().frameSize(getButtonText(), offeredWidth);
}

void StyledButton::setFrame(juce::Rectangle<int> frame)
{
    setBounds(frame.expanded(glowRoom));
}

// The inverse of the growth in setFrame; both must use the same margin or the drawing and the
// press area would drift from the placed frame.
juce::Rectangle<float> StyledButton::frameInLocal() const
{
    return getLocalBounds().reduced(glowRoom).toFloat();
}

bool StyledButton::hitTest(int x, int y)
{
    // Tests the pixel's centre rather than its top-left corner: pixel (12, 12) is checked at
    // (12.5, 12.5).
    return style.style().hitShape(frameInLocal()).contains(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
}

void StyledButton::paintButton(juce::Graphics& g, bool, bool down)
{
    style.style().paint(g, frameInLocal(), {getButtonText(), down, isEnabled()});
}

} // namespace kelvora::ui
