#pragma once

#include "ui/basics/reactive/ObservableObject.h"
#include "ui/window/shared/ViewEvent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvora::ui
{

namespace UserPreferenceEditor
{

// A preference's value; its case chooses the row's editor.
class PreferenceValue
{
public:
    enum class Case
    {
        intValue,
        stringValue,
        doubleValue,
        boolValue,
    };

    static PreferenceValue intValue(std::int64_t value)
    {
        return PreferenceValue(Payload(std::in_place_index<0>, value));
    }
    static PreferenceValue stringValue(std::string value)
    {
        return PreferenceValue(Payload(std::in_place_index<1>, std::move(value)));
    }
    static PreferenceValue doubleValue(double value) { return PreferenceValue(Payload(std::in_place_index<2>, value)); }
    static PreferenceValue boolValue(bool value) { return PreferenceValue(Payload(std::in_place_index<3>, value)); }

    // An int value of 0.
    PreferenceValue() = default;

    Case kind() const { return static_cast<Case>(payload.index()); }
    // The payload of its case, or null.
    const std::int64_t* asInt() const { return std::get_if<0>(&payload); }
    const std::string* asString() const { return std::get_if<1>(&payload); }
    const double* asDouble() const { return std::get_if<2>(&payload); }
    const bool* asBool() const { return std::get_if<3>(&payload); }

    bool operator==(const PreferenceValue&) const = default;

private:
    using Payload = std::variant<std::int64_t, std::string, double, bool>;
    explicit PreferenceValue(Payload p) : payload(std::move(p)) {}

    Payload payload;
};

// The preferences that the core defines, in its order; only the presenter assigns them.
class ViewModel : public ObservableObject
{
public:
    // One preference; an edit leads to a new list of new items.
    class PreferenceItem
    {
    public:
        PreferenceItem(std::string id, std::string displayName, std::string description, PreferenceValue currentValue)
            : id(std::move(id)), displayName(std::move(displayName)), description(std::move(description)),
              currentValue(std::move(currentValue))
        {
        }

        const std::string id;
        const std::string displayName;
        const std::string description;
        const PreferenceValue currentValue;
    };

    explicit ViewModel(std::vector<std::shared_ptr<const PreferenceItem>> items = {}) : items(*this, std::move(items))
    {
    }

    Published<std::vector<std::shared_ptr<const PreferenceItem>>> items;
};

using PreferenceItem = ViewModel::PreferenceItem;

// The editor came on screen.
struct UserPreferenceAppeared : ViewEvent
{
};

// The user committed a new value; `newValue` has the case of the item's current value.
struct PreferenceChanged : ViewEvent
{
    std::string id;
    PreferenceValue newValue;

    PreferenceChanged(std::string id = {}, PreferenceValue newValue = {})
        : id(std::move(id)), newValue(std::move(newValue))
    {
    }
};

} // namespace UserPreferenceEditor

} // namespace kelvora::ui
