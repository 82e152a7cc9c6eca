/*
 * Builds two parameter panels on a shared panel layout: one with an ON/OFF button, one with a menu
 * of texts. Neither changes its own value on a click; it reports to the owner, whose call to
 * update() brings the new state. Each update passes texts and width to the layout, renews the
 * control, and only then reads the card's size and takes it on. The button lies over the layout
 * and follows a placeholder inside it, while the menu lives in the layout's content.
 */
#include "ui/kit/panels/BoolAndChoicePanels.h"

#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/style/TamoTheme.h"
#include "ui/kit/style/ViewModifiers.h"

namespace kelvora::ui
{
namespace
{

// Keeps the place of the button's frame in the layout; the button itself lies over the layout, so that its glow
// is not cut at the content's edges.
std::unique_ptr<juce::Component> placeholderFor(const StyledButton& button)
{
    auto place = std::make_unique<juce::Component>();
    place->setInterceptsMouseClicks(false, false);
    // Rounded up, so that the place is never smaller than the button's frame.
    const auto size = button.idealFrameSize();
    place->setSize(juce::roundToInt(std::ceil(size.x)), juce::roundToInt(std::ceil(size.y)));
    return place;
}

// Holds the menu's body, which is made anew for each label, at the bottom left.
class MenuContent : public juce::Component
{
public:
    MenuContent()
    {
        setInterceptsMouseClicks(false, true);
        // The menu and its label are drawn dark whatever the window's scheme.
        setColorScheme(*this, ColorScheme::dark);
    }
    void setBody(std::unique_ptr<juce::Component> newBody)
    {
        // Replacing the pointer destroys the old body, which also takes it out of this component,
        // so there is one body at a time.
        body = std::move(newBody);
        addAndMakeVisible(*body);
        // The width only grows: a body of 80 followed by one of 60 leaves 80. The height follows
        // the body. resized() is called as well because setSize does nothing when the size is
        // unchanged, and the new body still needs its place.
        setSize(std::max(getWidth(), body->getWidth()), body->getHeight());
        resized();
    }
    void resized() override
    {
        if (body != nullptr)
            body->setTopLeftPosition(0, getHeight() - body->getHeight());
    }
    juce::Component* get() { return body.get(); }

private:
    std::unique_ptr<juce::Component> body;
};

} // namespace

// Members are built in the order the class declares them, whatever the order here: both styles
// must come before toggle, which picks one, and toggle before panelLayout, whose placeholder is
// measured from it.
BoolParameterPanelView::BoolParameterPanelView(const juce::String& name, std::optional<std::vector<Color>> colors,
                                               std::optional<juce::String> description, std::optional<double> width,
                                               bool value, std::function<void()> click)
    : glowingButtonStyle(GlowingCapsuleButtonStyle(std::move(colors))),
      borderedButtonStyle(BorderedCapsuleButtonStyle(Color::lightGray(), Color::gray())),
      toggle(value ? "ON" : "OFF", value ? glowingButtonStyle : borderedButtonStyle),
      panelLayout(name, description, width, nullptr, std::nullopt, placeholderFor(toggle)), isOn(value),
      onClick(std::move(click))
{
    ui::cursor(toggle, juce::MouseCursor::PointingHandCursor);
    toggle.onClick = [this]
    {
        if (onClick)
            onClick();
    };
    addAndMakeVisible(panelLayout);
    // Added after the layout, so that the button is drawn in front of it and gets the clicks.
    addAndMakeVisible(toggle);
    setSize(panelLayout.getWidth(), panelLayout.getHeight());
}

void BoolParameterPanelView::update(const juce::String& name, std::optional<juce::String> description,
                                    std::optional<double> width, bool value, std::function<void()> click)
{
    panelLayout.setTexts(name, std::move(description), std::nullopt);
    panelLayout.setPanelWidth(width);
    isOn = value;
    onClick = std::move(click);
    toggle.setButtonText(value ? "ON" : "OFF");
    toggle.setStyle(value ? glowingButtonStyle : borderedButtonStyle);
    // The other text and style can need another frame, so the placeholder is resized before the
    // card's size is read.
    const auto frameSize = toggle.idealFrameSize();
    panelLayout.contentView().setSize(juce::roundToInt(std::ceil(frameSize.x)),
                                      juce::roundToInt(std::ceil(frameSize.y)));
    const auto size = panelLayout.cardSize();
    setSize(size.x, size.y);
    // Called directly because the card may keep its size while the button's frame changes.
    resized();
}

void BoolParameterPanelView::resized()
{
    panelLayout.setBounds(getLocalBounds());
    // The placeholder must be in its final place before its position is read below, and setBounds
    // does no layout when the bounds stay the same.
    panelLayout.resized();
    auto& place = panelLayout.contentView();
    const auto size = toggle.idealFrameSize();
    // The placeholder's origin in this panel's coordinates, however deep it lies in the layout.
    const auto topLeft = getLocalPoint(&place, juce::Point<int>());
    toggle.setFrame({topLeft.x, topLeft.y, juce::roundToInt(std::ceil(size.x)), place.getHeight()});
}

ChoiceParameterPanelView::ChoiceParameterPanelView(const juce::String& name, std::optional<juce::String> description,
                                                   std::optional<double> width, std::vector<juce::String> values,
                                                   const juce::String& selected,
                                                   std::function<void(const juce::String&)> click)
    : panelLayout(name, description, width, nullptr, std::nullopt, std::make_unique<MenuContent>()),
      entries(std::move(values)), selectedText(selected), onClick(std::move(click))
{
    // The layout owns the menu's holder; this only refers to it.
    menuHolder = &panelLayout.contentView();
    rebuildMenu();
    addAndMakeVisible(panelLayout);
    setSize(panelLayout.getWidth(), panelLayout.getHeight());
}

void ChoiceParameterPanelView::update(const juce::String& name, std::optional<juce::String> description,
                                      std::optional<double> width, std::vector<juce::String> values,
                                      const juce::String& selected, std::function<void(const juce::String&)> click)
{
    panelLayout.setTexts(name, std::move(description), std::nullopt);
    panelLayout.setPanelWidth(width);
    entries = std::move(values);
    selectedText = selected;
    onClick = std::move(click);
    // Comes after the new entries and selection, which the menu is built from, and before the
    // card's size is read.
    rebuildMenu();
    const auto size = panelLayout.cardSize();
    setSize(size.x, size.y);
    resized();
}

juce::PopupMenu ChoiceParameterPanelView::menuItems() const
{
    juce::PopupMenu menu;
    // Each item carries its own copy of the callback: the panel may be updated while the menu is open.
    for (const auto& entry : entries)
    {
        juce::PopupMenu::Item item(entry);
        // The entry's text is what gets reported, so equal entries cannot be told apart by the
        // owner. The label keeps its text until update() is called.
        item.action = [report = onClick, entry]
        {
            if (report)
                report(entry);
        };
        menu.addItem(std::move(item));
    }
    return menu;
}

const AnyButtonStyle& ChoiceParameterPanelView::rounded()
{
    // Built on the first call and then shared by all panels, so the returned reference outlives
    // any one of them; plain() does the same.
    static const AnyButtonStyle style(GlowingRoundedButtonStyle(
        LinearGradient{Gradient::primaryGradient()}, Color::glowColor(), 10.0f, GlowingRoundedButtonStyle::infinity));
    return style;
}

const AnyButtonStyle& ChoiceParameterPanelView::plain()
{
    static const AnyButtonStyle style{CustomPlainButtonStyle()};
    return style;
}

void ChoiceParameterPanelView::rebuildMenu()
{
    // The cast holds because the constructor gave the layout a MenuContent as its content.
    auto& holder = static_cast<MenuContent&>(*menuHolder);
    // The body gets a function and not a finished list, so the entries are read when it asks for
    // them. The function refers to this panel, which must therefore outlive the body.
    holder.setBody(CustomMenuStyle(Color::glowColor()).makeBody({selectedText, [this] { return menuItems(); }}));
    // The new body may have changed the holder's size, so the layout is run again.
    panelLayout.resized();
}

void ChoiceParameterPanelView::resized()
{
    panelLayout.setBounds(getLocalBounds());
}

} // namespace kelvora::ui
