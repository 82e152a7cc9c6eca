#pragma once

#include "ui/basics/reactive/MainQueue.h"

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace kelvora::test
{

// A main queue that runs nothing until the test drains it, on the test's thread.
class ManualMainQueue final : public ui::MainQueue
{
public:
    using ui::MainQueue::post;

    void post(std::function<void()> work) override
    {
        std::lock_guard<std::mutex> guard(lock);
        items.push_back(std::move(work));
    }

    std::size_t pending() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return items.size();
    }

    // Runs the oldest item; false when there was none.
    bool runOne()
    {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (items.empty())
                return false;
            work = std::move(items.front());
            items.pop_front();
        }
        work();
        return true;
    }

    // Runs until empty, work posted while draining included; returns how many items ran.
    std::size_t drain()
    {
        std::size_t ran = 0;
        while (runOne())
            ++ran;
        return ran;
    }

private:
    mutable std::mutex lock; // guards items (work may be posted from other threads)
    std::deque<std::function<void()>> items;
};

} // namespace kelvora::test
