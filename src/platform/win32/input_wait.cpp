#include "platform/input_wait.h"

#include <windows.h>
#include <timeapi.h>

#include <algorithm>

#include "platform/win32/serial_line.h"

// The line is watched with WaitCommEvent for EV_RXCHAR rather than with a
// pending one-byte read. A held read would take the first byte of a reply
// away from the line's own read, which would then have to hand it out first
// and cancel the held read before every read so that no later byte could
// overtake it; and it would need read time-outs that wait, where the line's
// reads are to return at once. The event wait leaves every byte to the one
// read and the time-outs as the line sets them.

namespace kestovane {

namespace {

using Clock = std::chrono::steady_clock;

// The one call the wait sleeps in. Windows of the program's own will want
// their messages to end it too (MsgWaitForMultipleObjects, which also takes
// no handle at all): that is a change here alone.
DWORD WaitForHandles(DWORD count, const HANDLE* handles, DWORD milliseconds) {
  if (count == 0) {
    Sleep(milliseconds);
    return WAIT_TIMEOUT;
  }
  return WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}

// The system's timer ticks every 15.6 ms unless a program asks for finer
// ticks, which would stretch every 5 ms cycle of the engine's waits threefold.
void AskFineTimer() {
  static const bool asked = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)asked;
}

}  // namespace

bool WaitForLineInput(SerialLine* line, std::chrono::microseconds timeout) {
  AskFineTimer();
  const Clock::time_point end = Clock::now() + timeout;
  const LineInputWatch watch = WatchLineInput(line);
  if (watch.ready) return true;
  HANDLE handles[1];
  DWORD count = 0;
  if (watch.event) handles[count++] = watch.event;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    // Milliseconds rounded up: a wait may end up to one late, never early,
    // so that a cycle's end is not spun towards.
    const DWORD result = WaitForHandles(count, handles, static_cast<DWORD>(std::min<long long>(left, INFINITE - 1)));
    if (result == WAIT_OBJECT_0) {
      LineInputSeen(line);
      return true;
    }
    // Any failure of the wait ends it like input would, and the read finds
    // out; a wait that ended early waits out the rest.
    if (result != WAIT_TIMEOUT) return count > 0;
  }
}

}  // namespace kestovane
