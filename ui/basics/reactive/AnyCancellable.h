#pragma once

#include "ui/basics/reactive/Publisher.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kelvora::ui
{

// Owns a running subscription: cancelling, resetting, reassigning or destroying it stops the flow and
// releases what the subscription held. Move-only, like a unique_ptr; not shared between threads.
class AnyCancellable
{
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancelAction) : action(std::move(cancelAction)) {}
    explicit AnyCancellable(std::shared_ptr<Cancellable> cancellable)
    {
        if (cancellable != nullptr)
            action = [c = std::move(cancellable)] { c->cancel(); };
    }

    AnyCancellable(AnyCancellable&& other) noexcept : action(std::exchange(other.action, nullptr)) {}
    AnyCancellable& operator=(AnyCancellable&& other) noexcept
    {
        if (this != &other)
        {
            cancel();
            action = std::exchange(other.action, nullptr);
        }
        return *this;
    }
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;

    ~AnyCancellable() { cancel(); }

    // Cancels once and lets go of the subscription.
    void cancel()
    {
        // Taken out first: the action may release objects that own this cancellable.
        if (auto a = std::exchange(action, nullptr))
            a();
    }
    void reset() { cancel(); }

    bool isActive() const { return action != nullptr; }

    void store(std::vector<AnyCancellable>& set) && { set.push_back(std::move(*this)); }

private:
    std::function<void()> action;
};

} // namespace kelvora::ui
