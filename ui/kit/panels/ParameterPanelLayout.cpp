/*
 * Arranges and paints the card that surrounds one parameter's name, value, unit and content. The
 * constructor replaces absent views with empty components, adds the children, fills in the texts
 * and theme, and then takes its size from cardSize(). The setters store their input and call
 * resized(), which derives every child's bounds from frame(), so all positions follow from the
 * frame width and the current texts. The colours come from a theme set on the card itself, which
 * is rebuilt each time the card's parents change.
 */
#include "ui/kit/panels/ParameterPanelLayout.h"

#include "ui/kit/style/TamoTheme.h"

#include <algorithm>
#include <cmath>

namespace kelvora::ui
{

VerbatimText::VerbatimText(const juce::String& t) : text(t)
{
    setInterceptsMouseClicks(true, false); // for the tooltip
}

void VerbatimText::setText(const juce::String& newText)
{
    // An unchanged text returns early and costs no repaint, so callers may pass the same text at
    // every update.
    if (newText == text)
        return;
    text = newText;
    repaint();
}

int VerbatimText::idealWidth() const
{
    // Rounding up and adding one leaves a spare point, as paint() shortens a text with an ellipsis
    // when it does not fit: 41.2 becomes 42, then 43.
    return juce::roundToInt(std::ceil(kitFont(TextStyle::body).getStringWidthFloat(text))) + 1;
}

void VerbatimText::paint(juce::Graphics& g)
{
    g.setColour(tamoTheme(*this).foreground.toJuce());
    g.setFont(kitFont(TextStyle::body));
    g.drawText(text, getLocalBounds(), juce::Justification::centredLeft, true);
}

namespace
{

int headerHeight()
{
    return juce::roundToInt(std::ceil(kitFont(TextStyle::body).getHeight()));
}

} // namespace

ParameterPanelLayout::ParameterPanelLayout(const juce::String& name, std::optional<juce::String> description,
                                           std::optional<double> width, std::unique_ptr<juce::Component> valueView,
                                           std::optional<juce::String> unit,
                                           std::unique_ptr<juce::Component> backgroundView,
                                           std::unique_ptr<juce::Component> contentView)
    : nameText(name), descriptionText(std::move(description)), unitText(std::move(unit)),
      frameWidth(width.value_or(defaultWidth)), background(std::move(backgroundView)), value(std::move(valueView)),
      content(std::move(contentView))
{
    // resized() and the accessors dereference these three without a check, so none may stay null.
    if (background == nullptr)
        background = std::make_unique<juce::Component>();
    if (value == nullptr)
        value = std::make_unique<juce::Component>();
    if (content == nullptr)
        content = std::make_unique<juce::Component>();
    // Children added first are drawn first, so the background has to come before the rest to lie
    // behind it.
    addAndMakeVisible(*background);
    addAndMakeVisible(nameText);
    addAndMakeVisible(*value);
    // Added without being shown; setTexts() decides its visibility by whether there is a unit.
    addChildComponent(unitLabel);
    addAndMakeVisible(*content);
    setTexts(name, descriptionText, unitText);
    applyForeground();
    const auto size = cardSize();
    setSize(size.x, size.y);
}

ParameterPanelLayout::ParameterPanelLayout(const juce::String& name, std::optional<juce::String> description,
                                           std::optional<double> width, std::unique_ptr<juce::Component> valueView,
                                           std::optional<juce::String> unit,
                                           std::unique_ptr<juce::Component> contentView)
    : ParameterPanelLayout(name, std::move(description), width, std::move(valueView), std::move(unit), nullptr,
                           std::move(contentView))
{
}

void ParameterPanelLayout::setTexts(const juce::String& name, std::optional<juce::String> description,
                                    std::optional<juce::String> unit)
{
    nameText.setText(name);
    descriptionText = std::move(description);
    unitText = std::move(unit);
    // The tooltip is built from the name and description just stored, so it has to be set after
    // both.
    nameText.setTooltip(helpText());
    unitLabel.setText(unitText.value_or(juce::String()));
    unitLabel.setVisible(unitText.has_value());
    // The name and unit take their widths from their texts, so a new text moves the whole header
    // row.
    resized();
}

void ParameterPanelLayout::setPanelWidth(std::optional<double> width)
{
    // Only the frame inside the card changes; the component keeps its own size until its owner
    // sets one, for instance from cardSize().
    frameWidth = width.value_or(defaultWidth);
    resized();
}

juce::String ParameterPanelLayout::helpText() const
{
    if (!descriptionText)
        return nameText.getText();
    return nameText.getText() + "\n\n" + *descriptionText;
}

juce::Point<int> ParameterPanelLayout::cardSize() const
{
    // A width of 400 gives a card of 432 by 78, and frame() then starts at 16, 10.
    return {juce::roundToInt(frameWidth) + 2 * horizontalPadding, height + 2 * verticalPadding};
}

juce::Rectangle<int> ParameterPanelLayout::frame() const
{
    return getLocalBounds().withSizeKeepingCentre(juce::roundToInt(frameWidth), height);
}

void ParameterPanelLayout::setValueFillsRow(bool fills)
{
    valueFillsRow = fills;
    resized();
}

void ParameterPanelLayout::resized()
{
    const auto area = frame();
    background->setBounds(area);

    // The header is handed out from both ends: name left, unit right, the gaps, then the value. In
    // a 400 wide frame, a name of 100 and a unit of 20 leave 280, the gaps of 2 and 8 leave 270,
    // and a value 60 wide takes the right end of that. Each width is capped by what is left, so a
    // long name squeezes the others to nothing instead of overlapping them.
    auto header = area.withHeight(headerHeight());
    const int nameWidth = std::min(nameText.idealWidth(), header.getWidth());
    nameText.setBounds(header.removeFromLeft(nameWidth));
    if (unitText)
        unitLabel.setBounds(header.removeFromRight(std::min(unitLabel.idealWidth(), header.getWidth())));
    if (unitText)
        header.removeFromRight(valueSpacing);
    // The default spacing between the name and the value row.
    header.removeFromLeft(std::min(8, header.getWidth()));
    const int valueWidth = valueFillsRow ? header.getWidth() : std::min(value->getWidth(), header.getWidth());
    value->setBounds(header.removeFromRight(valueWidth).withSizeKeepingCentre(valueWidth, header.getHeight()));

    // The content keeps its own height and sits at the bottom of the frame, across its whole width.
    const int contentHeight = std::min(content->getHeight(), area.getHeight());
    content->setBounds(area.withTop(area.getBottom() - contentHeight).expanded(contentOverhang, 0));
}

void ParameterPanelLayout::paint(juce::Graphics& g)
{
    // The panels' light-gray texts, handles and outlines are made for a dark ground; on a light window they
    // get the kit's dark panel colour behind them as a rounded card, a little apart from the next one.
    if (colorScheme(*this) != ColorScheme::light)
        return;
    g.setColour(Color::panelBackground().toJuce());
    g.fillRoundedRectangle(getLocalBounds().toFloat().reduced(0.0f, 2.0f), Styles::cornerRaidus);
}

void ParameterPanelLayout::parentHierarchyChanged()
{
    // The constructor ran before there was a parent to inherit from, so the theme is taken again
    // here.
    applyForeground();
}

void ParameterPanelLayout::applyForeground()
{
    // Every text inside takes light gray unless it sets a colour of its own; the rest of the theme is inherited.
    clearTamoTheme(*this);
    // The card's own theme was cleared first, so that this copy starts from the inherited one and
    // not from the copy set last time.
    auto theme = tamoTheme(*this);
    theme.foreground = Color::lightGray();
    setTamoTheme(*this, theme);
    repaint();
}

void ParameterPanelLayout::setContentOverhang(int overhang)
{
    // The limit is the padding, so the content cannot pass the card's edge: 20 becomes 16 and -3
    // becomes 0.
    contentOverhang = std::clamp(overhang, 0, horizontalPadding);
    resized();
}

} // namespace kelvora::ui
