#pragma once

#include "ui/kit/style/Color.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// A push button in the default button style of the view's colour scheme: a light face with dark text in the
// light scheme, a grey face with white text in the dark one, each with a hairline edge, a shade deeper or brighter
// while pressed, and the pointing hand over it.
class PushButton : public juce::Button
{
public:
    static constexpr float cornerRadius = 5.0f;

    explicit PushButton(const juce::String& text);

    // The colours of the button's face, edge and text in the scheme it reads now.
    Color faceColour(bool down = false) const;
    Color edgeColour() const;
    Color textColour() const;

    int idealWidth() const;
    int idealHeight() const;

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

} // namespace kelvora::ui
