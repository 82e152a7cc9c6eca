/*
 * Carries user preferences between the core and the editor, converting values between the core's
 * message and the editor's own type. When the editor appears, the metadata is read, then each
 * preference's value, and the finished list is published in one assignment. A change is converted
 * and written, after which the same read runs again, so the editor shows what the core holds and
 * not what was typed.
 */
#include "ui/window/plugin_view/UserPreferenceEditorPresenter.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace kelvora::ui
{

std::shared_ptr<UserPreferenceEditorPresenter>
UserPreferenceEditorPresenter::create(std::shared_ptr<QoInterop> interop,
                                      std::shared_ptr<UserPreferenceEditor::ViewModel> viewModel,
                                      std::shared_ptr<AlertHandler> alertHandler, std::shared_ptr<EventBus> eventBus)
{
    auto presenter = std::make_shared<UserPreferenceEditorPresenter>(
        Passkey{}, std::move(interop), std::move(viewModel), std::move(alertHandler), std::move(eventBus));
    // Both blocks hold the presenter weakly, because the bus stores them: a shared_ptr there would
    // keep the presenter from ever reaching the destructor that unregisters them. An event that
    // finds the presenter gone is ignored.
    const std::weak_ptr<UserPreferenceEditorPresenter> weak = presenter;
    presenter->eventBus->addObserver<UserPreferenceEditor::UserPreferenceAppeared>(
        presenter->observer,
        [weak](const UserPreferenceEditor::UserPreferenceAppeared&)
        {
            if (auto self = weak.lock())
                self->onUserPreferenceAppeared();
        });
    presenter->eventBus->addObserver<UserPreferenceEditor::PreferenceChanged>(
        presenter->observer,
        [weak](const UserPreferenceEditor::PreferenceChanged& event)
        {
            if (auto self = weak.lock())
                self->onPreferenceChanged(event);
        });
    return presenter;
}

UserPreferenceEditorPresenter::UserPreferenceEditorPresenter(Passkey, std::shared_ptr<QoInterop> interop,
                                                             std::shared_ptr<UserPreferenceEditor::ViewModel> viewModel,
                                                             std::shared_ptr<AlertHandler> alertHandler,
                                                             std::shared_ptr<EventBus> eventBus)
    : viewModel(std::move(viewModel)), alertHandler(std::move(alertHandler)), eventBus(std::move(eventBus)),
      interop(std::move(interop))
{
}

UserPreferenceEditorPresenter::~UserPreferenceEditorPresenter()
{
    eventBus->removeObserver(observer);
}

UserPreferenceEditor::PreferenceValue
UserPreferenceEditorPresenter::toEditorValue(const interop::PreferenceValue& value,
                                             const interop::PreferenceValue& fallback)
{
    using Value = UserPreferenceEditor::PreferenceValue;
    switch (value.value_case())
    {
    case interop::PreferenceValue::kIntValue:
        return Value::intValue(value.int_value());
    // Widening to double is exact, so it keeps the float's rounding: a stored 0.1f reaches the
    // editor as about 0.10000000149.
    case interop::PreferenceValue::kFloatValue:
        return Value::doubleValue(static_cast<double>(value.float_value()));
    case interop::PreferenceValue::kBoolValue:
        return Value::boolValue(value.bool_value());
    case interop::PreferenceValue::kStringValue:
        return Value::stringValue(value.string_value());
    case interop::PreferenceValue::VALUE_NOT_SET:
        break;
    }
    // The core sets a value for every preference it defines; should one come without, the item shows the
    // preference's default rather than a value of a type that the preference does not have.
    if (fallback.value_case() != interop::PreferenceValue::VALUE_NOT_SET)
        return toEditorValue(fallback, interop::PreferenceValue());
    // Reached only when neither message has a value. The nested call above is made only with a
    // fallback that has one, so it returns from its switch and goes no deeper.
    return Value::stringValue("");
}

std::optional<interop::PreferenceValue>
UserPreferenceEditorPresenter::toInteropValue(const UserPreferenceEditor::PreferenceValue& value)
{
    interop::PreferenceValue message;
    // Each accessor returns null unless the value has its case, so one branch at most fills the
    // message. For integers, 2147483647 is accepted and 2147483648 gives nullopt.
    if (const auto* i = value.asInt())
    {
        // Cut to 32 bits it would be another number, which the core might well accept.
        if (*i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        message.set_int_value(static_cast<std::int32_t>(*i));
    }
    else if (const auto* d = value.asDouble())
    {
        // Beyond the float's range it would round to infinity.
        const auto rounded = static_cast<float>(*d);
        // The largest float is about 3.4e38, so 1e39 is refused here. A lesser loss of precision
        // is accepted: 0.1 just becomes the nearest float.
        if (std::isinf(rounded))
            return std::nullopt;
        message.set_float_value(rounded);
    }
    else if (const auto* b = value.asBool())
        message.set_bool_value(*b);
    else if (const auto* s = value.asString())
        message.set_string_value(*s);
    return message;
}

void UserPreferenceEditorPresenter::onUserPreferenceAppeared()
{
    // Filled outside the view model and assigned only after the last read succeeded, which is what
    // keeps a failure halfway from showing.
    std::vector<std::shared_ptr<const UserPreferenceEditor::PreferenceItem>> items;
    try
    {
        const auto metadata = interop->ListUserPreferenceMetadata(interop::Empty());
        items.reserve(static_cast<std::size_t>(metadata.preference_metadata_size()));
        for (const auto& entry : metadata.preference_metadata())
        {
            // The metadata supplies the names and the default, but the current value needs a
            // request of its own: 10 preferences take 11 calls to the core.
            interop::GetUserPreferenceRequest request;
            request.set_id(entry.id());
            const auto preference = interop->GetUserPreference(request);
            items.push_back(std::make_shared<const UserPreferenceEditor::PreferenceItem>(
                entry.id(), entry.display_name(), entry.description(),
                toEditorValue(preference.value(), entry.default_value())));
        }
    }
    catch (const std::exception& error)
    {
        // No partial list: the items last shown stay.
        alertHandler->handleError(error);
        return;
    }
    // Each read creates new item objects, so a list that is not empty differs from the previous
    // one by its pointers even when no value changed.
    viewModel->items = std::move(items);
}

void UserPreferenceEditorPresenter::onPreferenceChanged(const UserPreferenceEditor::PreferenceChanged& event)
{
    // For an integer, 3000000000 does not fit the message and gives nothing here. The refusal
    // itself raises no alert.
    const auto value = toInteropValue(event.newValue);
    if (!value)
    {
        // Refused before it reaches the core: reading the list again shows the stored value in the field.
        onUserPreferenceAppeared();
        return;
    }
    interop::UserPreference preference;
    preference.set_id(event.id);
    *preference.mutable_value() = *value;
    try
    {
        interop->UpdateUserPreference(preference);
    }
    catch (const std::exception& error)
    {
        alertHandler->handleError(error);
        // After a failed write the list is not read again, so the view model keeps the items of
        // the last successful read.
        return;
    }
    // Read back instead of copied from the event, since the stored form can differ: a typed 0.1
    // has passed through a float.
    onUserPreferenceAppeared();
}

} // namespace kelvora::ui
