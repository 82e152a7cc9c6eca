#pragma once

#include "ui/basics/AudioProcessorParameter.h"
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/basics/reactive/ObservableObject.h"

#include <concepts>
#include <functional>
#include <memory>

namespace kelvora::ui
{

// A parameter that also announces its changes: what the kit's panels edit.
template <typename P>
concept ObservableParameter = std::derived_from<P, AudioProcessorParameter> && std::derived_from<P, ObservableObject>;

// One parameter object seen through its two faces.
struct ObservedParameter
{
    template <ObservableParameter P>
    ObservedParameter(std::shared_ptr<P> p) : parameter(p), announcer(std::move(p)) // NOLINT: converts on purpose
    {
    }

    std::shared_ptr<AudioProcessorParameter> parameter;
    std::shared_ptr<ObservableObject> announcer; // the same object
};

// Calls `refresh` on the main queue after each change the object announces, so that the refresh reads the new
// value (an announcement comes before the store, and may come from any thread). Nothing runs once this is gone.
class ChangeObservation
{
public:
    ChangeObservation(ObservableObject& object, std::shared_ptr<MainQueue> queue, std::function<void()> refresh)
        : target(std::make_shared<Target>(Target{std::move(refresh)}))
    {
        std::weak_ptr<Target> weak = target;
        subscription = object.objectWillChange.sink(
            [weak, queue = std::move(queue)]
            {
                if (auto live = weak.lock())
                    queue->post(live, [](Target& t) { t.refresh(); });
            });
    }

    ChangeObservation(const ChangeObservation&) = delete;
    ChangeObservation& operator=(const ChangeObservation&) = delete;

private:
    struct Target
    {
        std::function<void()> refresh;
    };
    std::shared_ptr<Target> target;
    AnyCancellable subscription;
};

} // namespace kelvora::ui
