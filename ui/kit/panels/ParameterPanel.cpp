/*
 * Picks an editor that fits a parameter and arranges such editors in scrolling columns. A panel
 * sorts its parameter into on/off, choice or continuous and builds the matching view; each
 * announced change queues a refresh that updates this view or replaces it if the kind has changed.
 * Clicks and menu choices go to the parameter as complete gestures, and the view shows the result
 * only after the queued refresh. The editor stacks panels vertically, and the group view sets
 * editors side by side.
 */
#include "ui/kit/panels/ParameterPanel.h"

#include "ui/kit/style/ViewModifiers.h"

#include <cmath>

namespace kelvora::ui
{
namespace
{

// Read as UTF-8, so that a character outside ASCII, such as a degree sign, comes through whole.
juce::String text(const std::string& s)
{
    return juce::String::fromUTF8(s.c_str());
}

std::vector<juce::String> texts(const std::vector<std::string>& list)
{
    std::vector<juce::String> out;
    out.reserve(list.size());
    for (const auto& s : list)
        out.push_back(text(s));
    return out;
}

// Exact: only 0 is off; anything else, a NaN included, is on.
bool isOn(float normalized)
{
    // 0.2 is on, and -0.0 is off because it compares equal to 0. toggle() uses the same
    // comparison, so the button's state and the effect of a click agree.
    return !(normalized == 0.0f);
}

} // namespace

ParameterPanel::ParameterPanel(ObservedParameter parameter, std::optional<std::vector<Color>> colors,
                               std::optional<double> width, std::optional<juce::String> description,
                               std::shared_ptr<MainQueue> q)
    : observed(std::move(parameter)), colorList(std::move(colors)), panelWidth(width),
      descriptionText(std::move(description)), queue(std::move(q)),
      observation(*observed.announcer, queue, [this] { refresh(); })
{
    // The observation only reports later changes, so the first view is built here.
    refresh();
}

// The order of the tests decides: an on/off parameter that also lists "Off" and "On" is boolean,
// not a choice. A single value string leaves nothing to choose from and counts as floating.
ParameterPanel::Kind ParameterPanel::kindOf(const AudioProcessorParameter& parameter)
{
    if (parameter.isBoolean())
        return Kind::boolean;
    if (parameter.allValueStrings().size() >= 2)
        return Kind::choice;
    return Kind::floating;
}

// Keeps the view while the kind stays the same and builds a new one otherwise. Announced changes
// arrive through the queue, so a view is not replaced in the middle of its own click.
void ParameterPanel::refresh()
{
    auto& p = *observed.parameter;
    const auto kind = kindOf(p);
    const bool rebuild = panel == nullptr || kind != shown;
    // Set before the switch because boolPanel() and choicePanel() check it.
    shown = kind;
    switch (kind)
    {
    case Kind::boolean:
        if (rebuild)
            panel = std::make_unique<BoolParameterPanelView>(text(p.name()), colorList, descriptionText, panelWidth,
                                                             isOn(p.normalizedValue()), [this] { toggle(); });
        else
            boolPanel()->update(text(p.name()), descriptionText, panelWidth, isOn(p.normalizedValue()),
                                [this] { toggle(); });
        break;
    case Kind::choice:
        if (rebuild)
            panel = std::make_unique<ChoiceParameterPanelView>(text(p.name()), descriptionText, panelWidth,
                                                               texts(p.allValueStrings()), text(p.currentValueAsText()),
                                                               [this](const juce::String& t) { choose(t); });
        else
            choicePanel()->update(text(p.name()), descriptionText, panelWidth, texts(p.allValueStrings()),
                                  text(p.currentValueAsText()), [this](const juce::String& t) { choose(t); });
        break;
    case Kind::floating:
        // The float panel follows the parameter itself, keeping an edit in progress across changes.
        if (rebuild)
            panel = std::make_unique<FloatParameterPanel>(observed, colorList, panelWidth, descriptionText, queue);
        break;
    }
    if (rebuild)
        addAndMakeVisible(*panel);
    setSize(panel->getWidth(), panel->getHeight());
    // setSize() calls resized() only when the size changes; this call also places a new view that
    // has the size of the old one.
    resized();
}

// The cast relies on refresh() setting the kind and the view together; for another kind the result
// is null.
BoolParameterPanelView* ParameterPanel::boolPanel()
{
    return shown == Kind::boolean ? static_cast<BoolParameterPanelView*>(panel.get()) : nullptr;
}

ChoiceParameterPanelView* ParameterPanel::choicePanel()
{
    return shown == Kind::choice ? static_cast<ChoiceParameterPanelView*>(panel.get()) : nullptr;
}

FloatParameterPanel* ParameterPanel::floatPanel()
{
    return shown == Kind::floating ? static_cast<FloatParameterPanel*>(panel.get()) : nullptr;
}

void ParameterPanel::resized()
{
    if (panel != nullptr)
        panel->setBounds(getLocalBounds());
}

// Decides by the parameter's value, not by the button, which may lag until the queued refresh. 0
// becomes 1, and any other value, such as 0.3, becomes 0.
void ParameterPanel::toggle()
{
    auto& p = *observed.parameter;
    p.beginChangeGesture();
    const float value = p.normalizedValue();
    p.setValueNotifyingHost(value == 0.0f ? 1.0f : 0.0f);
    p.endChangeGesture();
}

void ParameterPanel::choose(const juce::String& chosen)
{
    auto& p = *observed.parameter;
    p.beginChangeGesture();
    const float value = p.getValueForText(chosen.toStdString());
    // Only a normalised value goes to the host.
    if (std::isfinite(value))
        p.setValueNotifyingHost(std::clamp(value, 0.0f, 1.0f));
    // Reached even when no value was sent, so the gesture opened above is closed in every case.
    p.endChangeGesture();
}

AudioProcessorEditor::AudioProcessorEditor(std::vector<ObservedParameter> parameters, std::shared_ptr<MainQueue> queue)
{
    // The viewport does not own the column, which is a member here.
    viewport.setViewedComponent(&column, false);
    viewport.setScrollBarsShown(true, false);
    hideScrollContentBackground(viewport);
    addAndMakeVisible(viewport);
    for (auto& parameter : parameters)
    {
        rows.push_back(
            std::make_unique<ParameterPanel>(std::move(parameter), std::nullopt, std::nullopt, std::nullopt, queue));
        column.addAndMakeVisible(*rows.back());
    }
    // Comes after the rows are added, so the layout this triggers includes them.
    setSize(ParameterPanelLayout::defaultWidth + 2 * ParameterPanelLayout::horizontalPadding,
            ParameterPanelLayout::height + 2 * ParameterPanelLayout::verticalPadding);
}

// Rows keep their own size and are stacked from the top. Three rows of 100 make 300; in an editor
// 250 high that overflows, so the viewport is widened by the scroll bar, up to the editor's width.
void AudioProcessorEditor::resized()
{
    int y = 0;
    int width = 0;
    for (auto& r : rows)
    {
        r->setTopLeftPosition(0, y);
        y += r->getHeight();
        width = std::max(width, r->getWidth());
    }
    const int bar = y > getHeight() ? viewport.getScrollBarThickness() : 0;
    viewport.setBounds(getLocalBounds().withWidth(std::min(getWidth(), width + bar)));
    // Read after the viewport has its bounds, since the visible width depends on them.
    column.setSize(std::max(width, viewport.getMaximumVisibleWidth()), y);
}

ParameterGroupEditorView::ParameterGroupEditorView(std::vector<std::vector<ObservedParameter>> columns,
                                                   std::shared_ptr<MainQueue> queue)
{
    viewport.setViewedComponent(&row, false);
    viewport.setScrollBarsShown(false, true);
    hideScrollContentBackground(viewport);
    addAndMakeVisible(viewport);
    for (auto& parameters : columns)
    {
        columnViews.push_back(std::make_unique<AudioProcessorEditor>(std::move(parameters), queue));
        row.addAndMakeVisible(*columnViews.back());
    }
    setSize(columnWidth, 300);
}

void ParameterGroupEditorView::resized()
{
    viewport.setBounds(getLocalBounds());
    const int n = numColumns();
    const int height = viewport.getMaximumVisibleHeight();
    // There is one gap fewer than columns, and without the test zero columns would give a negative
    // width. With columns of 200 and a spacing of 10, three need 620, and the last one runs from
    // 420 to 620.
    row.setSize(n > 0 ? n * columnWidth + (n - 1) * columnSpacing : 0, height);
    for (int i = 0; i < n; ++i)
        columnViews[static_cast<std::size_t>(i)]->setBounds(i * (columnWidth + columnSpacing), 0, columnWidth, height);
}

} // namespace kelvora::ui
