#pragma once

#include "ui/basics/AudioProcessorParameter.h"
#include "ui/kit/controls/ScrollView.h"
#include "ui/kit/panels/BoolAndChoicePanels.h"
#include "ui/kit/panels/FloatParameterPanel.h"
#include "ui/kit/panels/ObservedParameter.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>
#include <vector>

namespace kelvora::ui
{

// The panel of one parameter: the Bool panel for a Boolean parameter, the choice panel for one with two or
// more value names, the float panel otherwise. It follows the parameter's announcements through the main
// queue and turns clicks into changes framed by a change gesture; it never shows a value the parameter has
// not announced.
class ParameterPanel : public juce::Component
{
public:
    enum class Kind
    {
        boolean,
        choice,
        floating
    };

    explicit ParameterPanel(ObservedParameter parameter, std::optional<std::vector<Color>> colors = std::nullopt,
                            std::optional<double> width = std::nullopt,
                            std::optional<juce::String> description = std::nullopt,
                            std::shared_ptr<MainQueue> queue = MainQueue::messageThread());

    // Which panel a parameter gets.
    static Kind kindOf(const AudioProcessorParameter& parameter);

    // Reads the parameter again and shows the panel it now calls for.
    void refresh();

    Kind kind() const { return shown; }
    AudioProcessorParameter& parameter() { return *observed.parameter; }
    const std::optional<std::vector<Color>>& colors() const { return colorList; }
    const std::optional<double>& width() const { return panelWidth; }
    const std::optional<juce::String>& descritpion() const { return descriptionText; }

    // The panel shown; only the one of the present kind exists.
    BoolParameterPanelView* boolPanel();
    ChoiceParameterPanelView* choicePanel();
    FloatParameterPanel* floatPanel();

    void resized() override;

private:
    void toggle();
    void choose(const juce::String& text);

    ObservedParameter observed;
    const std::optional<std::vector<Color>> colorList;
    const std::optional<double> panelWidth;
    const std::optional<juce::String> descriptionText;
    const std::shared_ptr<MainQueue> queue;
    Kind shown = Kind::floating;
    std::unique_ptr<juce::Component> panel;
    ChangeObservation observation;
};

// A vertically scrolling list with one parameter panel for each parameter, in order, 400 points wide with
// the default colours. The list is no wider than its rows and their bar, so that the bar sits beside the rows
// it scrolls, whatever width the editor is given.
class AudioProcessorEditor : public juce::Component
{
public:
    explicit AudioProcessorEditor(std::vector<ObservedParameter> parameters,
                                  std::shared_ptr<MainQueue> queue = MainQueue::messageThread());

    template <ObservableParameter P>
    explicit AudioProcessorEditor(const std::vector<std::shared_ptr<P>>& parameters,
                                  std::shared_ptr<MainQueue> queue = MainQueue::messageThread())
        : AudioProcessorEditor(std::vector<ObservedParameter>(parameters.begin(), parameters.end()), std::move(queue))
    {
    }

    int numRows() const { return static_cast<int>(rows.size()); }
    ParameterPanel& row(int index) { return *rows.at(static_cast<std::size_t>(index)); }
    juce::Viewport& list() { return viewport; }

    void resized() override;

private:
    ScrollView viewport;
    juce::Component column;
    std::vector<std::unique_ptr<ParameterPanel>> rows;
};

// A horizontally scrolling row of parameter lists, one 500 points wide for each sub-group of the processor's
// parameter tree, 4 points apart. Only that one level is shown: the root's own parameters and deeper groups
// are not.
class ParameterGroupEditorView : public juce::Component
{
public:
    static constexpr int columnWidth = 500;
    static constexpr int columnSpacing = 4;

    ParameterGroupEditorView(std::vector<std::vector<ObservedParameter>> columns, std::shared_ptr<MainQueue> queue);

    int numColumns() const { return static_cast<int>(columnViews.size()); }
    AudioProcessorEditor& column(int index) { return *columnViews.at(static_cast<std::size_t>(index)); }
    juce::Viewport& scroller() { return viewport; }

    void resized() override;

private:
    ScrollView viewport;
    juce::Component row;
    std::vector<std::unique_ptr<AudioProcessorEditor>> columnViews;
};

template <typename Processor> class ParameterGroupEditor : public ParameterGroupEditorView
{
public:
    explicit ParameterGroupEditor(std::shared_ptr<Processor> processor,
                                  std::shared_ptr<MainQueue> queue = MainQueue::messageThread())
        : ParameterGroupEditorView(columnsOf(*processor), std::move(queue)), processorRef(std::move(processor))
    {
    }

    const std::shared_ptr<Processor>& processor() const { return processorRef; }

private:
    static std::vector<std::vector<ObservedParameter>> columnsOf(const Processor& processor)
    {
        std::vector<std::vector<ObservedParameter>> columns;
        const auto count = processor.processorParameterTree()->subGroups().size();
        for (std::size_t i = 0; i < count; ++i)
        {
            // Each column reads the tree again, as the count did.
            const auto groups = processor.processorParameterTree()->subGroups();
            if (i >= groups.size())
                break; // a tree that shrank meanwhile shows what is left
            const auto parameters = groups[i]->parameters();
            columns.emplace_back(parameters.begin(), parameters.end());
        }
        return columns;
    }

    std::shared_ptr<Processor> processorRef;
};

} // namespace kelvora::ui
