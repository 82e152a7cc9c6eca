#pragma once

#include "ui/basics/reactive/ObservableObject.h"
#include "ui/kit/style/Color.h"
#include "ui/window/shared/ViewEvent.h"

#include <optional>
#include <string>
#include <utility>

namespace kelvora::ui
{

namespace RackSettings
{

// The rack's name and colour as last read from the core; absent until then.
class ViewModel : public ObservableObject
{
public:
    struct Rack
    {
        std::string name;
        Color color;

        bool operator==(const Rack&) const = default;
    };

    explicit ViewModel(std::optional<Rack> rack = std::nullopt) : rack(*this, std::move(rack)) {}

    Published<std::optional<Rack>> rack;
};

// The user committed an edited rack name.
struct RackNameChanged : ViewEvent
{
    std::string name;

    explicit RackNameChanged(std::string name = {}) : name(std::move(name)) {}
};

// The colour picker's colour changed.
struct RackColorChanged : ViewEvent
{
    Color color;

    explicit RackColorChanged(Color color = {}) : color(color) {}
};

} // namespace RackSettings

} // namespace kelvora::ui
