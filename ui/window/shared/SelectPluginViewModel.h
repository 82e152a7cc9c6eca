#pragma once

#include "ui/basics/reactive/ObservableObject.h"
#include "ui/window/shared/PluginListItem.h"
#include "ui/window/shared/ViewEvent.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::ui
{

// The plug-ins that the active worker host offers, in the presenter's order.
class SelectPluginViewModel : public ObservableObject
{
public:
    explicit SelectPluginViewModel(std::vector<PluginListItem> plugins = {}) : plugins(*this, std::move(plugins)) {}

    Published<std::vector<PluginListItem>> plugins;
};

namespace SelectPluginView
{

// The user picked a plug-in to insert.
struct PluginTapped : ViewEvent
{
    std::uint32_t type = 0;
    std::uint32_t subType = 0;
    std::uint32_t manufacturer = 0;
    std::string serverId;

    PluginTapped(std::uint32_t type = 0, std::uint32_t subType = 0, std::uint32_t manufacturer = 0,
                 std::string serverId = {})
        : type(type), subType(subType), manufacturer(manufacturer), serverId(std::move(serverId))
    {
    }
};

// The sheet came on screen.
struct ViewAppeared : ViewEvent
{
};

} // namespace SelectPluginView

} // namespace kelvora::ui
