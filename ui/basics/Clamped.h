#pragma once

#include <algorithm>
#include <utility>

namespace kelvora::ui
{

template <typename T> struct ClosedRange
{
    T lowerBound;
    T upperBound;
    bool operator==(const ClosedRange&) const = default;
};

// The value limited to the range; a bound is returned as it is, and a NaN passes through unchanged.
template <typename T> T clamped(const T& value, const ClosedRange<T>& limits)
{
    return std::min(std::max(value, limits.lowerBound), limits.upperBound);
}

// A stored value that every write keeps inside its limits (whose bounds must be ordered).
template <typename T> class Clamped
{
public:
    Clamped(T wrappedValue, ClosedRange<T> range)
        : storedLimits(std::move(range)), value(clamped(wrappedValue, storedLimits))
    {
    }

    const T& wrappedValue() const { return value; }
    operator const T&() const { return value; }
    const ClosedRange<T>& limits() const { return storedLimits; }

    Clamped& operator=(T newValue)
    {
        value = clamped(newValue, storedLimits);
        return *this;
    }

    // A change made in place is clamped when it is written back.
    template <typename F> void modify(F&& change)
    {
        T copy = value;
        std::forward<F>(change)(copy);
        *this = std::move(copy);
    }

    Clamped& operator+=(const T& delta) { return *this = value + delta; }
    Clamped& operator-=(const T& delta) { return *this = value - delta; }

private:
    ClosedRange<T> storedLimits;
    T value;
};

} // namespace kelvora::ui
