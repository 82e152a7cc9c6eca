/*
 * Lays out the rack page as a header above the plug-in list, with at most one sheet over both. The
 * helpers at the top build the ellipsis menu and its column of buttons, which other pages can use
 * as well. The menu, the list and the sheets' own close callbacks go through two setters, one for
 * each sheet; each setter keeps its flag in step with the sheet and clears the other flag when it
 * opens. Sheets are swapped in showSheet and retired in closeSheet, which delays their deletion.
 */
#include "ui/window/plugin_view/views/RackPageView.h"

#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/window/plugin_view/views/RackSettingsView.h"
#include "ui/window/plugin_view/views/SheetOverlay.h"
#include "ui/window/shared/views/PluginSelector.h"
#include "ui/window/shared/views/RackHeaderView.h"
#include "ui/window/shared/views/RackPluginListView.h"
#include "ui/window/shared/views/WindowStyle.h"

namespace kelvora::ui
{
namespace
{

constexpr int defaultPadding = 8;

// Holds the menu at its centre with the default padding round it, and gives its icon the primary colour at 60 %.
class PaddedMenu : public juce::Component
{
public:
    PaddedMenu(float iconSize, EllipsesIconMenu::MenuContent content)
        : menu(iconSize, std::move(content)), side(static_cast<int>(iconSize))
    {
        addAndMakeVisible(menu);
        menu.setMouseCursor(juce::MouseCursor::PointingHandCursor);
        // The icon size is cut to whole pixels and padded on both sides: an icon of 18 gives a
        // square of 18 + 2 * 8 = 34.
        setSize(side + 2 * defaultPadding, side + 2 * defaultPadding);
    }

    // Runs again whenever the place in the component tree changes, because the colours are read
    // from this component. The theme is a copy with only the foreground replaced, and it goes to
    // the inner menu alone.
    void parentHierarchyChanged() override
    {
        auto theme = tamoTheme(*this);
        theme.foreground = primaryColor(*this).opacity(0.6);
        setTamoTheme(menu, theme);
    }

    void resized() override { menu.setBounds(getLocalBounds().withSizeKeepingCentre(side, side)); }

    EllipsesIconMenu menu;
    const int side;
};

// A column as wide as its widest button. The constructor adds up the size and resized walks the
// same steps, so the padding and spacing must stay alike in both. Three buttons 20 high need 3 *
// 20 + 2 * 20 + 2 * 8 = 116.
class MenuColumn : public juce::Component
{
public:
    static constexpr int spacing = 20;

    MenuColumn(const std::vector<std::pair<juce::String, std::function<void()>>>& entries, Binding<bool> presented)
    {
        int width = 0, height = 0;
        for (const auto& [title, action] : entries)
        {
            auto button = std::make_unique<CyanTextButton>(title);
            // Both are captured by value: the entries are only a reference to the caller's list,
            // which may be a temporary that is gone by the time of the click.
            button->onClick = [action, presented]
            {
                action();
                // Closed on the next turn: the pop-over holds the button being clicked.
                auto closing = presented;
                juce::MessageManager::callAsync([closing] { closing.set(false); });
            };
            width = std::max(width, button->getWidth());
            // The gap is counted before the second and later buttons only, so the last one has no
            // gap below it.
            height += button->getHeight() + (buttons.empty() ? 0 : spacing);
            addAndMakeVisible(*button);
            buttons.push_back(std::move(button));
        }
        setSize(width + 2 * defaultPadding, height + 2 * defaultPadding);
    }

    void resized() override
    {
        int y = defaultPadding;
        for (auto& button : buttons)
        {
            button->setTopLeftPosition(defaultPadding, y);
            y += button->getHeight() + spacing;
        }
    }

    std::vector<std::unique_ptr<juce::Button>> buttons;
};

} // namespace

std::unique_ptr<juce::Component> menuColumn(const std::vector<std::pair<juce::String, std::function<void()>>>& entries,
                                            Binding<bool> isPresented)
{
    return std::make_unique<MenuColumn>(entries, std::move(isPresented));
}

std::unique_ptr<juce::Component>
paddedEllipsisMenu(float iconSize, std::function<std::unique_ptr<juce::Component>(Binding<bool>)> content,
                   EllipsesIconMenu** menu)
{
    auto padded = std::make_unique<PaddedMenu>(iconSize, std::move(content));
    // The caller gets a plain pointer into the returned component, good only for as long as that
    // component lives.
    if (menu != nullptr)
        *menu = &padded->menu;
    return padded;
}

namespace RackPage
{

View::View(std::shared_ptr<ViewModel> model, Binding<bool> showPreferences, std::function<void()> onAbout,
           WindowContext windowContext)
    : viewModel(std::move(model)), showUserPreferences(std::move(showPreferences)),
      onClickAboutThisPlugin(std::move(onAbout)), context(std::move(windowContext))
{
    background = std::make_unique<BackgroundView>(false);
    addAndMakeVisible(*background);
    auto navigator = context.navigator;
    rackHeader = std::make_unique<RackHeaderView>(
        viewModel->rackHeaderViewModel.get(), nullptr, [navigator] { navigator->navigate(Route::selectDevicePage); },
        [this] { return makeMenu(); });
    addAndMakeVisible(*rackHeader);
    // The list exists only if the view model holds a list model at this moment, so resized and
    // pluginList() allow for null.
    if (auto listModel = viewModel->pluginListViewModel.get())
    {
        list = std::make_unique<RackPluginList::View>(
            listModel, context.viewEventBus, [this] { setSelectPlugin(true); }, nullptr);
        addAndMakeVisible(*list);
    }
}

View::~View() = default;

// Builds the menu when the header asks for it and stores it in pageMenu. menu() dereferences that
// pointer, so it needs the header to have asked first. The entries reach the page through a safe
// pointer, as the pop-over may outlast it.
std::unique_ptr<juce::Component> View::makeMenu()
{
    juce::Component::SafePointer<View> self(this);
    return paddedEllipsisMenu(
        menuIconSize,
        [self](Binding<bool> isPresented) -> std::unique_ptr<juce::Component>
        {
            return menuColumn({{"Rack Settings",
                                [self]
                                {
                                    if (self != nullptr)
                                        self->setOpenRackSettings(true);
                                }},
                               {"User Preferences",
                                [self]
                                {
                                    if (self != nullptr)
                                        self->showUserPreferences.set(true);
                                }},
                               {"About This Plugin",
                                [self]
                                {
                                    // The callback is tested as well, since calling an empty
                                    // std::function throws.
                                    if (self != nullptr && self->onClickAboutThisPlugin)
                                        self->onClickAboutThisPlugin();
                                }}},
                              std::move(isPresented));
        },
        &pageMenu);
}

// Opens or closes the settings sheet. A call with the present value returns early, so a second
// "open" does not rebuild the sheet and lose what it shows.
void View::setOpenRackSettings(bool open)
{
    if (open == openRackSettings)
        return;
    openRackSettings = open;
    if (!open)
    {
        closeSheet();
        return;
    }
    // Only the other flag is cleared here; its sheet, if open, is taken down by showSheet.
    selectPlugin = false;
    juce::Component::SafePointer<View> self(this);
    auto content = std::make_unique<RackSettings::View>(context.viewEventBus, viewModel->rackSettingsViewModel.get(),
                                                        [self]
                                                        {
                                                            if (self != nullptr)
                                                                self->setOpenRackSettings(false);
                                                        });
    showSheet(std::make_unique<SheetOverlay>(std::move(content), SheetOverlay::natural()));
}

// Works as setOpenRackSettings does, for the plug-in picker. The picker's close callback comes
// back here with false, so the flag and the sheet end together.
void View::setSelectPlugin(bool open)
{
    if (open == selectPlugin)
        return;
    selectPlugin = open;
    if (!open)
    {
        closeSheet();
        return;
    }
    openRackSettings = false;
    juce::Component::SafePointer<View> self(this);
    auto content = std::make_unique<SelectPluginView::View>(viewModel->selectPluginViewModel, context.viewEventBus,
                                                            [self]
                                                            {
                                                                if (self != nullptr)
                                                                    self->setSelectPlugin(false);
                                                            });
    // The picker is sized by the page: at 1000 by 700 the factor of 0.8 asks for 800 by 560.
    showSheet(std::make_unique<SheetOverlay>(std::move(content), SheetOverlay::fraction(sheetFactor, sheetFactor)));
}

void View::showSheet(std::unique_ptr<SheetOverlay> sheet)
{
    // The old sheet must go through closeSheet first: assigning over shownSheet would delete it at
    // once, perhaps in the middle of its own click.
    closeSheet();
    shownSheet = std::move(sheet);
    shownSheet->setBounds(getLocalBounds());
    addAndMakeVisible(*shownSheet);
}

void View::closeSheet()
{
    if (shownSheet == nullptr)
        return;
    // The sheet may be closing from inside one of its own clicks: it goes on the next turn.
    shownSheet->setVisible(false);
    // Ownership leaves the member here, so sheet() is null at once although the object lives until
    // the message is handled.
    std::shared_ptr<SheetOverlay> closing(shownSheet.release());
    removeChildComponent(closing.get());
    juce::MessageManager::callAsync([closing] {});
}

void View::resized()
{
    background->setBounds(getLocalBounds());
    auto area = getLocalBounds();
    // removeFromTop also shrinks area, so the list gets the rest: in a page 400 high, a header of
    // 60 leaves it 340.
    rackHeader->setBounds(area.removeFromTop(rackHeader->idealHeight()));
    if (list != nullptr)
        list->setBounds(area);
    if (shownSheet != nullptr)
        shownSheet->setBounds(getLocalBounds());
}

void View::parentHierarchyChanged()
{
    // Once each time the page comes on screen: the main view builds a new page for each showing.
    if (appeared || getParentComponent() == nullptr)
        return;
    // Set before the dispatch, so that a handler which moves the page in the tree cannot cause a
    // second event.
    appeared = true;
    auto bus = context.viewEventBus;
    bus->dispatch(RackPageAppeared());
}

} // namespace RackPage

} // namespace kelvora::ui
