/*
 * Builds the window's error and notice texts. Each named factory passes its case to the private
 * constructor, which composes the full text once, so later reads, what() included, only return the
 * stored string.
 */
#include "ui/window/shared/QoErrors.h"

#include <utility>

namespace kelvora::ui
{
namespace
{

std::string textOf(QoErrors::Case errorCase, const std::string& description)
{
    switch (errorCase)
    {
    case QoErrors::Case::processorError:
        // The prefix ends with the colon and two blanks.
        return "Internal error occurred:  " + description;
    case QoErrors::Case::noPluginShown:
        return "No plugin selected.";
    case QoErrors::Case::noRackShown:
        return "No rack selected.";
    case QoErrors::Case::badDeviceConnectivity:
        return "Unable to communicate with the device.\n\n"
               "1. Physically disconnect and reconnect the USB cable.\n"
               "2. Start the Tamo app if it is not already running";
    case QoErrors::Case::unknown:
        break;
    }
    // Reached by the unknown case and by a value outside the enumeration, so there is a text for
    // either.
    return "Unknown error occurred.";
}

} // namespace

// Members are initialised in declaration order, so description is filled before text is composed
// from it. The this-> matters: the parameter of the same name has already been moved from.
QoErrors::QoErrors(Case errorCase, std::string description)
    : errorCase(errorCase), description(std::move(description)), text(textOf(errorCase, this->description))
{
}

QoErrors QoErrors::processorError(std::string description)
{
    return QoErrors(Case::processorError, std::move(description));
}
QoErrors QoErrors::noPluginShown()
{
    return QoErrors(Case::noPluginShown, {});
}
QoErrors QoErrors::noRackShown()
{
    return QoErrors(Case::noRackShown, {});
}
QoErrors QoErrors::badDeviceConnectivity()
{
    return QoErrors(Case::badDeviceConnectivity, {});
}
QoErrors QoErrors::unknown()
{
    return QoErrors(Case::unknown, {});
}

const QoInfo& QoInfo::restartRequiredInfo()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QoInfo info{"Restart Required", "To apply changes to User Preferences, you need to restart the DAW."};
    return info;
}

} // namespace kelvora::ui
