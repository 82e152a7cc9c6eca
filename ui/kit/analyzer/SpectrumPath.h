#pragma once

#include "ui/kit/visualisers/SpectrumAnalyzerCoordinator.h"

#include <functional>
#include <memory>
#include <optional>

namespace kelvora::ui::SpectrumAnalyzer
{

// One spectrum curve on its own drawing surface. The provider comes through a getter read again at every
// update(), so a composition can swap the object behind it; the mode and colours are fixed at creation.
class SpectrumPath : public juce::Component
{
public:
    using ProviderBinding = std::function<std::shared_ptr<Provider>()>;

    SpectrumPath(ProviderBinding spectrumProvider, SpectrumAnalyzerDrawMode drawMode,
                 std::optional<Color> startColor = std::nullopt, std::optional<Color> endColor = std::nullopt);
    ~SpectrumPath() override;

    // Hands the binding's current provider to the coordinator.
    void update();

    Coordinator& coordinator() { return *coordinatorObject; }
    MetalView& metalView() { return *view; }
    const SpectrumAnalyzerDrawMode drawMode;

    void resized() override;

private:
    ProviderBinding spectrumProvider;
    std::unique_ptr<Coordinator> coordinatorObject;
    std::unique_ptr<MetalView> view;
};

} // namespace kelvora::ui::SpectrumAnalyzer
