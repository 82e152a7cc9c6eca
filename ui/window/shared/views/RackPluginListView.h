#pragma once

#include "ui/basics/EventBus.h"
#include "ui/kit/controls/ScrollView.h"
#include "ui/window/shared/RackPluginListViewModel.h"
#include "ui/window/shared/views/BypassToggleView.h"
#include "ui/window/shared/views/IconButton.h"
#include "ui/window/shared/views/ObservingView.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvora::ui
{

namespace RackPluginList
{

using TapAction = std::function<void(const PluginInstanceId&)>;
using BypassAction = std::function<void(const PluginInstanceId&, bool)>;

// The handle at a row's end; rows are dragged by it (or by any part of the row that is not a control).
class Handle : public juce::Component
{
public:
    static constexpr int frameWidth = 50;
    static constexpr float imageHeight = 14.0f;

    explicit Handle(bool withPanel);
    const bool withPanel;
    void paint(juce::Graphics& g) override;
};

// The row at full width: the name (taps), the bypass toggle and the handle.
class RackPluginListItemView : public juce::Component
{
public:
    RackPluginListItemView(RackPluginListItem item, TapAction onTap, BypassAction onBypass);

    const RackPluginListItem item;
    TapArea& nameArea() { return *nameTap; }
    TextView& name() { return nameLabel; }
    BypassToggleView& toggle() { return *bypass; }
    Handle& handle() { return *grip; }

    int idealHeight() const;
    void resized() override;

private:
    TextView nameLabel;
    std::unique_ptr<TapArea> nameTap;
    std::unique_ptr<BypassToggleView> bypass;
    std::unique_ptr<Handle> grip;
};

// The narrow row: the name over the toggle in a tappable column, and the handle on a shaded panel.
class RackPluginListItemCompact : public juce::Component
{
public:
    static constexpr int blockHeight = 100;

    RackPluginListItemCompact(RackPluginListItem item, TapAction onTap, BypassAction onBypass);

    const RackPluginListItem item;
    TapArea& headerColumn() { return *header; }
    TextView& name() { return nameLabel; }
    BypassToggleView& toggle() { return *bypass; }
    Handle& handle() { return *grip; }

    int idealHeight() const;
    void resized() override;

private:
    TextView nameLabel;
    std::unique_ptr<TapArea> header;
    std::unique_ptr<BypassToggleView> bypass;
    std::unique_ptr<Handle> grip;
};

// The rack page's list of the rack's worker plug-ins: full rows from 600 points of width, compact rows below,
// "No Plugins Loaded" without rows, and always an add button last. Passive: every user action becomes a view
// event on the bus or a call of the creator's actions; the rows change only when the view model does.
// Rows are reordered by dragging and deleted from their menu (right click) or with the Delete key.
class View : public ObservingView
{
public:
    static constexpr float compactBelow = 600.0f;
    static constexpr float borderInset = 8.0f;
    static constexpr float borderRadius = 10.0f;
    static constexpr int fullRowHeight = 60;
    static constexpr int emptyPadding = 30;

    View(std::shared_ptr<ViewModel> viewModel, std::shared_ptr<EventBus> eventBus, std::function<void()> onTapPlus,
         std::function<void()> onTapPlugin);
    ~View() override;

    // One row of the list: a full or a compact row, with the border of a compact row.
    class Row;

    bool isCompact() const { return static_cast<float>(getWidth()) < compactBelow; }
    int rowCount() const { return static_cast<int>(rows.size()); }
    Row& row(int index) { return *rows.at(static_cast<std::size_t>(index)); }
    // "No Plugins Loaded", while there are no rows.
    TextView* emptyLine() { return empty.get(); }
    IconButton& addButton() { return *add; }
    juce::Viewport& viewport() { return scroller; }
    juce::Component& content() { return *contentView; }

    // What a drag of the row at `from` released at y (in the content's coordinates) publishes: nothing when
    // the row lands where it was.
    std::optional<RackPluginMoved> moveFor(int from, int y) const;
    // Publishes the delete event of each position, ascending.
    void deleteRows(const IndexSet& positions);

    void resized() override;

private:
    void refresh() override;
    void layOut();
    void placeRows(int width);
    void rowDragged(int index, const juce::MouseEvent& e);
    void rowReleased(int index, const juce::MouseEvent& e);

    std::shared_ptr<ViewModel> viewModel;
    std::shared_ptr<EventBus> viewEventBus;
    std::function<void()> onTapPlus, onTapPlugin;
    ScrollView scroller;
    std::unique_ptr<juce::Component> contentView;
    std::vector<std::unique_ptr<Row>> rows;
    std::unique_ptr<TextView> empty;
    std::unique_ptr<IconButton> add;
    std::optional<int> dropGap; // where a dragged row would land, while dragging
    bool builtCompact = false;
    bool layingOut = false, layOutAgain = false;
};

class View::Row : public juce::Component
{
public:
    Row(View& list, int index, const RackPluginListItem& item, bool compact);

    const int index;
    const bool compact;
    RackPluginListItemView* full() { return fullRow.get(); }
    RackPluginListItemCompact* compactRow() { return narrowRow.get(); }
    // The stroked border's colour: the secondary colour on compact rows, clear on full ones.
    Color borderColor() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;

private:
    View& list;
    std::unique_ptr<RackPluginListItemView> fullRow;
    std::unique_ptr<RackPluginListItemCompact> narrowRow;
};

} // namespace RackPluginList

} // namespace kelvora::ui
