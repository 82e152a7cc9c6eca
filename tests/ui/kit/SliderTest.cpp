/*
 * Checks how sliders turn mouse events into value writes and edit callbacks, and where they place
 * and draw their handles. SliderDriver holds the bound value and appends the writes and callbacks
 * to one list, so a test can compare what happened and in which order. A press looks up the mouse
 * area under a point and remembers it; the drags and the release go to that same area, so they
 * need a press first. Points are given in slider coordinates and converted for each event. The
 * last tests leave the driver out and look at pixels, rotation and the triangle's path.
 */
#include "tests/support/ComponentSnapshot.h"
#include "ui/kit/controls/SliderBase.h"
#include "ui/kit/style/Color.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora::ui
{
namespace
{

// Drives a slider as JUCE would: raw mouse events at points given in the slider's coordinates (y down), sent
// to the mouse area that lies there.
class SliderDriver
{
public:
    explicit SliderDriver(double initial) : stored(initial) {}

    // The value unrounded, for exact comparisons; the entries in calls carry four decimals. The
    // callbacks reach both through a captured this, so the driver must stay in place and outlive
    // the sliders built from it.
    double stored;
    std::vector<std::string> calls;

    Binding<double> binding()
    {
        return Binding<double>([this] { return stored; },
                               [this](double v)
                               {
                                   stored = v;
                                   calls.push_back("value " + juce::String(v, 4).toStdString());
                               });
    }
    std::function<void(bool)> editing()
    {
        return [this](bool on) { calls.push_back(on ? "editing true" : "editing false"); };
    }
    std::function<void()> doubleTap()
    {
        return [this] { calls.push_back("double tap"); };
    }
    std::function<void()> click()
    {
        return [this] { calls.push_back("click"); };
    }

    static juce::MouseEvent raw(juce::Component& target, juce::Point<float> local, int clicks, juce::ModifierKeys mods)
    {
        // The event's own position doubles as the press position, and the dragged flag is false
        // for drags too. An event therefore carries no distance from the press, and the drag tests
        // depend on the positions alone.
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                                juce::Time::getCurrentTime(), local, juce::Time::getCurrentTime(), clicks, false);
    }

    // The mouse area under the point, as JUCE's hit test finds it.
    static MouseEventBridgingView* areaAt(SliderBase& slider, juce::Point<int> point)
    {
        slider.setVisible(true); // hit tests skip hidden components; off-screen is enough
        // JUCE returns the topmost component at the point, which can be the slider itself. The
        // cast then gives null, which tells a test that no mouse area lies there.
        return dynamic_cast<MouseEventBridgingView*>(slider.getComponentAt(point));
    }

    // A press at the point; the drags and the release go to the same area, as JUCE sends them.
    void press(SliderBase& slider, juce::Point<float> at, int clicks = 1, juce::ModifierKeys mods = {})
    {
        target = areaAt(slider, at.toInt());
        ASSERT_NE(target, nullptr) << "no mouse area at " << at.toString();
        held = mods.withFlags(juce::ModifierKeys::leftButtonModifier);
        target->mouseDown(raw(*target, target->getLocalPoint(&slider, at), clicks, held));
    }
    void dragTo(SliderBase& slider, juce::Point<float> at)
    {
        // Converted anew for each event: the handle's area moves with the value, so the same
        // slider point can have other local coordinates after a write.
        target->mouseDrag(raw(*target, target->getLocalPoint(&slider, at), 1, held));
    }
    void release(SliderBase& slider, juce::Point<float> at, int clicks = 1)
    {
        // A mouse-up no longer carries the button, but Command or Shift stays in the modifiers, so
        // the release of a Command-click can still be recognised.
        target->mouseUp(raw(*target, target->getLocalPoint(&slider, at), clicks, held.withoutMouseButtons()));
    }
    void clickAt(SliderBase& slider, juce::Point<float> at, int clicks = 1, juce::ModifierKeys mods = {})
    {
        press(slider, at, clicks, mods);
        release(slider, at, clicks);
    }

    // Begun edits minus ended ones, so 0 means they match in number. The order is not looked at,
    // which is why a test may check the last call as well.
    int balance() const
    {
        int open = 0;
        for (const auto& c : calls)
            open += c == "editing true" ? 1 : c == "editing false" ? -1 : 0;
        return open;
    }

private:
    MouseEventBridgingView* target = nullptr;
    juce::ModifierKeys held;
};

using Calls = std::vector<std::string>;

// A horizontal triangle slider 200 long; the handle of side 20 sits at 0.25, centred on x = 50.
struct Horizontal
{
    // Declared before the slider because members are built in this order and destroyed in reverse:
    // the slider's initialiser already calls the driver, and its callbacks need one until the
    // slider is gone.
    SliderDriver driver{0.25};
    TriangleSlider slider{driver.binding(), driver.editing(),        driver.doubleTap(),
                          driver.click(),   TriangleDirection::down, 20.0};
    Horizontal() { slider.setBounds(0, 0, 200, 20); }
};

TEST(SliderBase, AClickOnTheHandleWritesTheUnchangedValueAndReportsTheClick)
{
    Horizontal h;
    ASSERT_EQ(SliderDriver::areaAt(h.slider, {50, 10}), &h.slider.handleMouseArea());
    h.driver.clickAt(h.slider, {52.0f, 10.0f});
    // A press 2 to the right of the centre does not pull the handle there, which would write 52 /
    // 200 = 0.26. The outer parentheses keep the preprocessor from splitting the braces at their
    // commas.
    EXPECT_EQ(h.driver.calls, (Calls{"editing true", "value 0.2500", "click", "editing false"}));
    EXPECT_DOUBLE_EQ(h.slider.valueOnPressStart(), 0.25);
    EXPECT_EQ(h.slider.locationOnPressStart(), juce::Point<double>(52.0, 10.0));
}

TEST(SliderBase, AClickOnTheTrackJumpsToThePointer)
{
    Horizontal h;
    ASSERT_EQ(SliderDriver::areaAt(h.slider, {150, 10}), h.slider.track());
    h.driver.clickAt(h.slider, {150.0f, 10.0f});
    // 150 / 200 = 0.75. A click on the track writes once more than a click on the handle, and both
    // writes already carry the new value.
    EXPECT_EQ(h.driver.calls, (Calls{"editing true", "value 0.7500", "value 0.7500", "click", "editing false"}));
    EXPECT_DOUBLE_EQ(h.slider.valueOnPressStart(), 0.75);
    EXPECT_EQ(h.slider.handle().getBounds().getCentre(), juce::Point<int>(150, 10));
}

TEST(SliderBase, ADoubleClickReportsBothPressesAndTheDoubleTap)
{
    Horizontal h;
    h.driver.clickAt(h.slider, {150.0f, 10.0f}, 1);
    // The handle came under the pointer with the first click: the second press lands on it.
    h.driver.clickAt(h.slider, {150.0f, 10.0f}, 2);
    // The second press, now on the handle, writes once. Its click count of 2 reports the double
    // tap in place of a click, not in addition to one.
    EXPECT_EQ(h.driver.calls, (Calls{"editing true", "value 0.7500", "value 0.7500", "click", "editing false",
                                     "editing true", "value 0.7500", "double tap", "editing false"}));
}

// The handle keeps its offset from the pointer; moving by the whole length changes the value by exactly 1, and
// nothing clamps past either end.
TEST(SliderBase, AHandleDragFollowsThePointerPastEitherEnd)
{
    Horizontal h;
    h.driver.press(h.slider, {55.0f, 10.0f});
    // The value is the start value plus the pointer's travel over the length: 0.25 + (95 - 55) /
    // 200 = 0.45. The change in y from 10 to 12 plays no part.
    h.driver.dragTo(h.slider, {95.0f, 12.0f});
    EXPECT_DOUBLE_EQ(h.driver.stored, 0.45);
    h.driver.dragTo(h.slider, {255.0f, 10.0f});
    // Travel counts from the press, not from the last drag: 0.25 + (255 - 55) / 200 = 1.25, which
    // puts the handle's centre at 1.25 * 200 = 250.
    EXPECT_DOUBLE_EQ(h.driver.stored, 1.25);
    EXPECT_EQ(h.slider.handle().getBounds().getCentreX(), 250);
    h.driver.dragTo(h.slider, {-145.0f, 10.0f});
    EXPECT_DOUBLE_EQ(h.driver.stored, -0.75);
    // With a click count of 0 the release reports neither a click nor a double tap; it just ends
    // the edit.
    h.driver.release(h.slider, {-145.0f, 10.0f}, 0);
    EXPECT_EQ(h.driver.calls, (Calls{"editing true", "value 0.2500", "value 0.4500", "value 1.2500", "value -0.7500",
                                     "editing false"}));
}

TEST(SliderBase, AVerticalSliderRisesWhenThePointerMovesUp)
{
    SliderDriver driver(0.5);
    TriangleSlider slider(driver.binding(), driver.editing(), driver.doubleTap(), driver.click(),
                          TriangleDirection::right, 20.0);
    slider.setBounds(0, 0, 20, 200);
    ASSERT_TRUE(slider.isVertical());
    EXPECT_TRUE(slider.handleMouseArea().getMouseCursor() == juce::MouseCursor::UpDownResizeCursor);
    EXPECT_TRUE(slider.track()->getMouseCursor() == juce::MouseCursor::UpDownResizeCursor);
    EXPECT_EQ(slider.handle().getBounds().getCentre(), juce::Point<int>(10, 100));

    driver.press(slider, {10.0f, 100.0f});
    // Up means a smaller y, so the sign is turned round: 0.5 + (100 - 50) / 200 = 0.75, and for
    // the next drag 0.5 + (100 - 250) / 200 = -0.25.
    driver.dragTo(slider, {10.0f, 50.0f});
    EXPECT_DOUBLE_EQ(driver.stored, 0.75);
    driver.dragTo(slider, {10.0f, 250.0f});
    EXPECT_DOUBLE_EQ(driver.stored, -0.25);
    driver.release(slider, {10.0f, 250.0f}, 0);

    // The track measures from the bottom: a click a quarter of the way up is 0.25.
    driver.calls.clear();
    // After the drag the handle is centred on y = 250, which leaves this point to the track: (200
    // - 150) / 200 = 0.25.
    driver.clickAt(slider, {10.0f, 150.0f});
    EXPECT_EQ(driver.calls, (Calls{"editing true", "value 0.2500", "value 0.2500", "click", "editing false"}));
}

// Every press that began a change ends it, also when the release is a Command-click, which the mouse bridge
// reports instead of a mouse-up.
TEST(SliderBase, EveryPressEndsItsChangeCommandClickIncluded)
{
    const struct
    {
        const char* name;
        juce::Point<float> at;
        int clicks;
        juce::ModifierKeys mods;
    } presses[] = {
        {"command-click on the handle", {50.0f, 10.0f}, 1, juce::ModifierKeys::commandModifier},
        {"command-click on the track", {150.0f, 10.0f}, 1, juce::ModifierKeys::commandModifier},
        {"shift-click on the track", {150.0f, 10.0f}, 1, juce::ModifierKeys::shiftModifier},
        {"press without a click count", {50.0f, 10.0f}, 0, {}},
        {"triple click", {50.0f, 10.0f}, 3, {}},
    };
    for (const auto& p : presses)
    {
        SCOPED_TRACE(p.name);
        // Each row gets a new slider, since a track click moves the handle away from x = 50, where
        // other rows press it.
        Horizontal h;
        h.driver.clickAt(h.slider, p.at, p.clicks, p.mods);
        EXPECT_EQ(h.driver.balance(), 0);
        EXPECT_EQ(h.driver.calls.back(), "editing false");
    }
}

TEST(SliderBase, WithoutAClickableTrackOnlyTheHandleReacts)
{
    SliderDriver driver(0.5);
    SliderBase slider(driver.binding(), 30.0, driver.editing(), driver.doubleTap(), driver.click(), false, false,
                      []
                      {
                          auto handle = std::make_unique<juce::Component>();
                          handle->setSize(12, 30);
                          return handle;
                      });
    slider.setBounds(0, 0, 300, 60);
    EXPECT_EQ(slider.track(), nullptr);
    EXPECT_TRUE(slider.handleMouseArea().getMouseCursor() == juce::MouseCursor::LeftRightResizeCursor);
    EXPECT_EQ(SliderDriver::areaAt(slider, {40, 30}), nullptr);
    EXPECT_EQ(SliderDriver::areaAt(slider, {150, 30}), &slider.handleMouseArea());
    // At most handleHeight across, centred.
    EXPECT_EQ(slider.contentArea(), juce::Rectangle<double>(0, 15, 300, 30));
    // The centre is at 0.5 * 300 = 150, less half the width of 12 gives 144; the spare height puts
    // the top at (60 - 30) / 2 = 15.
    EXPECT_EQ(slider.handle().getBounds(), juce::Rectangle<int>(144, 15, 12, 30));
}

TEST(SliderBase, TheHandleCentreSitsAtTheEndsOfTheTrack)
{
    // Horizontal rows put the centre at value * 200. Vertical ones count from the bottom, (1 -
    // value) * 200, so left at 1.0 gives y = 0 and right at 0.25 gives y = 150.
    const struct
    {
        TriangleDirection direction;
        double value;
        juce::Point<double> centre;
    } table[] = {
        {TriangleDirection::down, 0.0, {0, 10}},   {TriangleDirection::down, 1.0, {200, 10}},
        {TriangleDirection::up, 0.5, {100, 10}},   {TriangleDirection::left, 1.0, {10, 0}},
        {TriangleDirection::left, 0.0, {10, 200}}, {TriangleDirection::right, 0.25, {10, 150}},
    };
    for (const auto& row : table)
    {
        SliderDriver driver(row.value);
        TriangleSlider slider(driver.binding(), {}, {}, {}, row.direction, 20.0);
        const bool vertical = slider.isVertical();
        slider.setBounds(0, 0, vertical ? 20 : 200, vertical ? 200 : 20);
        EXPECT_EQ(slider.handleCentre(), row.centre) << "value " << row.value;
        EXPECT_EQ(slider.handle().getBounds().getCentre(), row.centre.roundToInt());
    }
}

// With no length along its axis the slider cannot turn a movement into a fraction: it writes nothing then.
TEST(SliderBase, ASliderWithoutLengthWritesNoValue)
{
    SliderDriver driver(0.5);
    TriangleSlider slider(driver.binding(), driver.editing(), {}, {}, TriangleDirection::down, 20.0);
    slider.setBounds(0, 0, 0, 20);
    // Taken from the slider directly, since a hit test finds nothing in a component of width 0.
    // The points below are therefore in the area's own coordinates.
    auto* handleArea = &slider.handleMouseArea();
    handleArea->mouseDown(SliderDriver::raw(*handleArea, {5.0f, 5.0f}, 1, juce::ModifierKeys::leftButtonModifier));
    handleArea->mouseDrag(SliderDriver::raw(*handleArea, {15.0f, 5.0f}, 1, juce::ModifierKeys::leftButtonModifier));
    handleArea->mouseUp(SliderDriver::raw(*handleArea, {15.0f, 5.0f}, 1, {}));
    // The edit still opens and closes as a pair; only the write is left out, as a travel of 10
    // over a length of 0 has no usable result.
    EXPECT_EQ(driver.calls, (Calls{"editing true", "editing false"}));
    EXPECT_DOUBLE_EQ(driver.stored, 0.5);
}

TEST(TriangleSlider, PointsTheWayItsDirectionSays)
{
    // Light-gray pixels near the apex, transparent ones near the flat side's middle.
    const auto gray = Color::lightGray().toJuce();
    const juce::Colour none = juce::Colours::transparentBlack;
    const struct
    {
        TriangleDirection direction;
        juce::Point<int> apex;
        juce::Point<int> clear;
    } table[] = {
        {TriangleDirection::down, {20, 34}, {20, 1}},
        {TriangleDirection::up, {20, 6}, {3, 37}},
        {TriangleDirection::left, {6, 20}, {37, 3}},
        {TriangleDirection::right, {34, 20}, {37, 3}},
    };
    for (const auto& row : table)
    {
        TriangleHandle handle(row.direction, 40.0f);
        const auto image = test::renderComponent(handle, 40, 40);
        EXPECT_TRUE(test::pixelsMatch(image, {{row.apex.x, row.apex.y, gray}, {row.clear.x, row.clear.y, none}}))
            << "direction " << int(row.direction);
    }
    // The unrotated shape points down. With y growing downwards, a positive quarter turn carries
    // (0, 1) to (-1, 0), which is left, and a negative one carries it to the right.
    EXPECT_FLOAT_EQ(rotationOf(TriangleDirection::left), juce::MathConstants<float>::halfPi);
    EXPECT_FLOAT_EQ(rotationOf(TriangleDirection::right), -juce::MathConstants<float>::halfPi);
}

TEST(ReversedTriangle, IsDrawnFromTheOriginAndPointsDown)
{
    // The rectangle starts at (100, 100), yet the box starts near (2, 9): the path does not follow
    // the rectangle's origin, so a caller has to move it into place.
    const auto path = ReversedTriangle::path({100.0f, 100.0f, 100.0f, 100.0f});
    const auto box = path.getBounds();
    EXPECT_NEAR(box.getX(), 1.9, 0.5);
    EXPECT_NEAR(box.getY(), 8.668, 0.01);
    // The apex's control points lie below the rectangle; the curve itself stops just short of its edge.
    EXPECT_TRUE(path.contains(50.0f, 99.0f));
    // JUCE takes path bounds from the control points, which lie below the real tip. The tip is
    // therefore located by containment, between y = 99 and y = 99.9.
    EXPECT_FALSE(path.contains(50.0f, 99.9f));
    EXPECT_TRUE(path.contains(50.0f, 90.0f));
    EXPECT_FALSE(path.contains(10.0f, 90.0f));
}

} // namespace
} // namespace kelvora::ui
