#pragma once

// The kit's small view modifiers, for components: a hover cursor, a transformation applied only when a condition
// holds, a list without a scroll background of its own, and the touch-gesture attachment that does nothing here.

#include <juce_gui_basics/juce_gui_basics.h>
#include <type_traits>
#include <utility>

namespace kelvora::ui
{

// Shows the cursor while the pointer is over the view. JUCE keeps the cursor per component, so entering an inner
// view with its own cursor shows that one and leaving it brings back the outer view's: the same stack behaviour as
// a push on enter and a pop on exit, without a global stack that an unbalanced exit could corrupt.
template <typename View> View& cursor(View& view, const juce::MouseCursor& mouseCursor)
{
    static_assert(std::is_base_of_v<juce::Component, View>);
    view.setMouseCursor(mouseCursor);
    return view;
}

// The condition is read once, when the view is built; with a false condition the transformation is not called and
// the view itself is the result. A component is transformed in place (the transformation returns a reference to the
// view it was given); a value type may also be transformed into a new value of the same type.
template <typename View, typename Transform> decltype(auto) onlyIf(bool condition, View&& view, Transform&& transform)
{
    using Transformed = std::invoke_result_t<Transform, View&>;
    if constexpr (std::is_lvalue_reference_v<Transformed>)
    {
        static_assert(std::is_lvalue_reference_v<View>, "a view transformed in place must outlive the call");
        if (condition)
            std::forward<Transform>(transform)(view);
        return std::forward<View>(view);
    }
    else
    {
        using Value = std::decay_t<View>;
        static_assert(std::is_convertible_v<Transformed, Value>, "the transformation must give the view's type");
        if (condition)
            return Value(std::forward<Transform>(transform)(view));
        return Value(std::forward<View>(view));
    }
}

// A list draws no background of its own, so whatever lies behind it shows through its empty area and its rows.
inline juce::ListBox& hideScrollContentBackground(juce::ListBox& list)
{
    list.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.setOpaque(false);
    list.getViewport()->setOpaque(false);
    if (auto* content = list.getViewport()->getViewedComponent())
        content->setOpaque(false);
    return list;
}

// A scrolling view over rows of our own: neither it nor its content paints an opaque background.
inline juce::Viewport& hideScrollContentBackground(juce::Viewport& viewport)
{
    viewport.setOpaque(false);
    if (auto* content = viewport.getViewedComponent())
        content->setOpaque(false);
    return viewport;
}

// Touch gestures exist only on touch systems; here the view is returned unchanged and the gesture never fires.
template <typename View, typename Gesture, typename Mask> View& iosGesture(View& view, const Gesture&, const Mask&)
{
    return view;
}

} // namespace kelvora::ui
