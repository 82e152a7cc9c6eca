/*
 * Shows the known hosts as a scrolling list under a navigation bar and reports a click on one to
 * the view model. refresh does the main work: it reads the view model, replaces the bar and the
 * rows, and lays everything out. The page keeps no selection of its own. A click sends the host's
 * id through selectButtonClickedSubject, and which row looks chosen comes from isActive in the
 * rows that the view model supplies.
 */
#include "ui/window/plugin_view/views/SelectDevicePage.h"

#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/controls/NavigationBar.h"

#include <cmath>

namespace kelvora::ui
{
namespace
{

constexpr int defaultPadding = 8;
constexpr int barInset = 20;

} // namespace

// Empty pieces are skipped, so "--ab-cd" gives "ab" on the third turn of the loop. An id without a
// dash comes back whole, and one made of dashes alone gives "".
std::string shortId(const std::string& id)
{
    std::size_t start = 0;
    while (start < id.size())
    {
        const auto end = id.find('-', start);
        const auto piece = id.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty())
            return piece;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

DeviceListRow::DeviceListRow(SelectDevicePageViewModel::ListRow row) : viewModel(std::move(row))
{
    // Clicks fall through to the RowHolder around the row, which is the component that handles
    // them.
    setInterceptsMouseClicks(false, false);
}

float DeviceListRow::stateColumnWidth()
{
    using State = SelectDevicePageViewModel::ConnectivityState;
    // The fixed width is the floor: a widest text of 80 gives 84, while one of 50 leaves 70.
    float width = static_cast<float>(stateWidth);
    for (auto state : {State::AVAILABLE, State::TEMPORARY_UNAVAILABLE, State::ERROR})
        width = std::max(width, textWidth(kitFont(TextStyle::caption), stateText(state)) + 4);
    return width;
}

const char* DeviceListRow::stateText(SelectDevicePageViewModel::ConnectivityState state)
{
    switch (state)
    {
    case SelectDevicePageViewModel::ConnectivityState::AVAILABLE:
        return "Connected";
    case SelectDevicePageViewModel::ConnectivityState::TEMPORARY_UNAVAILABLE:
        return "Reconnecting";
    case SelectDevicePageViewModel::ConnectivityState::ERROR:
        // Leaves the switch for the shared return below, so a value outside the enum reads "Error"
        // too.
        break;
    }
    return "Error";
}

Color DeviceListRow::checkColor() const
{
    return viewModel.isActive ? Color::tamoCyan() : primaryColor(*this).opacity(0.6);
}

float DeviceListRow::checkOpacity() const
{
    return viewModel.isActive ? 1.0f : 0.4f;
}

juce::Rectangle<float> DeviceListRow::stateBounds() const
{
    return getLocalBounds().toFloat().removeFromRight(stateColumnWidth());
}

juce::Rectangle<float> DeviceListRow::checkBounds() const
{
    // The stack's spacing lies between the check mark and the state's frame.
    auto area = getLocalBounds().toFloat();
    // In a row 300 wide with a state column of 70, this leaves 222, so the mark spans 204 to 222.
    // paint cuts its text area at 300 - 104 = 196, one padding before the mark; change both sums
    // together.
    area.removeFromRight(stateColumnWidth() + defaultPadding);
    return area.removeFromRight(imageSide).withSizeKeepingCentre(imageSide, imageSide);
}

int DeviceListRow::idealHeight() const
{
    return static_cast<int>(std::max(imageSide, std::ceil(kitFont(TextStyle::body).getHeight()))) + 4;
}

void DeviceListRow::paint(juce::Graphics& g)
{
    auto area = getLocalBounds().toFloat();
    const auto primary = primaryColor(*this);
    drawSymbol(g, "ipad", area.removeFromLeft(imageSide).withSizeKeepingCentre(imageSide, imageSide), primary.toJuce());
    area.removeFromLeft(defaultPadding);

    const auto body = kitFont(TextStyle::body);
    const auto caption = kitFont(TextStyle::caption);
    const auto state = juce::String(stateText(viewModel.state));
    // The flexible space's spacing, the check mark, the spacing and the state's frame.
    area.removeFromRight(defaultPadding + imageSide + defaultPadding + stateColumnWidth());
    const auto label = juce::String::fromUTF8(viewModel.label.c_str());
    const auto shortText = juce::String::fromUTF8(shortId(viewModel.id).c_str());
    // The short id gets at most a third of the space and the label at most the rest: of 170, about
    // 56 and 105 with 8 between them. A short label takes just its own width, so the id follows it
    // directly.
    const float shortWidth = std::min(area.getWidth() / 3, textWidth(caption, shortText) + 2);
    const float labelWidth = std::min(area.getWidth() - shortWidth - defaultPadding, textWidth(body, label) + 2);
    g.setColour(primary.toJuce());
    g.setFont(body);
    // In a very narrow row labelWidth turns negative, hence the floor of zero.
    g.drawText(label, area.removeFromLeft(std::max(0.0f, labelWidth)), juce::Justification::centredLeft, true);
    area.removeFromLeft(defaultPadding);
    g.setColour(primary.opacity(0.6).toJuce());
    g.setFont(caption);
    g.drawText(shortText, area.removeFromLeft(shortWidth), juce::Justification::centredLeft, true);

    drawSymbol(g, "checkmark.circle.fill", checkBounds(), checkColor().toJuce().withMultipliedAlpha(checkOpacity()));
    g.setColour(primary.toJuce());
    g.setFont(caption);
    g.drawText(state, stateBounds(), juce::Justification::centred, false);
}

// A row with its insets; a click anywhere in it chooses the row's host.
class SelectDevicePage::RowHolder : public TapArea
{
public:
    RowHolder(SelectDevicePageViewModel::ListRow row, std::function<void()> onTap)
        : TapArea(std::move(onTap)), content(std::move(row))
    {
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible(content);
    }
    // idealHeight adds back the same vertical inset, so the content gets exactly the height it
    // asks for.
    void resized() override { content.setBounds(getLocalBounds().reduced(defaultPadding, rowInset)); }
    int idealHeight() const { return content.idealHeight() + 2 * rowInset; }

    DeviceListRow content;
};

SelectDevicePage::SelectDevicePage(std::shared_ptr<SelectDevicePageViewModel> model, std::shared_ptr<Navigator> nav)
    : viewModel(std::move(model)), navigator(std::move(nav))
{
    background = std::make_unique<BackgroundView>(false);
    addAndMakeVisible(*background);
    scroller.setViewedComponent(&list, false);
    scroller.setScrollBarsShown(true, false);
    addAndMakeVisible(scroller);
    explanationText = std::make_unique<TextView>(explanation);
    explanationText->setMaximumLines(0);
    explanationText->setColour([](const juce::Component& c) { return primaryColor(c).opacity(0.7); });
    list.addAndMakeVisible(*explanationText);
    observe(*viewModel);
    // Has to run before the first resized, which dereferences navBar; refresh is what creates it.
    refresh();
}

SelectDevicePage::~SelectDevicePage()
{
    // list is declared after scroller and so is destroyed first; detaching it keeps scroller from
    // referring to a dead component.
    scroller.setViewedComponent(nullptr, false);
}

DeviceListRow& SelectDevicePage::row(int index)
{
    // rows holds plain components because the header only declares RowHolder, hence the cast. An
    // index out of range throws, and the reference lasts until the next refresh.
    return dynamic_cast<RowHolder&>(*rows.at(static_cast<std::size_t>(index))).content;
}

juce::Component& SelectDevicePage::rowHolder(int index)
{
    return *rows.at(static_cast<std::size_t>(index));
}

void SelectDevicePage::refresh()
{
    std::unique_ptr<juce::Component> left;
    // The old button belongs to the old bar, which is replaced below, so the borrowed pointer is
    // cleared first.
    cancel = nullptr;
    if (viewModel->showCancelButton.get())
    {
        auto button = std::make_unique<CyanTextButton>("Cancel");
        button->onClick = [nav = navigator] { nav->navigate(Route::rackPage); };
        cancel = button.get();
        left = std::move(button);
    }
    auto title = std::make_unique<TextView>("Select Device", kitFont(TextStyle::headline));
    title->setJustification(juce::Justification::centred);
    title->setSize(title->idealWidth() + 2, title->idealHeight(0));
    navBar = std::make_unique<CustomNavBar>(std::move(left), std::move(title), nullptr);
    addAndMakeVisible(*navBar);

    // Destroying a row also removes it from list, as a JUCE component leaves its parent when it is
    // deleted.
    rows.clear();
    for (const auto& row : viewModel->rows.get())
    {
        // The handler holds its own copy of the id and a weak pointer, so a row does not prolong
        // the view model's life.
        std::weak_ptr<SelectDevicePageViewModel> weak = viewModel;
        rows.push_back(std::make_unique<RowHolder>(row,
                                                   [weak, id = row.id]
                                                   {
                                                       if (auto model = weak.lock())
                                                           model->selectButtonClickedSubject.send(id);
                                                   }));
        list.addAndMakeVisible(*rows.back());
    }
    // The page's own size has not changed, so JUCE would not lay out the new bar and rows by
    // itself.
    resized();
}

void SelectDevicePage::resized()
{
    background->setBounds(getLocalBounds());
    auto area = getLocalBounds();
    // The strip is taller by both insets, which reduced takes off again: an ideal height of 24
    // gives a strip of 64 and a bar of 24 at y = 20.
    navBar->setBounds(area.removeFromTop(navBar->idealHeight() + 2 * barInset).reduced(barInset));
    scroller.setBounds(area.reduced(barInset, 0).withTrimmedBottom(defaultPadding));
    // Read after setBounds, because the visible width depends on the scroller's size.
    const int width = scroller.getMaximumVisibleWidth();
    int y = 0;
    const int textHeight = explanationText->idealHeight(width - 2 * defaultPadding);
    explanationText->setBounds(defaultPadding, y + defaultPadding, width - 2 * defaultPadding, textHeight);
    y += textHeight + 2 * defaultPadding;
    for (auto& row : rows)
    {
        const int height = dynamic_cast<RowHolder&>(*row).idealHeight();
        row->setBounds(0, y, width, height);
        y += height;
    }
    // Comes last, as y is now the full content height, which sets how far the list scrolls.
    list.setSize(width, y);
}

} // namespace kelvora::ui
