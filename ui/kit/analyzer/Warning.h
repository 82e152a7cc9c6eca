#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::ui
{

// Dims what lies beneath and says that the two crossovers are out of order, with a button that fixes them.
class Warning : public juce::Component
{
public:
    explicit Warning(std::function<void()> onFix);

    static constexpr const char* message = "Low-mid crossover cannot exceeds mid-high crossover";

    juce::TextButton& fixButton() { return button; }
    juce::Label& messageLabel() { return text; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    std::function<void()> onFix;
    juce::Label text;
    juce::TextButton button;
};

} // namespace kelvora::ui
