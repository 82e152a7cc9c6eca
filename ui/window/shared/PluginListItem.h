#pragma once

#include <cstdint>
#include <string>

namespace kelvora::ui
{

// One worker plug-in that the active worker host offers for insertion. Lists key their rows by id(), the
// plug-in id; two items of different servers with the same codes therefore share an id.
struct PluginListItem
{
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t subType = 0;
    std::uint32_t manufacturer = 0;
    std::string manufacturerName;
    std::string serverId;
    std::string pluginId;

    const std::string& id() const { return pluginId; }
};

} // namespace kelvora::ui
