#pragma once

#include <atomic>
#include <cstdint>

namespace kelvora
{

// A session is one connection a channel makes, numbered by the channel itself. The numbers are never
// reused in the process, so sessions stay apart whatever session ids the worker host hands out (a
// worker host may hand out the same one every time); that id only travels with the calls.
using SessionNumber = std::uint64_t;

// Before a channel's first session.
inline constexpr SessionNumber noSession = 0;

// The number of a session that begins now.
inline SessionNumber newSessionNumber()
{
    static std::atomic<SessionNumber> last{noSession};
    return ++last;
}

} // namespace kelvora
