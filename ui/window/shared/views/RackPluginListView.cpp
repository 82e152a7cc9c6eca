/*
 * Shows the plug-ins as a scrolling column of rows and turns clicks, drags and keys into bus
 * events. A refresh drops the rows and builds new ones from the view model, full or compact by the
 * current width, then a layout pass stacks them with the empty line and the add button. Taps on a
 * row's controls go through small closures to the bus; clicks beside the controls reach the row,
 * which hands drags to the list. Event handlers may lead to a rebuild or the end of the view, so
 * callbacks copy what they need before dispatching.
 */
#include "ui/window/shared/views/RackPluginListView.h"

#include "ui/kit/style/TamoTheme.h"

#include <cmath>

namespace kelvora::ui::RackPluginList
{
namespace
{

Color nameColour(const juce::Component& view, bool highlighted)
{
    return highlighted ? Color::tamoCyan() : primaryColor(view);
}

// Runs the row's tap action with the row's id.
std::function<void()> tapFor(const TapAction& onTap, const RackPluginListItem& item)
{
    // An empty function, not a closure around one, lets TapArea's own test see that there is
    // nothing to run.
    if (!onTap)
        return {};
    // The id is copied, so the closure does not depend on the item view's lifetime.
    return [onTap, id = item.instanceId] { onTap(id); };
}

std::function<void()> toggleFor(const BypassAction& onBypass, const RackPluginListItem& item)
{
    // The toggle asks for the opposite of the state the row was built with: a row built bypassed
    // sends false, one built active sends true.
    return [onBypass, id = item.instanceId, bypassed = item.isBypassed]
    {
        if (onBypass)
            onBypass(id, !bypassed);
    };
}

// Space above and below the handle: the 14-point image with 8 on both sides asks for a row at
// least 30 high.
constexpr int handleVertical = 8;
constexpr int handleHorizontal = 6;
constexpr int defaultPadding = 8;

} // namespace

Handle::Handle(bool panel) : withPanel(panel)
{
    // The whole frame takes hits, and passes them to the row, which drags.
    setInterceptsMouseClicks(false, false);
}

void Handle::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    if (withPanel)
    {
        juce::Path panel;
        // The four flags run top left, top right, bottom left, bottom right, so only the
        // right-hand corners are rounded, by the same 10 points as the row's border.
        panel.addRoundedRectangle(area.getX(), area.getY(), area.getWidth(), area.getHeight(), 10.0f, 10.0f, false,
                                  true, false, true);
        g.setColour(secondaryColor(*this).opacity(0.2).toJuce());
        g.fillPath(panel);
    }
    // The symbol keeps its proportions inside this 20 by 14 box however large the handle is. Its
    // bars span 1.0 by 0.6 units, so they come out 20 wide and 12 high.
    const auto image = juce::Rectangle<float>(20.0f, imageHeight).withCentre(area.getCentre());
    drawSymbol(g, "line.horizontal.3", image, secondaryColor(*this).toJuce());
}

// The item is declared before the label, so it is already filled when the label reads the name.
// From here on the parameter i has been moved from and must not be read.
RackPluginListItemView::RackPluginListItemView(RackPluginListItem i, TapAction onTap, BypassAction onBypass)
    : item(std::move(i)), nameLabel(juce::String::fromUTF8(item.name.c_str()))
{
    // Clicks outside the controls reach the row, which drags and offers its menu.
    setInterceptsMouseClicks(false, true);
    // Only the flag is captured; the colour itself is worked out at each call and so follows the
    // scheme.
    nameLabel.setColour([highlighted = item.isHighlighted](const juce::Component& c)
                        { return nameColour(c, highlighted); });
    nameTap = std::make_unique<TapArea>(tapFor(onTap, item));
    nameTap->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // The label is a child of the tap area and lets clicks through, so a click on the text lands
    // on the area.
    nameTap->addAndMakeVisible(nameLabel);
    addAndMakeVisible(*nameTap);
    bypass = std::make_unique<BypassToggleView>(item.isBypassed, toggleFor(onBypass, item));
    bypass->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible(*bypass);
    grip = std::make_unique<Handle>(false);
    addAndMakeVisible(*grip);
}

int RackPluginListItemView::idealHeight() const
{
    // A width of 0 asks the label for the height of a single line.
    return std::max(
        {bypass->getHeight(), static_cast<int>(Handle::imageHeight) + 2 * handleVertical, nameLabel.idealHeight(0)});
}

void RackPluginListItemView::resized()
{
    auto area = getLocalBounds();
    // Space is cut from the right and the name gets what is left. An item 580 wide gives 62 to the
    // handle, 8 and 10 to the gaps, then the toggle's width and 8 more, which leaves the name 492
    // less the toggle.
    grip->setBounds(area.removeFromRight(Handle::frameWidth + 2 * handleHorizontal).reduced(handleHorizontal, 0));
    area.removeFromRight(defaultPadding); // the spacer before the handle
    area.removeFromRight(10);             // the toggle's trailing padding
    const auto toggleSize = bypass->idealSize();
    bypass->setBounds(area.removeFromRight(toggleSize.x).withSizeKeepingCentre(toggleSize.x, toggleSize.y));
    area.removeFromRight(defaultPadding);
    nameTap->setBounds(area);
    nameLabel.setBounds(nameTap->getLocalBounds());
}

RackPluginListItemCompact::RackPluginListItemCompact(RackPluginListItem i, TapAction onTap, BypassAction onBypass)
    : item(std::move(i)), nameLabel(juce::String::fromUTF8(item.name.c_str()))
{
    setInterceptsMouseClicks(false, true);
    nameLabel.setColour([highlighted = item.isHighlighted](const juce::Component& c)
                        { return nameColour(c, highlighted); });
    header = std::make_unique<TapArea>(tapFor(onTap, item));
    header->addAndMakeVisible(nameLabel);
    // A tap on the toggle is the toggle's, not a row tap.
    bypass = std::make_unique<BypassToggleView>(item.isBypassed, toggleFor(onBypass, item));
    header->addAndMakeVisible(*bypass);
    addAndMakeVisible(*header);
    grip = std::make_unique<Handle>(true);
    addAndMakeVisible(*grip);
}

int RackPluginListItemCompact::idealHeight() const
{
    return blockHeight;
}

void RackPluginListItemCompact::resized()
{
    auto area = getLocalBounds();
    grip->setBounds(
        area.removeFromRight(Handle::frameWidth + 2 * handleHorizontal).reduced(handleHorizontal, handleVertical));
    // The block is at most 100 high and loses 8 on each side. Inside a compact row of 116 this
    // view is 98 high, so the block ends up 82 high.
    auto block =
        area.withSizeKeepingCentre(area.getWidth(), std::min(area.getHeight(), blockHeight)).reduced(defaultPadding);
    const int nameHeight = nameLabel.idealHeight(0);
    const auto toggleSize = bypass->idealSize();
    // Wide enough for the toggle and for the name with 2 points to spare, but a long name stops at
    // the block's width.
    const int columnWidth = std::max(toggleSize.x, std::min(block.getWidth(), nameLabel.idealWidth() + 2));
    const int columnHeight = nameHeight + defaultPadding + toggleSize.y;
    // The width is set first from the left edge, so the centring that follows moves the column
    // only vertically and it stays at the left.
    auto column = block.withWidth(std::min(block.getWidth(), columnWidth))
                      .withSizeKeepingCentre(std::min(block.getWidth(), columnWidth), columnHeight);
    header->setBounds(column);
    nameLabel.setBounds(0, 0, column.getWidth(), nameHeight);
    // Placed in the header's coordinates, because the toggle is the header's child and not this
    // view's.
    bypass->setBounds(0, nameHeight + defaultPadding, toggleSize.x, toggleSize.y);
}

View::Row::Row(View& owner, int position, const RackPluginListItem& item, bool narrow)
    : index(position), compact(narrow), list(owner)
{
    setWantsKeyboardFocus(true);
    // The closures hold a reference to the list, which owns the rows and so outlives them.
    TapAction onTap = [&owner](const PluginInstanceId& id)
    {
        // Both are copied before the dispatch: a handler may take the list down, and owner is not
        // touched afterwards.
        auto bus = owner.viewEventBus;
        auto after = owner.onTapPlugin;
        bus->dispatch(PluginTapped(id));
        if (after)
            after();
    };
    BypassAction onBypass = [&owner](const PluginInstanceId& id, bool bypass)
    {
        auto bus = owner.viewEventBus;
        bus->dispatch(PluginBypass(id, bypass));
    };
    if (compact)
    {
        // Exactly one of the two item views exists per row; resized() tells them apart by testing
        // fullRow.
        narrowRow = std::make_unique<RackPluginListItemCompact>(item, onTap, onBypass);
        addAndMakeVisible(*narrowRow);
    }
    else
    {
        fullRow = std::make_unique<RackPluginListItemView>(item, onTap, onBypass);
        addAndMakeVisible(*fullRow);
    }
}

Color View::Row::borderColor() const
{
    return compact ? secondaryColor(*this) : Color::clear();
}

void View::Row::paint(juce::Graphics& g)
{
    juce::Path border;
    border.addRoundedRectangle(getLocalBounds().toFloat().reduced(borderInset), borderRadius);
    g.setColour(borderColor().toJuce());
    g.strokePath(border, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void View::Row::resized()
{
    // A full row of 60 leaves 44 inside the insets; the item is centred there at its ideal height.
    // Sideways it keeps 2 points clear of the border line.
    const auto inner = getLocalBounds().reduced(static_cast<int>(borderInset) + 2, static_cast<int>(borderInset));
    if (fullRow != nullptr)
        fullRow->setBounds(inner.withSizeKeepingCentre(inner.getWidth(), fullRow->idealHeight()));
    else
        narrowRow->setBounds(getLocalBounds().reduced(static_cast<int>(borderInset) + 1));
}

void View::Row::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        // The row's menu: delete this row.
        juce::PopupMenu menu;
        menu.addItem("Delete",
                     [safe = juce::Component::SafePointer<View>(&list), position = index]
                     {
                         if (safe != nullptr)
                             safe->deleteRows({static_cast<std::size_t>(position)});
                     });
        // Opens where the pointer is, as a context menu does.
        const auto at = e.getScreenPosition();
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({at.x, at.y, 1, 1}));
        return;
    }
    // Without the focus the row would not receive the Delete and Backspace keys.
    grabKeyboardFocus();
}

void View::Row::mouseDrag(const juce::MouseEvent& e)
{
    if (!e.mods.isPopupMenu())
        list.rowDragged(index, e);
}

void View::Row::mouseUp(const juce::MouseEvent& e)
{
    if (!e.mods.isPopupMenu())
        list.rowReleased(index, e);
}

bool View::Row::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey)
    {
        // The dispatch may destroy this row, so no member is used after the call.
        list.deleteRows({static_cast<std::size_t>(index)});
        return true;
    }
    return false;
}

// The model and the bus are dereferenced without a test and must not be null; the two actions may
// be empty.
View::View(std::shared_ptr<ViewModel> model, std::shared_ptr<EventBus> bus, std::function<void()> plus,
           std::function<void()> tapPlugin)
    : viewModel(std::move(model)), viewEventBus(std::move(bus)), onTapPlus(std::move(plus)),
      onTapPlugin(std::move(tapPlugin)), contentView(std::make_unique<juce::Component>())
{
    // False leaves ownership of the content with contentView; the viewport only shows it.
    scroller.setViewedComponent(contentView.get(), false);
    scroller.setScrollBarsShown(true, false);
    addAndMakeVisible(scroller);
    add = std::make_unique<IconButton>("plus.circle.fill", IconButtonSize::medium,
                                       [this]
                                       {
                                           if (onTapPlus)
                                           {
                                               // Run from a copy, since the action may destroy this
                                               // view and with it the stored function.
                                               auto action = onTapPlus;
                                               action();
                                           }
                                       });
    add->setColour(juce::TextButton::textColourOffId, juce::Colours::grey);
    contentView->addAndMakeVisible(*add);
    observe(*viewModel);
    // A view that has no width yet counts as compact, so this first fill builds compact rows; the
    // first resize to 600 or more replaces them.
    refresh();
    // Rows built before the list had its size, or for a longer list, may have been laid out beside a bar that
    // has since gone (or the other way round): they follow every change of the width they can show.
    scroller.onVisibleWidthChange = [this](int) { layOut(); };
}

View::~View()
{
    // The callback goes first, so detaching the content cannot start a layout in a view being
    // destroyed. The content is then detached because it is destroyed before the scroller, which
    // is declared ahead of it.
    scroller.onVisibleWidthChange = nullptr;
    scroller.setViewedComponent(nullptr, false);
}

void View::refresh()
{
    rows.clear();
    empty.reset();
    // Records the form the rows are built in, so resized() can tell when the width has crossed the
    // limit: 599 is compact, 600 is full.
    builtCompact = isCompact();
    const auto plugins = viewModel->plugins.get();
    for (std::size_t i = 0; i < plugins.size(); ++i)
    {
        // The index is the row's place in this snapshot of the model; delete and move events
        // identify the plug-in by it.
        rows.push_back(std::make_unique<Row>(*this, static_cast<int>(i), plugins[i], builtCompact));
        contentView->addAndMakeVisible(*rows.back());
    }
    if (plugins.empty())
    {
        empty = std::make_unique<TextView>("No Plugins Loaded");
        empty->setJustification(juce::Justification::centred);
        empty->setColour([](const juce::Component& c) { return secondaryColor(c); });
        contentView->addAndMakeVisible(*empty);
    }
    // The add button's colour follows the scheme.
    add->setColour(juce::TextButton::textColourOffId, secondaryColor(*this).toJuce());
    layOut();
}

void View::resized()
{
    // The scroller is sized before the layout, which reads its visible width.
    scroller.setBounds(getLocalBounds());
    // Crossing 600 points switches every row at once.
    if (isCompact() != builtCompact)
        refresh();
    else
        layOut();
}

void View::layOut()
{
    // Placing the rows resizes the content, which can show or hide the bar and so call back here: that call
    // only asks for one more pass, at the width the bar leaves.
    if (layingOut)
    {
        layOutAgain = true;
        return;
    }
    layingOut = true;
    // One pass is enough unless the bar changes. If the content outgrows the view, pass one shows
    // the bar and pass two uses the narrower width. The limit of three ends the loop should the
    // bar keep coming and going.
    for (int pass = 0; pass < 3; ++pass)
    {
        layOutAgain = false;
        placeRows(std::max(0, scroller.getMaximumVisibleWidth()));
        if (!layOutAgain)
            break;
    }
    layingOut = false;
}

void View::placeRows(int width)
{
    int y = 0;
    for (auto& row : rows)
    {
        // A compact row is 100 plus 8 above and below, 116 in all; a full row is 60.
        const int height =
            row->compact ? RackPluginListItemCompact::blockHeight + 2 * static_cast<int>(borderInset) : fullRowHeight;
        row->setBounds(0, y, width, height);
        y += height;
    }
    if (empty != nullptr)
    {
        const int height = empty->idealHeight(0) + 2 * emptyPadding;
        empty->setBounds(0, y, width, height);
        y += height;
    }
    const int addHeight = add->getHeight() + 16;
    // The button is centred with 8 points above and 8 below. After three full rows it starts at
    // 188, and the content ends 8 points under it.
    add->setTopLeftPosition((width - add->getWidth()) / 2, y + 8);
    y += addHeight;
    contentView->setSize(width, y);
}

std::optional<RackPluginMoved> View::moveFor(int from, int y) const
{
    // The gap the pointer is nearest to, counted before the move (the end is the row count).
    int gap = 0;
    for (const auto& row : rows)
        if (y > row->getBounds().getCentreY())
            ++gap;
    // The gaps just before and just after a row are both its present place. With three full rows
    // the centres lie at 30, 90 and 150: row 0 released at 80 gives gap 1 and no move, at 100 it
    // gives gap 2 and moves behind row 1.
    if (gap == from || gap == from + 1)
        return std::nullopt;
    return RackPluginMoved({static_cast<std::size_t>(from)}, gap);
}

void View::deleteRows(const IndexSet& positions)
{
    // A handler may destroy the view during the loop, so the bus is held by a copy.
    auto bus = viewEventBus;
    for (auto position : positions)
        bus->dispatch(DeletePluginTapped(static_cast<std::int64_t>(position)));
}

void View::rowDragged(int, const juce::MouseEvent& e)
{
    // A shake of less than 4 points during a click does not start a drag.
    if (e.getDistanceFromDragStart() < 4)
        return;
    // The event's position is relative to the row, while moveFor expects the content's
    // coordinates. On release only the presence of this value counts; the position is measured
    // again.
    dropGap = contentView->getLocalPoint(e.eventComponent, e.getPosition()).y;
}

void View::rowReleased(int index, const juce::MouseEvent& e)
{
    // Nothing was dragged, so this was a plain click.
    if (!dropGap)
        return;
    // Cleared before the dispatch, after which the view may no longer exist.
    dropGap.reset();
    const int y = contentView->getLocalPoint(e.eventComponent, e.getPosition()).y;
    if (auto move = moveFor(index, y))
    {
        auto bus = viewEventBus;
        bus->dispatch(*move);
    }
}

} // namespace kelvora::ui::RackPluginList
