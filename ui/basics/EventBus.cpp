#include "ui/basics/EventBus.h"

namespace kelvora::ui
{

std::shared_ptr<EventBus> EventBus::defaultBus()
{
    static const auto bus = std::make_shared<EventBus>();
    return bus;
}

void EventBus::addObservation(const void* identity, std::weak_ptr<const void> observer, std::type_index eventType,
                              ErasedBlock block)
{
    observations.push_back({std::move(observer), identity, eventType, std::move(block)});
}

void EventBus::removeObserver(const void* identity)
{
    std::vector<Observation> kept;
    kept.reserve(observations.size());
    for (auto& o : observations)
    {
        if (!o.observer.expired() && o.identity != identity)
            kept.push_back(o);
    }
    // A block released with the old list may remove observers itself: the new list is in place by then.
    observations.swap(kept);
}

void EventBus::dispatchErased(std::type_index eventType, const void* event)
{
    // Blocks of the entries that live now; the snapshot keeps the blocks, not the observers, alive.
    std::vector<ErasedBlock> snapshot;
    snapshot.reserve(observations.size());
    for (const auto& o : observations)
        if (o.eventType == eventType && !o.observer.expired())
            snapshot.push_back(o.block);
    for (const auto& block : snapshot)
        (*block)(event);
}

} // namespace kelvora::ui
