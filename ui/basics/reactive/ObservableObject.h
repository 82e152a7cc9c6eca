#pragma once

#include "ui/basics/reactive/PassthroughSubject.h"

#include <utility>

namespace kelvora::ui
{

// An object whose published properties announce every change on objectWillChange before they store it.
// Observers that show the object read it later (after a main-queue hop), when it holds the new value.
class ObservableObject
{
public:
    virtual ~ObservableObject() = default;

    PassthroughSubject<Void> objectWillChange;
};

// A property of an observable object. Assigning announces objectWillChange, then hands the new value to the
// property's own subscribers, then stores it; equal values are announced as well. Read and written on the
// main thread; its subscribers may be anywhere.
template <typename T> class Published
{
public:
    Published(ObservableObject& owner, T initial = T{}) : object(&owner), stored(initial), subject(std::move(initial))
    {
    }
    explicit Published(T initial = T{}) : stored(initial), subject(std::move(initial)) {}

    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return stored; }
    operator const T&() const { return stored; }
    const T* operator->() const { return &stored; }

    Published& operator=(T newValue)
    {
        set(std::move(newValue));
        return *this;
    }

    void set(T newValue)
    {
        if (object != nullptr)
            object->objectWillChange.send();
        subject.send(newValue);
        stored = std::move(newValue);
    }

    // Changes the value in place: one announcement, as for an assignment.
    template <typename F> void modify(F&& change)
    {
        T copy = stored;
        std::forward<F>(change)(copy);
        set(std::move(copy));
    }

    // The current value on subscribing, then each new value as it is assigned (before it is stored).
    AnyPublisher<T> publisher() const { return subject.eraseToAnyPublisher(); }
    template <typename F> AnyCancellable sink(F&& onValue) { return subject.sink(std::forward<F>(onValue)); }

private:
    ObservableObject* const object = nullptr;
    T stored;
    CurrentValueSubject<T> subject;
};

} // namespace kelvora::ui
