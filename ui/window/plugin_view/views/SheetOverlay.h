#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace kelvora::ui
{

// A sheet or alert drawn inside the window: a dimmed layer over everything beneath it that takes every
// click, and the content on a rounded card in the window's background colour, with its shadow, placed by
// `place` within the overlay's bounds. Nothing the content draws shows outside the card's rounded corners.
class SheetOverlay : public juce::Component
{
public:
    using Placement = std::function<juce::Rectangle<int>(juce::Rectangle<int> overlay, juce::Point<int> contentSize)>;

    static constexpr float dimOpacity = 0.35f;
    static constexpr float cornerRadius = 10.0f;

    SheetOverlay(std::unique_ptr<juce::Component> content, Placement place);

    juce::Component& content() { return *contentView; }

    // A placement at fractions of the overlay's width and height, centred.
    static Placement fraction(float widthFactor, float heightFactor);
    // A placement at the content's own size, centred, never beyond the overlay.
    static Placement natural();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override {}
    void parentHierarchyChanged() override;

private:
    // Draws the content's picture only inside the card's rounded outline.
    class RoundedClip : public juce::ImageEffectFilter
    {
    public:
        void applyEffect(juce::Image& picture, juce::Graphics& g, float scale, float alpha) override;
    };

    RoundedClip clip; // before the content, which points to it
    std::unique_ptr<juce::Component> contentView;
    Placement place;
    const juce::Point<int> ownSize; // the size the content gave itself
};

// The colours of a filled button: dark text on the kit's cyan, which reads at about 7 : 1 (white on it is
// below 2 : 1); hovering lightens the fill and pressing darkens it a little, neither below 4.5 : 1.
struct FilledButtonColours
{
    juce::Colour fill;
    juce::Colour text;
};
FilledButtonColours filledButtonColours(bool highlighted, bool down);

// An alert inside the window: a title, a message and one "Ok" button that runs onOk. "Ok" is the default
// button: the alert takes the keyboard focus when it comes on screen, and Return presses it.
class AlertView : public juce::Component
{
public:
    static constexpr int width = 280;

    AlertView(const juce::String& title, const juce::String& message, std::function<void()> onOk);

    const juce::String& title() const { return titleText; }
    const juce::String& message() const { return messageText; }
    juce::Button& okButton() { return *ok; }

    // The height that the texts need at the alert's width.
    int idealHeight() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

private:
    void takeFocus();

    juce::String titleText, messageText;
    std::unique_ptr<juce::Button> ok;
};

} // namespace kelvora::ui
