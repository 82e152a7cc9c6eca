#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace kelvora::ui
{

class AboutView;

// The licence notices and the developers' names the about page lists; the maker's notice and the names are
// build settings.
const juce::StringArray& softwareLicenses();
const juce::StringArray& developerNames();

// The window's about page: the kit's about frame with the product's name and version.
class AboutViewContainer : public juce::Component
{
public:
    explicit AboutViewContainer(std::function<void()> onCloseClick);
    ~AboutViewContainer() override;

    AboutView& aboutView() { return *view; }

    void resized() override;

private:
    std::function<void()> onCloseClick;
    std::unique_ptr<AboutView> view;
};

} // namespace kelvora::ui
