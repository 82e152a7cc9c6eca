/*
 * Connects publishers to closures and to one another: a subscriber is handed a subscription, asks
 * it for values, then receives them and finally a completion. Operators wrap an upstream publisher
 * and put a fresh link before the downstream subscriber on subscribe, so a chain is built from its
 * end backwards while values run forwards. Cancelling travels from the AnyCancellable through the
 * sink up to the source. Locks cover only the copying or swapping of pointers; other objects are
 * called after unlocking, because they may call straight back in.
 */
#pragma once

#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/basics/reactive/Publisher.h"

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kelvora::ui
{

template <typename T> class AnyPublisher;

namespace detail
{

// The subscriber behind sink: asks for every value and hands each to its closure. Cancelling drops the
// subscription and the closures (which often hold the owner): nothing is delivered once cancel has returned,
// except a value that another thread was delivering at that moment.
template <typename T> class Sink final : public Subscriber<T>, public Cancellable
{
public:
    Sink(std::function<void(const T&)> onValue, std::function<void()> onCompletion)
        : handlers(std::make_shared<const Handlers>(Handlers{std::move(onValue), std::move(onCompletion)}))
    {
    }

    void receive(std::shared_ptr<Subscription> newSubscription) override
    {
        // Decided under the lock but acted on after it: request may deliver a value at once, and
        // receive(value) takes this same non-recursive mutex. A subscription that comes after
        // cancel, or while another is held, is cancelled instead of stored.
        bool accepted = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!cancelled && subscription == nullptr)
            {
                subscription = newSubscription;
                accepted = true;
            }
        }
        if (accepted)
            newSubscription->request(Demand::unlimited());
        else
            newSubscription->cancel();
    }

    Demand receive(const T& value) override
    {
        // A shared copy keeps the closures alive for this call even if the closure cancels its own
        // subscription and cancel drops the member.
        std::shared_ptr<const Handlers> current;
        {
            std::lock_guard<std::mutex> guard(lock);
            current = handlers;
        }
        if (current != nullptr && current->onValue)
            current->onValue(value);
        // Unlimited demand was requested at the start, so there is nothing to add.
        return Demand::none();
    }

    void receiveCompletion() override
    {
        // Moving both members out means a later value or second completion finds no handlers. The
        // locals release them after the completion closure has run, with the lock already free.
        std::shared_ptr<const Handlers> current;
        std::shared_ptr<Subscription> finished;
        {
            std::lock_guard<std::mutex> guard(lock);
            current = std::move(handlers);
            finished = std::move(subscription);
        }
        if (current != nullptr && current->onCompletion)
            current->onCompletion();
    }

    void cancel() override
    {
        // Declared outside the locked block so that captured objects are destroyed after
        // unlocking; their destructors may cancel this sink again, which then finds both pointers
        // empty.
        std::shared_ptr<const Handlers> released;
        std::shared_ptr<Subscription> running;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Remembered for a subscription that has not arrived yet, which receive would
            // otherwise accept.
            cancelled = true;
            released = std::move(handlers);
            running = std::move(subscription);
        }
        if (running != nullptr)
            running->cancel();
    }

private:
    struct Handlers
    {
        std::function<void(const T&)> onValue;
        std::function<void()> onCompletion;
    };
    std::mutex lock; // guards handlers, subscription and cancelled
    std::shared_ptr<const Handlers> handlers;
    std::shared_ptr<Subscription> subscription;
    bool cancelled = false;
};

// Accepts a closure that takes the value, or one that takes nothing (for publishers that only signal).
template <typename T, typename F> std::function<void(const T&)> valueHandler(F&& f)
{
    // A closure that can be called either way gets the value. For T = int, [](int) is stored
    // directly, while a closure without parameters is wrapped in one that ignores the value.
    if constexpr (std::is_invocable_v<std::decay_t<F>&, const T&>)
        return std::function<void(const T&)>(std::forward<F>(f));
    else
        return [g = std::forward<F>(f)](const T&) mutable { g(); };
}

template <typename T, typename U> class MapPublisher final : public Publisher<U>
{
public:
    MapPublisher(std::shared_ptr<Publisher<T>> source, std::function<U(const T&)> f)
        : upstream(std::move(source)), transform(std::move(f))
    {
    }

    void subscribe(std::shared_ptr<Subscriber<U>> downstream) override
    {
        // Each subscription gets its own copy of the transform, so a counter the closure captured
        // by value counts separately for each subscriber.
        upstream->subscribe(std::make_shared<Inner>(std::move(downstream), transform));
    }

private:
    // Passes the upstream subscription straight down: cancelling it releases this and the downstream.
    class Inner final : public Subscriber<T>
    {
    public:
        Inner(std::shared_ptr<Subscriber<U>> d, std::function<U(const T&)> f)
            : downstream(std::move(d)), transform(std::move(f))
        {
        }
        void receive(std::shared_ptr<Subscription> s) override { downstream->receive(std::move(s)); }
        // One value in gives one value out, so the downstream's demand goes back unchanged: an
        // answer of max(1) asks the upstream for one more.
        Demand receive(const T& value) override { return downstream->receive(transform(value)); }
        void receiveCompletion() override { downstream->receiveCompletion(); }

    private:
        const std::shared_ptr<Subscriber<U>> downstream;
        const std::function<U(const T&)> transform;
    };

    const std::shared_ptr<Publisher<T>> upstream;
    const std::function<U(const T&)> transform;
};

// Delivers values and completion through a main queue. Posted work holds the link weakly and checks that it
// was not cancelled, so nothing arrives after cancel or once the subscription is released.
template <typename T> class ReceiveOnPublisher final : public Publisher<T>
{
public:
    ReceiveOnPublisher(std::shared_ptr<Publisher<T>> source, std::shared_ptr<MainQueue> q)
        : upstream(std::move(source)), queue(std::move(q))
    {
    }

    void subscribe(std::shared_ptr<Subscriber<T>> downstream) override
    {
        upstream->subscribe(std::make_shared<Link>(std::move(downstream), queue));
    }

private:
    // Acts as subscriber towards the upstream and as subscription towards the downstream. A
    // downstream that keeps its subscription forms a cycle with this link, which cancel or the
    // delivered completion breaks by moving the downstream out. Until then that reference also
    // lets posted work find the link after the upstream has let go of it.
    class Link final : public Subscriber<T>, public Subscription, public std::enable_shared_from_this<Link>
    {
    public:
        Link(std::shared_ptr<Subscriber<T>> d, std::shared_ptr<MainQueue> q)
            : downstream(std::move(d)), queue(std::move(q))
        {
        }

        void receive(std::shared_ptr<Subscription> s) override
        {
            // The upstream is stored before the downstream hears of the link, since a sink calls
            // request from inside this receive. That call needs both the stored upstream and a
            // free lock.
            std::shared_ptr<Subscriber<T>> target;
            {
                std::lock_guard<std::mutex> guard(lock);
                upstream = std::move(s);
                target = downstream;
            }
            if (target != nullptr)
                target->receive(this->shared_from_this());
        }

        Demand receive(const T& value) override
        {
            // The value is copied into the work because the reference may be dead by the time the
            // queue runs it.
            queue->post(this->shared_from_this(),
                        [value](Link& link)
                        {
                            // Checked when the work runs, not when it is posted, so a value
                            // already waiting in the queue is dropped if cancel came in between.
                            if (auto target = link.liveDownstream())
                                target->receive(value);
                        });
            return Demand::none();
        }

        void receiveCompletion() override
        {
            // Goes through the same queue as the values, so a completion cannot overtake them as
            // long as the queue keeps posting order.
            queue->post(this->shared_from_this(),
                        [](Link& link)
                        {
                            std::shared_ptr<Subscriber<T>> target;
                            {
                                std::lock_guard<std::mutex> guard(link.lock);
                                // Emptying the member makes completion the last delivery: work
                                // that runs afterwards finds no downstream.
                                target = std::move(link.downstream);
                            }
                            if (target != nullptr)
                                target->receiveCompletion();
                        });
        }

        void request(Demand demand) override
        {
            // Empty before the upstream has arrived and after cancel; a request then does nothing.
            std::shared_ptr<Subscription> s;
            {
                std::lock_guard<std::mutex> guard(lock);
                s = upstream;
            }
            if (s != nullptr)
                s->request(demand);
        }

        void cancel() override
        {
            // Both references leave the link under the lock, but the downstream may be destroyed
            // only when this function returns, after unlocking and after the upstream was
            // cancelled.
            std::shared_ptr<Subscription> s;
            std::shared_ptr<Subscriber<T>> released;
            {
                std::lock_guard<std::mutex> guard(lock);
                s = std::move(upstream);
                released = std::move(downstream);
            }
            if (s != nullptr)
                s->cancel();
        }

    private:
        std::shared_ptr<Subscriber<T>> liveDownstream()
        {
            std::lock_guard<std::mutex> guard(lock);
            return downstream;
        }

        std::mutex lock; // guards upstream and downstream
        std::shared_ptr<Subscriber<T>> downstream;
        std::shared_ptr<Subscription> upstream;
        const std::shared_ptr<MainQueue> queue;
    };

    const std::shared_ptr<Publisher<T>> upstream;
    const std::shared_ptr<MainQueue> queue;
};

} // namespace detail

// Subscribes a closure to the publisher; the returned cancellable ends the subscription.
template <typename T, typename F> AnyCancellable sink(Publisher<T>& publisher, F&& onValue)
{
    // The null completion becomes an empty function, which the sink skips.
    auto subscriber = std::make_shared<detail::Sink<T>>(detail::valueHandler<T>(std::forward<F>(onValue)), nullptr);
    // May deliver before it returns, as with a publisher that already has a value, so the closure
    // can run before the caller holds the cancellable.
    publisher.subscribe(subscriber);
    // The result must be kept: destroying it cancels, so a caller that ignores it ends the
    // subscription immediately.
    return AnyCancellable(std::shared_ptr<Cancellable>(subscriber));
}

template <typename T, typename F, typename C>
AnyCancellable sink(Publisher<T>& publisher, F&& onValue, C&& onCompletion)
{
    auto subscriber = std::make_shared<detail::Sink<T>>(detail::valueHandler<T>(std::forward<F>(onValue)),
                                                        std::function<void()>(std::forward<C>(onCompletion)));
    publisher.subscribe(subscriber);
    return AnyCancellable(std::shared_ptr<Cancellable>(subscriber));
}

// A publisher of any kind behind one type. Copies share the publisher they wrap.
template <typename T> class AnyPublisher final : public Publisher<T>
{
public:
    // Not explicit, so a shared pointer to a concrete publisher converts by itself. It must not be
    // null, as subscribing dereferences it.
    template <typename P>
    requires std::derived_from<P, Publisher<T>> AnyPublisher(std::shared_ptr<P> wrapped) : inner(std::move(wrapped)) {}

    void subscribe(std::shared_ptr<Subscriber<T>> subscriber) override { inner->subscribe(std::move(subscriber)); }

    // The qualified name is needed because this member hides the free function sink.
    template <typename F> AnyCancellable sink(F&& onValue) const { return ui::sink(*inner, std::forward<F>(onValue)); }
    template <typename F, typename C> AnyCancellable sink(F&& onValue, C&& onCompletion) const
    {
        return ui::sink(*inner, std::forward<F>(onValue), std::forward<C>(onCompletion));
    }

    // The closure runs only once someone subscribes, for each value and subscriber. The result
    // type is decayed: a closure returning const std::string& gives an AnyPublisher of
    // std::string.
    template <typename F> auto map(F&& transform) const
    {
        using U = std::decay_t<std::invoke_result_t<std::decay_t<F>&, const T&>>;
        return AnyPublisher<U>(std::make_shared<detail::MapPublisher<T, U>>(
            inner, std::function<U(const T&)>(std::forward<F>(transform))));
    }

    // Values and completion arrive through the queue, later than they were sent.
    AnyPublisher<T> receiveOn(std::shared_ptr<MainQueue> queue) const
    {
        return AnyPublisher<T>(std::make_shared<detail::ReceiveOnPublisher<T>>(inner, std::move(queue)));
    }

private:
    std::shared_ptr<Publisher<T>> inner;
};

template <typename T, typename F> auto map(const AnyPublisher<T>& publisher, F&& transform)
{
    return publisher.map(std::forward<F>(transform));
}

} // namespace kelvora::ui
