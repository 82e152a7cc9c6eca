#pragma once

#include "ui/basics/reactive/ObservableObject.h"
#include "ui/window/shared/ViewEvent.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::ui
{

// The id of one worker plug-in instance in the rack, as the core reports it; opaque to the window (compared,
// hashed and handed back, never shown). Letter case counts.
struct PluginInstanceId
{
    std::string value;

    bool operator==(const PluginInstanceId&) const = default;
};

// One row of the rack's plug-in list.
struct RackPluginListItem
{
    PluginInstanceId instanceId;
    std::string name;
    bool isBypassed = false;
    bool isHighlighted = false;

    const PluginInstanceId& id() const { return instanceId; }
};

// Positions of rows, ascending and without repeats.
using IndexSet = std::set<std::size_t>;

namespace RackPluginList
{

// The rows in rack order (position 0 is the rack's first plug-in). Only the rack page presenter assigns them;
// every assignment is announced, an equal list included.
class ViewModel : public ObservableObject
{
public:
    explicit ViewModel(std::vector<RackPluginListItem> plugins = {}) : plugins(*this, std::move(plugins)) {}

    Published<std::vector<RackPluginListItem>> plugins;
};

// Positions are counted in `plugins` as it was when the user acted.

// The user tapped a row.
struct PluginTapped : ViewEvent
{
    PluginInstanceId tapped;

    explicit PluginTapped(PluginInstanceId tapped = {}) : tapped(std::move(tapped)) {}
};

// The list's delete action for the row at `index`.
struct DeletePluginTapped : ViewEvent
{
    std::int64_t index = 0;

    explicit DeletePluginTapped(std::int64_t index = 0) : index(index) {}
};

// The rows at `from` were dragged before the row at `to` (counted before the move: the end is the row count).
struct RackPluginMoved : ViewEvent
{
    IndexSet from;
    std::int64_t to = 0;

    RackPluginMoved(IndexSet from = {}, std::int64_t to = 0) : from(std::move(from)), to(to) {}
};

// The user flipped a row's bypass toggle; `bypass` is the state asked for.
struct PluginBypass : ViewEvent
{
    PluginInstanceId instanceId;
    bool bypass = false;

    PluginBypass(PluginInstanceId instanceId = {}, bool bypass = false)
        : instanceId(std::move(instanceId)), bypass(bypass)
    {
    }
};

} // namespace RackPluginList

} // namespace kelvora::ui

template <> struct std::hash<kelvora::ui::PluginInstanceId>
{
    std::size_t operator()(const kelvora::ui::PluginInstanceId& id) const noexcept
    {
        return std::hash<std::string>()(id.value);
    }
};
