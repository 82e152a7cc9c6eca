#pragma once

#include "ui/basics/reactive/ObservableObject.h"

namespace kelvora::ui
{

// The modal pages shown over the main view.
enum class ModalRoute
{
    none,
    about,
};

class ModalsContainerViewModel : public ObservableObject
{
public:
    explicit ModalsContainerViewModel(ModalRoute page = ModalRoute::none) : page(*this, page), prevPage(page) {}

    // Remembers the current page in prevPage, then shows the new one: one announcement, also for the same page.
    void setPage(ModalRoute route)
    {
        prevPage = page.get();
        page = route;
    }

    Published<ModalRoute> page;
    // The page shown before the last setPage; not announced.
    ModalRoute prevPage;
};

} // namespace kelvora::ui
