#pragma once

#include "ui/basics/EventBus.h"
#include "ui/window/interop/QoInterop.h"
#include "ui/window/plugin_view/UserPreferenceEditorViewModel.h"
#include "ui/window/shared/AlertHandler.h"

#include <memory>
#include <optional>

namespace kelvora::ui
{

// Fills the user preference editor when it appears, and writes a changed value back and reads the list again.
// Follows no stream: changes made elsewhere show at the next appearance.
class UserPreferenceEditorPresenter
{
    struct Passkey
    {
    };

public:
    // Registers its two handlers; reads nothing yet.
    static std::shared_ptr<UserPreferenceEditorPresenter>
    create(std::shared_ptr<QoInterop> interop, std::shared_ptr<UserPreferenceEditor::ViewModel> viewModel,
           std::shared_ptr<AlertHandler> alertHandler, std::shared_ptr<EventBus> eventBus);

    UserPreferenceEditorPresenter(Passkey, std::shared_ptr<QoInterop> interop,
                                  std::shared_ptr<UserPreferenceEditor::ViewModel> viewModel,
                                  std::shared_ptr<AlertHandler> alertHandler, std::shared_ptr<EventBus> eventBus);
    ~UserPreferenceEditorPresenter();

    const std::shared_ptr<UserPreferenceEditor::ViewModel> viewModel;
    const std::shared_ptr<AlertHandler> alertHandler;
    const std::shared_ptr<EventBus> eventBus;
    const std::shared_ptr<QoInterop> interop;

    // Between the interop message and the editor's value. A preference without a value reads as `fallback`;
    // an integer that the message's 32-bit field cannot hold, or a number beyond the float's range, has no message.
    static UserPreferenceEditor::PreferenceValue toEditorValue(const interop::PreferenceValue& value,
                                                               const interop::PreferenceValue& fallback);
    static std::optional<interop::PreferenceValue> toInteropValue(const UserPreferenceEditor::PreferenceValue& value);

private:
    void onUserPreferenceAppeared();
    void onPreferenceChanged(const UserPreferenceEditor::PreferenceChanged& event);

    ObserverLifetime observer; // last: the bus's blocks fall silent first
};

} // namespace kelvora::ui
