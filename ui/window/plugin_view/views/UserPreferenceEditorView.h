#pragma once

#include "ui/basics/EventBus.h"
#include "ui/kit/controls/ScrollView.h"
#include "ui/kit/style/Binding.h"
#include "ui/window/plugin_view/UserPreferenceEditorViewModel.h"
#include "ui/window/shared/AlertHandler.h"
#include "ui/window/shared/views/ObservingView.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <memory>
#include <vector>

namespace kelvora::ui
{

class BackgroundView;
class CustomNavBar;

namespace UserPreferenceEditor
{

// One preference: its name and description, and one editor by the case of its value (a toggle, a number field
// 40 points wide, or a text field 160 points wide). An edit publishes PreferenceChanged and marks the editor
// changed; the row shows a new value only when the presenter replaces the items.
class PreferenceRow : public juce::Component
{
public:
    static constexpr int numberWidth = 40;
    static constexpr int textWidth = 160;
    static constexpr int descriptionWidth = 400;

    PreferenceRow(std::shared_ptr<EventBus> eventBus, std::shared_ptr<const PreferenceItem> item,
                  Binding<bool> hasChanges);
    ~PreferenceRow() override;

    const std::shared_ptr<const PreferenceItem>& item() const { return shownItem; }
    // The editor of the item's case; the others are absent.
    juce::ToggleButton* booleanEditor() { return toggle.get(); }
    juce::TextEditor* integerEditor() { return fieldOf(PreferenceValue::Case::intValue); }
    juce::TextEditor* stringEditor() { return fieldOf(PreferenceValue::Case::stringValue); }
    juce::TextEditor* doubleEditor() { return fieldOf(PreferenceValue::Case::doubleValue); }

    // True when `next` is the same preference with a value of the same case, which this row can show in
    // place: its editor stays, with its focus and caret.
    bool canShow(const PreferenceItem& next) const;
    // Shows a new item of the same preference (canShow), without publishing anything.
    void show(std::shared_ptr<const PreferenceItem> next);
    TextView& title() { return titleView; }
    TextView& description() { return descriptionView; }

    // What a number field's text commits: nothing when it does not read as a number of the field's type.
    static std::optional<PreferenceValue> readNumber(const juce::String& text, PreferenceValue::Case kind);

    int idealHeight() const;
    void resized() override;

private:
    juce::TextEditor* fieldOf(PreferenceValue::Case kind)
    {
        return shownItem->currentValue.kind() == kind ? field.get() : nullptr;
    }
    void write(PreferenceValue value);
    void commitNumber();

    std::shared_ptr<const PreferenceItem> shownItem;
    std::shared_ptr<EventBus> viewEventBus;
    Binding<bool> hasChanges;
    TextView titleView, descriptionView;
    std::unique_ptr<juce::ToggleButton> toggle;
    std::unique_ptr<juce::TextEditor> field;
};

// The user preference editor: every preference the core defines, a reminder to restart, and "Done", which
// closes it and, after an edit, shows that the host must be restarted.
class View : public ObservingView
{
public:
    static constexpr const char* reminder =
        "After modifying some preferences, please restart your DAW to apply the changes.";

    View(std::shared_ptr<EventBus> eventBus, std::shared_ptr<AlertHandler> alertHandler,
         Binding<bool> showUserPreferences, std::shared_ptr<ViewModel> viewModel);
    ~View() override;

    bool hasChanges() const { return changed; }
    juce::Button& doneButton() { return *done; }
    int rowCount() const { return static_cast<int>(rows.size()); }
    PreferenceRow& row(int index) { return *rows.at(static_cast<std::size_t>(index)); }
    TextView& reminderView() { return *reminderText; }
    CustomNavBar& navigationBar() { return *navBar; }

    void resized() override;
    void parentHierarchyChanged() override;

private:
    void refresh() override;

    std::shared_ptr<EventBus> viewEventBus;
    std::shared_ptr<AlertHandler> alertHandler;
    Binding<bool> showUserPreferences;
    std::shared_ptr<ViewModel> viewModel;
    bool changed = false;
    bool appeared = false;
    std::unique_ptr<BackgroundView> background;
    std::unique_ptr<CustomNavBar> navBar;
    juce::Button* done = nullptr;
    ScrollView scroller;
    juce::Component list;
    std::unique_ptr<TextView> reminderText;
    std::vector<std::unique_ptr<PreferenceRow>> rows;
};

} // namespace UserPreferenceEditor

} // namespace kelvora::ui
