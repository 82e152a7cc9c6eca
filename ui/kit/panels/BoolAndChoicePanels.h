#pragma once

#include "ui/kit/controls/ButtonStyles.h"
#include "ui/kit/panels/ParameterPanelLayout.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>
#include <vector>

namespace kelvora::ui
{

// The panel of an on/off parameter: one capsule button titled "ON" (glowing) or "OFF" (bordered). A click
// only reports; the panel shows a new state once its owner updates it.
class BoolParameterPanelView : public juce::Component
{
public:
    BoolParameterPanelView(const juce::String& name, std::optional<std::vector<Color>> colors,
                           std::optional<juce::String> description, std::optional<double> width, bool value,
                           std::function<void()> onClick);

    // The inputs of a later update; the colours are fixed at construction.
    void update(const juce::String& name, std::optional<juce::String> description, std::optional<double> width,
                bool value, std::function<void()> onClick);

    bool value() const { return isOn; }
    ParameterPanelLayout& layout() { return panelLayout; }
    StyledButton& button() { return toggle; }

    const AnyButtonStyle glowingButtonStyle;
    const AnyButtonStyle borderedButtonStyle;

    void resized() override;

private:
    StyledButton toggle;
    ParameterPanelLayout panelLayout;
    bool isOn;
    std::function<void()> onClick;
};

// The panel of a parameter with named values: a pull-down menu of the names, labelled with the selected one.
// The menu marks no entry; choosing one (the selected one included) reports its name and changes nothing.
class ChoiceParameterPanelView : public juce::Component
{
public:
    ChoiceParameterPanelView(const juce::String& name, std::optional<juce::String> description,
                             std::optional<double> width, std::vector<juce::String> values,
                             const juce::String& selected, std::function<void(const juce::String&)> onClick);

    void update(const juce::String& name, std::optional<juce::String> description, std::optional<double> width,
                std::vector<juce::String> values, const juce::String& selected,
                std::function<void(const juce::String&)> onClick);

    const std::vector<juce::String>& values() const { return entries; }
    const juce::String& selected() const { return selectedText; }
    // The items the menu shows, each with the action that reports its name.
    juce::PopupMenu menuItems() const;
    ParameterPanelLayout& layout() { return panelLayout; }
    juce::Component& menu() { return *menuHolder; }

    // Two styles the panel holds; its menu applies neither.
    static const AnyButtonStyle& rounded();
    static const AnyButtonStyle& plain();

    void resized() override;

private:
    void rebuildMenu();

    ParameterPanelLayout panelLayout;
    juce::Component* menuHolder = nullptr; // owned by the layout as its content
    std::vector<juce::String> entries;
    juce::String selectedText;
    std::function<void(const juce::String&)> onClick;
};

} // namespace kelvora::ui
