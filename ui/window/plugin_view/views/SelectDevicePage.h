#pragma once

#include "ui/kit/controls/ScrollView.h"
#include "ui/window/plugin_view/Navigator.h"
#include "ui/window/plugin_view/SelectDevicePageViewModel.h"
#include "ui/window/shared/views/ObservingView.h"
#include "ui/window/shared/views/WindowStyle.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvora::ui
{

class BackgroundView;
class CustomNavBar;

// The short form of a worker-host id: its first piece between dashes ("" when there is none).
std::string shortId(const std::string& id);

// One known worker host: its picture, label, short id, the check mark (cyan for the active host, dimmed for
// the others) and its state text.
class DeviceListRow : public juce::Component
{
public:
    static constexpr int stateWidth = 70;
    static constexpr float imageSide = 18.0f;

    explicit DeviceListRow(SelectDevicePageViewModel::ListRow viewModel);

    const SelectDevicePageViewModel::ListRow viewModel;

    static const char* stateText(SelectDevicePageViewModel::ConnectivityState state);
    // The state column: 70 points, or as wide as the widest text any row can show where that is wider, so
    // that no text is cut and the check marks stay in one place whatever states the hosts are in.
    static float stateColumnWidth();
    // The check mark's colour and the opacity of the whole image.
    Color checkColor() const;
    float checkOpacity() const;
    juce::Rectangle<float> checkBounds() const;
    // The frame in which the state text is centred.
    juce::Rectangle<float> stateBounds() const;

    int idealHeight() const;
    void paint(juce::Graphics& g) override;
};

// The device selection page: the known worker hosts, one click choosing one; Cancel (while shown) returns to the
// rack page.
class SelectDevicePage : public ObservingView
{
public:
    static constexpr const char* explanation =
        "Choose a device to create a rack for this plugin. Switching devices will remove the rack from the "
        "previously selected one.";
    static constexpr int rowInset = 5;

    SelectDevicePage(std::shared_ptr<SelectDevicePageViewModel> viewModel, std::shared_ptr<Navigator> navigator);
    ~SelectDevicePage() override;

    class RowHolder;
    int rowCount() const { return static_cast<int>(rows.size()); }
    DeviceListRow& row(int index);
    juce::Component& rowHolder(int index);
    // Null while the Cancel button is not shown.
    juce::Button* cancelButton() { return cancel; }
    TextView& explanationView() { return *explanationText; }
    CustomNavBar& navigationBar() { return *navBar; }

    void resized() override;

private:
    void refresh() override;

    std::shared_ptr<SelectDevicePageViewModel> viewModel;
    std::shared_ptr<Navigator> navigator;
    std::unique_ptr<BackgroundView> background;
    std::unique_ptr<CustomNavBar> navBar;
    juce::Button* cancel = nullptr;
    ScrollView scroller;
    juce::Component list;
    std::unique_ptr<TextView> explanationText;
    std::vector<std::unique_ptr<juce::Component>> rows;
};

} // namespace kelvora::ui
