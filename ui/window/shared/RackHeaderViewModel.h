#pragma once

#include "ui/basics/reactive/ObservableObject.h"
#include "ui/kit/style/Color.h"

#include <optional>
#include <string>

namespace kelvora::ui
{

// What the rack header shows: the active rack with the host track, and the device that runs it. Every
// assignment is announced, an equal value included.
class RackHeaderViewModel : public ObservableObject
{
public:
    enum class DeviceLabel
    {
        connectedTo,
        thisDevice,
    };

    struct ActiveRack
    {
        std::string name;
        Color color;
        std::string trackName;
        Color trackColor;

        bool operator==(const ActiveRack&) const = default;
    };

    struct Device
    {
        std::string name;
        DeviceLabel label = DeviceLabel::connectedTo;
        std::optional<std::string> modelSystemName; // a symbol name such as "ipad"; none: no picture

        bool operator==(const Device&) const = default;
    };

    // "Connected To", "This Device".
    static const char* rawValue(DeviceLabel label);
    // Exact, case-sensitive; any other text gives nothing.
    static std::optional<DeviceLabel> deviceLabel(const std::string& rawValue);

    explicit RackHeaderViewModel(std::optional<ActiveRack> activeRack = std::nullopt,
                                 std::optional<Device> device = std::nullopt);

    Published<std::optional<ActiveRack>> activeRack{*this};
    Published<std::optional<Device>> device{*this};
};

} // namespace kelvora::ui
