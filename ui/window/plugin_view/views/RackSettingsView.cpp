/*
 * Edits a rack's name and colour and publishes each edit on the event bus instead of writing to
 * the view model. ColorSelector turns mouse positions into hue, saturation and brightness;
 * ColorPicker shows the label and swatch and opens a selector in a call-out box;
 * RackSettings::View puts the name field and the picker under a title bar with "Done". A picked
 * colour travels from the selector through ColorPicker::selected to a RackColorChanged event. The
 * name field follows the model on refresh, while the picker takes the rack's colour when the sheet
 * appears.
 */
#include "ui/window/plugin_view/views/RackSettingsView.h"

#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/controls/TextEditable.h"

#include <cmath>

namespace kelvora::ui
{
namespace
{

constexpr int spacing = 8;

// Scales the 0 to 255 channels to 0 to 1, so 51 becomes 0.2. The alpha of the input is dropped and
// the result is opaque.
Color fromJuce(juce::Colour c)
{
    return Color::rgba(c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, 1.0);
}

} // namespace

// Hue, saturation and brightness are kept apart rather than as one colour, because black and the
// greys carry no hue: dragging to black and back would otherwise lose it.
ColorSelector::ColorSelector(juce::Colour initial, std::function<void(juce::Colour)> change)
    : hue(initial.getHue()), saturation(initial.getSaturation()), brightness(initial.getBrightness()),
      onChange(std::move(change))
{
    setSize(220, 200);
}

juce::Colour ColorSelector::colour() const
{
    return juce::Colour::fromHSV(hue, saturation, brightness, 1.0f);
}

juce::Rectangle<int> ColorSelector::square() const
{
    // At the default 220 by 200 this is 204 by 156, starting at (8, 8). The 28 taken off the
    // bottom are the bar's 18 and a gap of 10.
    return getLocalBounds().reduced(8).withTrimmedBottom(28);
}

juce::Rectangle<int> ColorSelector::hueBar() const
{
    // At the default size the bar runs from y 174 to 192, while the square ends at 164. The 10
    // between them leaves room for the margins that pickAt adds to both.
    return getLocalBounds().reduced(8).removeFromBottom(18);
}

// Maps a point to the bar or the square and reports the new colour; a point outside both changes
// nothing. Each area takes points up to 4 pixels beyond its edge, the bar only above and below,
// and the limits turn these into edge values. At the default size, x 110 on the bar gives (110 -
// 8) / 204 = 0.5.
void ColorSelector::pickAt(juce::Point<int> at)
{
    const auto sq = square();
    const auto bar = hueBar();
    if (bar.expanded(0, 4).contains(at))
        hue = juce::jlimit(0.0f, 1.0f, static_cast<float>(at.x - bar.getX()) / static_cast<float>(bar.getWidth()));
    else if (sq.expanded(4).contains(at))
    {
        saturation = juce::jlimit(0.0f, 1.0f, static_cast<float>(at.x - sq.getX()) / static_cast<float>(sq.getWidth()));
        // Turned over because y grows downwards while brightness grows upwards: the top edge gives
        // 1 and the bottom edge 0.
        brightness =
            juce::jlimit(0.0f, 1.0f, 1.0f - static_cast<float>(at.y - sq.getY()) / static_cast<float>(sq.getHeight()));
    }
    else
        return;
    repaint();
    if (onChange)
        onChange(colour());
}

void ColorSelector::paint(juce::Graphics& g)
{
    const auto sq = square();
    // The square is filled pixel by pixel, so the image is kept and rebuilt only when the hue or
    // the size changes. A drag inside the square moves just the marker.
    if (squareHue != hue || squareImage.getWidth() != sq.getWidth() || squareImage.getHeight() != sq.getHeight())
    {
        // An image needs at least one pixel each way, even when the component is too small for a
        // square.
        squareImage = juce::Image(juce::Image::RGB, std::max(1, sq.getWidth()), std::max(1, sq.getHeight()), false);
        for (int y = 0; y < squareImage.getHeight(); ++y)
            for (int x = 0; x < squareImage.getWidth(); ++x)
                squareImage.setPixelAt(
                    x, y,
                    juce::Colour::fromHSV(hue, static_cast<float>(x) / float(squareImage.getWidth()),
                                          1.0f - static_cast<float>(y) / float(squareImage.getHeight()), 1.0f));
        squareHue = hue;
    }
    g.drawImageAt(squareImage, sq.getX(), sq.getY());
    const auto bar = hueBar();
    for (int x = 0; x < bar.getWidth(); ++x)
    {
        g.setColour(juce::Colour::fromHSV(static_cast<float>(x) / float(bar.getWidth()), 1.0f, 1.0f, 1.0f));
        g.fillRect(bar.getX() + x, bar.getY(), 1, bar.getHeight());
    }
    g.setColour(juce::Colours::white);
    // The reverse of the sums in pickAt, and the two must change together. At the default size,
    // saturation 0.5 and brightness 0.75 put the marker at x 8 + 102 = 110 and y 8 + 39 = 47.
    const auto marker =
        juce::Point<float>(static_cast<float>(sq.getX()) + saturation * static_cast<float>(sq.getWidth()),
                           static_cast<float>(sq.getY()) + (1.0f - brightness) * static_cast<float>(sq.getHeight()));
    g.drawEllipse(juce::Rectangle<float>(10.0f, 10.0f).withCentre(marker), 2.0f);
    const float hx = static_cast<float>(bar.getX()) + hue * static_cast<float>(bar.getWidth());
    g.drawRect(juce::Rectangle<float>(hx - 2.0f, static_cast<float>(bar.getY()) - 2.0f, 4.0f,
                                      static_cast<float>(bar.getHeight()) + 4.0f),
               1.5f);
}

ColorPicker::ColorPicker(const juce::String& text, Color color, std::function<void(Color)> change)
    : label(text), current(std::move(color)), onChange(std::move(change))
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setSize(idealWidth(), idealHeight());
}

ColorPicker::~ColorPicker()
{
    // The pop-over may outlive the sheet: it must not call back into it.
    if (open != nullptr)
        if (auto* box = open->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
}

// Does not call onChange, so a colour set from the rack is not sent back as if the user had picked
// it.
void ColorPicker::setColor(Color color)
{
    current = std::move(color);
    repaint();
}

int ColorPicker::labelWidth() const
{
    // Rounded up, so that a width of 70.2 gets 71 pixels and the text is not cut.
    return static_cast<int>(std::ceil(textWidth(kitFont(TextStyle::body), label)));
}

int ColorPicker::idealWidth() const
{
    return labelWidth() + spacing + swatchWidth;
}

int ColorPicker::idealHeight() const
{
    return swatchHeight;
}

juce::Rectangle<int> ColorPicker::swatchBounds() const
{
    // Tied to the right edge: extra width goes between the label and the swatch, and the owner
    // sets the swatch's x through the picker's width.
    return getLocalBounds().removeFromRight(swatchWidth).withSizeKeepingCentre(swatchWidth, swatchHeight);
}

void ColorPicker::paint(juce::Graphics& g)
{
    g.setColour(primaryColor(*this).toJuce());
    g.setFont(kitFont(TextStyle::body));
    g.drawText(label, getLocalBounds().withTrimmedRight(swatchWidth + spacing), juce::Justification::centredLeft, true);
    const auto swatch = swatchBounds().toFloat();
    g.setColour(current.toJuce());
    g.fillRoundedRectangle(swatch.reduced(3.0f), 3.0f);
    g.setColour(secondaryColor(*this).toJuce());
    // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it sharp.
    g.drawRoundedRectangle(swatch.reduced(0.5f), 4.0f, 1.0f);
}

void ColorPicker::mouseUp(const juce::MouseEvent& e)
{
    // A release outside the picker cancels the click, and the second release of a double click is
    // ignored.
    if (e.getNumberOfClicks() == 1 && getLocalBounds().contains(e.getPosition()))
        openSelector();
}

void ColorPicker::openSelector()
{
    // One selector at a time: further clicks do nothing while it is open.
    if (open != nullptr)
        return;
    // Opaque colours only: no alpha slider.
    juce::Component::SafePointer<ColorPicker> self(this);
    auto selector = std::make_unique<ColorSelector>(current.toJuce(),
                                                    [self](juce::Colour c)
                                                    {
                                                        if (self != nullptr)
                                                            self->selected(c);
                                                    });
    // The pointer and the look are taken before the selector is moved into the call-out box, which
    // owns it from then on.
    open = selector.get();
    auto& look = selector->popoverLookAndFeel();
    auto* top = getTopLevelComponent();
    // A call-out box with a parent wants the area in that parent's coordinates, and one without a
    // parent wants screen coordinates. The second case arises when the picker is itself the
    // top-level component.
    const auto area = top == this ? localAreaToGlobal(swatchBounds()) : top->getLocalArea(this, swatchBounds());
    auto& box = juce::CallOutBox::launchAsynchronously(std::move(selector), area, top == this ? nullptr : top);
    presentPopover(box, area, colorScheme(*this), look);
}

void ColorPicker::selected(juce::Colour colour)
{
    current = fromJuce(colour);
    repaint();
    if (onChange)
        onChange(current);
}

namespace RackSettings
{

View::View(std::shared_ptr<EventBus> bus, std::shared_ptr<ViewModel> model, std::function<void()> close)
    : viewEventBus(std::move(bus)), viewModel(std::move(model)), dismiss(std::move(close))
{
    auto doneButton = std::make_unique<CyanTextButton>("Done");
    doneButton->onClick = [this]
    {
        // Called through a local copy, so the function stays alive even if closing takes this
        // view, and the member with it, away.
        auto close = dismiss;
        if (close)
            close();
    };
    // The button moves into the bar below; this plain pointer stays for access and does not own
    // it.
    done = doneButton.get();
    auto title = std::make_unique<TextView>("Rack Settings");
    title->setJustification(juce::Justification::centred);
    title->setSize(title->idealWidth() + 2, title->idealHeight(0));
    navBar = std::make_unique<CustomNavBar>(nullptr, std::move(title), std::move(doneButton));
    addAndMakeVisible(*navBar);

    nameLabel = std::make_unique<TextView>("Rack Name");
    addAndMakeVisible(*nameLabel);
    const auto& rack = viewModel->rack.get();
    name =
        std::make_unique<TextEditable>(rack ? juce::String::fromUTF8(rack->name.c_str()) : juce::String(), 0.0f, false,
                                       [this](const juce::String& text)
                                       {
                                           // An empty name is not sent; the field shows the rack's name again.
                                           if (text.isEmpty())
                                           {
                                               refresh();
                                               return;
                                           }
                                           // The field only announces the new name; the view
                                           // model's rack is not changed here.
                                           auto bus = viewEventBus;
                                           bus->dispatch(RackNameChanged(text.toStdString()));
                                       });
    // The name follows its label; the field, once shown, takes the rest of the row.
    name->setTextPlacement(juce::Justification::centredLeft);
    addAndMakeVisible(*name);

    // The picker starts at the rack's colour, or at the primary colour at 60 % while none is known.
    picker = std::make_unique<ColorPicker>("Rack Color", rack ? rack->color : Color::white(),
                                           [this](Color color)
                                           {
                                               auto bus = viewEventBus;
                                               bus->dispatch(RackColorChanged(color));
                                           });
    addAndMakeVisible(*picker);
    // Comes after all children are made, because idealHeight and the resized call it causes read
    // every one of them.
    setSize(340, idealHeight());
    observe(*viewModel);
}

View::~View() = default;

// Shows the model's name, or an empty field while there is no rack. It is also how a rejected
// empty name is put back.
void View::refresh()
{
    const auto& rack = viewModel->rack.get();
    name->setValue(rack ? juce::String::fromUTF8(rack->name.c_str()) : juce::String());
}

int View::nameRowHeight() const
{
    // Tall enough for the field's box, so that the row keeps its height when editing starts.
    return std::max({name->idealHeight(), TextEditable::fieldHeight(), nameLabel->idealHeight(0)});
}

int View::idealHeight() const
{
    const int stackHeight = nameRowHeight() + 10 + picker->idealHeight();
    // There are four insets: one above and one below the bar, and the same round the rows. resized
    // cuts the area by the same sums, so a change here needs one there.
    return std::max(minimumHeight, navBar->idealHeight() + 2 * inset + stackHeight + 2 * inset);
}

void View::resized()
{
    auto area = getLocalBounds();
    navBar->setBounds(area.removeFromTop(navBar->idealHeight() + 2 * inset).reduced(inset));
    auto stack = area.reduced(inset);
    const int nameHeight = nameRowHeight();
    const int stackHeight = nameHeight + 10 + picker->idealHeight();
    // The flexible space above takes what is left (nothing at the sheet's own height).
    stack = stack.removeFromBottom(std::min(stack.getHeight(), stackHeight));
    // One column for the two labels, so the name and the swatch start at the same x.
    const int labels = std::max(nameLabel->idealWidth() + 2, picker->labelWidth());
    auto row = stack.removeFromTop(nameHeight);
    nameLabel->setBounds(row.removeFromLeft(labels));
    row.removeFromLeft(spacing);
    name->setBounds(row);
    stack.removeFromTop(10);
    // The width is exact, as the swatch sits at the picker's right edge. With labels of 72 and a
    // spacing of 8, both the swatch and the name start 80 from the left of the stack.
    picker->setBounds(
        stack.removeFromTop(picker->idealHeight()).withWidth(labels + spacing + ColorPicker::swatchWidth));
}

void View::parentHierarchyChanged()
{
    // When the sheet comes on screen the picker takes the rack's colour, or the primary colour at 60 % while no
    // rack is known; later changes of the rack leave it alone.
    if (appeared || getParentComponent() == nullptr)
        return;
    appeared = true;
    const auto& rack = viewModel->rack.get();
    // The primary colour is read from this component, so it is fetched here, once the view has a
    // parent, and not in the constructor, where white stands in for it.
    picker->setColor(rack ? rack->color : primaryColor(*this).opacity(0.6));
}

} // namespace RackSettings

} // namespace kelvora::ui
