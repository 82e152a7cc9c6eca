/*
 * Draws the kit's small symbols and lays out a three-slot bar, an icon that opens a pop-over, and
 * an outlined menu button. The icon's open state changes only in setShowMenu, which a click, the
 * binding given to the content and the box's modal callback all reach. It builds the content
 * before the box and drops the box first. The menu button instead asks for its items on each click
 * and leaves the showing to JUCE.
 */
#include "ui/kit/controls/NavigationBar.h"

#include "ui/kit/style/TamoTheme.h"

#include <stdexcept>

namespace kelvora::ui
{

// Names are matched exactly; an unknown one asserts and throws. The result is an outline to be
// filled, so the chevrons are turned from lines into stroked shapes.
juce::Path systemSymbol(const juce::String& name)
{
    juce::Path p;
    if (name == "ellipsis.circle")
    {
        p.addEllipse(0.04f, 0.04f, 0.92f, 0.92f);
        p.addEllipse(0.11f, 0.11f, 0.78f, 0.78f);
        // Even-odd filling leaves a ring 0.07 thick between the two circles. The dots lie inside
        // both, so they are covered three times and filled again.
        p.setUsingNonZeroWinding(false);
        for (float x : {0.27f, 0.5f, 0.73f})
            p.addEllipse(x - 0.065f, 0.435f, 0.13f, 0.13f);
    }
    else if (name == "chevron.down" || name == "chevron.up")
    {
        const bool down = name == "chevron.down";
        juce::Path line;
        line.startNewSubPath(0.15f, down ? 0.32f : 0.68f);
        line.lineTo(0.5f, down ? 0.68f : 0.32f);
        line.lineTo(0.85f, down ? 0.32f : 0.68f);
        juce::PathStrokeType(0.12f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(p, line);
    }
    else
    {
        jassertfalse;
        throw std::logic_error("Symbol " + name.toStdString() + " is not found.");
    }
    return p;
}

CustomNavBar::CustomNavBar(std::unique_ptr<juce::Component> l, std::unique_ptr<juce::Component> c,
                           std::unique_ptr<juce::Component> r)
    : leftView(std::move(l)), centerView(std::move(c)), rightView(std::move(r))
{
    // Back to front: left, centre, right.
    for (auto* view : {leftView.get(), centerView.get(), rightView.get()})
        if (view != nullptr)
            addAndMakeVisible(*view);
}

int CustomNavBar::idealHeight() const
{
    int height = 0;
    for (auto* view : {leftView.get(), centerView.get(), rightView.get()})
        if (view != nullptr)
            height = std::max(height, view->getHeight());
    return height;
}

// Moves the slots without resizing them. In a bar 320 by 44, a right slot of 30 by 20 lands at x
// 290, y 12.
void CustomNavBar::resized()
{
    const auto area = getLocalBounds();
    if (leftView)
        leftView->setTopLeftPosition(0, area.getCentreY() - leftView->getHeight() / 2);
    if (centerView)
        centerView->setCentrePosition(area.getCentre());
    if (rightView)
        rightView->setTopLeftPosition(area.getRight() - rightView->getWidth(),
                                      area.getCentreY() - rightView->getHeight() / 2);
}

EllipsesIconMenu::EllipsesIconMenu(float size, MenuContent content) : iconSize(size), menuContent(std::move(content))
{
    setSize(juce::roundToInt(size), juce::roundToInt(size));
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

EllipsesIconMenu::~EllipsesIconMenu()
{
    *alive = false;
    // The box refers to the content, so it goes first; the flag cleared above already stops a
    // pending dismissal from calling back.
    box.reset();
    boxContent.reset();
}

// Both functions hold a plain pointer to this icon, so the binding must not be used after the icon
// is destroyed.
Binding<bool> EllipsesIconMenu::showMenuBinding()
{
    return Binding<bool>([this] { return showMenu; }, [this](bool shown) { setShowMenu(shown); });
}

void EllipsesIconMenu::paint(juce::Graphics& g)
{
    const auto side = std::min(static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    const auto square = juce::Rectangle<float>(side, side).withCentre(getLocalBounds().toFloat().getCentre());
    auto icon = systemSymbol("ellipsis.circle");
    icon.applyTransform(
        juce::AffineTransform::scale(square.getWidth(), square.getHeight()).translated(square.getPosition()));
    g.setColour(tamoTheme(*this).foreground.toJuce());
    g.fillPath(icon);
}

void EllipsesIconMenu::mouseUp(const juce::MouseEvent& e)
{
    // Opens on a single click released over the icon; never toggles closed. The local bounds, not
    // contains(), which also asks every parent up to a desktop window.
    if (e.getNumberOfClicks() == 1 && getLocalBounds().contains(e.getPosition()))
        setShowMenu(true);
}

void EllipsesIconMenu::setShowMenu(bool shown)
{
    // Setting the current value again does nothing, so a click while open neither rebuilds the
    // content nor restarts the box.
    if (shown == showMenu)
        return;
    // Set before the content is built, so a builder that reads the binding at once sees true.
    showMenu = shown;
    if (!shown)
    {
        box.reset();
        boxContent.reset();
        return;
    }
    boxContent = menuContent(showMenuBinding());
    if (boxContent == nullptr)
        return;
    box = makePopover(*boxContent, *this, *popoverLook);
    // A click outside dismisses the box, which comes back here.
    const int opening = ++openings;
    // Say opening 1 is closed through the binding and the icon reopened as opening 2: a late
    // callback from the first compares 1 with 2 and does nothing. The flag is tested before the
    // counter because the counter lives in the icon, which may be gone.
    std::weak_ptr<bool> guard = alive;
    box->enterModalState(false, juce::ModalCallbackFunction::create(
                                    [this, guard, opening](int)
                                    {
                                        auto live = guard.lock();
                                        if (live && *live && opening == openings)
                                            setShowMenu(false);
                                    }));
}

namespace
{

class StyledMenu : public juce::Component
{
public:
    StyledMenu(Color outline, CustomMenuStyle::Configuration c) : color(std::move(outline)), configuration(std::move(c))
    {
        const auto font = kitFont(TextStyle::body);
        // The size is fixed here from the label: one 50 wide gives 50 + 14 + 12 = 76. The 14 holds
        // a 10-wide strip for the arrow and a gap of 4.
        setSize(juce::roundToInt(font.getStringWidthFloat(configuration.label) + 14.0f + 2 * CustomMenuStyle::padding),
                juce::roundToInt(std::ceil(font.getHeight()) + 2 * CustomMenuStyle::padding));
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
    }

    void paint(juce::Graphics& g) override
    {
        const auto area = getLocalBounds().toFloat();
        auto inner = area.reduced(CustomMenuStyle::padding);
        const auto foreground = tamoTheme(*this).foreground.toJuce();
        g.setColour(foreground);
        g.setFont(kitFont(TextStyle::body));
        g.drawText(configuration.label, inner.withTrimmedRight(14.0f), juce::Justification::centredLeft, true);
        juce::Path arrow;
        // Cuts the strip off `inner` itself, so the label has to be laid out before this.
        const auto a = inner.removeFromRight(10.0f).withSizeKeepingCentre(8.0f, 5.0f);
        arrow.addTriangle(a.getX(), a.getY(), a.getRight(), a.getY(), a.getCentreX(), a.getBottom());
        g.fillPath(arrow);
        g.setColour(color.toJuce());
        juce::Path outline;
        // Moved in by half the line's width, so the whole stroke falls inside the component and is
        // not clipped.
        outline.addRoundedRectangle(area.reduced(0.5f), CustomMenuStyle::cornerRadius);
        g.strokePath(outline, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    void mouseUp(const juce::MouseEvent& e) override
    {
        // The items are built anew for each click, so they can reflect the state at that moment;
        // without a builder the click does nothing.
        if (configuration.items && getLocalBounds().contains(e.getPosition()))
            configuration.items().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this));
    }

private:
    Color color;
    CustomMenuStyle::Configuration configuration;
};

} // namespace

std::unique_ptr<juce::Component> CustomMenuStyle::makeBody(Configuration configuration) const
{
    // The button gets its own copy of the colour and does not depend on the style object
    // afterwards.
    return std::make_unique<StyledMenu>(color, std::move(configuration));
}

} // namespace kelvora::ui
