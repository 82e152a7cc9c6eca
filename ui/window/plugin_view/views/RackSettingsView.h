#pragma once

#include "ui/basics/EventBus.h"
#include "ui/kit/controls/Popover.h"
#include "ui/window/plugin_view/RackSettingsViewModel.h"
#include "ui/window/shared/views/ObservingView.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <functional>
#include <memory>

namespace kelvora::ui
{

class CustomNavBar;
class TextEditable;

// An opaque colour chooser: a square of saturation (across) and brightness (up) for the current hue, and a
// hue bar under it. Every change runs onChange.
class ColorSelector : public juce::Component
{
public:
    ColorSelector(juce::Colour initial, std::function<void(juce::Colour)> onChange);

    juce::Colour colour() const;
    PopoverLookAndFeel& popoverLookAndFeel() { return *popoverLook; }
    // Picks a point of the square or the bar, as a click or drag there would.
    void pickAt(juce::Point<int> at);

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override { pickAt(e.getPosition()); }
    void mouseDrag(const juce::MouseEvent& e) override { pickAt(e.getPosition()); }

private:
    juce::Rectangle<int> square() const;
    juce::Rectangle<int> hueBar() const;

    float hue, saturation, brightness;
    std::function<void(juce::Colour)> onChange;
    // The pop-over that shows the selector owns it: the look outlives the box.
    juce::SharedResourcePointer<PopoverLookAndFeel> popoverLook;
    juce::Image squareImage;
    float squareHue = -1.0f;
};

// A colour well: its label, then a swatch of the colour; a click opens a pop-over with the colour selector,
// without an opacity control. Every change of the selector's colour runs onChange.
class ColorPicker : public juce::Component
{
public:
    static constexpr int swatchWidth = 44;
    static constexpr int swatchHeight = 22;

    ColorPicker(const juce::String& label, Color color, std::function<void(Color)> onChange);
    ~ColorPicker() override;

    const Color& color() const { return current; }
    // Shows a colour without reporting it.
    void setColor(Color color);
    // Opens the pop-over; its selector is there while it is open.
    void openSelector();
    ColorSelector* selector() { return open.getComponent(); }

    juce::Rectangle<int> swatchBounds() const;
    // The label's own width; the swatch follows it, or the width the owner gives the picker.
    int labelWidth() const;
    int idealWidth() const;
    int idealHeight() const;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    void selected(juce::Colour colour);

    juce::String label;
    Color current;
    std::function<void(Color)> onChange;
    juce::Component::SafePointer<ColorSelector> open;
};

namespace RackSettings
{

// The sheet in which the user renames the rack and picks its colour: a committed non-empty name publishes
// RackNameChanged, every change of the picker's colour RackColorChanged; "Done" closes the sheet. The name
// follows its label, and the colour's swatch starts where the name does; the sheet is as tall as its rows.
class View : public ObservingView
{
public:
    static constexpr int minimumWidth = 300;
    static constexpr int minimumHeight = 150;
    static constexpr int inset = 20;

    View(std::shared_ptr<EventBus> eventBus, std::shared_ptr<ViewModel> viewModel, std::function<void()> dismiss);
    ~View() override;

    juce::Button& doneButton() { return *done; }
    TextView& nameLabelView() { return *nameLabel; }
    TextEditable& nameField() { return *name; }
    ColorPicker& colorPicker() { return *picker; }
    CustomNavBar& navigationBar() { return *navBar; }

    // The height of the bar and the rows with their insets, at least the minimum.
    int idealHeight() const;
    void resized() override;
    void parentHierarchyChanged() override;

private:
    void refresh() override;
    int nameRowHeight() const;

    bool appeared = false;
    std::shared_ptr<EventBus> viewEventBus;
    std::shared_ptr<ViewModel> viewModel;
    std::function<void()> dismiss;
    juce::Button* done = nullptr;
    std::unique_ptr<CustomNavBar> navBar;
    std::unique_ptr<TextView> nameLabel;
    std::unique_ptr<TextEditable> name;
    std::unique_ptr<ColorPicker> picker;
};

} // namespace RackSettings

} // namespace kelvora::ui
