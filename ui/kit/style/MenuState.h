#pragma once

#include "ui/basics/reactive/ObservableObject.h"

namespace kelvora::ui
{

// Whether a menu is open, for the views that observe it.
class MenuState : public ObservableObject
{
public:
    explicit MenuState(bool open = true) : isMenuOpen(*this, open) {}

    Published<bool> isMenuOpen;
};

} // namespace kelvora::ui
