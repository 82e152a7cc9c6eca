#pragma once

#include "ui/basics/reactive/AnyPublisher.h"
#include "ui/basics/reactive/Publisher.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kelvora::ui
{

namespace detail
{

template <typename T> class SubjectCore;

// One subscriber of a subject. Delivery happens outside every lock, so a subscriber may send, subscribe or
// cancel from inside its own receive.
template <typename T> class SubjectConduit final : public Subscription
{
public:
    SubjectConduit(std::weak_ptr<SubjectCore<T>> owner, std::shared_ptr<Subscriber<T>> target,
                   std::optional<T> firstValue)
        : core(std::move(owner)), subscriber(std::move(target)), pending(std::move(firstValue))
    {
    }

    void request(Demand more) override
    {
        std::optional<T> first;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (subscriber == nullptr)
                return;
            demand += more;
            first = std::exchange(pending, std::nullopt);
        }
        if (first)
            deliver(*first);
    }

    void cancel() override
    {
        std::shared_ptr<Subscriber<T>> released;
        {
            std::lock_guard<std::mutex> guard(lock);
            released = std::move(subscriber);
            pending.reset();
        }
        if (auto owner = core.lock())
            owner->remove(this);
    }

    void deliver(const T& value)
    {
        std::shared_ptr<Subscriber<T>> target;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (subscriber == nullptr || demand.isNone())
                return;
            demand.consumeOne();
            target = subscriber;
        }
        const auto more = target->receive(value);
        std::lock_guard<std::mutex> guard(lock);
        if (subscriber != nullptr)
            demand += more;
    }

    void finish()
    {
        std::shared_ptr<Subscriber<T>> target;
        {
            std::lock_guard<std::mutex> guard(lock);
            target = std::move(subscriber);
            pending.reset();
        }
        if (target != nullptr)
            target->receiveCompletion();
    }

private:
    const std::weak_ptr<SubjectCore<T>> core;
    std::mutex lock; // guards subscriber, demand and pending
    std::shared_ptr<Subscriber<T>> subscriber;
    Demand demand = Demand::none();
    std::optional<T> pending; // the current value, for a subject that has one, until the first request
};

// The shared state of a subject: its subscribers in the order they came, and, for a current-value subject,
// the last value. Publishers erased from a subject share it, so they may outlive the subject object.
template <typename T> class SubjectCore final : public Publisher<T>, public std::enable_shared_from_this<SubjectCore<T>>
{
public:
    explicit SubjectCore(std::optional<T> initial = std::nullopt) : current(std::move(initial)) {}

    void subscribe(std::shared_ptr<Subscriber<T>> subscriber) override
    {
        if (subscriber == nullptr)
            return;
        std::shared_ptr<SubjectConduit<T>> conduit;
        bool completed;
        {
            std::lock_guard<std::mutex> guard(lock);
            completed = finished;
            conduit = std::make_shared<SubjectConduit<T>>(this->weak_from_this(), subscriber,
                                                          completed ? std::nullopt : current);
            if (!completed)
                conduits.push_back(conduit);
        }
        subscriber->receive(conduit);
        if (completed)
            conduit->finish();
    }

    void send(const T& value)
    {
        std::vector<std::shared_ptr<SubjectConduit<T>>> targets;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (finished)
                return;
            if (current)
                current = value;
            targets = conduits;
        }
        for (auto& conduit : targets)
            conduit->deliver(value);
    }

    void sendCompletion()
    {
        std::vector<std::shared_ptr<SubjectConduit<T>>> targets;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (finished)
                return;
            finished = true;
            targets = std::move(conduits);
            conduits.clear();
        }
        for (auto& conduit : targets)
            conduit->finish();
    }

    void remove(const SubjectConduit<T>* conduit)
    {
        std::shared_ptr<SubjectConduit<T>> released; // freed after the lock is let go
        std::lock_guard<std::mutex> guard(lock);
        auto it = std::find_if(conduits.begin(), conduits.end(), [&](auto& c) { return c.get() == conduit; });
        if (it != conduits.end())
        {
            released = std::move(*it);
            conduits.erase(it);
        }
    }

    std::optional<T> currentValue() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return current;
    }

    std::size_t subscriberCount() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return conduits.size();
    }

private:
    mutable std::mutex lock; // guards conduits, current and finished
    std::vector<std::shared_ptr<SubjectConduit<T>>> conduits;
    std::optional<T> current;
    bool finished = false;
};

} // namespace detail

// Sends each value to every subscriber that has asked for one, synchronously on the sending thread, in the
// order the subscribers came. send may come from any thread, as may subscribe and cancel.
template <typename T> class PassthroughSubject final : public Publisher<T>
{
public:
    PassthroughSubject() = default;
    PassthroughSubject(const PassthroughSubject&) = delete;
    PassthroughSubject& operator=(const PassthroughSubject&) = delete;

    void subscribe(std::shared_ptr<Subscriber<T>> subscriber) override { core->subscribe(std::move(subscriber)); }
    void send(const T& value) { core->send(value); }
    void send() requires std::is_same_v<T, Void> { core->send(Void{}); }
    void sendCompletion() { core->sendCompletion(); }

    AnyPublisher<T> eraseToAnyPublisher() const { return AnyPublisher<T>(core); }
    // Sends to this subject's subscribers; a copy may be kept by work in flight on another thread after the
    // subject object is gone (the subscribers live in the shared core).
    std::function<void(const T&)> sender() const
    {
        return [c = core](const T& value) { c->send(value); };
    }
    template <typename F> AnyCancellable sink(F&& onValue) { return ui::sink(*this, std::forward<F>(onValue)); }
    template <typename F, typename C> AnyCancellable sink(F&& onValue, C&& onCompletion)
    {
        return ui::sink(*this, std::forward<F>(onValue), std::forward<C>(onCompletion));
    }

    // Subscribers that have not cancelled (for tests and diagnostics).
    std::size_t subscriberCount() const { return core->subscriberCount(); }

private:
    const std::shared_ptr<detail::SubjectCore<T>> core = std::make_shared<detail::SubjectCore<T>>();
};

// A subject with a value: a new subscriber gets the current value first, then every value sent.
template <typename T> class CurrentValueSubject final : public Publisher<T>
{
public:
    explicit CurrentValueSubject(T initial) : core(std::make_shared<detail::SubjectCore<T>>(std::move(initial))) {}
    CurrentValueSubject(const CurrentValueSubject&) = delete;
    CurrentValueSubject& operator=(const CurrentValueSubject&) = delete;

    void subscribe(std::shared_ptr<Subscriber<T>> subscriber) override { core->subscribe(std::move(subscriber)); }
    // Stores the value, then delivers it.
    void send(const T& value) { core->send(value); }
    void sendCompletion() { core->sendCompletion(); }
    T value() const { return *core->currentValue(); }

    AnyPublisher<T> eraseToAnyPublisher() const { return AnyPublisher<T>(core); }
    template <typename F> AnyCancellable sink(F&& onValue) { return ui::sink(*this, std::forward<F>(onValue)); }

    std::size_t subscriberCount() const { return core->subscriberCount(); }

private:
    const std::shared_ptr<detail::SubjectCore<T>> core;
};

} // namespace kelvora::ui
