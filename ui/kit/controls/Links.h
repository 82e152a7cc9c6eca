#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// A clickable text that opens a fixed address of the program with the system's default handler.
// An address that is not a well-formed URL with a scheme is a programming error: it asserts and
// throws std::logic_error.
class StaticLink : public juce::HyperlinkButton
{
public:
    StaticLink(const juce::String& title, const juce::String& url);

    const juce::URL& url() const { return destination; }

    // What a click does with the address; the default opens it in the default browser.
    std::function<void(const juce::URL&)> openURL;

    void clicked() override;

private:
    juce::URL destination;
};

// Two interlocking chain links, stretched to the rectangle it is given; filled with the foreground.
class LinkIcon : public juce::Component
{
public:
    static juce::Path path(juce::Rectangle<float> rect);
    juce::Colour colour = juce::Colours::white;
    void paint(juce::Graphics& g) override;
};

} // namespace kelvora::ui
