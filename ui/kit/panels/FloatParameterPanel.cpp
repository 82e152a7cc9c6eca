/*
 * Edits one continuous parameter through a slider, a level bar and a text field. The panel reads
 * the parameter into an inputs struct and hands it to the view; the view's callbacks send presses,
 * drags, double clicks and typed text back to the parameter. A change the parameter announces then
 * queues a refresh, which builds new inputs, and this round trip is what moves the slider and the
 * bar. The view works from the last inputs and a text-edit flag: update() stores the inputs before
 * anything reads them, and the flag decides whether the value text or the open field is brought up
 * to date.
 */
#include "ui/kit/panels/FloatParameterPanel.h"

#include "ui/kit/style/TamoTheme.h"
#include "ui/kit/style/ViewModifiers.h"

#include <charconv>
#include <cmath>

namespace kelvora::ui
{

namespace
{

// JUCE hands Return to onReturnKey through the message queue; the panel commits at the key press itself, so
// that an update arriving in between cannot overtake the commit.
class ReturnCommittingField : public juce::TextEditor
{
public:
    bool keyPressed(const juce::KeyPress& key) override
    {
        // Return is kept from the base class, which would otherwise call onReturnKey a second time
        // through the message queue.
        if (key == juce::KeyPress::returnKey)
        {
            if (onReturnKey)
                onReturnKey();
            // Nothing of the field is touched after the callback, because a commit may end with
            // the owner replacing the view that holds it.
            return true;
        }
        return juce::TextEditor::keyPressed(key);
    }
};

} // namespace

// The value text, or the field that edits it.
class FloatParameterPanelView::ValueSlot : public juce::Component
{
public:
    // Text and field share one place; showText() and showField() keep one of them visible at a
    // time. The click handler is called unchecked, so it must not be empty.
    explicit ValueSlot(std::function<void()> onTextClick)
    {
        addAndMakeVisible(text);
        bridge =
            addMouseEventBridge(text, MouseEventListener{nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         [f = std::move(onTextClick)](const MouseEvent&) { f(); }});
        ui::cursor(*bridge, juce::MouseCursor::PointingHandCursor);

        field.setMultiLine(false);
        field.setJustification(juce::Justification::centredRight);
        field.setFont(kitFont(TextStyle::body));
        // A light field with black text reads on either scheme's background.
        field.setColour(juce::TextEditor::backgroundColourId, juce::Colours::white);
        field.setColour(juce::TextEditor::textColourId, juce::Colours::black);
        field.setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::black);
        field.setColour(juce::TextEditor::outlineColourId, Color::lightGray().toJuce());
        field.setColour(juce::TextEditor::focusedOutlineColourId, Color::glowColor().toJuce());
        field.setColour(juce::CaretComponent::caretColourId, juce::Colours::black);
        field.setIndents(4, 1);
        // Added without being made visible: the field stays hidden until showField().
        addChildComponent(field);
    }

    // The slot takes the width of its text here, so the layout must run again afterwards to place
    // it. setSize() calls resized() only when the size changes, hence the explicit call.
    void showText(const juce::String& value)
    {
        text.setText(value);
        field.setVisible(false);
        text.setVisible(true);
        setSize(text.idealWidth(), getHeight());
        resized();
    }

    void showField(const juce::String& placeholder, const juce::String& content)
    {
        field.setTextToShowWhenEmpty(placeholder, juce::Colours::grey);
        field.setText(content, juce::dontSendNotification);
        text.setVisible(false);
        field.setVisible(true);
        // Keyboard focus can only go to a component that is on screen; before that the field opens
        // without it.
        if (field.isShowing())
            field.grabKeyboardFocus();
    }

    void resized() override
    {
        text.setBounds(getLocalBounds());
        field.setBounds(getLocalBounds().expanded(0, 2));
    }

    VerbatimText text;
    std::unique_ptr<MouseEventBridgingView> bridge;
    ReturnCommittingField field;
};

namespace
{

// The bar's painted part: the indicator style across the whole bar, shown over the part this child covers.
class LevelBarFill : public juce::Component
{
public:
    // Keeps a pointer, not a copy: the gradient must outlive the fill. It is the one in the view's
    // inputs, whose address stays the same across updates.
    explicit LevelBarFill(const LinearGradient& s) : style(&s) { setInterceptsMouseClicks(false, false); }
    void setStyle(const LinearGradient& s)
    {
        style = &s;
        // Needed even when the pointer is unchanged, since the gradient behind it may have new
        // colours.
        repaint();
    }
    void paint(juce::Graphics& g) override
    {
        auto* bar = getParentComponent();
        if (bar == nullptr)
            return;
        // The bar's area in this child's coordinates. With a bar 100 wide and a fill 40 wide, the
        // gradient still spans 100 and the fill shows the part over its first 40 pixels, so a
        // colour keeps its place as the level moves. The clip rounds the bar's own ends, not the
        // moving edge.
        const auto barArea = bar->getLocalBounds().toFloat().translated(-float(getX()), -float(getY()));
        juce::Path clip;
        clip.addRoundedRectangle(barArea, float(FloatParameterPanelView::lineHeight) * 0.5f);
        g.reduceClipRegion(clip);
        g.setGradientFill(style->toJuce(barArea));
        g.fillRect(getLocalBounds());
    }

private:
    const LinearGradient* style;
};

class LevelBar : public juce::Component
{
public:
    explicit LevelBar(const LinearGradient& style) : fill(style)
    {
        setInterceptsMouseClicks(false, false);
        addAndMakeVisible(fill);
    }

    void setValue(double v, const LinearGradient& style)
    {
        value = v;
        fill.setStyle(style);
        place(true);
    }

    // Trimmed to the bar: a value outside 0 to 1 paints nothing or everything.
    juce::Rectangle<int> fillArea() const
    {
        // Checked before clamping because std::clamp passes a NaN through, and it has no integer
        // to round to. In a bar 80 wide, 0.25 gives 20 pixels and 1.7 gives 80, while infinity
        // gives 0.
        const double fraction = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
        return {0, 0, juce::roundToInt(fraction * getWidth()), getHeight()};
    }

    // Moves the fill to the area of the current value. It glides only when asked to, on screen and
    // not already there; otherwise it jumps.
    void place(bool glide)
    {
        auto& animator = juce::Desktop::getInstance().getAnimator();
        if (glide && isShowing() && fill.getBounds() != fillArea())
            animator.animateComponent(&fill, fillArea(), 1.0f, SliderBase::glideMilliseconds, false, 0.0, 1.0);
        else
        {
            // A glide still running would carry the fill on to its old target and undo the bounds
            // set next. This also covers a value that returns to where the fill is at this moment.
            animator.cancelAnimation(&fill, false);
            fill.setBounds(fillArea());
        }
    }

    // The animator belongs to the desktop and outlives the bar, so an unfinished glide of the fill
    // is dropped here.
    ~LevelBar() override { juce::Desktop::getInstance().getAnimator().cancelAnimation(&fill, false); }

    // No glide on a resize: the fill would trail behind the bar's new size.
    void resized() override { place(false); }

    void paint(juce::Graphics& g) override
    {
        juce::Path track;
        track.addRoundedRectangle(getLocalBounds().toFloat(), float(FloatParameterPanelView::lineHeight) * 0.5f);
        g.setColour(Color::darkGray().toJuce());
        g.fillPath(track);
    }

    LevelBarFill fill;

private:
    double value = 0.0;
};

// A transparent area whose only reaction is a click.
class ClickCatcher : public juce::Component
{
public:
    // The area itself lets the mouse through, but components inside it can still receive clicks.
    ClickCatcher() { setInterceptsMouseClicks(false, true); }
};

} // namespace

// The slider over the level bar, at the bottom of the panel, with the slider's help text as tooltip.
class FloatParameterPanelView::Content : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int sliderGap = 8; // below the slider
    static constexpr int spacing = 4;   // between the stack's children

    Content(Binding<double> value, std::function<void(bool)> editingChanged, std::function<void()> doubleTap,
            const LinearGradient& style)
        : slider(std::move(value), std::move(editingChanged), std::move(doubleTap), nullptr, TriangleDirection::down,
                 triangleHeight),
          bar(style)
    {
        addAndMakeVisible(slider);
        addAndMakeVisible(bar);
        // The slider spans the full width and is told the margin that resized() cuts from both
        // ends of the bar, 20 / 2 = 10 pixels.
        slider.setHandleRoom(handleRoom);
        // The height adds up to 20 + 8 + 4 + 5 = 37 pixels; the width is only a starting value.
        setSize(100, triangleHeight + sliderGap + spacing + lineHeight);
    }

    // The layout gives the content this much more on either side, so that the handle at either end is whole.
    static constexpr int handleRoom = triangleHeight / 2;

    // Stacks from the bottom up, so spare height ends up above the slider. At a height of 37 the
    // bar takes 32 to 37, the gap 20 to 32 and the slider 0 to 20.
    void resized() override
    {
        auto area = getLocalBounds();
        bar.setBounds(area.removeFromBottom(lineHeight).reduced(handleRoom, 0));
        area.removeFromBottom(spacing + sliderGap);
        slider.setBounds(area.removeFromBottom(triangleHeight));
    }

    TriangleSlider slider;
    LevelBar bar;
};

// The slot and the content are created here but owned by the layout; the plain pointers taken
// before the moves are how the view reaches them later. The layout must exist before update()
// runs.
FloatParameterPanelView::FloatParameterPanelView(FloatParameterPanelInputs inputs)
    : given(std::move(inputs)), typed(given.textValue)
{
    auto slot = std::make_unique<ValueSlot>([this] { enterTextEdit(); });
    valueSlot = slot.get();
    // These callbacks look into the stored inputs at each call, so an update needs no rewiring of
    // the slider.
    auto body = std::make_unique<Content>(
        Binding<double>([this] { return given.indicatorValue; },
                        [this](double v)
                        {
                            // The panel stores nothing: the slider moves once the owner gives a new value.
                            if (auto drag = given.onDrag)
                                drag(v);
                        }),
        [this](bool began) { sliderEditingChanged(began); },
        [this]
        {
            // Copied before the call: the owner may answer with update(), which replaces the
            // stored function while it would still be running.
            if (auto doubleTap = given.onDoubleTap)
                doubleTap();
        },
        given.indicatorStyle);
    content = body.get();
    auto background = std::make_unique<ClickCatcher>();
    backgroundBridge = addMouseEventBridge(*background, MouseEventListener{nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                           [this](const MouseEvent&)
                                                                           {
                                                                               if (editMode)
                                                                                   leaveTextEdit();
                                                                           }});
    panelLayout = std::make_unique<ParameterPanelLayout>(given.name, given.description, given.width, std::move(slot),
                                                         given.unit, std::move(background), std::move(body));
    panelLayout->setContentOverhang(Content::handleRoom);
    addAndMakeVisible(*panelLayout);
    // The argument is passed by value, so update() moves from a copy and not from the member it
    // assigns to.
    update(given);
    const auto size = panelLayout->cardSize();
    setSize(size.x, size.y);
}

FloatParameterPanelView::~FloatParameterPanelView() = default;

// The new inputs are stored first because the help text and the slider's binding read them from
// there. During an edit the typed text stays and only the placeholder follows the value.
void FloatParameterPanelView::update(FloatParameterPanelInputs newInputs)
{
    given = std::move(newInputs);
    panelLayout->setTexts(given.name, given.description, given.unit);
    panelLayout->setPanelWidth(given.width);
    content->setTooltip(sliderHelpText());
    content->slider.setTooltip(sliderHelpText());
    content->bar.setValue(given.indicatorValue, given.indicatorStyle);
    content->slider.refresh();
    if (!editMode)
    {
        // The text shown is the text an edit starts from.
        typed = given.textValue;
        valueSlot->showText(given.textValue);
    }
    else
        valueSlot->field.setTextToShowWhenEmpty(given.textValue, juce::Colours::grey);
    // The value text may have a new width even if the card keeps its size, so the row is laid out
    // explicitly.
    panelLayout->resized();
    const auto size = panelLayout->cardSize();
    setSize(size.x, size.y);
}

juce::String FloatParameterPanelView::tmpValue() const
{
    return editMode ? valueSlot->field.getText() : typed;
}

juce::String FloatParameterPanelView::sliderHelpText() const
{
    auto text = given.name;
    if (given.description)
        text << "\n\n" << *given.description;
    text << "\n\n"
         << "Double click: Reset the parameter to its default value\nClick the text value: Keyboard input mode";
    return text;
}

TriangleSlider& FloatParameterPanelView::slider()
{
    return content->slider;
}

juce::TextEditor& FloatParameterPanelView::textField()
{
    return valueSlot->field;
}

MouseEventBridgingView& FloatParameterPanelView::valueTextArea()
{
    return *valueSlot->bridge;
}

MouseEventBridgingView& FloatParameterPanelView::backgroundArea()
{
    return *backgroundBridge;
}

// These are the bounds at this moment; during a glide they differ from the area of the current
// value.
juce::Rectangle<int> FloatParameterPanelView::levelBarFill() const
{
    return content->bar.fill.getBounds();
}

juce::Component& FloatParameterPanelView::levelBar()
{
    return content->bar;
}

void FloatParameterPanelView::resized()
{
    panelLayout->setBounds(getLocalBounds());
}

// Opens the field with the current value text as both content and placeholder. A repeated call
// does nothing, so text already typed is not reset.
void FloatParameterPanelView::enterTextEdit()
{
    if (editMode)
        return;
    editMode = true;
    valueSlot->field.onReturnKey = [this] { commit(); };
    panelLayout->setValueFillsRow(true);
    valueSlot->showField(given.textValue, typed);
}

// Drops what was typed and shows the last given value. The slot must stop filling the row before
// showText() sizes it to its text, and the final layout pass then puts it in place.
void FloatParameterPanelView::leaveTextEdit()
{
    editMode = false;
    typed = given.textValue;
    panelLayout->setValueFillsRow(false);
    valueSlot->showText(given.textValue);
    panelLayout->resized();
}

// Reports the typed text, then closes the field. If the owner updates later, the old text comes
// back first: typing 0.8 over 0.5 shows 0.5 until the next update() brings the new value.
void FloatParameterPanelView::commit()
{
    if (!editMode)
        return;
    const auto text = valueSlot->field.getText();
    // The owner may update or replace this view from inside the callback.
    juce::Component::SafePointer<FloatParameterPanelView> self(this);
    if (auto report = given.onCommitValue)
        report(text);
    // The view may be gone by now, or the callback may already have ended the edit.
    if (self != nullptr && editMode)
        leaveTextEdit();
}

// An open edit is dropped before the owner hears of the press, so the field cannot stay open over
// a value that is being dragged.
void FloatParameterPanelView::sliderEditingChanged(bool began)
{
    if (editMode)
        leaveTextEdit();
    if (began)
    {
        if (auto start = given.onPressStart)
            start();
    }
    else if (auto end = given.onDragEnd)
        end();
}

namespace
{

// An empty list counts as no list, so the gradient has colours in either case.
LinearGradient gradientOf(const std::optional<std::vector<Color>>& colors)
{
    if (!colors || colors->empty())
        return LinearGradient{Gradient::primaryGradient()};
    return LinearGradient{Gradient(*colors)};
}

// A normalised value that can go to the host: within 0 to 1, and a number.
std::optional<float> normalised(double v)
{
    // Infinity is refused here and not clamped: 1.3 becomes 1 and -0.2 becomes 0, but infinity and
    // NaN give no value.
    if (!std::isfinite(v))
        return std::nullopt;
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

} // namespace

// The order of the members matters: makeInputs() reads the parameter, style, width and
// description, so they come before the view. The observation comes last, so that no refresh can
// reach a view that is not built yet or is already destroyed.
FloatParameterPanel::FloatParameterPanel(ObservedParameter parameter, std::optional<std::vector<Color>> colors,
                                         std::optional<double> width, std::optional<juce::String> descritpion,
                                         std::shared_ptr<MainQueue> queue)
    : observed(std::move(parameter)), style(gradientOf(colors)), panelWidth(width),
      descriptionText(std::move(descritpion)), panelView(makeInputs()),
      observation(*observed.announcer, std::move(queue), [this] { refresh(); })
{
    addAndMakeVisible(panelView);
    setSize(panelView.getWidth(), panelView.getHeight());
}

FloatParameterPanel::~FloatParameterPanel()
{
    if (panelView.slider().isPressed())
        observed.parameter->endChangeGesture();
}

// Takes a snapshot of the parameter for the view. Name, value text and unit are read anew each
// time, while description, width and style stay as constructed.
FloatParameterPanelInputs FloatParameterPanel::makeInputs()
{
    auto& p = *observed.parameter;
    FloatParameterPanelInputs in;
    in.name = juce::String::fromUTF8(p.name().c_str());
    in.description = descriptionText;
    in.width = panelWidth;
    in.indicatorValue = static_cast<double>(p.normalizedValue());
    in.textValue = juce::String::fromUTF8(p.currentValueAsText().c_str());
    in.unit = juce::String::fromUTF8(p.label().c_str());
    // The callbacks hold the parameter itself, not this panel: they stay valid for as long as they run.
    auto target = observed.parameter;
    // Press and release open and close one gesture, and the values of the drag are sent between
    // them.
    in.onPressStart = [target] { target->beginChangeGesture(); };
    in.onDrag = [target](double v)
    {
        if (auto value = normalised(v))
            target->setValueNotifyingHost(*value);
    };
    in.onDragEnd = [target] { target->endChangeGesture(); };
    in.onDoubleTap = [target] { target->setValueToDefault(); };
    // The parameter decides what the text means, and the result is limited afterwards: a text read
    // as 1.5 is sent as 1.
    in.onCommitValue = [target](const juce::String& text)
    {
        if (auto value = normalised(target->getValueForText(text.toStdString())))
            target->setValueNotifyingHost(*value);
    };
    in.indicatorStyle = style;
    return in;
}

// The view sizes itself to its card during the update, and the panel then takes over that size.
void FloatParameterPanel::refresh()
{
    panelView.update(makeInputs());
    setSize(panelView.getWidth(), panelView.getHeight());
}

void FloatParameterPanel::resized()
{
    panelView.setBounds(getLocalBounds());
}

std::string FloatParameterPanelParameterMock::getText(float normalisedValue) const
{
    char buffer[64];
    // to_chars writes no terminating zero, so the returned end pointer sets the length. 0.5
    // becomes the three characters "0.5".
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), normalisedValue);
    return std::string(buffer, result.ptr);
}

float FloatParameterPanelParameterMock::getValueForText(const std::string& text) const
{
    float value = 0.0f;
    const auto* first = text.data();
    const auto* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, value);
    // The whole text must be a number. "0.5" gives 0.5, but "0.5 dB" stops before the end and
    // gives 0, as do an empty text and one with a leading space. The result is not limited: "2"
    // gives 2.
    if (result.ec != std::errc() || result.ptr != last)
        return 0.0f;
    return value;
}

// The panel and its callbacks share ownership of the new parameter, so the caller has only the
// panel to keep.
std::unique_ptr<FloatParameterPanel> FloatParameterPanel_Preview(std::shared_ptr<MainQueue> queue)
{
    return std::make_unique<FloatParameterPanel>(std::make_shared<FloatParameterPanelParameterMock>(),
                                                 std::vector<Color>{Color::blue()}, std::nullopt, std::nullopt,
                                                 std::move(queue));
}

} // namespace kelvora::ui
