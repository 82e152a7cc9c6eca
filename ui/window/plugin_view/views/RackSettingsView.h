#pragma once

#include "ui/basics/EventBus.h"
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
// RackNameChanged, every change of the picker's colour RackColorChanged; "Done" closes the sheet.
class View : public ObservingView
{
public:
    static constexpr int minimumWidth = 300;
    static constexpr int minimumHeight = 150;
    static constexpr int inset = 20;

    View(std::shared_ptr<EventBus> eventBus, std::shared_ptr<ViewModel> viewModel, std::function<void()> dismiss);
    ~View() override;

    juce::Button& doneButton() { return *done; }
    TextEditable& nameField() { return *name; }
    ColorPicker& colorPicker() { return *picker; }
    CustomNavBar& navigationBar() { return *navBar; }

    void resized() override;
    void parentHierarchyChanged() override;

private:
    void refresh() override;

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
