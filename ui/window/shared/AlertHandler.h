#pragma once

#include "ui/basics/reactive/ObservableObject.h"
#include "ui/window/shared/QoErrors.h"

#include <exception>
#include <functional>
#include <juce_core/juce_core.h>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvora::ui
{

// An error shown under the title "Error"; "Ok" runs the dismiss action, when there is one.
struct ErrorAlert
{
    juce::Uuid id;
    std::string message;
    std::function<void()> dismissAction;
};

// A notice shown under its own title; "Ok" runs nothing.
struct InformationAlert
{
    juce::Uuid id;
    std::string title;
    std::string description;

    InformationAlert(juce::Uuid id, const QoInfo& info) : id(id), title(info.title), description(info.description) {}
};

// The alert that is shown: an error or a notice, identified by its payload's id.
class AlertType
{
public:
    AlertType(ErrorAlert alert) : payload(std::move(alert)) {}
    AlertType(InformationAlert alert) : payload(std::move(alert)) {}

    const juce::Uuid& id() const;
    // The payload of its case, or null.
    const ErrorAlert* error() const { return std::get_if<ErrorAlert>(&payload); }
    const InformationAlert* info() const { return std::get_if<InformationAlert>(&payload); }

private:
    std::variant<ErrorAlert, InformationAlert> payload;
};

// An error that carries the stack trace of its origin. No error of the window adopts it; the alert handler
// reports the trace of those that would.
class ErrorWithStackTrace
{
public:
    virtual ~ErrorWithStackTrace() = default;
    virtual std::vector<std::string> stackTrace() const = 0;
};

// The window's one alert state: every failure and notice the user sees goes through it. Used on the message
// thread only (presenters, the error check on the core's message thread, the views).
class AlertHandler : public ObservableObject
{
public:
    explicit AlertHandler(std::optional<AlertType> currentAlert = std::nullopt);

    // Absent: no alert.
    Published<std::optional<AlertType>> currentAlert{*this};

    // Shows the error's description (for QoErrors its errorDescription, for a failed interop call the core's
    // text) as a new error alert, replacing any alert shown, whose dismiss action then never runs.
    void handleError(const std::exception& error, std::function<void()> dismissAction = nullptr);
    // Shows the notice as a new information alert, replacing any alert shown.
    void handleInfo(const QoInfo& info);

    // The user pressed "Ok" on the alert with this id: it closes, then its dismiss action runs, once. An alert
    // that has been replaced already is not the one shown: nothing happens and false is returned.
    bool dismiss(const juce::Uuid& alertId);
};

} // namespace kelvora::ui
