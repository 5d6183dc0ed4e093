// The wait between two passes of the engine's wait loop: it sleeps until
// the device's reply arrives or the time is up, so that a reply is acted on
// at once and an idle wait costs nothing. The windows and the stop requests
// are looked at by the pass after it, at the latest one cycle later. ppoll
// does it here; an overlapped read's event and WaitForMultipleObjects
// elsewhere.
#pragma once

#include <chrono>

namespace kestovane {

class SerialLine;

// Blocks for up to `timeout`, or less when `line` (nullptr: none) has bytes
// to read or has gone. True when it ended on the line. A signal or other
// interruption does not end it early.
bool WaitForLineInput(SerialLine* line, std::chrono::microseconds timeout);

}  // namespace kestovane
