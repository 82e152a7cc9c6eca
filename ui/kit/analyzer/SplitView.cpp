/*
 * Stacks two panes with a divider bar between them and derives all three rectangles from one
 * stored offset, measured from the middle. A drag that passes the limit replaces the offset, and a
 * change of size clears it. Both paths end in resized(), which is the single place where bounds
 * are set.
 */
#include "ui/kit/analyzer/SplitView.h"

#include "ui/kit/style/Color.h"

#include <cmath>

namespace kelvora::ui
{
namespace
{

class Grip final : public juce::Component
{
public:
    Grip()
    {
        setSize(100, 15);
        setInterceptsMouseClicks(false, false);
    }
    void paint(juce::Graphics& g) override
    {
        g.setColour(Color::gray().toJuce());
        g.fillRoundedRectangle(getLocalBounds().toFloat(), getHeight() * 0.5f);
    }
};

} // namespace

SplitView::SplitView(Direction d, double thickness, double minThickness, juce::Point<double> initialOffset,
                     std::unique_ptr<juce::Component> contentLeft, std::unique_ptr<juce::Component> contentRight,
                     std::unique_ptr<juce::Component> firstPane, std::unique_ptr<juce::Component> secondPane)
    : direction(d), dividerThickness(thickness), minContentTickness(minThickness), offset(initialOffset),
      first(std::move(firstPane)), second(std::move(secondPane))
{
    // The raw pointer is taken before the handle moves into the bar, which owns it from then on.
    auto handleView = std::make_unique<Grip>();
    grip = handleView.get();
    divider = std::make_unique<CustomNavBar>(std::move(contentLeft), std::move(handleView), std::move(contentRight));
    for (auto* child : {first.get(), second.get()})
        if (child != nullptr)
            addAndMakeVisible(*child);
    addAndMakeVisible(*divider);
}

void SplitView::dragChanged(juce::Point<double> location)
{
    // With a height of 415, a bar of 15 and a minimum of 100, the limit is 200 - 100 = 100. At an
    // offset of 99 the panes get 299 and 101; exactly 100 is refused.
    const double limit = (getHeight() - dividerThickness) * 0.5 - minContentTickness;
    if (std::abs(location.y) < limit)
        offset = location;
    resized();
}

void SplitView::resized()
{
    const auto bounds = getLocalBounds();
    // The first layout places the initial offset; every later change of size puts the divider back.
    if (lastSize && lastSize->getWidth() > 0 && lastSize->getHeight() > 0 && *lastSize != bounds)
        offset = {};
    // Stored after the comparison above, which needs the previous bounds.
    lastSize = bounds;

    const double h = getHeight(), w = getWidth(), t = dividerThickness, y = offset.y;
    const double region = (h - t) * 0.5;
    const auto round = [](double v) { return juce::roundToInt(v); };
    // A pane's height stops at zero when the offset is larger than the region.
    if (first != nullptr)
        first->setBounds(0, 0, round(w), round(std::max(0.0, region + y)));
    // The bar keeps its place; its contents are drawn y lower.
    divider->setBounds(0, round(region + y), round(w), round(t));
    if (second != nullptr)
        second->setBounds(0, round(region + t + y), round(w), round(std::max(0.0, region - y)));
}

} // namespace kelvora::ui
