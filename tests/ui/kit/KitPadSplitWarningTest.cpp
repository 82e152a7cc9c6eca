/*
 * Checks three analyzer controls by calling them directly and reading back their geometry and
 * callbacks. The pad turns offsets from -1 to 1 into a knob position and reports presses, drags
 * and releases, leaving its owner to move the knob. The warning pairs a message with a button that
 * runs the given action. The split view shares its height between two panes around a bar, shifted
 * by an offset that drags change within a limit and a later resize clears.
 */
#include "ui/kit/analyzer/SplitView.h"
#include "ui/kit/analyzer/Warning.h"
#include "ui/kit/analyzer/XYPadView.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

juce::MouseEvent mouseAt(juce::Component& target, juce::Point<float> position, juce::Point<float> downAt)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                            juce::Time::getCurrentTime(), downAt, juce::Time::getCurrentTime(), 1, false);
}

std::unique_ptr<juce::Component> box(int w, int h)
{
    auto c = std::make_unique<juce::Component>();
    c->setSize(w, h);
    return c;
}

TEST(XYPad, OffsetsAreClampedAndPlaceTheKnob)
{
    XYPadView pad({2.0, -3.0});
    EXPECT_EQ(pad.offsetX(), 1.0);
    EXPECT_EQ(pad.offsetY(), -1.0);
    pad.setSize(200, 100);
    // Centre on the top-right corner, a fifth of the smaller side across.
    EXPECT_EQ(pad.knobBounds(), juce::Rectangle<float>(190.0f, -10.0f, 20.0f, 20.0f));

    XYPadView centred({0.0, 0.0});
    centred.setSize(300, 150);
    EXPECT_EQ(centred.knobBounds().getCentre(), juce::Point<float>(150.0f, 75.0f));
    EXPECT_EQ(centred.knobBounds().getWidth(), 30.0f);
    EXPECT_TRUE(centred.hitTest(150, 75));
    EXPECT_FALSE(centred.hitTest(10, 10)); // only the knob takes presses
}

TEST(XYPad, PressDragAndReleaseReachTheOwner)
{
    std::vector<std::string> calls;
    std::vector<XYPadView::DragValue> drags;
    XYPadView pad(
        {0.0, 0.0}, [&] { calls.push_back("press"); },
        [&](const XYPadView::DragValue& v, const XYPadView::Geometry& g)
        {
            calls.push_back("drag");
            drags.push_back(v);
            EXPECT_EQ(g.width, 200.0f);
        },
        [&](const XYPadView::DragValue& v)
        {
            calls.push_back("end");
            drags.push_back(v);
        });
    pad.setSize(200, 100);
    const juce::Point<float> down(100, 50);
    pad.mouseDown(mouseAt(pad, down, down));
    pad.mouseDrag(mouseAt(pad, {130, 40}, down));
    pad.mouseUp(mouseAt(pad, {140, 45}, down));
    // Three events give four calls because the press also sends a drag; drags holds the values of
    // the last three calls.
    EXPECT_EQ(calls, (std::vector<std::string>{"press", "drag", "drag", "end"}));
    EXPECT_EQ(drags[0].translation, juce::Point<float>(0, 0)); // the press is the drag's first change
    // 130 - 100 = 30 and 40 - 50 = -10: y grows downward here, so a negative value means up.
    EXPECT_EQ(drags[1].translation, juce::Point<float>(30, -10));
    EXPECT_EQ(drags[2].location, juce::Point<float>(140, 45));
    // The knob stays where the owner put it.
    EXPECT_EQ(pad.knobBounds().getCentre(), juce::Point<float>(100, 50));

    XYPadView silent({0.0, 0.0});
    silent.setSize(200, 100);
    silent.mouseDown(mouseAt(silent, down, down)); // absent actions are skipped
    silent.mouseUp(mouseAt(silent, down, down));
}

TEST(WarningView, FixCallsItsActionOnce)
{
    int fixes = 0;
    Warning warning([&] { ++fixes; });
    warning.setSize(400, 200);
    EXPECT_EQ(warning.messageLabel().getText(), "Low-mid crossover cannot exceeds mid-high crossover");
    EXPECT_EQ(warning.fixButton().getButtonText(), "Fix");
    EXPECT_EQ(warning.fixButton().getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    warning.fixButton().triggerClick();
    // triggerClick only posts a message, so the action runs once the message loop has had a turn;
    // without this wait fixes would still be 0.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(fixes, 1);
    EXPECT_TRUE(warning.getLocalBounds().contains(warning.messageLabel().getBounds()));
    EXPECT_LT(warning.messageLabel().getBottom(), warning.fixButton().getY());
}

struct SplitFixture
{
    juce::Component *left, *right, *upper, *lower;
    std::unique_ptr<SplitView> view;

    explicit SplitFixture(juce::Point<double> offset, double thickness = 20, double minimum = 50)
    {
        auto l = box(30, 10), r = box(30, 10), u = box(0, 0), d = box(0, 0);
        // Taken before the moves below, which hand the components to the view; the pointers are
        // good only as long as it lives.
        left = l.get(), right = r.get(), upper = u.get(), lower = d.get();
        view = std::make_unique<SplitView>(SplitView::Direction::row, thickness, minimum, offset, std::move(l),
                                           std::move(r), std::move(u), std::move(d));
    }
};

TEST(SplitViewLayout, PanesAndBarFollowTheOffset)
{
    // Each pane starts from (400 - 20) / 2 = 190. The offset is added to the upper and taken from
    // the lower, so 100 gives 290 and 90. At 300 the bar starts at 490, past the view's 400, and
    // the lower pane's 190 - 300 is held at 0.
    const struct
    {
        double offset;
        juce::Rectangle<int> upper, bar, lower;
    } cases[] = {
        {0.0, {0, 0, 300, 190}, {0, 190, 300, 20}, {0, 210, 300, 190}},
        {100.0, {0, 0, 300, 290}, {0, 290, 300, 20}, {0, 310, 300, 90}},
        // An initial offset is not held to the limit; only the pane heights stop at 0.
        {300.0, {0, 0, 300, 490}, {0, 490, 300, 20}, {0, 510, 300, 0}},
    };
    for (const auto& c : cases)
    {
        SplitFixture f({0.0, c.offset});
        f.view->setSize(300, 400);
        EXPECT_EQ(f.upper->getBounds(), c.upper) << c.offset;
        EXPECT_EQ(f.view->bar().getBounds(), c.bar) << c.offset;
        EXPECT_EQ(f.lower->getBounds(), c.lower) << c.offset;
        // Handle centred in the bar, accessories at its ends.
        EXPECT_EQ(f.view->handle().getBounds(), juce::Rectangle<int>(100, 3, 100, 15)) << c.offset;
        EXPECT_EQ(f.right->getRight(), 300);
    }
}

TEST(SplitViewLayout, AnyChangeOfSizePutsTheDividerBackInTheMiddle)
{
    SplitFixture f({0.0, 100.0});
    // The first sizing keeps the offset given at construction; the next one clears it.
    f.view->setSize(300, 400);
    EXPECT_EQ(f.view->dividerOffset().y, 100.0);
    f.view->setSize(320, 400); // width alone
    EXPECT_EQ(f.view->dividerOffset(), juce::Point<double>(0, 0));
    EXPECT_EQ(f.upper->getHeight(), 190);
}

TEST(SplitViewLayout, DragLimitKeepsEachPaneAboveTheMinimum)
{
    SplitFixture f({0.0, 0.0});
    f.view->setSize(300, 400); // limit (400 − 20) / 2 − 50 = 140
    f.view->dragChanged({5.0, 139.0});
    EXPECT_EQ(f.view->dividerOffset(), juce::Point<double>(5, 139));
    // The limit itself is refused in both directions. A refused drag leaves the whole offset
    // alone, so x stays 5. Drags are not added to the current offset, or 139 - 140 = -1 would have
    // been taken.
    f.view->dragChanged({0.0, 140.0});
    f.view->dragChanged({0.0, -140.0});
    EXPECT_EQ(f.view->dividerOffset(), juce::Point<double>(5, 139));

    SplitFixture small({0.0, 0.0});
    // (100 - 20) / 2 - 50 = -10, and no distance from the middle is below that, so the divider
    // cannot move at this height.
    small.view->setSize(300, 100); // limit −10: nothing is taken
    small.view->dragChanged({0.0, 0.0});
    small.view->dragChanged({0.0, 5.0});
    EXPECT_EQ(small.view->dividerOffset(), juce::Point<double>(0, 0));
}

} // namespace
} // namespace kelvora::ui
