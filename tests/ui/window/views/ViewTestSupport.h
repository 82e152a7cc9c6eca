#pragma once

#include "tests/support/ComponentSnapshot.h"
#include "ui/basics/EventBus.h"
#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/style/TamoTheme.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <typeindex>
#include <vector>

namespace kelvora::ui::test
{

using kelvora::test::Scheme;

inline ColorScheme colorSchemeOf(Scheme scheme)
{
    return scheme == Scheme::dark ? ColorScheme::dark : ColorScheme::light;
}

// A view in a window-sized stage with the window's background, in one colour scheme.
class Stage : public juce::Component
{
public:
    Stage(Scheme scheme, std::unique_ptr<juce::Component> v, bool withBackground = true)
        : background(true), view(std::move(v))
    {
        setColorScheme(*this, colorSchemeOf(scheme));
        setVisible(true); // hit testing finds only visible components
        if (withBackground)
            addAndMakeVisible(background);
        addAndMakeVisible(*view);
    }
    void resized() override
    {
        background.setBounds(getLocalBounds());
        view->setBounds(getLocalBounds());
    }

    BackgroundView background;
    std::unique_ptr<juce::Component> view;
};

// Delivers what the message loop has for the views (scheduled refreshes, posted closings).
inline void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

// Lets the suite carry on past X requests that a display without a window manager refuses.
void ignoreXErrors();

// A component in a window of its own on the display (the suite runs under Xvfb), where it can take the
// keyboard focus and receive keys through its window; taken off the display again at the end.
class OnScreen
{
public:
    explicit OnScreen(juce::Component& c) : component(c)
    {
        ignoreXErrors();
        component.addToDesktop(0);
        component.setVisible(true);
        settle();
    }
    ~OnScreen() { component.removeFromDesktop(); }
    OnScreen(const OnScreen&) = delete;
    OnScreen& operator=(const OnScreen&) = delete;

    // A key pressed as a user would: to the focused component of the window, and up its parents.
    bool press(const juce::KeyPress& key)
    {
        auto* peer = component.getPeer();
        return peer != nullptr && peer->handleKeyPress(key);
    }

private:
    juce::Component& component;
};

// A press and release at a point of `root`, delivered to the component that hit testing finds there, as a
// user's click would be. A juce::Button is clicked through its own click path.
inline juce::Component* clickAt(juce::Component& root, juce::Point<int> at, bool popupMenu = false)
{
    auto* target = root.getComponentAt(at);
    if (target == nullptr)
        return nullptr;
    for (auto* c = target; c != nullptr && c != root.getParentComponent(); c = c->getParentComponent())
        if (auto* button = dynamic_cast<juce::Button*>(c))
        {
            button->triggerClick();
            settle();
            return button;
        }
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto local = target->getLocalPoint(&root, at).toFloat();
    const auto mods = popupMenu ? juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)
                                : juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    const auto now = juce::Time::getCurrentTime();
    juce::MouseEvent down(source, local, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, target, target, now, local, now, 1, false);
    juce::Component::SafePointer<juce::Component> safe(target);
    target->mouseDown(down);
    if (safe != nullptr)
    {
        juce::MouseEvent up(source, local, juce::ModifierKeys(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, target, target, now,
                            local, now, 1, false);
        target->mouseUp(up);
    }
    return target;
}

inline juce::Component* clickOn(juce::Component& root, juce::Component& view)
{
    return clickAt(root, root.getLocalArea(&view, view.getLocalBounds()).getCentre());
}

// A drag from one point of `root` to another, on the component found at the start.
inline void dragOn(juce::Component& root, juce::Point<int> from, juce::Point<int> to)
{
    auto* target = root.getComponentAt(from);
    ASSERT_NE(target, nullptr);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto start = target->getLocalPoint(&root, from).toFloat();
    const auto end = target->getLocalPoint(&root, to).toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::ModifierKeys mods(juce::ModifierKeys::leftButtonModifier);
    target->mouseDown(
        juce::MouseEvent(source, start, mods, 1.0f, 0, 0, 0, 0, target, target, now, start, now, 1, false));
    for (int step = 1; step <= 4; ++step)
    {
        const auto p = start + (end - start) * (static_cast<float>(step) / 4.0f);
        target->mouseDrag(
            juce::MouseEvent(source, p, mods, 1.0f, 0, 0, 0, 0, target, target, now, start, now, 1, true));
    }
    target->mouseUp(juce::MouseEvent(source, end, juce::ModifierKeys(), 1.0f, 0, 0, 0, 0, target, target, now, start,
                                     now, 1, true));
}

// Records every event of the listed types published on a bus, in order, by type.
class EventLog
{
public:
    explicit EventLog(std::shared_ptr<EventBus> bus) : bus(std::move(bus)) {}

    template <EventType E> EventLog& record()
    {
        bus->addObserver<E>(lifetime,
                            [this](const E& event)
                            {
                                types.push_back(std::type_index(typeid(E)));
                                storage.push_back(std::make_shared<E>(event));
                            });
        return *this;
    }

    std::size_t size() const { return types.size(); }
    template <EventType E> std::vector<E> all() const
    {
        std::vector<E> found;
        for (std::size_t i = 0; i < types.size(); ++i)
            if (types[i] == std::type_index(typeid(E)))
                found.push_back(*std::static_pointer_cast<E>(storage[i]));
        return found;
    }

private:
    std::shared_ptr<EventBus> bus;
    std::vector<std::type_index> types;
    std::vector<std::shared_ptr<void>> storage;
    ObserverLifetime lifetime; // last: the blocks fall silent first
};

// Every descendant of a component of type T, depth first.
template <typename T> std::vector<T*> findAll(juce::Component& root)
{
    std::vector<T*> found;
    std::function<void(juce::Component&)> visit = [&](juce::Component& c)
    {
        if (auto* t = dynamic_cast<T*>(&c))
            found.push_back(t);
        for (auto* child : c.getChildren())
            visit(*child);
    };
    visit(root);
    return found;
}

} // namespace kelvora::ui::test
