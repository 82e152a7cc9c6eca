#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace kelvora::ui
{

// What travels on the event bus: view events derive from it. It asks nothing of them.
struct Event
{
};

template <typename E>
concept EventType = std::is_base_of_v<Event, E>;

// Stands for an observer that is not itself held by a shared pointer, or that registers from its
// constructor (where no weak pointer to itself exists yet). Declare it as the observer's last member so that
// it goes first: the observer's blocks fall silent as its destruction begins.
class ObserverLifetime
{
public:
    ObserverLifetime() = default;
    ObserverLifetime(const ObserverLifetime&) = delete;
    ObserverLifetime& operator=(const ObserverLifetime&) = delete;

    const std::shared_ptr<const void>& pointer() const { return alive; }

private:
    std::shared_ptr<const void> alive = std::make_shared<char>();
};

// The window's synchronous channel for view events. Observers are held weakly: an observer that is gone is
// skipped, and its entries are dropped by the next removeObserver. Blocks run in registration order on the
// dispatching thread, and only for the exact event type they were registered for. A block may add, remove or
// dispatch on the same bus: a dispatch works on a snapshot taken when it starts. Confined to one thread (the
// window's), so it takes no lock.
class EventBus
{
public:
    EventBus() = default;
    virtual ~EventBus() = default;
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // The bus that views outside a window see; made once per process.
    static std::shared_ptr<EventBus> defaultBus();

    template <EventType E, typename O, typename F> void addObserver(const std::shared_ptr<O>& observer, F&& block)
    {
        addObservation(identityOf(observer), std::weak_ptr<const void>(observer), std::type_index(typeid(E)),
                       erase<E>(std::forward<F>(block)));
    }
    template <EventType E, typename F> void addObserver(const ObserverLifetime& observer, F&& block)
    {
        addObserver<E>(observer.pointer(), std::forward<F>(block));
    }

    template <typename O> void removeObserver(const std::shared_ptr<O>& observer)
    {
        removeObserver(identityOf(observer));
    }
    void removeObserver(const ObserverLifetime& observer) { removeObserver(observer.pointer()); }

    template <EventType E> void dispatch(const E& event) { dispatchErased(std::type_index(typeid(E)), &event); }

    // Entries stored, dead ones included (they stay until a removeObserver call).
    std::size_t storedObservationCount() const { return observations.size(); }

protected:
    using ErasedBlock = std::shared_ptr<const std::function<void(const void*)>>;

    virtual void addObservation(const void* identity, std::weak_ptr<const void> observer, std::type_index eventType,
                                ErasedBlock block);
    // Keeps the entries whose observer lives and is not this one; drops dead entries whatever is passed.
    virtual void removeObserver(const void* identity);
    virtual void dispatchErased(std::type_index eventType, const void* event);

private:
    struct Observation
    {
        std::weak_ptr<const void> observer;
        const void* identity; // compared only while observer lives, so a reused address never matches
        std::type_index eventType;
        ErasedBlock block;
    };

    template <typename O> static const void* identityOf(const std::shared_ptr<O>& observer)
    {
        return static_cast<const void*>(observer.get());
    }

    template <EventType E, typename F> static ErasedBlock erase(F&& block)
    {
        return std::make_shared<const std::function<void(const void*)>>(
            [b = std::forward<F>(block)](const void* event) mutable { b(*static_cast<const E*>(event)); });
    }

    std::vector<Observation> observations;
};

} // namespace kelvora::ui
