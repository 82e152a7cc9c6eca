/*
 * Checks the view modifiers by what a caller can observe: the cursor found at a point, the
 * reference or value handed back, and the pixels of a rendered list. The list test draws the same
 * model twice, first untouched and then with its background hidden, so the first picture shows
 * that the red in the second comes from the modifier.
 */
#include "tests/support/ComponentSnapshot.h"
#include "ui/kit/style/ViewModifiers.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

TEST(ViewModifiers, InnerCursorWinsInsideItAndTheOuterOneComesBackOutside)
{
    juce::Component outer, inner;
    outer.setBounds(0, 0, 100, 100);
    // getComponentAt returns null for an invisible component, and cursorAt dereferences its result
    // without a check.
    outer.setVisible(true);
    inner.setBounds(25, 25, 50, 50);
    outer.addAndMakeVisible(inner);
    cursor(outer, juce::MouseCursor::PointingHandCursor);
    cursor(inner, juce::MouseCursor::IBeamCursor);

    // Asks the deepest component at the point: the inner one spans 25 to 75, so (50, 50) hits it
    // and (5, 5) hits only the outer one.
    const auto cursorAt = [&](int x, int y) { return outer.getComponentAt(x, y)->getMouseCursor(); };
    EXPECT_EQ(cursorAt(50, 50), juce::MouseCursor(juce::MouseCursor::IBeamCursor));
    EXPECT_EQ(cursorAt(5, 5), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
}

TEST(ViewModifiers, OnlyIfReadsItsConditionOnceAndTransformsOnlyWhenItHolds)
{
    juce::Component view;
    int calls = 0;
    // The return type is spelled out because a deduced one would drop the reference, and a
    // component cannot be copied.
    const auto markAsTransformed = [&](juce::Component& v) -> juce::Component&
    {
        ++calls;
        v.setComponentID("transformed");
        return v;
    };

    auto& unchanged = onlyIf(false, view, markAsTransformed);
    EXPECT_EQ(&unchanged, &view);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(view.getComponentID().isEmpty());

    auto& transformed = onlyIf(true, view, markAsTransformed);
    EXPECT_EQ(&transformed, &view);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(view.getComponentID(), "transformed");

    // A value is transformed into a new value of its type.
    const auto doubled = [&](int v)
    {
        // Shares the counter with the component case, so it stays at 1 after the false call and
        // reaches 2 after the true one.
        ++calls;
        return v * 2;
    };
    EXPECT_EQ(onlyIf(false, 21, doubled), 21);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(onlyIf(true, 21, doubled), 42);
    EXPECT_EQ(calls, 2);
}

// Rows that paint only their left half, so the list's own background would show in the rest.
class HalfRows : public juce::ListBoxModel
{
public:
    int getNumRows() override { return 2; }
    void paintListBoxItem(int, juce::Graphics& g, int width, int height, bool) override
    {
        g.setColour(juce::Colours::blue);
        g.fillRect(0, 0, width / 2, height);
    }
};

// A red backdrop with a list over all of it.
class Backdrop : public juce::Component
{
public:
    // The list keeps a plain pointer to the model, so the model must outlive the backdrop.
    explicit Backdrop(juce::ListBoxModel& model) : list("list", &model) { addAndMakeVisible(list); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::red); }
    void resized() override { list.setBounds(getLocalBounds()); }
    juce::ListBox list;
};

TEST(ViewModifiers, ListWithoutScrollBackgroundShowsWhatLiesBehindIt)
{
    HalfRows model;
    const juce::Colour red = juce::Colours::red, blue = juce::Colours::blue;

    Backdrop plain(model);
    plain.list.setRowHeight(20);
    const auto before = test::renderComponent(plain, 100, 100);
    EXPECT_NE(before.getPixelAt(75, 10), red) << "the list paints its own background unless it is hidden";

    Backdrop hidden(model);
    // Two rows of 20 pixels end at y = 40, which leaves y = 80 to the list alone.
    hidden.list.setRowHeight(20);
    EXPECT_EQ(&hideScrollContentBackground(hidden.list), &hidden.list);
    const auto after = test::renderComponent(hidden, 100, 100);
    // Beside a row, below the rows, and the row's own paint still on top.
    EXPECT_TRUE(test::pixelsMatch(after, {{75, 10, red}, {50, 80, red}, {10, 10, blue}, {10, 30, blue}}));
}

TEST(ViewModifiers, TouchGestureLeavesTheViewAsItIs)
{
    juce::Component view;
    struct Tap
    {
    } gesture;
    EXPECT_EQ(&iosGesture(view, gesture, 0), &view);
    EXPECT_EQ(view.getNumChildComponents(), 0);
    EXPECT_EQ(view.getMouseCursor(), juce::MouseCursor());
}

} // namespace
} // namespace kelvora::ui
