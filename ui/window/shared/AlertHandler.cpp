/*
 * Holds the alert on show in one published slot. An error or a notice fills it under a newly
 * generated id, and a dismissal that names that id empties it.
 */
#include "ui/window/shared/AlertHandler.h"

#include "ui/basics/LogFunctions.h"

#include <utility>

namespace kelvora::ui
{

const juce::Uuid& AlertType::id() const
{
    return std::visit([](const auto& alert) -> const juce::Uuid& { return alert.id; }, payload);
}

AlertHandler::AlertHandler(std::optional<AlertType> initial)
{
    currentAlert = std::move(initial);
}

void AlertHandler::handleError(const std::exception& error, std::function<void()> dismissAction)
{
    // The error arrives as a plain std::exception, so its run-time type decides the text here and,
    // below, whether a stack trace is printed with it.
    const auto* qoError = dynamic_cast<const QoErrors*>(&error);
    std::string message = qoError != nullptr ? qoError->errorDescription().value_or("") : error.what();

    ErrorAlert alert{juce::Uuid(), message, std::move(dismissAction)};
    if (const auto* traced = dynamic_cast<const ErrorWithStackTrace*>(&error))
        printError(message, traced->stackTrace());
    else
        printError(message, {});
    currentAlert = AlertType(std::move(alert));
}

void AlertHandler::handleInfo(const QoInfo& info)
{
    currentAlert = AlertType(InformationAlert(juce::Uuid(), info));
}

bool AlertHandler::dismiss(const juce::Uuid& alertId)
{
    if (!currentAlert.get().has_value() || currentAlert.get()->id() != alertId)
        return false;
    // The action is copied out first, because clearing the slot destroys the alert that owns it.
    // Running it last lets it raise a new alert that stays shown.
    std::function<void()> action;
    if (const auto* error = currentAlert.get()->error())
        action = error->dismissAction;
    currentAlert = std::nullopt;
    if (action)
        action();
    return true;
}

} // namespace kelvora::ui
