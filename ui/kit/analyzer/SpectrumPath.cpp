/*
 * Joins a coordinator to the surface it draws on and passes it the provider currently behind the
 * binding. An empty binding starts the coordinator with a null provider and makes update() do
 * nothing.
 */
#include "ui/kit/analyzer/SpectrumPath.h"

namespace kelvora::ui::SpectrumAnalyzer
{

SpectrumPath::SpectrumPath(ProviderBinding binding, SpectrumAnalyzerDrawMode mode, std::optional<Color> startColor,
                           std::optional<Color> endColor)
    : drawMode(mode), spectrumProvider(std::move(binding))
{
    coordinatorObject = std::make_unique<Coordinator>(spectrumProvider ? spectrumProvider() : nullptr, drawMode,
                                                      colorsToMetalGradient(startColor, endColor));
    view = MetalView::createWithInitialConfig(coordinatorObject.get(), false);
    addAndMakeVisible(*view);
    setInterceptsMouseClicks(false, false);
}

SpectrumPath::~SpectrumPath()
{
    // The view was given a bare pointer to the coordinator, so it is cleared before either is
    // destroyed.
    view->setDelegate(nullptr);
}

void SpectrumPath::update()
{
    if (spectrumProvider)
        coordinatorObject->setSpectrumProvider(spectrumProvider());
}

void SpectrumPath::resized()
{
    view->setBounds(getLocalBounds());
}

} // namespace kelvora::ui::SpectrumAnalyzer
