/*
 * Draws a modal card over the window and supplies the alert that can be shown on it. SheetOverlay
 * owns its content, asks a Placement function for the content's rectangle on each resize, and
 * paints the dimming, shadow and card behind it. AlertView measures its texts and sizes itself in
 * its constructor, so an overlay built around it can read that size at once. The content must
 * therefore have its size before it is handed over if the placement is natural.
 */
#include "ui/window/plugin_view/views/SheetOverlay.h"

#include "ui/kit/style/Color.h"
#include "ui/kit/style/TamoTheme.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <cmath>

namespace kelvora::ui
{
namespace
{

// The soft shadow of a card that floats over the window (sheet or alert): blurred all round it, a little
// deeper below.
void drawCardShadow(juce::Graphics& g, juce::Rectangle<float> card, float cornerRadius)
{
    juce::Path shape;
    shape.addRoundedRectangle(card, cornerRadius);
    // With a radius of 14 and an offset of 3 down, the blur reaches about 11 above the card and 17
    // below it.
    juce::DropShadow(juce::Colours::black.withAlpha(0.3f), 14, {0, 3}).drawForPath(g, shape);
}

} // namespace

// ownSize reads contentView, which works because contentView is declared, and so initialised,
// before it. The content must not be null.
SheetOverlay::SheetOverlay(std::unique_ptr<juce::Component> content, Placement placement)
    : contentView(std::move(content)), place(std::move(placement)),
      ownSize(contentView->getWidth(), contentView->getHeight())
{
    contentView->setComponentEffect(&clip);
    addAndMakeVisible(*contentView);
    setWantsKeyboardFocus(false);
}

void SheetOverlay::RoundedClip::applyEffect(juce::Image& picture, juce::Graphics& g, float scale, float alpha)
{
    // The picture is in physical pixels, and so is the context here.
    juce::Path card;
    // The radius is scaled to match the picture: at a scale of 2, 10 points become 20 pixels.
    card.addRoundedRectangle(picture.getBounds().toFloat(), cornerRadius * scale);
    g.reduceClipRegion(card);
    g.setOpacity(alpha);
    g.drawImageAt(picture, 0, 0);
}

SheetOverlay::Placement SheetOverlay::fraction(float widthFactor, float heightFactor)
{
    // The content's own size is ignored. Factors of 0.8 and 0.9 on an overlay of 1000 by 600 give
    // 800 by 540 at (100, 30).
    return [widthFactor, heightFactor](juce::Rectangle<int> overlay, juce::Point<int>)
    {
        const auto w = juce::roundToInt(static_cast<float>(overlay.getWidth()) * widthFactor);
        const auto h = juce::roundToInt(static_cast<float>(overlay.getHeight()) * heightFactor);
        return juce::Rectangle<int>(w, h).withCentre(overlay.getCentre());
    };
}

SheetOverlay::Placement SheetOverlay::natural()
{
    return [](juce::Rectangle<int> overlay, juce::Point<int> size)
    {
        // Each side is limited separately: content of 280 by 150 in an overlay of 200 by 400
        // becomes 200 by 150 at (0, 125).
        return juce::Rectangle<int>(std::min(overlay.getWidth(), size.x), std::min(overlay.getHeight(), size.y))
            .withCentre(overlay.getCentre());
    };
}

void SheetOverlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(dimOpacity));
    const auto card = contentView->getBounds().toFloat();
    const auto background = colorScheme(*this) == ColorScheme::dark ? Color::background() : Color::backgroundLight();
    // The shadow goes over the dimming and under the card, whose fill then covers the part of it
    // that lies inside the outline.
    drawCardShadow(g, card, cornerRadius);
    g.setColour(background.toJuce());
    g.fillRoundedRectangle(card, cornerRadius);
}

void SheetOverlay::parentHierarchyChanged()
{
    // What the sheet shows reads its colours from the window's scheme.
    setTamoTheme(*this, windowTheme(colorScheme(*this)));
}

void SheetOverlay::resized()
{
    // Passes the size recorded at construction, not the current one, so content squeezed by a
    // small window grows back when the window does.
    contentView->setBounds(place(getLocalBounds(), ownSize));
}

namespace
{

class OkButton : public juce::Button
{
public:
    OkButton() : juce::Button("Ok")
    {
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
        // The alert keeps the focus, so Return reaches it whatever was clicked in it.
        setWantsKeyboardFocus(false);
    }

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override
    {
        const auto area = getLocalBounds().toFloat().reduced(0.5f);
        const auto colours = filledButtonColours(highlighted, down);
        g.setColour(colours.fill);
        g.fillRoundedRectangle(area, 6.0f);
        g.setColour(colours.text);
        g.setFont(kitFont(TextStyle::headline));
        g.drawText(getButtonText(), area, juce::Justification::centred, false);
    }
};

constexpr int alertPadding = 16;
constexpr int buttonHeight = 28;

// idealHeight and paint both measure with this function, so the space reserved matches the space
// drawn in. Rounding up, as from 33.2 to 34, keeps the last line whole.
int textHeight(const juce::String& text, const juce::Font& font, int width)
{
    juce::AttributedString s;
    s.append(text, font);
    s.setJustification(juce::Justification::centredTop);
    juce::TextLayout layout;
    layout.createLayout(s, static_cast<float>(width));
    return static_cast<int>(std::ceil(layout.getHeight()));
}

} // namespace

FilledButtonColours filledButtonColours(bool highlighted, bool down)
{
    // Opaque in every state: a see-through fill would take the card's colour and lose contrast in the dark.
    const auto cyan = Color::tamoCyan().toJuce();
    // Pressed wins over hovered, since a pressed button is usually hovered as well. A channel of
    // 200 becomes 176 when pressed and about 208 when hovered.
    const auto fill = down ? cyan.interpolatedWith(juce::Colours::black, 0.12f)
                           : (highlighted ? cyan.interpolatedWith(juce::Colours::white, 0.15f) : cyan);
    return {fill, Color::background().toJuce()};
}

AlertView::AlertView(const juce::String& title, const juce::String& message, std::function<void()> onOk)
    : titleText(title), messageText(message), ok(std::make_unique<OkButton>())
{
    ok->onClick = std::move(onOk);
    addAndMakeVisible(*ok);
    setWantsKeyboardFocus(true);
    // Must follow the creation of ok, because setSize calls resized, which places the button.
    setSize(width, idealHeight());
}

bool AlertView::keyPressed(const juce::KeyPress& key)
{
    // Compares the key code alone, so Return with a modifier counts too. Other keys return false
    // and go on to the parent.
    if (key.isKeyCode(juce::KeyPress::returnKey))
    {
        // Later, as a click is: "Ok" may close the view that handles the key.
        ok->triggerClick();
        return true;
    }
    return false;
}

void AlertView::takeFocus()
{
    // Only a view on screen can take the focus; the alert tries again whenever it comes on screen.
    if (isShowing() && !hasKeyboardFocus(true))
        grabKeyboardFocus();
}

// Covers the alert being added to a window, directly or inside an overlay; visibilityChanged
// covers it being hidden and shown again.
void AlertView::parentHierarchyChanged()
{
    takeFocus();
}

void AlertView::visibilityChanged()
{
    takeFocus();
}

int AlertView::idealHeight() const
{
    const int inner = width - 2 * alertPadding;
    // Texts of 20 and 40 give 16 + 20 + 8 + 40 + 16 + 28 + 16 = 144. paint and resized use the
    // same paddings, so a change here has to be made there too.
    return alertPadding + textHeight(titleText, kitFont(TextStyle::headline), inner) + 8 +
           textHeight(messageText, kitFont(TextStyle::body), inner) + alertPadding + buttonHeight + alertPadding;
}

void AlertView::paint(juce::Graphics& g)
{
    auto area = getLocalBounds().reduced(alertPadding);
    const auto foreground = primaryColor(*this).toJuce();
    const int titleHeight = textHeight(titleText, kitFont(TextStyle::headline), area.getWidth());
    juce::AttributedString title;
    title.append(titleText, kitFont(TextStyle::headline), foreground);
    title.setJustification(juce::Justification::centredTop);
    title.draw(g, area.removeFromTop(titleHeight).toFloat());
    area.removeFromTop(8);
    juce::AttributedString message;
    message.append(messageText, kitFont(TextStyle::body), foreground.withAlpha(0.85f));
    message.setJustification(juce::Justification::centredTop);
    message.draw(g, area.removeFromTop(textHeight(messageText, kitFont(TextStyle::body), area.getWidth())).toFloat());
}

void AlertView::resized()
{
    // Measured from the bottom: at a height of 144 the button starts at 100, one padding below the
    // message.
    ok->setBounds(getLocalBounds().reduced(alertPadding).removeFromBottom(buttonHeight));
}

} // namespace kelvora::ui
