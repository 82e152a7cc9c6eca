#pragma once

#include "ui/basics/reactive/ObservableObject.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::ui
{

// The device selection page: one row per worker host the core knows, and whether the page offers Cancel.
class SelectDevicePageViewModel : public ObservableObject
{
public:
    // The same numbers as the core's connectivity state.
    enum class ConnectivityState
    {
        AVAILABLE = 0,
        TEMPORARY_UNAVAILABLE = 1,
        ERROR = 2,
    };
    // Nothing for a number other than 0, 1 or 2.
    static std::optional<ConnectivityState> connectivityState(int rawValue)
    {
        if (rawValue < 0 || rawValue > 2)
            return std::nullopt;
        return static_cast<ConnectivityState>(rawValue);
    }

    struct ListRow
    {
        std::string id;
        std::string label;
        ConnectivityState state = ConnectivityState::AVAILABLE;
        bool isActive = false;

        bool operator==(const ListRow&) const = default;
    };

    explicit SelectDevicePageViewModel(std::vector<ListRow> rows = {}, bool showCancelButton = false)
        : rows(*this, std::move(rows)), showCancelButton(*this, showCancelButton)
    {
    }

    Published<std::vector<ListRow>> rows;
    Published<bool> showCancelButton;
    // The page sends the id of the row whose select button the user pressed.
    PassthroughSubject<std::string> selectButtonClickedSubject;
};

} // namespace kelvora::ui
