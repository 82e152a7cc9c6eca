/*
 * Builds the About page by filling the container with one AboutView, which receives the licence
 * lines, the developer names, a close callback and the product title. The texts come from macros
 * that the build can define beforehand; the defaults here apply otherwise.
 */
#include "ui/window/plugin_view/views/AboutViewContainer.h"

#include "ui/kit/controls/AboutFrames.h"
#include "ui/window/shared/views/WindowStyle.h"

#ifndef KELVORA_RIGHTS_NOTICE
#define KELVORA_RIGHTS_NOTICE "Vandrel (c) Kelvora. All rights reserved."
#endif
#ifndef KELVORA_DEVELOPER_NAMES
// One string with "|" between names, split by developerNames(); this default gives five entries.
#define KELVORA_DEVELOPER_NAMES "Developer One|Developer Two|Developer Three|Developer Four|Developer Five"
#endif

namespace kelvora::ui
{
namespace
{

// "Vandrel" in the second title font with the default padding after it, then the version as it is.
class ProductView : public juce::Component
{
public:
    static constexpr int padding = 8;

    ProductView() : name("Vandrel", kitFont(TextStyle::title2)), version("1.11.0", kitFont(TextStyle::body))
    {
        name.setColour([](const juce::Component& c) { return tamoTheme(c).foreground; });
        version.setColour([](const juce::Component& c) { return tamoTheme(c).foreground; });
        addAndMakeVisible(name);
        addAndMakeVisible(version);
        // The gap is 8 + 8 = 16 and must match the one in resized(). A name 70 wide and a version
        // 40 wide give 126.
        setSize(name.idealWidth() + padding + 8 + version.idealWidth(),
                std::max(name.idealHeight(0), version.idealHeight(0)));
    }

    void resized() override
    {
        auto area = getLocalBounds();
        name.setBounds(area.removeFromLeft(name.idealWidth()));
        area.removeFromLeft(padding + 8);
        // removeFromLeft is limited to the width that remains, so the extra pixel counts only when
        // the view is wider than its constructor made it.
        version.setBounds(area.removeFromLeft(version.idealWidth() + 1));
    }

    TextView name, version;
};

} // namespace

const juce::StringArray& softwareLicenses()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const juce::StringArray list{
        "ASIO Interface Technology and VST Plugin Technology by Steinberg Media Technologies GmbH",
        KELVORA_RIGHTS_NOTICE};
    return list;
}

const juce::StringArray& developerNames()
{
    static const juce::StringArray list = juce::StringArray::fromTokens(KELVORA_DEVELOPER_NAMES, "|", "");
    return list;
}

AboutViewContainer::AboutViewContainer(std::function<void()> onClose) : onCloseClick(std::move(onClose))
{
    view = std::make_unique<AboutView>(
        softwareLicenses(), developerNames(),
        [this]
        {
            // Calling an empty std::function throws, so without a callback the click does nothing.
            if (onCloseClick)
            {
                auto action = onCloseClick; // closing may free this container
                action();
            }
        },
        std::make_unique<ProductView>());
    addAndMakeVisible(*view);
}

AboutViewContainer::~AboutViewContainer() = default;

void AboutViewContainer::resized()
{
    view->setBounds(getLocalBounds());
}

} // namespace kelvora::ui
