#pragma once

#include <exception>
#include <optional>
#include <string>

namespace kelvora::ui
{

// The window's own errors, each with the fixed English text that its alert shows.
class QoErrors : public std::exception
{
public:
    enum class Case
    {
        processorError,
        noPluginShown,
        noRackShown,
        badDeviceConnectivity,
        unknown,
    };

    // An error entry of the core, shown with its text.
    static QoErrors processorError(std::string description);
    static QoErrors noPluginShown();
    static QoErrors noRackShown();
    static QoErrors badDeviceConnectivity();
    static QoErrors unknown();

    Case kind() const { return errorCase; }
    // The core's text of a processorError; empty for the other cases.
    const std::string& processorDescription() const { return description; }

    // The text an alert shows; present for every case.
    std::optional<std::string> errorDescription() const { return text; }
    const char* what() const noexcept override { return text.c_str(); }

private:
    QoErrors(Case errorCase, std::string description);

    Case errorCase;
    std::string description;
    std::string text;
};

// A notice with a title and a description.
struct QoInfo
{
    std::string title;
    std::string description;

    // Shown when the user preference editor closes after a change.
    static const QoInfo& restartRequiredInfo();
};

} // namespace kelvora::ui
