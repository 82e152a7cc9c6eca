#pragma once

#include "ui/kit/controls/Popover.h"
#include "ui/kit/style/Binding.h"
#include "ui/kit/style/Color.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace kelvora::ui
{

// Icons named like the system symbols the window's views ask for, drawn in a unit square.
juce::Path systemSymbol(const juce::String& name);

// Three slots: the left one at the leading edge, the right one at the trailing edge, both centred
// vertically, and the centre one centred on the whole width, over the sides when it is wide. Slot
// views keep the size their owner gave them; the bar is as tall as its tallest slot.
class CustomNavBar : public juce::Component
{
public:
    CustomNavBar(std::unique_ptr<juce::Component> left, std::unique_ptr<juce::Component> center,
                 std::unique_ptr<juce::Component> right);

    juce::Component* left() const { return leftView.get(); }
    juce::Component* center() const { return centerView.get(); }
    juce::Component* right() const { return rightView.get(); }

    int idealHeight() const;
    void resized() override;

private:
    std::unique_ptr<juce::Component> leftView, centerView, rightView;
};

// An "ellipsis.circle" icon that opens a pop-over with the caller's content on a single click. The
// content gets a binding that is true while the pop-over is open; setting it false closes it, and a
// click outside closes it through the same binding. A click while open leaves it open. The pop-over
// opens next to the icon (below it where there is room), its arrow pointing at it.
class EllipsesIconMenu : public juce::Component
{
public:
    using MenuContent = std::function<std::unique_ptr<juce::Component>(Binding<bool> isPresented)>;

    EllipsesIconMenu(float iconSize, MenuContent menuContent);
    ~EllipsesIconMenu() override;

    bool isMenuShown() const { return showMenu; }
    Binding<bool> showMenuBinding();
    juce::CallOutBox* popover() const { return box.get(); }

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    void setShowMenu(bool shown);

    bool showMenu = false;
    float iconSize;
    MenuContent menuContent;
    // Outlives the box it draws.
    juce::SharedResourcePointer<PopoverLookAndFeel> popoverLook;
    // The content outlives the box that shows it.
    std::unique_ptr<juce::Component> boxContent;
    std::unique_ptr<juce::CallOutBox> box;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Which opening a dismissal belongs to, so a late one never closes a newer pop-over.
    int openings = 0;
};

// A borderless menu button inside a thin rounded outline: the menu's label padded by 6 points,
// outlined with a 1-point line of `color`, corner radius 4. A click shows the items.
class CustomMenuStyle
{
public:
    explicit CustomMenuStyle(Color outline) : color(std::move(outline)) {}

    struct Configuration
    {
        juce::String label;
        std::function<juce::PopupMenu()> items;
    };

    std::unique_ptr<juce::Component> makeBody(Configuration configuration) const;

    const Color color;
    static constexpr float padding = 6.0f;
    static constexpr float cornerRadius = 4.0f;
};

} // namespace kelvora::ui
