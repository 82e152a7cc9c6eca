#pragma once

#include "ui/kit/style/Binding.h"
#include "ui/kit/style/Color.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

namespace kelvora::ui
{

// A header with content directly below it (no gap), shown only while the caller's flag is set.
// It only reads the flag; `update()` re-reads it. Children keep their heights; widths follow the view.
class CollapsibleView : public juce::Component
{
public:
    CollapsibleView(Binding<bool> isOpen, std::unique_ptr<juce::Component> headerView,
                    std::unique_ptr<juce::Component> contentView);

    void update();
    int idealHeight() const;
    juce::Component& header() { return *headerView; }
    juce::Component& content() { return *contentView; }
    void resized() override;

private:
    Binding<bool> isOpen;
    std::unique_ptr<juce::Component> headerView, contentView;
};

// A section that owns its open flag (open at first): a header row with a chevron button at the
// trailing edge that alone toggles the content. `update()` asks both builders again, the content's
// also while closed.
class CollapsibleContainer : public juce::Component
{
public:
    using Builder = std::function<std::unique_ptr<juce::Component>()>;

    CollapsibleContainer(Builder header, Builder content);

    void update();
    bool isContentOpen() const { return open; }
    juce::Button& disclosureButton();
    juce::Component& headerRow();
    CollapsibleView& view() { return *collapsible; }
    int idealHeight() const { return collapsible->idealHeight(); }
    void resized() override;

    static constexpr int rowPadding = 16;
    static constexpr int buttonSidePadding = 20;
    static constexpr int buttonVerticalPadding = 8;

private:
    class HeaderRow;
    class Chevron;

    void rebuild();

    bool open = true;
    Builder headerBuilder, contentBuilder;
    std::unique_ptr<CollapsibleView> collapsible;
    HeaderRow* row = nullptr;
    Chevron* button = nullptr;
};

// A card with rounded corners (radius 10) filled with the theme's background, centred on a backdrop
// that fills the whole view; the card takes the space offered up to its maxima. The content lies
// over the card's whole area and draws in the theme's foreground.
class RoundedCard : public juce::Component
{
public:
    static constexpr float cornerRadius = 10.0f;

    RoundedCard(float maxWidth, float maxHeight, std::unique_ptr<juce::Component> content);

    juce::Rectangle<int> cardBounds() const;
    juce::Component& content() { return *contentView; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    const float maxWidth, maxHeight;
    std::unique_ptr<juce::Component> contentView;
};

// Lines across the whole view at fractions of its width (vertical) and height (horizontal),
// unclamped and unclipped beyond the view's own drawing area.
class GridLines : public juce::Component
{
public:
    GridLines(std::vector<float> verticalLines, std::vector<float> horizontalLines, float lineWidth, Color lineColor);

    std::vector<float> verticalLines;
    std::vector<float> horizontalLines;
    float lineWidth;
    Color lineColor;

    juce::Path linePath() const;
    void paint(juce::Graphics& g) override;
};

} // namespace kelvora::ui
