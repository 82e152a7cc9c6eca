/*
 * Builds synthetic JUCE mouse events and calls a mouse area's handlers directly, so neither hit
 * testing nor a real pointer is involved. Presses and drags carry the left button flag, releases
 * carry just the caller's modifiers, and a click is a press then a release at the centre.
 */
#pragma once

#include "ui/kit/controls/MouseEventBridge.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora::test
{

// Raw JUCE mouse events sent straight to a kit mouse area, at points in that area's own coordinates.
struct KitMouse
{
    // The position doubles as the mouse-down position, so an event reports no distance from its
    // start, even when sent as a drag.
    static juce::MouseEvent raw(juce::Component& target, juce::Point<float> local, int clicks,
                                juce::ModifierKeys mods = {})
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                                juce::Time::getCurrentTime(), local, juce::Time::getCurrentTime(), clicks, false);
    }

    static juce::Point<float> centreOf(const juce::Component& c) { return c.getLocalBounds().toFloat().getCentre(); }

    static void press(ui::MouseEventBridgingView& area, juce::Point<float> at, int clicks = 1,
                      juce::ModifierKeys mods = {})
    {
        area.mouseDown(raw(area, at, clicks, mods.withFlags(juce::ModifierKeys::leftButtonModifier)));
    }
    static void drag(ui::MouseEventBridgingView& area, juce::Point<float> at)
    {
        area.mouseDrag(raw(area, at, 1, juce::ModifierKeys::leftButtonModifier));
    }
    static void release(ui::MouseEventBridgingView& area, juce::Point<float> at, int clicks = 1,
                        juce::ModifierKeys mods = {})
    {
        area.mouseUp(raw(area, at, clicks, mods));
    }
    static void click(ui::MouseEventBridgingView& area, int clicks = 1, juce::ModifierKeys mods = {})
    {
        // Both halves get the same count; a full double click takes one call with 1 and another
        // with 2.
        press(area, centreOf(area), clicks, mods);
        release(area, centreOf(area), clicks, mods);
    }
};

} // namespace kelvora::test
