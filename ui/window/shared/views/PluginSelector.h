#pragma once

#include "ui/basics/EventBus.h"
#include "ui/kit/controls/ScrollView.h"
#include "ui/window/shared/PluginListItem.h"
#include "ui/window/shared/SelectPluginViewModel.h"
#include "ui/window/shared/views/ObservingView.h"
#include "ui/window/shared/views/RoundedTextField.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvora::ui
{

class CustomNavBar;

// The search field with a clear button that shows while it holds text. The text is the caller's: `text` reads
// it and `setText` writes it.
class SearchBar : public juce::Component, private juce::TextEditor::Listener
{
public:
    SearchBar(std::function<juce::String()> text, std::function<void(const juce::String&)> setText);

    RoundedTextField& field() { return editor; }
    // Null while the text is empty.
    juce::Button* clearButton() { return clear.get(); }
    // Reads the caller's text again.
    void update();

    int idealHeight() const;
    void resized() override;

private:
    void textEditorTextChanged(juce::TextEditor&) override;

    std::function<juce::String()> text;
    std::function<void(const juce::String&)> setText;
    RoundedTextField editor;
    std::unique_ptr<juce::Button> clear;
};

// The body of the plug-in selection sheet: "Cancel" and "Select Plugin" in a bar, a search field, and the
// offered plug-ins narrowed by the search text (name or maker, ignoring case). A click on a row hands its item
// to onTapPlugin. Passive: it closes nothing itself.
class PluginSelector : public juce::Component
{
public:
    static constexpr int rowHeight = 32;
    static constexpr int barPadding = 20;

    PluginSelector(std::vector<PluginListItem> plugins, std::function<void()> onTapCancel,
                   std::function<void(const PluginListItem&)> onTapPlugin);
    ~PluginSelector() override;

    // The items the search text keeps, in the given order.
    static std::vector<PluginListItem> filter(const std::vector<PluginListItem>& plugins, const juce::String& text);

    void setPlugins(std::vector<PluginListItem> newPlugins);
    void setSearchText(const juce::String& text);
    const juce::String& searchText() const { return search; }
    const std::optional<std::string>& hoveredPluginID() const { return hovered; }

    class Row;
    int rowCount() const { return static_cast<int>(rows.size()); }
    Row& row(int index) { return *rows.at(static_cast<std::size_t>(index)); }
    juce::Button& cancelButton() { return *cancel; }
    SearchBar& searchBar() { return *bar; }
    CustomNavBar& navigationBar() { return *navBar; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void rebuildRows();
    void layOutRows(int width);
    void setHovered(std::optional<std::string> id);

    std::vector<PluginListItem> plugins;
    std::function<void()> onTapCancel;
    std::function<void(const PluginListItem&)> onTapPlugin;
    juce::String search;
    std::optional<std::string> hovered;
    juce::Button* cancel = nullptr;
    std::unique_ptr<CustomNavBar> navBar;
    std::unique_ptr<SearchBar> bar;
    ScrollView scroller;
    juce::Component list;
    std::vector<std::unique_ptr<Row>> rows;
};

class PluginSelector::Row : public juce::Component
{
public:
    Row(PluginSelector& owner, PluginListItem item);

    const PluginListItem item;
    bool isHighlighted() const;

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    PluginSelector& owner;
};

namespace SelectPluginView
{

// The plug-in selection sheet: a selector over the view model's plug-ins that publishes PluginTapped for a pick
// and then closes, closes on "Cancel" without publishing, and publishes ViewAppeared each time it appears.
class View : public ObservingView
{
public:
    View(std::shared_ptr<SelectPluginViewModel> viewModel, std::shared_ptr<EventBus> eventBus,
         std::function<void()> dismiss);

    PluginSelector& selector() { return *pluginSelector; }

    void resized() override;
    void parentHierarchyChanged() override;

private:
    void refresh() override;

    std::shared_ptr<SelectPluginViewModel> viewModel;
    std::shared_ptr<EventBus> viewEventBus;
    std::function<void()> dismiss;
    std::unique_ptr<PluginSelector> pluginSelector;
    bool appeared = false;
};

} // namespace SelectPluginView

} // namespace kelvora::ui
