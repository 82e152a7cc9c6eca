#pragma once

#include "ui/kit/style/Color.h"
#include "ui/kit/style/TamoTheme.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace kelvora::ui
{

// The platform's semantic colours as the window's views read them, by the colour scheme of the view.
Color primaryColor(const juce::Component& view);
// Labels of lesser weight: the primary colour at half opacity.
Color secondaryColor(const juce::Component& view);
// The standard red of warnings and of a bypassed plug-in.
Color systemRed(const juce::Component& view);

// The theme of the window's pages and sheets in a colour scheme: black on the light background, white on the
// dark one, with the two primary colours.
TamoTheme windowTheme(ColorScheme scheme);

// The symbols the window's views show, keyed by their system names, in a unit square; the kit's own
// symbols included. An unknown name asserts and throws std::logic_error.
juce::Path windowSymbol(const juce::String& name);

// Draws a symbol scaled to fit the area (aspect kept), centred.
void drawSymbol(juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, juce::Colour colour);

// The width of a text on one line in a font.
float textWidth(const juce::Font& font, const juce::String& text);

// A plain text in a font and colour that the owner sets, one line by default, truncated at its tail.
class TextView : public juce::Component
{
public:
    explicit TextView(juce::String text = {}, juce::Font font = kitFont(TextStyle::body));

    void setText(const juce::String& newText);
    const juce::String& getText() const { return text; }
    void setFont(juce::Font newFont);
    const juce::Font& getFont() const { return font; }
    // Nothing: the primary colour of the view's scheme.
    void setColour(std::function<Color(const juce::Component&)> colour);
    Color textColour() const;
    void setJustification(juce::Justification j);
    // 0: as many lines as the width needs.
    void setMaximumLines(int lines);
    void setUnderline(bool underlined);

    int idealWidth() const;
    int idealHeight(int forWidth) const;

    void paint(juce::Graphics& g) override;

private:
    juce::String text;
    juce::Font font;
    std::function<Color(const juce::Component&)> colour;
    juce::Justification justification = juce::Justification::centredLeft;
    int maximumLines = 1;
    bool underline = false;
};

// A transparent area that runs an action on a single click released inside it.
class TapArea : public juce::Component
{
public:
    explicit TapArea(std::function<void()> onTap = {});
    void setOnTap(std::function<void()> action);
    bool hasAction() const { return static_cast<bool>(onTap); }
    void mouseUp(const juce::MouseEvent& e) override;

private:
    std::function<void()> onTap;
};

// A one-line text field in the colours of the window's scheme, which it reads when it joins the window.
class SchemeTextEditor : public juce::TextEditor
{
public:
    SchemeTextEditor();
    void parentHierarchyChanged() override;
};

// A button that shows its text in the kit's cyan, without a bezel, with the pointing hand over it.
class CyanTextButton : public juce::Button
{
public:
    explicit CyanTextButton(const juce::String& text, juce::Font font = kitFont(TextStyle::body));
    int idealWidth() const;
    int idealHeight() const;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Font font;
};

} // namespace kelvora::ui
