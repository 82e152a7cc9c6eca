#pragma once

#include <functional>
#include <utility>

namespace kelvora::ui
{

// A two-way link to a value someone else owns: a getter and a setter.
template <typename T> class Binding
{
public:
    Binding(std::function<T()> getter, std::function<void(T)> setter)
        : getValue(std::move(getter)), setValue(std::move(setter))
    {
    }

    T get() const { return getValue(); }
    void set(T value) const { setValue(std::move(value)); }

private:
    std::function<T()> getValue;
    std::function<void(T)> setValue;
};

} // namespace kelvora::ui
