#include "ui/kit/controls/Popover.h"

#include <array>

namespace kelvora::ui
{
namespace
{

const juce::Identifier targetProperty{"kelvoraPopoverTarget"};

// JUCE keeps this much of the box's margin between the content and the edge of its bubble.
constexpr float contentGap = 4.5f;

enum class Side
{
    below,
    above,
    right,
    left
};

// The target's bounds in the box's parent, or on the screen for a box on the desktop.
std::optional<juce::Rectangle<int>> storedTarget(const juce::CallOutBox& box)
{
    const auto* value = box.getProperties().getVarPointer(targetProperty);
    if (value == nullptr)
        return std::nullopt;
    return juce::Rectangle<int>::fromString(value->toString());
}

// The outline of the card with its arrow on the side that faces the tip. The arrow's base slides along that
// side to stay clear of the rounded corners; the tip stays where it is, so near a corner the arrow leans.
juce::Path bubble(juce::Rectangle<float> card, juce::Point<float> tip, Side side)
{
    const float corner = std::min({PopoverLookAndFeel::cornerSize, card.getWidth() / 2, card.getHeight() / 2});
    const float half = PopoverLookAndFeel::arrowHalfBase;
    const auto along = [&](float centre, float from, float to)
    {
        const float low = from + corner + half, high = to - corner - half;
        return low > high ? (from + to) / 2 : juce::jlimit(low, high, centre);
    };
    juce::Path p;
    const float x = card.getX(), y = card.getY(), r = card.getRight(), b = card.getBottom();
    p.startNewSubPath(x + corner, y);
    if (side == Side::below) // the card is below the target: the arrow is on its top edge
    {
        const float c = along(tip.x, x, r);
        p.lineTo(c - half, y);
        p.lineTo(tip);
        p.lineTo(c + half, y);
    }
    p.lineTo(r - corner, y);
    p.quadraticTo(r, y, r, y + corner);
    if (side == Side::left)
    {
        const float c = along(tip.y, y, b);
        p.lineTo(r, c - half);
        p.lineTo(tip);
        p.lineTo(r, c + half);
    }
    p.lineTo(r, b - corner);
    p.quadraticTo(r, b, r - corner, b);
    if (side == Side::above)
    {
        const float c = along(tip.x, x, r);
        p.lineTo(c + half, b);
        p.lineTo(tip);
        p.lineTo(c - half, b);
    }
    p.lineTo(x + corner, b);
    p.quadraticTo(x, b, x, b - corner);
    if (side == Side::right)
    {
        const float c = along(tip.y, y, b);
        p.lineTo(x, c + half);
        p.lineTo(tip);
        p.lineTo(x, c - half);
    }
    p.lineTo(x, y + corner);
    p.quadraticTo(x, y, x + corner, y);
    p.closeSubPath();
    return p;
}

std::optional<std::pair<juce::Point<float>, Side>> arrow(const juce::CallOutBox& box)
{
    const auto target = storedTarget(box);
    if (!target)
        return std::nullopt;
    const auto t = target->toFloat() - box.getPosition().toFloat();
    const auto card = popoverCard(box);
    if (t.getBottom() <= card.getY())
        return std::pair{juce::Point<float>(t.getCentreX(), t.getBottom()), Side::below};
    if (t.getY() >= card.getBottom())
        return std::pair{juce::Point<float>(t.getCentreX(), t.getY()), Side::above};
    if (t.getRight() <= card.getX())
        return std::pair{juce::Point<float>(t.getRight(), t.getCentreY()), Side::right};
    if (t.getX() >= card.getRight())
        return std::pair{juce::Point<float>(t.getX(), t.getCentreY()), Side::left};
    return std::nullopt;
}

// Where the box may lie so that it sits on one side of the target and its card stays inside `within`.
// JUCE picks the side whose box centre comes nearest the target among those that fit the area it is given;
// an area that starts where the target ends leaves it only the one side. The box's transparent margin may
// reach past the window's edge, as long as the card itself keeps its margin from it.
juce::Rectangle<int> areaBeside(Side side, juce::Rectangle<int> target, juce::Rectangle<int> within, int border,
                                float arrowSize)
{
    const int slack =
        std::max(0, static_cast<int>(static_cast<float>(border) - contentGap) - PopoverLookAndFeel::windowMargin);
    const int indent = border - static_cast<int>(arrowSize); // how far the box reaches back over the target's edge
    auto area = within.expanded(slack);
    switch (side)
    {
    case Side::below:
        return area.withTop(target.getBottom() - indent - 1);
    case Side::above:
        return area.withBottom(target.getY() + indent + 1);
    case Side::right:
        return area.withLeft(target.getRight() - indent - 1);
    case Side::left:
        return area.withRight(target.getX() + indent + 1);
    }
    return area;
}

} // namespace

Color PopoverLookAndFeel::fill(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? Color::fromHex("3A3941") : Color::white();
}

Color PopoverLookAndFeel::edge(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? Color::white().opacity(0.18) : Color::black().opacity(0.14);
}

void PopoverLookAndFeel::drawCallOutBoxBackground(juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                                  juce::Image& cachedImage)
{
    juce::Path outline = path;
    if (const auto found = arrow(box))
        outline = bubble(popoverCard(box), found->first, found->second);
    if (cachedImage.isNull())
    {
        cachedImage = juce::Image(juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics shadow(cachedImage);
        juce::DropShadow(juce::Colours::black.withAlpha(0.25f), 6, {0, 1}).drawForPath(shadow, outline);
    }
    g.drawImageAt(cachedImage, 0, 0);
    const auto scheme = colorScheme(box);
    g.setColour(fill(scheme).toJuce());
    g.fillPath(outline);
    g.setColour(edge(scheme).toJuce());
    g.strokePath(outline, juce::PathStrokeType(1.0f));
}

juce::Rectangle<float> popoverCard(const juce::CallOutBox& box)
{
    const auto* content = box.getChildComponent(0);
    if (content == nullptr)
        return box.getLocalBounds().toFloat();
    return content->getBounds().toFloat().expanded(contentGap);
}

std::optional<juce::Point<float>> popoverArrowTip(const juce::CallOutBox& box)
{
    if (const auto found = arrow(box))
        return found->first;
    return std::nullopt;
}

void presentPopover(juce::CallOutBox& box, juce::Rectangle<int> targetArea, ColorScheme scheme,
                    PopoverLookAndFeel& lookAndFeel)
{
    setColorScheme(box, scheme);
    box.setLookAndFeel(&lookAndFeel);
    box.setArrowSize(PopoverLookAndFeel::arrowSize);
    const auto* parent = box.getParentComponent();
    const auto within = parent != nullptr
                            ? parent->getLocalBounds()
                            : juce::Desktop::getInstance().getDisplays().getDisplayForRect(targetArea)->userArea;
    box.getProperties().set(targetProperty, targetArea.toString());

    const auto* content = box.getChildComponent(0);
    const int border = box.getBorderSize();
    const auto size = content == nullptr
                          ? juce::Point<int>(box.getWidth(), box.getHeight())
                          : juce::Point<int>(content->getWidth() + 2 * border, content->getHeight() + 2 * border);
    for (auto side : {Side::below, Side::above, Side::right, Side::left})
    {
        const auto area = areaBeside(side, targetArea, within, border, PopoverLookAndFeel::arrowSize);
        const bool fits = (side == Side::below || side == Side::above)
                              ? area.getHeight() >= size.y + 2 && area.getWidth() >= size.x
                              : area.getWidth() >= size.x + 2 && area.getHeight() >= size.y;
        if (!fits)
            continue;
        box.updatePosition(targetArea, area);
        if (!box.getBounds().intersects(targetArea))
            return;
    }
    // Nowhere beside it: JUCE's own choice within the window.
    box.updatePosition(targetArea, within);
}

std::unique_ptr<juce::CallOutBox> makePopover(juce::Component& content, juce::Component& target,
                                              PopoverLookAndFeel& lookAndFeel)
{
    auto* host = target.getTopLevelComponent();
    const bool onDesktop = host == &target;
    const auto area = onDesktop ? target.getScreenBounds() : host->getLocalArea(&target, target.getLocalBounds());
    auto box = std::make_unique<juce::CallOutBox>(content, area, onDesktop ? nullptr : host);
    presentPopover(*box, area, colorScheme(target), lookAndFeel);
    return box;
}

} // namespace kelvora::ui
