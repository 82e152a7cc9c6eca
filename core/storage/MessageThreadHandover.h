#pragma once

#include <chrono>
#include <functional>
#include <spdlog/spdlog.h>

namespace kelvora
{

// How long a caller off the message thread waits for the message thread to take over its work.
inline constexpr std::chrono::milliseconds messageThreadHandoverTimeout{1000};

// Runs work on the JUCE message thread and returns when it is done, rethrowing what it threw. The
// settings tree, its file watcher and synchroniser, and the change broadcasters' listener lists belong
// to the message thread. On the message thread itself, with the message manager locked by the caller,
// or without a message manager, work runs at once. A message thread that does not take the work
// within timeout (blocked, or not dispatching at all) must not hang the caller: the work then runs
// on the calling thread, and logger says so.
void runOnMessageThread(const std::function<void()>& work, spdlog::logger& logger,
                        std::chrono::milliseconds timeout = messageThreadHandoverTimeout);

} // namespace kelvora
