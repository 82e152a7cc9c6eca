#pragma once

#include <string>
#include <string_view>

namespace kelvora
{

// Text that came from a device (server names and ids, error messages, refusal reasons) made safe for one
// log line. Control characters (C0, DEL and C1), the Unicode line and paragraph separators and bytes that
// are not UTF-8 are written as escapes, so a device can neither start a line of its own that looks like
// ours nor move a terminal's cursor. Printable text, non-ASCII included, passes unchanged.
std::string escapeForLog(std::string_view text);

} // namespace kelvora
