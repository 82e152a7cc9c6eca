/*
 * Gives each subscriber its own one-shot subscription holding a copy of the value, so it can
 * outlive the publisher. The first request that is not none delivers value and completion
 * synchronously, often while subscribe is still running.
 */
#pragma once

#include "ui/basics/reactive/AnyPublisher.h"

#include <memory>
#include <mutex>
#include <utility>

namespace kelvora::ui
{

// Sends one value and finishes, as soon as the subscriber asks for a value.
template <typename T> class Just final : public Publisher<T>
{
public:
    explicit Just(T v) : value(std::move(v)) {}

    void subscribe(std::shared_ptr<Subscriber<T>> subscriber) override
    {
        if (subscriber == nullptr)
            return;
        auto once = std::make_shared<Once>(subscriber, value);
        subscriber->receive(once);
    }

    static AnyPublisher<T> make(T v) { return AnyPublisher<T>(std::make_shared<Just<T>>(std::move(v))); }

private:
    class Once final : public Subscription
    {
    public:
        Once(std::shared_ptr<Subscriber<T>> s, T v) : subscriber(std::move(s)), value(std::move(v)) {}

        void request(Demand demand) override
        {
            if (demand.isNone())
                return;
            // Taking the subscriber out lets one request win: a second or concurrent one finds
            // null and returns. Delivery follows after unlocking, so the subscriber may call
            // request or cancel from inside.
            std::shared_ptr<Subscriber<T>> target;
            {
                std::lock_guard<std::mutex> guard(lock);
                target = std::move(subscriber);
            }
            if (target == nullptr)
                return;
            target->receive(value);
            target->receiveCompletion();
        }

        void cancel() override
        {
            // Declared before the guard, so it is destroyed after the unlock.
            std::shared_ptr<Subscriber<T>> released;
            std::lock_guard<std::mutex> guard(lock);
            released = std::move(subscriber);
        }

    private:
        std::mutex lock; // guards subscriber
        std::shared_ptr<Subscriber<T>> subscriber;
        const T value;
    };

    const T value;
};

} // namespace kelvora::ui
