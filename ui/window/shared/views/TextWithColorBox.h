#pragma once

#include "ui/kit/style/Color.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// A filled 15-point square of a colour, 10 points of space, and a text shown verbatim (underlined in the
// text's own colour when asked). Font, colour and line limit are its creator's; by default one line, cut at
// its tail with an ellipsis while the square keeps its size.
class TextWithColorBox : public juce::Component
{
public:
    static constexpr float sideLength = 15.0f;
    static constexpr float spacing = 10.0f;

    TextWithColorBox(const juce::String& text, Color color, bool underline);

    void set(const juce::String& text, Color color, bool underline);
    const juce::String& text() const { return label.getText(); }
    const Color& color() const { return boxColor; }
    bool isUnderlined() const { return underlined; }
    TextView& textView() { return label; }

    juce::Rectangle<float> boxBounds() const;
    int idealWidth() const;
    int idealHeight() const;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    Color boxColor;
    bool underlined;
    TextView label;
};

} // namespace kelvora::ui
