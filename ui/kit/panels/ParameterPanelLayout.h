#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>

namespace kelvora::ui
{

// A text shown as given (never translated), in the theme's foreground colour, with an optional tooltip.
class VerbatimText : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit VerbatimText(const juce::String& text = {});
    void setText(const juce::String& newText);
    const juce::String& getText() const { return text; }
    // The width the text needs in the kit's body font.
    int idealWidth() const;
    void paint(juce::Graphics& g) override;

private:
    juce::String text;
};

// The common frame of every parameter panel: the name (with its help text as tooltip) at the top left, the
// value view and its unit at the top right, the content at the bottom, over an optional background that fills
// the frame. The frame is `width` by 58 points inside padding of 10 points above and below and the kit's
// horizontal padding left and right; every text in it that sets no colour of its own is light gray.
class ParameterPanelLayout : public juce::Component
{
public:
    static constexpr int defaultWidth = 400;
    static constexpr int height = 58;
    static constexpr int verticalPadding = 10;
    static constexpr int horizontalPadding = 16;
    static constexpr int valueSpacing = 2;

    ParameterPanelLayout(const juce::String& name, std::optional<juce::String> description, std::optional<double> width,
                         std::unique_ptr<juce::Component> value, std::optional<juce::String> unit,
                         std::unique_ptr<juce::Component> background, std::unique_ptr<juce::Component> content);
    // Without a background.
    ParameterPanelLayout(const juce::String& name, std::optional<juce::String> description, std::optional<double> width,
                         std::unique_ptr<juce::Component> value, std::optional<juce::String> unit,
                         std::unique_ptr<juce::Component> content);

    // The inputs of a later update.
    void setTexts(const juce::String& name, std::optional<juce::String> description, std::optional<juce::String> unit);
    void setPanelWidth(std::optional<double> width);
    // The content reaches this far into the padding on either side (a slider's handle at either end).
    void setContentOverhang(int overhang);

    // The name's tooltip: the name, then an empty line and the description when there is one.
    juce::String helpText() const;

    const juce::String& name() const { return nameText.getText(); }
    const std::optional<juce::String>& description() const { return descriptionText; }
    const std::optional<juce::String>& unit() const { return unitText; }
    double width() const { return frameWidth; }

    // The size of the whole card, padding included.
    juce::Point<int> cardSize() const;
    // The width by 58 frame, centred in the bounds.
    juce::Rectangle<int> frame() const;
    // The rest of the header row that the value view may take when it asks for it.
    void setValueFillsRow(bool fills);

    VerbatimText& nameView() { return nameText; }
    VerbatimText& unitView() { return unitLabel; }
    juce::Component& valueView() { return *value; }
    juce::Component& contentView() { return *content; }
    juce::Component* backgroundView() { return background.get(); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

private:
    void applyForeground();

    int contentOverhang = 0;

    VerbatimText nameText;
    std::optional<juce::String> descriptionText;
    std::optional<juce::String> unitText;
    double frameWidth;
    bool valueFillsRow = false;
    std::unique_ptr<juce::Component> background;
    std::unique_ptr<juce::Component> value;
    VerbatimText unitLabel;
    std::unique_ptr<juce::Component> content;
};

} // namespace kelvora::ui
