/*
 * Fills the rack header's published state and converts device labels to and from their texts.
 */
#include "ui/window/shared/RackHeaderViewModel.h"

#include <utility>

namespace kelvora::ui
{

const char* RackHeaderViewModel::rawValue(DeviceLabel label)
{
    return label == DeviceLabel::thisDevice ? "This Device" : "Connected To";
}

std::optional<RackHeaderViewModel::DeviceLabel> RackHeaderViewModel::deviceLabel(const std::string& rawValue)
{
    // Matching against rawValue's own output keeps both directions in step. A new label must also
    // join this list, or its text gives nothing.
    for (const auto label : {DeviceLabel::connectedTo, DeviceLabel::thisDevice})
        if (rawValue == RackHeaderViewModel::rawValue(label))
            return label;
    return std::nullopt;
}

RackHeaderViewModel::RackHeaderViewModel(std::optional<ActiveRack> initialRack, std::optional<Device> initialDevice)
{
    activeRack = std::move(initialRack);
    device = std::move(initialDevice);
}

} // namespace kelvora::ui
