/*
 * Completes a subscriber inside subscribe, without waiting for a request; a null subscriber is
 * ignored.
 */
#pragma once

#include "ui/basics/reactive/AnyPublisher.h"

#include <memory>

namespace kelvora::ui
{

// Finishes at once without a value.
template <typename T> class Empty final : public Publisher<T>
{
public:
    void subscribe(std::shared_ptr<Subscriber<T>> subscriber) override
    {
        if (subscriber == nullptr)
            return;
        // The subscription comes first so that the subscriber sees the usual order. Its methods do
        // nothing, as no value is ever pending.
        subscriber->receive(std::make_shared<Finished>());
        subscriber->receiveCompletion();
    }

    static AnyPublisher<T> make() { return AnyPublisher<T>(std::make_shared<Empty<T>>()); }

private:
    class Finished final : public Subscription
    {
    public:
        void request(Demand) override {}
        void cancel() override {}
    };
};

} // namespace kelvora::ui
