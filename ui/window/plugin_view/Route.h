#pragma once

namespace kelvora::ui
{

// The window's main pages.
enum class Route
{
    rackPage,
    notFoundPage,
    selectDevicePage,
};

} // namespace kelvora::ui
