// Text bound for a terminal that may hold bytes from outside: a device's
// line, a USB descriptor, a typed argument, a worker's output. A control
// byte there could move the cursor, retitle the window or clear the screen,
// so each one (C0, DEL, and the C1 controls as UTF-8 writes them) shows as
// '?'. Everything else, UTF-8 text included, passes as it is.
#pragma once

#include <string>
#include <string_view>

namespace kestovane {

std::string TerminalSafe(std::string_view text);

}  // namespace kestovane
