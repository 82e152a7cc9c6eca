/*
 * Shows the active rack, the host track and a connected device as equally wide columns between an
 * optional leading view and an optional menu. A change in the view model arrives through
 * refresh(), which replaces the columns with new ones, while the leading view and the menu are
 * made once in the constructor and stay. resized() gives those two their own widths at the ends
 * and divides the rest among the columns. Inside a column the value's current size counts as its
 * ideal size, so a value must have its size before the column is measured.
 */
#include "ui/window/shared/views/RackHeaderView.h"

#include <cmath>

namespace kelvora::ui
{

RackHeaderView::Column::Column(const juce::String& caption, std::unique_ptr<juce::Component> value,
                               std::function<void()> onTap)
    : TapArea(onTap), captionView(caption), valueView(std::move(value))
{
    captionView.setJustification(juce::Justification::centred);
    addAndMakeVisible(captionView);
    // Clicks on the value and its children fall through to the column, so the tap works there too.
    valueView->setInterceptsMouseClicks(false, false);
    addAndMakeVisible(*valueView);
    // onTap was copied into the base, not moved, so it can still be tested here.
    if (onTap)
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

int RackHeaderView::Column::idealHeight() const
{
    // Must match the steps in resized(): padding above and below the caption, then above and below
    // the value. A caption of 14 and a value of 16 give 14 + 20 + 16 + 20 = 70.
    return captionView.idealHeight(0) + 2 * padding + valueView->getHeight() + 2 * padding;
}

int RackHeaderView::Column::idealWidth() const
{
    return std::max(captionView.idealWidth(), valueView->getWidth() + 2 * padding);
}

void RackHeaderView::Column::resized()
{
    // Lays out at the ideal height even in a lower column, so the content stays centred and sticks
    // out equally above and below.
    auto area = getLocalBounds().withSizeKeepingCentre(getWidth(), idealHeight());
    area.removeFromTop(padding);
    captionView.setBounds(area.removeFromTop(captionView.idealHeight(0)));
    area.removeFromTop(padding);
    area = area.reduced(padding);
    // The value keeps its own width up to the column's, centred.
    const int width = std::min(area.getWidth(), valueView->getWidth());
    valueView->setBounds(area.withSizeKeepingCentre(width, valueView->getHeight()));
}

DeviceValueView::DeviceValueView(std::optional<juce::String> systemName, const juce::String& name, bool underline)
    : symbol(std::move(systemName)), label(name)
{
    label.setUnderline(underline);
    addAndMakeVisible(label);
    // The column measures its value by getWidth() and getHeight(), so the view has to size itself
    // here.
    setSize(idealWidth(), idealHeight());
}

int DeviceValueView::idealWidth() const
{
    // A name 60 wide gives 16 + 8 + 60 + 1 = 85 with a symbol and 61 without.
    return (symbol ? static_cast<int>(imageSide) + spacing : 0) + label.idealWidth() + 1;
}

int DeviceValueView::idealHeight() const
{
    return std::max(static_cast<int>(imageSide), label.idealHeight(0));
}

void DeviceValueView::paint(juce::Graphics& g)
{
    if (symbol)
        drawSymbol(
            g, *symbol,
            juce::Rectangle<float>(0.0f, (static_cast<float>(getHeight()) - imageSide) / 2, imageSide, imageSide),
            primaryColor(*this).toJuce());
}

void DeviceValueView::resized()
{
    const int x = symbol ? static_cast<int>(imageSide) + spacing : 0;
    // A view narrower than the symbol and its gap gives the label width 0, not a negative one.
    label.setBounds(x, 0, std::max(0, getWidth() - x), getHeight());
}

RackHeaderView::RackHeaderView(std::shared_ptr<RackHeaderViewModel> model, std::function<void()> onTapRackMenu,
                               std::function<void()> tapDevice, Builder content, Builder leadingView)
    : viewModel(std::move(model)), onTapRackName(std::move(onTapRackMenu)), onTapDevice(std::move(tapDevice))
{
    if (leadingView)
        leading = leadingView();
    if (content)
        menuView = content();
    for (auto* view : {leading.get(), menuView.get()})
        if (view != nullptr)
            addAndMakeVisible(*view);
    observe(*viewModel);
    // Called directly so that rack and track exist from the start: idealHeight() and resized() use
    // them without a null check.
    refresh();
}

RackHeaderView::~RackHeaderView() = default;

TextWithColorBox& RackHeaderView::rackValue()
{
    // refresh() puts a TextWithColorBox in this column; another type would make the cast throw.
    // The reference lasts until the next refresh() replaces the column.
    return dynamic_cast<TextWithColorBox&>(rack->value());
}

TextWithColorBox& RackHeaderView::trackValue()
{
    return dynamic_cast<TextWithColorBox&>(track->value());
}

void RackHeaderView::refresh()
{
    const auto& active = viewModel->activeRack.get();
    const auto secondary = secondaryColor(*this);

    // Without an active rack, both the rack and the track show the placeholder in the secondary
    // colour.
    auto rackBox = std::make_unique<TextWithColorBox>(active ? juce::String::fromUTF8(active->name.c_str())
                                                             : juce::String(noActiveRack),
                                                      active ? active->color : secondary, onTapRackName != nullptr);
    rack = std::make_unique<Column>("Rack", std::move(rackBox), onTapRackName);
    // The rack name is not limited to one line: it may wrap when its column is narrow.
    rackValue().textView().setMaximumLines(0);

    auto trackBox = std::make_unique<TextWithColorBox>(active ? juce::String::fromUTF8(active->trackName.c_str())
                                                              : juce::String(noActiveRack),
                                                       active ? active->trackColor : secondary, false);
    track = std::make_unique<Column>("Track", std::move(trackBox), nullptr);

    // Cleared first, so the column stays away when there is no device or its label is anything but
    // connectedTo.
    device.reset();
    const auto& shown = viewModel->device.get();
    if (shown && shown->label == RackHeaderViewModel::DeviceLabel::connectedTo)
    {
        std::optional<juce::String> symbol;
        if (shown->modelSystemName)
            symbol = juce::String::fromUTF8(shown->modelSystemName->c_str());
        device =
            std::make_unique<Column>(RackHeaderViewModel::rawValue(shown->label),
                                     std::make_unique<DeviceValueView>(
                                         symbol, juce::String::fromUTF8(shown->name.c_str()), onTapDevice != nullptr),
                                     onTapDevice);
    }
    for (auto* column : {rack.get(), track.get(), device.get()})
        if (column != nullptr)
            addAndMakeVisible(*column);
    // The new columns were added above the menu, so it is raised again; false leaves the keyboard
    // focus where it is.
    if (menuView != nullptr)
        menuView->toFront(false);
    // The header's bounds have not changed, so nothing else would place the new columns.
    resized();
    repaint();
}

int RackHeaderView::idealHeight() const
{
    int height = std::max(rack->idealHeight(), track->idealHeight());
    if (device != nullptr)
        height = std::max(height, device->idealHeight());
    for (auto* view : {leading.get(), menuView.get()})
        if (view != nullptr)
            height = std::max(height, view->getHeight());
    return height;
}

void RackHeaderView::resized()
{
    auto area = getLocalBounds();
    // Takes each view's width off the shared area, so both calls must come before the columns are
    // measured. The view keeps its own height, centred in its slot.
    const auto placeFixed = [&](juce::Component* view, bool fromLeft)
    {
        if (view == nullptr)
            return;
        const auto slot = fromLeft ? area.removeFromLeft(view->getWidth()) : area.removeFromRight(view->getWidth());
        view->setBounds(slot.withSizeKeepingCentre(view->getWidth(), view->getHeight()));
    };
    placeFixed(leading.get(), true);
    placeFixed(menuView.get(), false);

    // Spacers keep their minimum; the columns share the rest.
    std::vector<Column*> columns{rack.get(), track.get()};
    if (device != nullptr)
        columns.push_back(device.get());
    // Three columns count 5 spacers. In 400 points that leaves 400 - 40 = 360, or 120 each, placed
    // at 8, 136 and 264. The last ends at 384, so two spacers' width stays free at the end, plus
    // any remainder of the division.
    const int spacers = 2 + static_cast<int>(columns.size()) - 1 + 1;
    // Too little room gives columns of width 0 instead of a negative width.
    const int free = std::max(0, area.getWidth() - spacers * spacerLength);
    const int each = free / static_cast<int>(columns.size());
    int x = area.getX() + spacerLength;
    for (auto* column : columns)
    {
        const int height = std::min(area.getHeight(), column->idealHeight());
        column->setBounds(x, area.getCentreY() - height / 2, each, height);
        x += each + spacerLength;
    }
}

} // namespace kelvora::ui
