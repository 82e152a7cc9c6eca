#pragma once

#include "ui/kit/controls/Containers.h"
#include "ui/kit/controls/NavigationBar.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace kelvora::ui
{

// A text button drawn as its label alone, in the given colour, with the pointing hand over it.
class PlainTextButton : public juce::Button
{
public:
    PlainTextButton(const juce::String& text, juce::Colour colour);
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Colour colour;
};

// The about frame: a card (at most 500 x 300) with the product view and a "Close" button in a
// navigation bar, and below them a scrolling list of the licence notices, a gap, and the developers.
class AboutView : public juce::Component
{
public:
    AboutView(juce::StringArray softwareLicenses, juce::StringArray developerNames, std::function<void()> onClose,
              std::unique_ptr<juce::Component> product);

    RoundedCard& card() { return *roundedCard; }
    CustomNavBar& navigationBar() { return *navBar; }
    juce::Button& closeButton() { return *close; }
    juce::Viewport& scrollView() { return *viewport; }
    juce::Component& list() { return *rows; }

    void resized() override;

private:
    class Content;
    std::function<void()> onClose;
    juce::Button* close = nullptr;
    CustomNavBar* navBar = nullptr;
    juce::Viewport* viewport = nullptr;
    juce::Component* rows = nullptr;
    std::unique_ptr<RoundedCard> roundedCard;
};

// The settings frame: a card with the title "Settings", a "close" button and the caller's content.
class SettingsView : public juce::Component
{
public:
    SettingsView(std::function<void()> onClose, std::unique_ptr<juce::Component> content);

    RoundedCard& card() { return *roundedCard; }
    CustomNavBar& navigationBar() { return *navBar; }
    juce::Button& closeButton() { return *close; }
    juce::Component& content() { return *contentView; }

    void resized() override;

private:
    class Content;
    std::function<void()> onClose;
    juce::Button* close = nullptr;
    CustomNavBar* navBar = nullptr;
    juce::Component* contentView = nullptr;
    std::unique_ptr<RoundedCard> roundedCard;
};

} // namespace kelvora::ui
