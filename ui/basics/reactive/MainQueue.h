#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kelvora::ui
{

// Where window state is touched: work posted here runs later, one item after another, never inside post.
// The product posts to JUCE's message thread; tests use a queue that they drain themselves.
class MainQueue
{
public:
    virtual ~MainQueue() = default;

    virtual void post(std::function<void()> work) = 0;

    // Posts work for a target held by shared pointer. The posted work keeps only a weak pointer, so it
    // neither keeps the target alive nor runs once the target is gone.
    template <typename Target, typename F> void post(const std::shared_ptr<Target>& target, F&& work)
    {
        post(
            [weak = std::weak_ptr<Target>(target), work = std::forward<F>(work)]() mutable
            {
                if (auto strong = weak.lock())
                    work(*strong);
            });
    }

    // The product's queue: JUCE's message thread.
    static std::shared_ptr<MainQueue> messageThread();
};

// Posts with juce::MessageManager::callAsync, which always runs the work later, also when posted from the
// message thread itself. Work posted after the message manager is gone is dropped.
class MessageThreadQueue final : public MainQueue
{
public:
    void post(std::function<void()> work) override;
};

} // namespace kelvora::ui
