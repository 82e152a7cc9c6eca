#pragma once

#include "ui/basics/reactive/MainQueue.h"
#include "ui/kit/controls/ButtonStyles.h"
#include "ui/kit/controls/MouseEventBridge.h"
#include "ui/kit/controls/SliderBase.h"
#include "ui/kit/panels/ObservedParameter.h"
#include "ui/kit/panels/ParameterPanelLayout.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>
#include <vector>

namespace kelvora::ui
{

// What a float panel shows and whom it tells; every callback may be absent.
struct FloatParameterPanelInputs
{
    juce::String name;
    std::optional<juce::String> description;
    std::optional<double> width;
    double indicatorValue = 0.0; // normalised: the slider's position and the level bar's filled fraction
    juce::String textValue;
    juce::String unit;
    std::function<void()> onPressStart;
    std::function<void(double)> onDrag;
    std::function<void()> onDragEnd;
    std::function<void()> onDoubleTap;
    std::function<void(const juce::String&)> onCommitValue;
    LinearGradient indicatorStyle{Gradient::primaryGradient()};
};

// The passive editor of one continuous value: name, value text and unit, a horizontal slider with a downward
// triangle, and a thin level bar below it. It keeps no copy of the value; it shows what it was last given.
// A click on the value text opens a field for typing a value; Return commits it, a click on an empty part of
// the panel or a press on the slider leaves it without committing. That edit survives updates.
class FloatParameterPanelView : public juce::Component
{
public:
    static constexpr int lineHeight = 5;
    static constexpr int triangleHeight = 20;

    explicit FloatParameterPanelView(FloatParameterPanelInputs inputs);
    ~FloatParameterPanelView() override;

    // The inputs of a later update. The text-edit state is kept.
    void update(FloatParameterPanelInputs newInputs);
    const FloatParameterPanelInputs& inputs() const { return given; }

    bool isTextEditMode() const { return editMode; }
    // The text in the field (kept while editing, the value text otherwise).
    juce::String tmpValue() const;

    // The slider area's tooltip.
    juce::String sliderHelpText() const;

    ParameterPanelLayout& layout() { return *panelLayout; }
    TriangleSlider& slider();
    juce::TextEditor& textField();
    // The mouse area over the value text, and the one over the panel's empty parts.
    MouseEventBridgingView& valueTextArea();
    MouseEventBridgingView& backgroundArea();
    // The painted part of the level bar, in the bar's coordinates.
    juce::Rectangle<int> levelBarFill() const;
    juce::Component& levelBar();

    void resized() override;

    class ValueSlot;
    class Content;

private:
    void enterTextEdit();
    void leaveTextEdit();
    void commit();
    void sliderEditingChanged(bool began);

    FloatParameterPanelInputs given;
    bool editMode = false;
    juce::String typed;
    ValueSlot* valueSlot = nullptr;
    Content* content = nullptr;
    std::unique_ptr<ParameterPanelLayout> panelLayout;
    // Lies over the layout's background; goes before it.
    std::unique_ptr<MouseEventBridgingView> backgroundBridge;
};

// The float panel of a parameter: it builds its view from the parameter after every change the parameter
// announces (once the main queue has run, so it reads the new value) and turns the view's actions into the
// parameter's host-notifying calls. Normalised values leave it within 0 to 1: a drag past either end of the
// slider, or a typed value outside the range, sends the nearest end, and a value that is not a number is not
// sent.
class FloatParameterPanel : public juce::Component
{
public:
    FloatParameterPanel(ObservedParameter parameter, std::optional<std::vector<Color>> colors = std::nullopt,
                        std::optional<double> width = std::nullopt,
                        std::optional<juce::String> descritpion = std::nullopt,
                        std::shared_ptr<MainQueue> queue = MainQueue::messageThread());
    // A panel that goes while its slider is held (its editor closed, the parameter changed kind) ends the
    // change the press began, so the host is not left with a gesture that never ends.
    ~FloatParameterPanel() override;

    // Reads the parameter again.
    void refresh();

    AudioProcessorParameter& parameter() { return *observed.parameter; }
    const LinearGradient& indicatorStyle() const { return style; }
    const std::optional<double>& width() const { return panelWidth; }
    const std::optional<juce::String>& description() const { return descriptionText; }
    FloatParameterPanelView& view() { return panelView; }

    void resized() override;

private:
    FloatParameterPanelInputs makeInputs();

    ObservedParameter observed;
    const LinearGradient style;
    const std::optional<double> panelWidth;
    const std::optional<juce::String> descriptionText;
    FloatParameterPanelView panelView;
    ChangeObservation observation;
};

// The preview's parameter: one published value, limited to 0 to 1 when set, 0.5 by default.
class FloatParameterPanelParameterMock final : public ObservableAudioProcessorParameter
{
public:
    FloatParameterPanelParameterMock() = default;

    Published<float> value{*this, 0.5f};

    std::int64_t parameterIndex() const override { return 0; }
    float defaultValue() const override { return 0.5f; }
    std::string currentValueAsText() const override { return getText(value.get()); }
    std::string name() const override { return "Mock Param"; }
    std::string label() const override { return "dB"; }
    void beginChangeGesture() override {}
    void endChangeGesture() override {}
    void setValueNotifyingHost(float v) override { value = std::clamp(v, 0.0f, 1.0f); }
    void setValueToDefault() override { value = 0.5f; }
    float normalizedValue() const override { return value.get(); }
    std::int64_t numSteps() const override { return 100; }
    bool isDiscrete() const override { return false; }
    bool isBoolean() const override { return false; }
    // The shortest decimal text that reads back as the same float.
    std::string getText(float normalisedValue) const override;
    // 0 for a text that is not a number.
    float getValueForText(const std::string& text) const override;
    std::vector<std::string> allValueStrings() const override { return {}; }
};

// The design-time preview: a float panel over a new preview parameter, its bar in the platform's blue.
std::unique_ptr<FloatParameterPanel>
FloatParameterPanel_Preview(std::shared_ptr<MainQueue> queue = MainQueue::messageThread());

} // namespace kelvora::ui
