/*
 * Holds the scheme colours, the vector symbols and the small text, tap, field and button
 * components that window views share. Colours are worked out from a component's current scheme
 * when asked for, except in the text editor, which stores them and renews them when its parents
 * change. Symbols are mostly outlined in a unit square and scaled to their target only when drawn.
 * Text is measured and painted with the same font, so a view given its ideal size fits its text.
 */
#include "ui/window/shared/views/WindowStyle.h"

#include "ui/kit/controls/NavigationBar.h"

#include <cmath>
#include <stdexcept>

namespace kelvora::ui
{

Color primaryColor(const juce::Component& view)
{
    return primaryLabelColor(colorScheme(view));
}

Color secondaryColor(const juce::Component& view)
{
    return primaryColor(view).opacity(0.5);
}

Color systemRed(const juce::Component& view)
{
    return colorScheme(view) == ColorScheme::dark ? Color::fromHex("FF453A") : Color::fromHex("FF3B30");
}

TamoTheme windowTheme(ColorScheme scheme)
{
    if (scheme == ColorScheme::dark)
        return {Color::white(), Color::background(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
    return {Color::black(), Color::backgroundLight(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
}

namespace
{

// The upright is two pieces that stop at the crossbar, because an overlap would flip back to solid
// under even-odd filling. With a centre of 0.5, half of 0.26 and thickness of 0.09, the upper
// piece runs from 0.24 to 0.455, where the bar begins.
juce::Path plus(float centre, float half, float thickness)
{
    juce::Path p;
    p.addRectangle(centre - half, centre - thickness / 2, 2 * half, thickness);
    p.addRectangle(centre - thickness / 2, centre - half, thickness, half - thickness / 2);
    p.addRectangle(centre - thickness / 2, centre + thickness / 2, thickness, half - thickness / 2);
    return p;
}

// Returns the outline of the stroked line, since symbols are filled and not stroked. The scale
// changes only the line's weight: 1.2 gives 0.096 instead of 0.08.
juce::Path tick(float scale)
{
    juce::Path line;
    line.startNewSubPath(0.30f, 0.52f);
    line.lineTo(0.44f, 0.66f);
    line.lineTo(0.71f, 0.36f);
    juce::Path stroked;
    juce::PathStrokeType(0.08f * scale, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(stroked, line);
    return stroked;
}

} // namespace

juce::Path windowSymbol(const juce::String& name)
{
    juce::Path p;
    if (name == "plus.circle.fill")
    {
        p.addEllipse(0.0f, 0.0f, 1.0f, 1.0f);
        p.addPath(plus(0.5f, 0.26f, 0.09f));
        // Even-odd filling turns the plus, covered twice, into a hole in the disc that shows what
        // lies behind.
        p.setUsingNonZeroWinding(false);
    }
    else if (name == "xmark.circle.fill")
    {
        p.addEllipse(0.0f, 0.0f, 1.0f, 1.0f);
        auto cross = plus(0.5f, 0.24f, 0.09f);
        // An eighth of a turn about the middle makes the plus a cross, and its pieces still do not
        // overlap.
        cross.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::pi / 4, 0.5f, 0.5f));
        p.addPath(cross);
        p.setUsingNonZeroWinding(false);
    }
    else if (name == "checkmark.circle")
    {
        // The ring by even-odd, the tick inside it.
        p.addEllipse(0.04f, 0.04f, 0.92f, 0.92f);
        p.addEllipse(0.11f, 0.11f, 0.78f, 0.78f);
        // The tick is covered three times, an odd count, and so is solid. In the filled variant
        // below it is covered twice and becomes a hole.
        p.addPath(tick(1.0f));
        p.setUsingNonZeroWinding(false);
    }
    else if (name == "checkmark.circle.fill")
    {
        p.addEllipse(0.0f, 0.0f, 1.0f, 1.0f);
        p.addPath(tick(1.2f));
        p.setUsingNonZeroWinding(false);
    }
    else if (name == "line.horizontal.3")
    {
        for (float y : {0.2f, 0.46f, 0.72f})
            p.addRoundedRectangle(0.0f, y, 1.0f, 0.08f, 0.04f);
    }
    else if (name == "ipad")
    {
        // A tablet on its long side: a rounded body with the screen cut out.
        p.addRoundedRectangle(0.0f, 0.14f, 1.0f, 0.72f, 0.09f);
        p.addRoundedRectangle(0.07f, 0.21f, 0.86f, 0.58f, 0.04f);
        p.setUsingNonZeroWinding(false);
    }
    else
        return systemSymbol(name);
    return p;
}

void drawSymbol(juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, juce::Colour colour)
{
    auto path = windowSymbol(name);
    const auto box = path.getBounds();
    // A symbol without a shape or an area without a size draws nothing, and no scale is computed
    // from a zero extent.
    if (box.isEmpty() || area.isEmpty())
        return;
    // The scale comes from the path's own bounds, not the unit square, so the symbol touches the
    // area's edges in at least one direction and keeps its proportions.
    path.applyTransform(path.getTransformToScaleToFit(area, true, juce::Justification::centred));
    g.setColour(colour);
    g.fillPath(path);
}

float textWidth(const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat(text);
}

TextView::TextView(juce::String t, juce::Font f) : text(std::move(t)), font(std::move(f))
{
    // Clicks fall through to the parent, which lets a TapArea react to a label placed in it.
    setInterceptsMouseClicks(false, false);
}

void TextView::setText(const juce::String& newText)
{
    // The setters only repaint; an owner whose layout depends on the ideal size has to lay out
    // again.
    text = newText;
    repaint();
}

void TextView::setFont(juce::Font newFont)
{
    font = std::move(newFont);
    repaint();
}

void TextView::setColour(std::function<Color(const juce::Component&)> c)
{
    // The function is kept and called at each paint, so a new scheme needs only a repaint.
    colour = std::move(c);
    repaint();
}

Color TextView::textColour() const
{
    return colour ? colour(*this) : primaryColor(*this);
}

void TextView::setJustification(juce::Justification j)
{
    justification = j;
    repaint();
}

void TextView::setMaximumLines(int lines)
{
    maximumLines = lines;
    repaint();
}

void TextView::setUnderline(bool underlined)
{
    underline = underlined;
    repaint();
}

int TextView::idealWidth() const
{
    // Rounded up, so that a fraction of a point does not cut the text: 41.2 becomes 42.
    return static_cast<int>(std::ceil(textWidth(font, text)));
}

int TextView::idealHeight(int forWidth) const
{
    // A width of 0 or less means it is not known, and the answer is then one line's height.
    // Otherwise the text is wrapped at the given width and measured.
    if (maximumLines == 1 || forWidth <= 0)
        return static_cast<int>(std::ceil(font.getHeight()));
    juce::AttributedString s;
    s.append(text, font);
    s.setJustification(justification);
    juce::TextLayout layout;
    layout.createLayout(s, static_cast<float>(forWidth));
    return static_cast<int>(std::ceil(layout.getHeight()));
}

void TextView::paint(juce::Graphics& g)
{
    const auto colourNow = textColour().toJuce();
    g.setColour(colourNow);
    g.setFont(font);
    const auto area = getLocalBounds().toFloat();
    if (maximumLines == 1)
    {
        g.drawText(text, area, justification, true);
        if (underline)
        {
            // Text too long for the area is shortened, so the line under it stops at the area's
            // width as well.
            const auto width = std::min(area.getWidth(), textWidth(font, text));
            float x = area.getX();
            if (justification.testFlags(juce::Justification::horizontallyCentred))
                x = area.getCentreX() - width / 2;
            else if (justification.testFlags(juce::Justification::right))
                x = area.getRight() - width;
            // For vertically centred text the baseline is the centre plus the ascent less half the
            // height. With a centre of 30, an ascent of 15 and a height of 20 it lies at 35, and
            // the line starts at 36.5.
            const float y = area.getCentreY() + font.getAscent() - font.getHeight() / 2 + 1.5f;
            g.fillRect(x, y, width, 1.0f);
        }
        return;
    }
    juce::AttributedString s;
    s.append(text, font, colourNow);
    s.setJustification(justification);
    s.draw(g, area);
}

TapArea::TapArea(std::function<void()> action) : onTap(std::move(action)) {}

void TapArea::setOnTap(std::function<void()> action)
{
    onTap = std::move(action);
}

void TapArea::mouseUp(const juce::MouseEvent& e)
{
    // A tap is a first click released inside the area without a drag. The second release of a
    // double click counts 2 and is ignored, so the action runs once.
    if (onTap && e.getNumberOfClicks() == 1 && getLocalBounds().contains(e.getPosition()) &&
        !e.mouseWasDraggedSinceMouseDown())
    {
        auto action = onTap; // the action may rebuild the view that holds this area
        action();
    }
}

SchemeTextEditor::SchemeTextEditor()
{
    setMultiLine(false);
    setFont(kitFont(TextStyle::body));
}

void SchemeTextEditor::parentHierarchyChanged()
{
    juce::TextEditor::parentHierarchyChanged();
    // The editor keeps its colours by id, so they are set again whenever it joins another parent,
    // whose scheme may differ.
    const bool dark = colorScheme(*this) == ColorScheme::dark;
    const auto text = primaryColor(*this).toJuce();
    setColour(juce::TextEditor::backgroundColourId, dark ? juce::Colour(0xff3a3b42) : juce::Colours::white);
    setColour(juce::TextEditor::textColourId, text);
    setColour(juce::TextEditor::outlineColourId, text.withAlpha(0.25f));
    setColour(juce::TextEditor::focusedOutlineColourId, Color::tamoCyan().toJuce());
    setColour(juce::TextEditor::highlightColourId, Color::tamoCyan().toJuce().withAlpha(0.35f));
    setColour(juce::CaretComponent::caretColourId, text);
    // Text already in the field carries its own colour, which setColour alone would leave as it
    // was.
    applyColourToAllText(text, true);
}

CyanTextButton::CyanTextButton(const juce::String& text, juce::Font f) : juce::Button(text), font(std::move(f))
{
    // A click, never a key: typing in a field of the same sheet must not press it.
    setWantsKeyboardFocus(false);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setSize(idealWidth(), idealHeight());
}

int CyanTextButton::idealWidth() const
{
    // The 4 extra points leave 2 on each side of the centred text, which is drawn without an
    // ellipsis.
    return static_cast<int>(std::ceil(textWidth(font, getButtonText()))) + 4;
}

int CyanTextButton::idealHeight() const
{
    return static_cast<int>(std::ceil(font.getHeight())) + 4;
}

void CyanTextButton::paintButton(juce::Graphics& g, bool, bool down)
{
    // Only the pressed state changes the look, dimming the text to 0.6; hovering has no effect.
    g.setColour(Color::tamoCyan().opacity(down ? 0.6 : 1.0).toJuce());
    g.setFont(font);
    g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

} // namespace kelvora::ui
