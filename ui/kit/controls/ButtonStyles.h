#pragma once

#include "ui/kit/style/Color.h"

#include <concepts>
#include <juce_gui_basics/juce_gui_basics.h>
#include <limits>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

namespace kelvora::ui
{

// What a style is given to draw a button: its label, whether it is held down, and the enabled
// state of the button and its ancestors.
struct ButtonStyleConfiguration
{
    juce::String label;
    bool isPressed = false;
    bool isEnabled = true;
};

// A linear gradient between two unit points of the frame (0,0 top-left; 1,1 bottom-right).
struct LinearGradient
{
    Gradient gradient;
    juce::Point<float> startPoint{0.0f, 0.5f}; // leading
    juce::Point<float> endPoint{1.0f, 0.5f};   // trailing

    juce::ColourGradient toJuce(juce::Rectangle<float> frame) const;
};

class ButtonStyle
{
public:
    static constexpr float minimumWidth = 75.0f;
    static constexpr float horizontalPadding = 15.0f;
    static constexpr float verticalPadding = 7.0f;
    static constexpr float pressedScale = 0.95f;

    virtual ~ButtonStyle() = default;

    // The padded frame's size for a label, when the container offers `offeredWidth`.
    virtual juce::Point<float> frameSize(const juce::String& label, float offeredWidth) const;
    // What counts as a press inside the frame.
    virtual juce::Path hitShape(juce::Rectangle<float> frame) const;
    // The look before the press scale.
    virtual void draw(juce::Graphics& g, juce::Rectangle<float> frame, const ButtonStyleConfiguration& c) const = 0;

    // The whole body: the look, shrunk about the frame's centre while pressed.
    void paint(juce::Graphics& g, juce::Rectangle<float> frame, const ButtonStyleConfiguration& c) const;

    static juce::Font labelFont();

protected:
    static void drawLabel(juce::Graphics& g, juce::Rectangle<float> frame, const juce::String& label,
                          juce::Colour colour);
    static juce::Path capsule(juce::Rectangle<float> frame);
};

class CustomPlainButtonStyle : public ButtonStyle
{
public:
    juce::Path hitShape(juce::Rectangle<float> frame) const override;
    void draw(juce::Graphics& g, juce::Rectangle<float> frame, const ButtonStyleConfiguration& c) const override;
};

class BorderedCapsuleButtonStyle : public ButtonStyle
{
public:
    BorderedCapsuleButtonStyle(Color color, Color disabledColor);
    juce::Path hitShape(juce::Rectangle<float> frame) const override;
    void draw(juce::Graphics& g, juce::Rectangle<float> frame, const ButtonStyleConfiguration& c) const override;

    const Color color;
    const Color disabledColor;
};

class CharButtonStyle : public ButtonStyle
{
public:
    CharButtonStyle(Color primaryColor, Color secondaryColor, Color disabledColor, bool filled);
    juce::Point<float> frameSize(const juce::String& label, float offeredWidth) const override;
    juce::Path hitShape(juce::Rectangle<float> frame) const override;
    void draw(juce::Graphics& g, juce::Rectangle<float> frame, const ButtonStyleConfiguration& c) const override;

    const Color primaryColor;
    const Color secondaryColor;
    const Color disabledColor;
    const bool filled;
};

class GlowingCapsuleButtonStyle : public ButtonStyle
{
public:
    // Nothing, or an empty list, stands for the two primary colours.
    explicit GlowingCapsuleButtonStyle(std::optional<std::vector<Color>> colors = std::nullopt);
    juce::Path hitShape(juce::Rectangle<float> frame) const override;
    void draw(juce::Graphics& g, juce::Rectangle<float> frame, const ButtonStyleConfiguration& c) const override;

    const LinearGradient lg;
    const Color glowColor;
};

class GlowingRoundedButtonStyle : public ButtonStyle
{
public:
    static constexpr float infinity = std::numeric_limits<float>::infinity();

    GlowingRoundedButtonStyle(LinearGradient linearGradient, Color glowColor, float cornerRadius,
                              std::optional<float> maxWidth);
    juce::Point<float> frameSize(const juce::String& label, float offeredWidth) const override;
    juce::Path hitShape(juce::Rectangle<float> frame) const override;
    void draw(juce::Graphics& g, juce::Rectangle<float> frame, const ButtonStyleConfiguration& c) const override;

    const LinearGradient lg;
    const Color glowColor;
    const float cornerRadius;
    const std::optional<float> maxWidth;
};

// Any style, kept by value: it owns a copy of the style it was made from.
class AnyButtonStyle
{
public:
    template <typename Style>
    requires std::derived_from<Style, ButtonStyle>
    explicit AnyButtonStyle(const Style& style) : wrapped(std::make_shared<const Style>(style)), type(typeid(Style)) {}

    const ButtonStyle& style() const { return *wrapped; }
    std::type_index wrappedType() const { return type; }

private:
    std::shared_ptr<const ButtonStyle> wrapped;
    std::type_index type;
};

// A button drawn by a style. Its bounds hold the style's frame with room for the glow on every side;
// only the style's hit shape inside the frame takes presses.
class StyledButton : public juce::Button
{
public:
    static constexpr int glowRoom = 12;

    StyledButton(const juce::String& label, AnyButtonStyle style);

    void setStyle(AnyButtonStyle newStyle);
    const AnyButtonStyle& getStyle() const { return style; }

    // The frame's size for the label when the container offers `offeredWidth`.
    juce::Point<float> idealFrameSize(float offeredWidth = 0.0f) const;
    // Places the frame; the bounds grow by the glow room.
    void setFrame(juce::Rectangle<int> frame);
    juce::Rectangle<float> frameInLocal() const;

    bool hitTest(int x, int y) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    AnyButtonStyle style;
};

} // namespace kelvora::ui
