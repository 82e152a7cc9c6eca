#pragma once

#include <cstddef>
#include <limits>
#include <memory>

namespace kelvora::ui
{

// The value of a publisher that only says that something happened.
struct Void
{
    bool operator==(const Void&) const = default;
};

// How many more values a subscriber is ready to take.
class Demand
{
public:
    static constexpr Demand none() { return Demand(0); }
    static constexpr Demand unlimited() { return Demand(unlimitedCount); }
    static constexpr Demand max(std::size_t count)
    {
        return Demand(count < unlimitedCount ? count : unlimitedCount - 1);
    }

    constexpr bool isUnlimited() const { return count == unlimitedCount; }
    constexpr bool isNone() const { return count == 0; }
    // The number of values, when limited.
    constexpr std::size_t value() const { return count; }

    constexpr Demand operator+(Demand other) const
    {
        if (isUnlimited() || other.isUnlimited() || count > unlimitedCount - 1 - other.count)
            return unlimited();
        return Demand(count + other.count);
    }
    constexpr Demand& operator+=(Demand other) { return *this = *this + other; }

    // One value was delivered.
    constexpr void consumeOne()
    {
        if (!isUnlimited() && count > 0)
            --count;
    }

    constexpr bool operator==(const Demand&) const = default;

private:
    static constexpr std::size_t unlimitedCount = std::numeric_limits<std::size_t>::max();
    constexpr explicit Demand(std::size_t n) : count(n) {}
    std::size_t count;
};

class Cancellable
{
public:
    virtual ~Cancellable() = default;
    // Stops the flow of values; calling it again does nothing. Safe from any thread.
    virtual void cancel() = 0;
};

// The link between one publisher and one subscriber.
class Subscription : public Cancellable
{
public:
    virtual void request(Demand demand) = 0;
};

// Failures do not exist here (the window's publishers never fail): completion only means "finished".
template <typename T> class Subscriber
{
public:
    using Input = T;
    virtual ~Subscriber() = default;
    virtual void receive(std::shared_ptr<Subscription> subscription) = 0;
    // Returns how many more values the subscriber wants on top of what it asked for before.
    virtual Demand receive(const T& value) = 0;
    virtual void receiveCompletion() = 0;
};

template <typename T> class Publisher
{
public:
    using Output = T;
    virtual ~Publisher() = default;
    // Hands the subscriber its subscription (synchronously) and starts delivering as it asks.
    virtual void subscribe(std::shared_ptr<Subscriber<T>> subscriber) = 0;
};

} // namespace kelvora::ui
