/*
 * Lays out the kit's collapsible sections, a centred card and a grid of lines. The collapsible
 * container owns the open flag and lends it, read-only, to an inner view that stacks header and
 * content. A click on the chevron flips the flag, then the inner view re-reads it and the
 * container takes the new height. Heights flow up from the children, while widths flow down from
 * the container.
 */
#include "ui/kit/controls/Containers.h"

#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/style/TamoTheme.h"

namespace kelvora::ui
{

CollapsibleView::CollapsibleView(Binding<bool> open, std::unique_ptr<juce::Component> h,
                                 std::unique_ptr<juce::Component> c)
    : isOpen(std::move(open)), headerView(std::move(h)), contentView(std::move(c))
{
    addAndMakeVisible(*headerView);
    // Added hidden; the update below decides from the flag whether it shows. Both children should
    // arrive with their heights already set, since the layout keeps them.
    addChildComponent(*contentView);
    update();
}

void CollapsibleView::update()
{
    contentView->setVisible(isOpen.get());
    // Called directly because a changed flag alone does not alter this view's size, and so would
    // not trigger a layout.
    resized();
}

// A header of 28 over content of 200 gives 228 when open and 28 when closed. The content keeps its
// own height while hidden, so reopening restores the same total.
int CollapsibleView::idealHeight() const
{
    return headerView->getHeight() + (isOpen.get() ? contentView->getHeight() : 0);
}

void CollapsibleView::resized()
{
    headerView->setBounds(0, 0, getWidth(), headerView->getHeight());
    contentView->setBounds(0, headerView->getBottom(), getWidth(), contentView->getHeight());
}

// The toggle button. It draws from its own copy of the open flag, which the container must refresh
// through setOpen after each change.
class CollapsibleContainer::Chevron : public juce::Button
{
public:
    explicit Chevron(bool open) : juce::Button("disclosure"), isOpen(open)
    {
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
        // The padding enlarges the press area around the 12 point symbol to 52 by 28.
        setSize(12 + 2 * buttonSidePadding, 12 + 2 * buttonVerticalPadding);
    }

    juce::String symbolName() const { return isOpen ? "chevron.down" : "chevron.up"; }
    void setOpen(bool open)
    {
        isOpen = open;
        repaint();
    }

    void paintButton(juce::Graphics& g, bool, bool) override
    {
        auto icon = systemSymbol(symbolName());
        const auto square = getLocalBounds().toFloat().withSizeKeepingCentre(12.0f, 12.0f);
        // Scaling comes before the move, so the offset to the centred square is not multiplied by
        // 12.
        icon.applyTransform(juce::AffineTransform::scale(12.0f).translated(square.getPosition()));
        g.setColour(primaryLabelColor(colorScheme(*this)).opacity(0.6).toJuce());
        g.fillPath(icon);
    }

private:
    bool isOpen;
};

// Owns the caller's header and the chevron, and places them at opposite ends of a tinted, bordered
// strip.
class CollapsibleContainer::HeaderRow : public juce::Component
{
public:
    HeaderRow(std::unique_ptr<juce::Component> h, std::unique_ptr<Chevron> b)
        : header(std::move(h)), button(std::move(b))
    {
        addAndMakeVisible(*header);
        addAndMakeVisible(*button);
        // The height fits the taller child, so a header 20 high still gets a row of 28. The width
        // of 100 only lasts until the container sets its own. Both children must be in place
        // first, as the size change runs the layout.
        setSize(100, std::max(header->getHeight(), button->getHeight()));
    }

    void paint(juce::Graphics& g) override
    {
        const auto label = primaryLabelColor(colorScheme(*this));
        g.setColour(label.opacity(0.08).toJuce());
        g.fillRect(getLocalBounds());
        g.setColour(label.opacity(0.1).toJuce());
        g.drawRect(getLocalBounds().toFloat().reduced(0.25f), 0.5f);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced(rowPadding, 0);
        // In a row 300 wide the padded area ends at 284, so the 52 wide button starts at 232.
        button->setTopLeftPosition(area.getRight() - button->getWidth(), area.getCentreY() - button->getHeight() / 2);
        header->setTopLeftPosition(area.getX(), area.getCentreY() - header->getHeight() / 2);
    }

    std::unique_ptr<juce::Component> header;
    std::unique_ptr<Chevron> button;
};

// The reference lasts until the next update(), which builds a new button and row in place of the
// old ones.
juce::Button& CollapsibleContainer::disclosureButton()
{
    return *button;
}

juce::Component& CollapsibleContainer::headerRow()
{
    return *row;
}

CollapsibleContainer::CollapsibleContainer(Builder header, Builder content)
    : headerBuilder(std::move(header)), contentBuilder(std::move(content))
{
    rebuild();
}

void CollapsibleContainer::update()
{
    rebuild();
}

// Replaces the header row, chevron and content with fresh ones while the open flag carries over.
// The container's own size is left alone, so a caller whose content changed height should read
// idealHeight afterwards.
void CollapsibleContainer::rebuild()
{
    auto chevron = std::make_unique<Chevron>(open);
    button = chevron.get();
    button->onClick = [this]
    {
        // The flag flips first, because the chevron, the inner view and idealHeight all take their
        // answer from it.
        open = !open;
        button->setOpen(open);
        collapsible->update();
        // The parent hears of the new height through its child-bounds callback.
        setSize(getWidth(), collapsible->idealHeight());
        // setSize runs the layout only when the size really changes; this call covers the case
        // where it does not.
        resized();
    };
    auto headerRow = std::make_unique<HeaderRow>(headerBuilder(), std::move(chevron));
    row = headerRow.get();
    auto contentView = contentBuilder();
    if (collapsible)
        removeChildComponent(collapsible.get());
    // The binding reads the container's flag live. Its setter does nothing, since only the
    // button's handler changes the flag.
    collapsible = std::make_unique<CollapsibleView>(Binding<bool>([this] { return open; }, [](bool) {}),
                                                    std::move(headerRow), std::move(contentView));
    addAndMakeVisible(*collapsible);
    resized();
}

void CollapsibleContainer::resized()
{
    if (collapsible)
    {
        // The inner view takes its ideal height, not the container's, so a container of another
        // size neither stretches nor squeezes the children.
        collapsible->setBounds(getLocalBounds().withHeight(collapsible->idealHeight()));
        row->setSize(getWidth(), row->getHeight());
        collapsible->resized();
    }
}

RoundedCard::RoundedCard(float maxW, float maxH, std::unique_ptr<juce::Component> c)
    : maxWidth(maxW), maxHeight(maxH), contentView(std::move(c))
{
    addAndMakeVisible(*contentView);
}

// Each side is limited separately: in a view of 400 by 300 with maxima of 320 and 500, the card is
// 320 by 300 and starts at x = 40.
juce::Rectangle<int> RoundedCard::cardBounds() const
{
    const auto area = getLocalBounds().toFloat();
    return area.withSizeKeepingCentre(std::min(area.getWidth(), maxWidth), std::min(area.getHeight(), maxHeight))
        .toNearestInt();
}

void RoundedCard::paint(juce::Graphics& g)
{
    g.fillAll(Color::backdrop().toJuce());
    g.setColour(tamoTheme(*this).background.toJuce());
    g.fillRoundedRectangle(cardBounds().toFloat(), cornerRadius);
}

void RoundedCard::resized()
{
    // The same rectangle that paint fills, so content and card stay aligned at any size.
    contentView->setBounds(cardBounds());
}

GridLines::GridLines(std::vector<float> vertical, std::vector<float> horizontal, float width, Color colour)
    : verticalLines(std::move(vertical)), horizontalLines(std::move(horizontal)), lineWidth(width),
      lineColor(std::move(colour))
{
    // The lines let clicks through to whatever lies beneath them.
    setInterceptsMouseClicks(false, false);
}

juce::Path GridLines::linePath() const
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    juce::Path p;
    for (auto v : verticalLines)
    {
        p.startNewSubPath(v * w, 0.0f);
        p.lineTo(v * w, h);
    }
    for (auto y : horizontalLines)
    {
        p.startNewSubPath(0.0f, y * h);
        p.lineTo(w, y * h);
    }
    return p;
}

void GridLines::paint(juce::Graphics& g)
{
    g.setColour(lineColor.toJuce());
    g.strokePath(linePath(),
                 juce::PathStrokeType(lineWidth, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

} // namespace kelvora::ui
