#pragma once

#include "ui/window/shared/RackHeaderViewModel.h"
#include "ui/window/shared/views/ObservingView.h"
#include "ui/window/shared/views/TextWithColorBox.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <functional>
#include <memory>
#include <vector>

namespace kelvora::ui
{

// The strip at the top of the rack page: the active rack and the host track, each beside its colour, the device
// that runs the rack (only while it is "Connected To"), and the page's menu at the end. Taps on the rack and
// device columns run the creator's actions, where given.
class RackHeaderView : public ObservingView
{
public:
    using Builder = std::function<std::unique_ptr<juce::Component>()>;

    static constexpr const char* noActiveRack = "(No Active Rack)";
    static constexpr int spacerLength = 8;

    RackHeaderView(std::shared_ptr<RackHeaderViewModel> viewModel, std::function<void()> onTapRackMenu,
                   std::function<void()> onTapDevice, Builder content, Builder leadingView = {});
    ~RackHeaderView() override;

    // One column: a caption and a value under it, the whole rectangle taking taps.
    class Column;

    Column& rackColumn() { return *rack; }
    Column& trackColumn() { return *track; }
    // Null while the header shows no device.
    Column* deviceColumn() { return device.get(); }
    juce::Component* menu() { return menuView.get(); }
    TextWithColorBox& rackValue();
    TextWithColorBox& trackValue();

    int idealHeight() const;

    void resized() override;

private:
    void refresh() override;

    std::shared_ptr<RackHeaderViewModel> viewModel;
    std::function<void()> onTapRackName, onTapDevice;
    std::unique_ptr<juce::Component> leading, menuView;
    std::unique_ptr<Column> rack, track, device;
};

class RackHeaderView::Column : public TapArea
{
public:
    static constexpr int padding = 10;

    Column(const juce::String& caption, std::unique_ptr<juce::Component> value, std::function<void()> onTap);

    TextView& caption() { return captionView; }
    juce::Component& value() { return *valueView; }
    int idealHeight() const;
    int idealWidth() const;
    void resized() override;

private:
    TextView captionView;
    std::unique_ptr<juce::Component> valueView;
};

// The device's picture (a symbol, when named) and its name, underlined when it can be tapped.
class DeviceValueView : public juce::Component
{
public:
    static constexpr float imageSide = 16.0f;
    static constexpr int spacing = 8;

    DeviceValueView(std::optional<juce::String> systemName, const juce::String& name, bool underline);

    const std::optional<juce::String>& systemName() const { return symbol; }
    TextView& nameView() { return label; }
    int idealWidth() const;
    int idealHeight() const;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    std::optional<juce::String> symbol;
    TextView label;
};

} // namespace kelvora::ui
