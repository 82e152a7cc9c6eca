#pragma once

#include "ui/kit/style/Binding.h"
#include "ui/window/plugin_view/RackPageViewModel.h"
#include "ui/window/plugin_view/views/WindowContext.h"
#include "ui/window/shared/views/ObservingView.h"

#include <functional>
#include <memory>

namespace kelvora::ui
{

class BackgroundView;
class EllipsesIconMenu;
class RackHeaderView;
class SheetOverlay;
namespace RackPluginList
{
class View;
}

namespace RackPage
{

// The rack page: the rack header with the page's menu (rack settings, user preferences, about), the rack's
// plug-in list under it, and the two sheets it presents (rack settings, and the plug-in picker at 0.8 of the
// page). It publishes RackPageAppeared each time it comes on screen.
class View : public juce::Component
{
public:
    static constexpr float menuIconSize = 18.0f;
    static constexpr float sheetFactor = 0.8f;

    View(std::shared_ptr<ViewModel> viewModel, Binding<bool> showUserPreferences,
         std::function<void()> onClickAboutThisPlugin, WindowContext context);
    ~View() override;

    RackHeaderView& header() { return *rackHeader; }
    // Null while the view model holds no plug-in list.
    RackPluginList::View* pluginList() { return list.get(); }
    EllipsesIconMenu& menu() { return *pageMenu; }

    bool isRackSettingsOpen() const { return openRackSettings; }
    bool isSelectPluginOpen() const { return selectPlugin; }
    void setOpenRackSettings(bool open);
    void setSelectPlugin(bool open);
    // The sheet shown, or null.
    SheetOverlay* sheet() { return shownSheet.get(); }

    void resized() override;
    void parentHierarchyChanged() override;

private:
    std::unique_ptr<juce::Component> makeMenu();
    void showSheet(std::unique_ptr<SheetOverlay> sheet);
    void closeSheet();

    std::shared_ptr<ViewModel> viewModel;
    Binding<bool> showUserPreferences;
    std::function<void()> onClickAboutThisPlugin;
    WindowContext context;
    bool openRackSettings = false;
    bool selectPlugin = false;
    bool appeared = false;
    EllipsesIconMenu* pageMenu = nullptr;
    std::unique_ptr<BackgroundView> background;
    std::unique_ptr<RackHeaderView> rackHeader;
    std::unique_ptr<RackPluginList::View> list;
    std::unique_ptr<SheetOverlay> shownSheet;
};

} // namespace RackPage

// The menu contents of the window: buttons in the kit's cyan, in a column, each closing the menu after its own
// effect.
std::unique_ptr<juce::Component> menuColumn(const std::vector<std::pair<juce::String, std::function<void()>>>& entries,
                                            Binding<bool> isPresented);

// An ellipsis menu padded by the default padding, its icon in the primary colour at 60 %.
std::unique_ptr<juce::Component>
paddedEllipsisMenu(float iconSize, std::function<std::unique_ptr<juce::Component>(Binding<bool>)> content,
                   EllipsesIconMenu** menu = nullptr);

} // namespace kelvora::ui
