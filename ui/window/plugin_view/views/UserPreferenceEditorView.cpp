/*
 * Edits preferences in a scrolling list, with one row for each item of the view model. A row does
 * not store an edit itself: write dispatches PreferenceChanged on the event bus, and the row takes
 * on a new value when refresh hands it a new item through show. Rows also set the view's changed
 * flag through a binding, and the Done button uses that flag to decide whether to announce that a
 * restart is required. The kind of a preference's value fixes which control its row has for as
 * long as the row lives.
 */
#include "ui/window/plugin_view/views/UserPreferenceEditorView.h"

#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/controls/NavigationBar.h"
#include "ui/kit/controls/TextEditable.h"
#include "ui/window/shared/QoErrors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kelvora::ui::UserPreferenceEditor
{
namespace
{

constexpr int defaultPadding = 8;
constexpr int barInset = 20;
constexpr int gap = 10;

// A field that commits on Return and when it loses focus, as a number field does.
class NumberField : public SchemeTextEditor
{
public:
    std::function<void()> onCommit;
    void focusLost(FocusChangeType cause) override
    {
        // The base class handles the loss of focus first, so onCommit runs on an editor that has
        // finished with it.
        SchemeTextEditor::focusLost(cause);
        if (onCommit)
            onCommit();
    }
};

juce::String shown(const PreferenceValue& value)
{
    // Each accessor gives null when the value is of another kind, so one branch at most applies. A
    // boolean falls through to the empty text, which a toggle row does not use.
    if (auto* i = value.asInt())
        return juce::String(static_cast<juce::int64>(*i));
    if (auto* d = value.asDouble())
    {
        // A formatter without a style shows no fraction digits. Beyond a 64-bit integer (where every double is
        // whole) rounding would overflow, so there the value shows as the shortest text that reads back as the
        // same double; inf and nan as such.
        if (*d >= -0x1p63 && *d < 0x1p63)
            return juce::String(static_cast<juce::int64>(std::llround(*d)));
        // The shortest form of a double needs at most 24 characters, so 32 are enough and the
        // result needs no check.
        std::array<char, 32> text{};
        const auto written = std::to_chars(text.data(), text.data() + text.size(), *d);
        return juce::String(text.data(), static_cast<std::size_t>(written.ptr - text.data()));
    }
    if (auto* s = value.asString())
        return juce::String::fromUTF8(s->c_str());
    return {};
}

} // namespace

// The title and description are built from shownItem, so that member has to be declared before
// them. A boolean item gets toggle and leaves field null; other kinds get field and leave toggle
// null, and the later methods test these pointers to tell the rows apart.
PreferenceRow::PreferenceRow(std::shared_ptr<EventBus> bus, std::shared_ptr<const PreferenceItem> firstItem,
                             Binding<bool> changes)
    : shownItem(std::move(firstItem)), viewEventBus(std::move(bus)), hasChanges(std::move(changes)),
      titleView(juce::String::fromUTF8(shownItem->displayName.c_str()), kitFont(TextStyle::title3)),
      descriptionView(juce::String::fromUTF8(shownItem->description.c_str()))
{
    descriptionView.setMaximumLines(0);
    descriptionView.setJustification(juce::Justification::centredLeft);
    addAndMakeVisible(titleView);
    addAndMakeVisible(descriptionView);
    const auto kind = shownItem->currentValue.kind();
    if (kind == PreferenceValue::Case::boolValue)
    {
        toggle = std::make_unique<juce::ToggleButton>();
        toggle->setToggleState(*shownItem->currentValue.asBool(), juce::dontSendNotification);
        toggle->onClick = [this]
        {
            // The row shows the stored value until the presenter replaces the items.
            const bool requested = toggle->getToggleState();
            // JUCE has already flipped the button when onClick runs. With false stored, a click
            // reads true, the button goes back to false, and true is what is dispatched.
            toggle->setToggleState(!requested, juce::dontSendNotification);
            write(PreferenceValue::boolValue(requested));
        };
        addAndMakeVisible(*toggle);
        return;
    }
    std::unique_ptr<juce::TextEditor> editor;
    if (kind == PreferenceValue::Case::stringValue)
    {
        editor = std::make_unique<SchemeTextEditor>();
        // Text is written on each change, while a number waits for a commit, because halfway
        // states such as "-" or "1e" are not numbers yet.
        editor->onTextChange = [this] { write(PreferenceValue::stringValue(field->getText().toStdString())); };
    }
    else
    {
        auto number = std::make_unique<NumberField>();
        number->onCommit = [this] { commitNumber(); };
        number->onReturnKey = [this] { commitNumber(); };
        editor = std::move(number);
    }
    editor->setMultiLine(false);
    editor->setFont(kitFont(TextStyle::body));
    editor->setJustification(juce::Justification::centredRight);
    editor->setTextToShowWhenEmpty(juce::String::fromUTF8(shownItem->id.c_str()), juce::Colours::grey);
    // The false suppresses the change message, so filling in the stored value is not reported as
    // an edit.
    editor->setText(shown(shownItem->currentValue), false);
    setFieldMargins(*editor);
    field = std::move(editor);
    addAndMakeVisible(*field);
}

PreferenceRow::~PreferenceRow() = default;

// The kind must match as well as the id, because the control was chosen by kind and show
// dereferences asBool for a toggle.
bool PreferenceRow::canShow(const PreferenceItem& next) const
{
    return next.id == shownItem->id && next.currentValue.kind() == shownItem->currentValue.kind();
}

void PreferenceRow::show(std::shared_ptr<const PreferenceItem> next)
{
    jassert(canShow(*next));
    shownItem = std::move(next);
    titleView.setText(juce::String::fromUTF8(shownItem->displayName.c_str()));
    descriptionView.setText(juce::String::fromUTF8(shownItem->description.c_str()));
    // No notification here or for the field below: a new item must not be written back as if the
    // user had entered it.
    if (toggle != nullptr)
        toggle->setToggleState(*shownItem->currentValue.asBool(), juce::dontSendNotification);
    // An unchanged text is left alone, so the caret stays where the user is typing.
    if (const auto text = shown(shownItem->currentValue); field != nullptr && field->getText() != text)
        field->setText(text, false);
    // The new title or description may need another size although the row's own bounds stay the
    // same.
    resized();
}

// Accepts the text only if the whole of it is a number: " 42 " gives 42, while "12abc" and, for an
// integer, "2.5" give nothing.
std::optional<PreferenceValue> PreferenceRow::readNumber(const juce::String& text, PreferenceValue::Case kind)
{
    const auto trimmed = text.trim();
    // Without this, empty text would pass as 0, because parsing stops where it starts, which is
    // also the end.
    if (trimmed.isEmpty())
        return std::nullopt;
    const auto utf8 = trimmed.toStdString();
    const char* const begin = utf8.c_str();
    const char* const end = begin + utf8.size();
    char* used = nullptr;
    // A number beyond what the value holds is still a number: it reads as the nearest value that is held, which
    // the message's 32-bit integer or float cannot hold either, so the presenter refuses it and the field shows
    // the stored value again.
    if (kind == PreferenceValue::Case::intValue)
    {
        // strtoll limits what it cannot hold, so 99999999999999999999 reads as
        // 9223372036854775807.
        const auto value = std::strtoll(begin, &used, 10);
        if (used == end)
            return PreferenceValue::intValue(value);
        return std::nullopt;
    }
    // strtod sets errno on a range error but does not clear it on success, so an old value could
    // be mistaken for a new error.
    errno = 0;
    auto value = std::strtod(begin, &used);
    // "1e400" overflows to infinity with ERANGE and becomes the largest double. A typed "inf" sets
    // no error, stays infinite and is refused by the isfinite test below.
    if (errno == ERANGE && std::isinf(value))
        value = std::copysign(std::numeric_limits<double>::max(), value);
    if (used == end && std::isfinite(value))
        return PreferenceValue::doubleValue(value);
    return std::nullopt;
}

// Text that does not parse dispatches nothing and stays in the field as typed. The stored value's
// kind decides how the text is read.
void PreferenceRow::commitNumber()
{
    if (auto value = readNumber(field->getText(), shownItem->currentValue.kind()))
        write(std::move(*value));
}

void PreferenceRow::write(PreferenceValue value)
{
    // Handlers of the event may bring a new list that drops this row, so the members needed after
    // dispatch are copied first and nothing of the row is used afterwards.
    auto bus = viewEventBus;
    auto changes = hasChanges;
    bus->dispatch(PreferenceChanged(shownItem->id, std::move(value)));
    changes.set(true);
}

int PreferenceRow::idealHeight() const
{
    // There is no padding at the bottom; the view puts its own gap between rows.
    return defaultPadding + titleView.idealHeight(0) + defaultPadding + descriptionView.idealHeight(descriptionWidth);
}

void PreferenceRow::resized()
{
    auto area = getLocalBounds();
    // The control is cut from the right first and the texts share what is left. In a row 500 wide
    // the toggle spans 460 to 500 and the texts end at 452.
    if (toggle != nullptr)
        toggle->setBounds(area.removeFromRight(40).withSizeKeepingCentre(40, 24));
    else if (field != nullptr)
    {
        const int width =
            shownItem->currentValue.kind() == PreferenceValue::Case::stringValue ? textWidth : numberWidth;
        field->setBounds(area.removeFromRight(width).withSizeKeepingCentre(width, 24));
    }
    area.removeFromRight(defaultPadding);
    area.removeFromTop(defaultPadding);
    titleView.setBounds(area.removeFromTop(titleView.idealHeight(0)).withWidth(std::max(titleView.idealWidth(), 1)));
    area.removeFromTop(defaultPadding);
    const int width = std::min(area.getWidth(), descriptionWidth);
    descriptionView.setBounds(area.withWidth(width).withHeight(descriptionView.idealHeight(width)));
}

View::View(std::shared_ptr<EventBus> bus, std::shared_ptr<AlertHandler> alerts, Binding<bool> show,
           std::shared_ptr<ViewModel> model)
    : viewEventBus(std::move(bus)), alertHandler(std::move(alerts)), showUserPreferences(std::move(show)),
      viewModel(std::move(model))
{
    background = std::make_unique<BackgroundView>(false);
    addAndMakeVisible(*background);
    auto doneButton = std::make_unique<CyanTextButton>("Done");
    doneButton->onClick = [this]
    {
        // Setting the binding to false may close this view and destroy the button along with this
        // handler, so everything used afterwards is copied to locals beforehand.
        auto show = showUserPreferences;
        auto alerts = alertHandler;
        const bool hadChanges = changed;
        show.set(false);
        if (hadChanges)
            alerts->handleInfo(QoInfo::restartRequiredInfo());
    };
    // Taken before the button moves into the bar, which owns it from then on; done is a borrowed
    // pointer.
    done = doneButton.get();
    auto title = std::make_unique<TextView>("User Preferences", kitFont(TextStyle::headline));
    title->setJustification(juce::Justification::centred);
    title->setSize(title->idealWidth() + 2, title->idealHeight(0));
    navBar = std::make_unique<CustomNavBar>(nullptr, std::move(title), std::move(doneButton));
    addAndMakeVisible(*navBar);
    scroller.setViewedComponent(&list, false);
    scroller.setScrollBarsShown(true, false);
    addAndMakeVisible(scroller);
    reminderText = std::make_unique<TextView>(reminder);
    reminderText->setMaximumLines(0);
    reminderText->setColour([](const juce::Component& c) { return primaryColor(c).opacity(0.7); });
    list.addAndMakeVisible(*reminderText);
    observe(*viewModel);
    refresh();
}

View::~View()
{
    // The scroller was given list without owning it, so it lets go before the members are
    // destroyed.
    scroller.setViewedComponent(nullptr, false);
}

void View::refresh()
{
    // Every accepted keystroke of a text field brings a new list: a row whose preference is still there keeps
    // its editor and shows the new item in place, so the field being typed in keeps its focus and caret.
    std::vector<std::unique_ptr<PreferenceRow>> shownRows;
    for (const auto& item : viewModel->items.get())
    {
        // A reused row is moved out and leaves a null behind, hence the null test. It also means
        // two items with the same id and kind cannot claim the same row.
        const auto same = std::find_if(rows.begin(), rows.end(),
                                       [&](const auto& row) { return row != nullptr && row->canShow(*item); });
        if (same != rows.end())
        {
            (*same)->show(item);
            shownRows.push_back(std::move(*same));
            continue;
        }
        shownRows.push_back(std::make_unique<PreferenceRow>(
            viewEventBus, item, Binding<bool>([this] { return changed; }, [this](bool value) { changed = value; })));
        list.addAndMakeVisible(*shownRows.back());
    }
    // Rows that were not reused are destroyed here: with rows A and B and items B and C, B is
    // kept, C is new and A goes. Until this line rows may hold nulls, so resized, which
    // dereferences each row, must not run earlier.
    rows = std::move(shownRows);
    resized();
}

void View::parentHierarchyChanged()
{
    // JUCE also calls this on removal and when an ancestor moves, so the event is limited to the
    // first time there is a parent.
    if (appeared || getParentComponent() == nullptr)
        return;
    // Set before the dispatch, so a handler that changes the hierarchy again does not send the
    // event twice.
    appeared = true;
    auto bus = viewEventBus;
    bus->dispatch(UserPreferenceAppeared());
}

void View::resized()
{
    background->setBounds(getLocalBounds());
    auto area = getLocalBounds();
    navBar->setBounds(area.removeFromTop(navBar->idealHeight() + 2 * barInset).reduced(barInset));
    scroller.setBounds(area.reduced(barInset, 0).withTrimmedBottom(defaultPadding));
    const int width = scroller.getMaximumVisibleWidth();
    int y = 0;
    const int reminderHeight = reminderText->idealHeight(width - 2 * defaultPadding);
    reminderText->setBounds(defaultPadding, y, width - 2 * defaultPadding, reminderHeight);
    // A reminder 34 high puts the first row at 44. Each row adds its height and a gap, which also
    // leaves 10 free below the last one.
    y += reminderHeight + gap;
    for (auto& row : rows)
    {
        const int height = row->idealHeight();
        row->setBounds(defaultPadding, y, width - 2 * defaultPadding, height);
        y += height + gap;
    }
    list.setSize(width, y);
}

} // namespace kelvora::ui::UserPreferenceEditor
