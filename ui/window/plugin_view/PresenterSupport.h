#pragma once

#include "ui/basics/reactive/AnyPublisher.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/kit/style/Color.h"
#include "ui/window/interop/QoInterop.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

namespace kelvora::ui
{

// Follows a publisher on the main queue for a presenter: values hop to the queue (they may arrive on a core
// thread, such as a worker host's polling thread), and the action runs only while the presenter lives. The
// subscription holds the presenter weakly, so it never keeps it alive.
template <typename T, typename Presenter, typename Action>
AnyCancellable followOnMainQueue(const AnyPublisher<T>& publisher, const std::shared_ptr<MainQueue>& mainQueue,
                                 const std::shared_ptr<Presenter>& presenter, Action action)
{
    return publisher.receiveOn(mainQueue).sink(
        [weak = std::weak_ptr<Presenter>(presenter), action = std::move(action)](const T& value) mutable
        {
            if (auto strong = weak.lock())
                action(*strong, value);
        });
}

// A change stream of the core: each message only says that something changed.
template <typename Presenter, typename Action>
AnyCancellable followOnMainQueue(const QoInterop::Publisher& stream, const std::shared_ptr<MainQueue>& mainQueue,
                                 const std::shared_ptr<Presenter>& presenter, Action action)
{
    return followOnMainQueue(AnyPublisher<interop::Empty>(stream), mainQueue, presenter,
                             [action = std::move(action)](Presenter& p, const interop::Empty&) mutable { action(p); });
}

// Rack and track colours cross the interop interface as numbers. A colour picked in the window arrives as
// 0xRRGGBB (0xRRGGBBAA when not opaque), the core's default rack colour and the host's track colour as
// 0xAARRGGBB: up to six digits are read as opaque red, green and blue (zero-padded, so that dark colours keep
// their value), more as alpha, red, green and blue.
inline Color colorFromNumber(std::uint32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, number <= 0xFFFFFFu ? "%06x" : "%08x", static_cast<unsigned>(number));
    return Color::fromHex(text);
}

// The colour's hexadecimal text read in base 16; 0 when the colour has none.
inline std::uint32_t numberFromColor(const Color& color)
{
    const auto hex = color.toHex();
    if (!hex || hex->empty() || hex->size() > 8)
        return 0;
    std::uint32_t number = 0;
    for (const char c : *hex)
    {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return 0;
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    return number;
}

} // namespace kelvora::ui
