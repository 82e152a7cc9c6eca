/*
 * Builds two card frames, one listing notices and names, the other holding the caller's component
 * under a title. Each frame hands a private Content component to its RoundedCard, and Content
 * fills in the frame's raw pointers to the parts it creates. Those pointers own nothing and serve
 * the accessors in the header. Layout runs from the frame to the card to Content, which places the
 * bar first and gives the rest to the list or the body. A close button calls the frame's callback,
 * if there is one.
 */
#include "ui/kit/controls/AboutFrames.h"

#include "ui/kit/controls/PushButton.h"
#include "ui/kit/controls/ScrollView.h"
#include "ui/kit/controls/TextEditable.h"
#include "ui/kit/style/TamoTheme.h"

namespace kelvora::ui
{
namespace
{

// One row of the about list: the text verbatim in the theme's foreground, wrapped to the list's width so that
// a long notice is never cut.
class TextRow : public juce::Component
{
public:
    // This one-line size is only a starting point: the list's layout replaces it with the width it
    // has and the wrapped height.
    explicit TextRow(const juce::String& t) : text(t)
    {
        const auto font = kitFont(TextStyle::body);
        setSize(juce::roundToInt(std::ceil(font.getStringWidthFloat(text))) + 2,
                juce::roundToInt(std::ceil(font.getHeight())));
    }

    // Lays the text out at the given width to find its wrapped height. The colour has no effect on
    // the measurement. The result is at least one line's height, so an empty string still takes up
    // a row, and the width is kept at 1 or more.
    int heightFor(int width) const
    {
        juce::TextLayout layout;
        layout.createLayout(attributed(juce::Colours::black), static_cast<float>(std::max(1, width)));
        return std::max(juce::roundToInt(std::ceil(kitFont(TextStyle::body).getHeight())),
                        juce::roundToInt(std::ceil(layout.getHeight())));
    }

    void paint(juce::Graphics& g) override
    {
        attributed(tamoTheme(*this).foreground.toJuce()).draw(g, getLocalBounds().toFloat());
    }

    const juce::String text;

private:
    // Used for both measuring and painting, so that the lines wrap at the same words and the
    // measured height fits what is drawn.
    juce::AttributedString attributed(juce::Colour colour) const
    {
        juce::AttributedString s;
        s.append(text, kitFont(TextStyle::body), colour);
        s.setJustification(juce::Justification::topLeft);
        s.setWordWrap(juce::AttributedString::byWord);
        return s;
    }
};

// Holds the rows of both lists in one column, licences first. The two vectors run in parallel: the
// flag at an index says whether the row at that index is a developer.
class RowList : public juce::Component
{
public:
    static constexpr int spacing = 5;
    static constexpr int gap = 16; // the flexible spacer between the two lists

    RowList(const juce::StringArray& licenses, const juce::StringArray& developers)
    {
        for (const auto& text : licenses)
            add(text, false);
        for (const auto& text : developers)
            add(text, true);
    }

    // Stacks the rows at the given width and sets the component's own height to match, which is
    // what the viewport scrolls over. With two licences and one developer, each 20 high, the rows
    // start at 0, 25 and 66, and the height is 91.
    void layOut(int width)
    {
        int y = 0;
        bool gapDone = false;
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            // The gap goes in once, before the first developer row.
            if (developer[i] && !gapDone)
                y += gap, gapDone = true;
            rows[i]->setBounds(0, y, width, rows[i]->heightFor(width));
            y += rows[i]->getHeight() + spacing;
        }
        // Without developers the gap still counts, at the end: two licences of 20 give 50 + 16 =
        // 66, and an empty list is 16 high.
        if (!gapDone)
            y += gap;
        setSize(width, y);
    }

private:
    void add(const juce::String& text, bool isDeveloper)
    {
        // Both vectors must grow together, since the layout reads them by the same index.
        rows.push_back(std::make_unique<TextRow>(text));
        developer.push_back(isDeveloper);
        addAndMakeVisible(*rows.back());
    }

    std::vector<std::unique_ptr<TextRow>> rows;
    std::vector<bool> developer;
};

} // namespace

PlainTextButton::PlainTextButton(const juce::String& text, juce::Colour c) : juce::Button(text), colour(c)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    const auto font = kitFont(TextStyle::body);
    // Sized to the measured label plus 4 pixels each way, so a bar can place the button by its own
    // size.
    setSize(juce::roundToInt(std::ceil(font.getStringWidthFloat(text))) + 4,
            juce::roundToInt(std::ceil(font.getHeight())) + 4);
}

void PlainTextButton::paintButton(juce::Graphics& g, bool, bool down)
{
    // The pressed state shows only as a fainter label; hovering changes nothing in the drawing.
    g.setColour(down ? colour.withMultipliedAlpha(0.6f) : colour);
    g.setFont(kitFont(TextStyle::body));
    g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

// The card's inside. It keeps a reference to its owner in the button's handler, so the owner must
// outlive it; the owner holds the card that this component is passed to.
class AboutView::Content : public juce::Component
{
public:
    static constexpr int padding = 20;
    static constexpr int spacing = 10;

    Content(AboutView& owner, std::unique_ptr<juce::Component> product, const juce::StringArray& licenses,
            const juce::StringArray& developers)
    {
        auto button = std::make_unique<PlainTextButton>("Close", Color::blue().toJuce());
        // The pointer is stored before the button moves into the bar, after which the local
        // variable is null.
        owner.close = button.get();
        button->onClick = [&owner]
        {
            if (owner.onClose)
                owner.onClose();
        };
        bar = std::make_unique<CustomNavBar>(std::move(product), nullptr, std::move(button));
        owner.navBar = bar.get();
        addAndMakeVisible(*bar);
        list = std::make_unique<RowList>(licenses, developers);
        owner.rows = list.get();
        // The false leaves ownership with the list member here, so the viewport does not delete
        // it.
        viewport.setViewedComponent(list.get(), false);
        viewport.setScrollBarsShown(true, false);
        owner.viewport = &viewport;
        addAndMakeVisible(viewport);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced(padding);
        bar->setBounds(area.removeFromTop(std::max(bar->idealHeight(), 1)));
        area.removeFromTop(spacing);
        viewport.setBounds(area);
        // The scroll bar's thickness is taken off the width, so that the bar does not cover the
        // text and no sideways scrolling is needed.
        list->layOut(area.getWidth() - viewport.getScrollBarThickness());
    }

    std::unique_ptr<CustomNavBar> bar;
    std::unique_ptr<RowList> list;
    // Declared after the list, so it is destroyed before the component it shows.
    ScrollView viewport;
};

AboutView::AboutView(juce::StringArray licenses, juce::StringArray developers, std::function<void()> closeAction,
                     std::unique_ptr<juce::Component> product)
    : onClose(std::move(closeAction))
{
    // Content's constructor writes to this object's pointer members. They are declared before the
    // card and already initialised when this body runs, so their null defaults cannot overwrite
    // what it stores.
    roundedCard = std::make_unique<RoundedCard>(
        500.0f, 300.0f, std::make_unique<Content>(*this, std::move(product), licenses, developers));
    addAndMakeVisible(*roundedCard);
}

void AboutView::resized()
{
    roundedCard->setBounds(getLocalBounds());
}

class SettingsView::Content : public juce::Component
{
public:
    static constexpr int padding = 30;
    static constexpr int spacing = 30;

    // The content must not be null, as it is dereferenced below. The body stays owned here while
    // the owner gets a plain pointer to it.
    Content(SettingsView& owner, std::unique_ptr<juce::Component> content) : body(std::move(content))
    {
        auto button = std::make_unique<PushButton>("close");
        owner.close = button.get();
        button->onClick = [&owner]
        {
            if (owner.onClose)
                owner.onClose();
        };
        bar = std::make_unique<CustomNavBar>(nullptr, std::make_unique<Title>("Settings"), std::move(button));
        owner.navBar = bar.get();
        owner.contentView = body.get();
        addAndMakeVisible(*bar);
        addAndMakeVisible(*body);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced(padding);
        bar->setBounds(area.removeFromTop(bar->idealHeight()));
        area.removeFromTop(spacing);
        // Centred horizontally at its own width, or the whole width when it has none.
        const int width = body->getWidth() > 0 ? std::min(body->getWidth(), area.getWidth()) : area.getWidth();
        const int height = body->getHeight() > 0 ? std::min(body->getHeight(), area.getHeight()) : area.getHeight();
        // Centring applies to x alone, because withY then moves the body up to the top of the
        // area. In an area 440 wide starting at x 30, a body 200 wide lands at x 150.
        body->setBounds(area.withSizeKeepingCentre(width, height).withY(area.getY()));
    }

    std::unique_ptr<CustomNavBar> bar;
    std::unique_ptr<juce::Component> body;
};

SettingsView::SettingsView(std::function<void()> closeAction, std::unique_ptr<juce::Component> content)
    : onClose(std::move(closeAction))
{
    roundedCard = std::make_unique<RoundedCard>(500.0f, 300.0f, std::make_unique<Content>(*this, std::move(content)));
    addAndMakeVisible(*roundedCard);
}

void SettingsView::resized()
{
    roundedCard->setBounds(getLocalBounds());
}

} // namespace kelvora::ui
