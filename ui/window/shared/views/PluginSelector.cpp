/*
 * Offers plug-ins in a searchable list and reports a pick or a cancel to its owner. Typed text
 * goes from the editor through SearchBar's setter to setSearchText(), which stores it, has the bar
 * read it back and rebuilds the rows from the filtered items. The hovered id is held once, in the
 * selector, and rows compare themselves with it when they paint. View wraps the selector for the
 * sheet: it passes on the view model's plug-ins at a refresh and turns a pick into a bus event
 * followed by the dismiss call.
 */
#include "ui/window/shared/views/PluginSelector.h"

#include "ui/kit/controls/NavigationBar.h"

#include <cmath>

namespace kelvora::ui
{
namespace
{

constexpr int defaultPadding = 8;

class ClearButton : public juce::Button
{
public:
    ClearButton() : juce::Button("clear")
    {
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
        setSize(18, 18);
    }
    void paintButton(juce::Graphics& g, bool, bool) override
    {
        drawSymbol(g, "xmark.circle.fill", getLocalBounds().toFloat().reduced(2.0f), secondaryColor(*this).toJuce());
    }
};

} // namespace

SearchBar::SearchBar(std::function<juce::String()> get, std::function<void(const juce::String&)> set)
    : text(std::move(get)), setText(std::move(set))
{
    editor.setMultiLine(false);
    editor.setTextToShowWhenEmpty("Search", juce::Colours::grey);
    editor.setFont(kitFont(TextStyle::body));
    editor.setIndents(6, 4);
    editor.addListener(this);
    addAndMakeVisible(editor);
    update();
}

void SearchBar::update()
{
    const auto current = text();
    // While the user types, the stored text already equals the editor's, so it is not written back
    // and the caret stays put. The false argument sends no change message, which would otherwise
    // come back through textEditorTextChanged().
    if (editor.getText() != current)
        editor.setText(current, false);
    const bool showClear = current.isNotEmpty();
    if (showClear && clear == nullptr)
    {
        clear = std::make_unique<ClearButton>();
        // In the selector, this call leads to update(), which deletes the clear button, so nothing
        // that uses the button or this lambda may follow it.
        clear->onClick = [this] { setText({}); };
        addAndMakeVisible(*clear);
    }
    else if (!showClear && clear != nullptr)
        clear.reset();
    // The button's coming or going changes the editor's width although the bar's own size stays
    // the same.
    resized();
}

int SearchBar::idealHeight() const
{
    return static_cast<int>(std::ceil(kitFont(TextStyle::body).getHeight())) + 10;
}

void SearchBar::resized()
{
    auto area = getLocalBounds();
    if (clear != nullptr)
    {
        clear->setBounds(area.removeFromRight(clear->getWidth()).withSizeKeepingCentre(18, 18));
        area.removeFromRight(defaultPadding);
    }
    editor.setBounds(area);
}

void SearchBar::textEditorTextChanged(juce::TextEditor&)
{
    setText(editor.getText());
}

PluginSelector::Row::Row(PluginSelector& o, PluginListItem i) : item(std::move(i)), owner(o)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

bool PluginSelector::Row::isHighlighted() const
{
    // Matched by id, not by row, so the highlight survives a rebuild of the rows, and items
    // sharing an id light up together.
    return owner.hovered && *owner.hovered == item.pluginId;
}

void PluginSelector::Row::paint(juce::Graphics& g)
{
    if (isHighlighted())
        g.fillAll(Color::lightGray().opacity(0.3).toJuce());
    auto area = getLocalBounds().reduced(16, 0);
    g.setColour(primaryColor(*this).toJuce());
    g.setFont(kitFont(TextStyle::body));
    const auto maker = juce::String::fromUTF8(item.manufacturerName.c_str());
    // The maker gets at most half the row: 400 points wide leaves 368 after the insets, so 184 at
    // most. The name takes what remains and is shortened if needed.
    const int makerWidth =
        std::min(area.getWidth() / 2, static_cast<int>(std::ceil(textWidth(g.getCurrentFont(), maker))) + 2);
    g.drawText(maker, area.removeFromRight(makerWidth), juce::Justification::centredRight, true);
    area.removeFromRight(defaultPadding);
    g.drawText(juce::String::fromUTF8(item.name.c_str()), area, juce::Justification::centredLeft, true);
}

void PluginSelector::Row::mouseEnter(const juce::MouseEvent&)
{
    owner.setHovered(item.pluginId);
}

void PluginSelector::Row::mouseExit(const juce::MouseEvent&)
{
    owner.setHovered(std::nullopt);
}

void PluginSelector::Row::mouseUp(const juce::MouseEvent& e)
{
    // The second release of a double click has a count of 2 and is ignored, so it picks once.
    // Releasing outside the row picks nothing.
    if (e.getNumberOfClicks() == 1 && getLocalBounds().contains(e.getPosition()) && owner.onTapPlugin)
    {
        auto action = owner.onTapPlugin; // the action may close the sheet that holds this row
        auto picked = item;
        action(picked);
    }
}

PluginSelector::PluginSelector(std::vector<PluginListItem> offered, std::function<void()> cancelAction,
                               std::function<void(const PluginListItem&)> pickAction)
    : plugins(std::move(offered)), onTapCancel(std::move(cancelAction)), onTapPlugin(std::move(pickAction))
{
    auto cancelButton = std::make_unique<CyanTextButton>("Cancel");
    cancelButton->onClick = [this]
    {
        if (onTapCancel)
        {
            // Runs from a copy, since the action may destroy this selector and the member with it.
            auto action = onTapCancel;
            action();
        }
    };
    // The bar takes ownership of the button below; this plain pointer is valid as long as the bar
    // keeps it.
    cancel = cancelButton.get();
    auto title = std::make_unique<TextView>("Select Plugin", kitFont(TextStyle::headline));
    title->setJustification(juce::Justification::centred);
    title->setSize(title->idealWidth() + 2, title->idealHeight(0));
    navBar = std::make_unique<CustomNavBar>(std::move(cancelButton), std::move(title), nullptr);
    addAndMakeVisible(*navBar);
    bar = std::make_unique<SearchBar>([this] { return search; }, [this](const juce::String& t) { setSearchText(t); });
    addAndMakeVisible(*bar);
    // The list is a member, so the scroller must not delete it.
    scroller.setViewedComponent(&list, false);
    scroller.setScrollBarsShown(true, false);
    addAndMakeVisible(scroller);
    rebuildRows();
    // A search that shortens the list takes its bar away: the rows then widen into the bar's place.
    scroller.onVisibleWidthChange = [this](int width) { layOutRows(width); };
}

PluginSelector::~PluginSelector()
{
    // Members are destroyed in reverse order, so the rows and the list go before the scroller. It
    // must let go of the list first, and the callback is cleared before that so that detaching
    // cannot lay out rows.
    scroller.onVisibleWidthChange = nullptr;
    scroller.setViewedComponent(nullptr, false);
}

std::vector<PluginListItem> PluginSelector::filter(const std::vector<PluginListItem>& plugins, const juce::String& text)
{
    if (text.isEmpty())
        return plugins;
    std::vector<PluginListItem> kept;
    // The text is matched as one run, spaces included: "syn" keeps an item named "Big Synth" and
    // also one whose maker is "Synco".
    for (const auto& item : plugins)
        if (juce::String::fromUTF8(item.name.c_str()).containsIgnoreCase(text) ||
            juce::String::fromUTF8(item.manufacturerName.c_str()).containsIgnoreCase(text))
            kept.push_back(item);
    return kept;
}

void PluginSelector::setPlugins(std::vector<PluginListItem> newPlugins)
{
    plugins = std::move(newPlugins);
    rebuildRows();
}

void PluginSelector::setSearchText(const juce::String& text)
{
    if (text == search)
        return;
    // Must be stored before the bar updates, because the bar reads it back through its getter.
    // When the text came from the editor, both then agree.
    search = text;
    bar->update();
    rebuildRows();
}

void PluginSelector::setHovered(std::optional<std::string> id)
{
    // The row that loses the highlight is not tracked, so all rows are repainted.
    hovered = std::move(id);
    for (auto& row : rows)
        row->repaint();
}

void PluginSelector::rebuildRows()
{
    rows.clear();
    for (auto& item : filter(plugins, search))
    {
        rows.push_back(std::make_unique<Row>(*this, std::move(item)));
        list.addAndMakeVisible(*rows.back());
    }
    // New rows have no bounds yet and the list's height depends on their number, so the layout
    // must run although the selector's size is unchanged.
    resized();
}

void PluginSelector::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white.withAlpha(0.3f));
}

void PluginSelector::resized()
{
    auto area = getLocalBounds();
    const int barHeight = navBar->idealHeight();
    navBar->setBounds(area.removeFromTop(barHeight + 2 * barPadding).reduced(barPadding));
    bar->setBounds(area.removeFromTop(bar->idealHeight() + 2 * defaultPadding).reduced(defaultPadding));
    area.removeFromTop(defaultPadding);
    scroller.setBounds(area);
    layOutRows(scroller.getMaximumVisibleWidth());
}

void PluginSelector::layOutRows(int width)
{
    // The list is resized after the loop, so a nested call with another width starts from finished
    // rows and its result stands. Ten rows give a height of 320.
    int y = 0;
    for (auto& row : rows)
    {
        row->setBounds(0, y, width, rowHeight);
        y += rowHeight;
    }
    // Resizing the list may show or hide the bar, which calls back here with the width then left.
    list.setSize(width, y);
}

namespace SelectPluginView
{

View::View(std::shared_ptr<SelectPluginViewModel> model, std::shared_ptr<EventBus> bus, std::function<void()> close)
    : viewModel(std::move(model)), viewEventBus(std::move(bus)), dismiss(std::move(close))
{
    pluginSelector = std::make_unique<PluginSelector>(
        viewModel->plugins.get(),
        [this]
        {
            auto close = dismiss;
            if (close)
                close();
        },
        [this](const PluginListItem& item)
        {
            // Published first, so the insertion has run before the sheet closes.
            auto bus = viewEventBus;
            // Copied to locals before the dispatch, since a handler or the close may destroy this
            // view and its members.
            auto close = dismiss;
            bus->dispatch(PluginTapped(item.type, item.subType, item.manufacturer, item.serverId));
            if (close)
                close();
        });
    addAndMakeVisible(*pluginSelector);
    // The selector was built with the current plug-ins, so no first refresh() is needed.
    observe(*viewModel);
}

void View::refresh()
{
    // The search text is kept, so the new plug-ins are filtered by it at once.
    pluginSelector->setPlugins(viewModel->plugins.get());
}

void View::resized()
{
    pluginSelector->setBounds(getLocalBounds());
}

void View::parentHierarchyChanged()
{
    // Appears once per presentation: the sheet makes a new view each time it opens.
    if (!appeared && getParentComponent() != nullptr)
    {
        // This callback also comes when a parent further up changes or the view is removed, hence
        // the flag and the parent check. The flag is set before the dispatch so that a handler
        // that moves the view cannot cause a second event.
        appeared = true;
        auto bus = viewEventBus;
        bus->dispatch(ViewAppeared());
    }
}

} // namespace SelectPluginView

} // namespace kelvora::ui
