#pragma once

#include <cstdint>
#include <utility>

// A mock's value property: the protocol's getter, a setter that stores and then counts (equal values too), an
// in-place change that counts once, and the count. Constructors store into name##Value without counting.
#define KELVORA_MOCK_VALUE(Type, name, Name, initial)                                                                  \
public:                                                                                                                \
    std::int64_t name##SetCallCount() const                                                                            \
    {                                                                                                                  \
        return name##SetCalls;                                                                                         \
    }                                                                                                                  \
    Type name() const override                                                                                         \
    {                                                                                                                  \
        return name##Value;                                                                                            \
    }                                                                                                                  \
    void set##Name(Type newValue)                                                                                      \
    {                                                                                                                  \
        name##Value = std::move(newValue);                                                                             \
        ++name##SetCalls;                                                                                              \
    }                                                                                                                  \
    template <typename F> void modify##Name(F&& change)                                                                \
    {                                                                                                                  \
        std::forward<F>(change)(name##Value);                                                                          \
        ++name##SetCalls;                                                                                              \
    }                                                                                                                  \
                                                                                                                       \
protected:                                                                                                             \
    std::int64_t name##SetCalls = 0;                                                                                   \
    Type name##Value = initial;                                                                                        \
                                                                                                                       \
public:
