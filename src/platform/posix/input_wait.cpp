#include "platform/input_wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "platform/posix/serial_line.h"

namespace kestovane {

namespace {

using std::chrono::microseconds;

timespec ToTimespec(microseconds d) {
  const auto us = d.count() < 0 ? 0 : d.count();
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
}

}  // namespace

bool WaitForLineInput(SerialLine* line, microseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // ppoll rather than poll: a millisecond timeout would round the end of a
  // cycle away from the 5 ms grid.
  const int fd = LineDescriptor(line);
  pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
  const Clock::time_point end = Clock::now() + timeout;
  for (;;) {
    const timespec left = ToTimespec(std::chrono::duration_cast<microseconds>(end - Clock::now()));
    const int ready = ppoll(fd >= 0 ? &watched : nullptr, fd >= 0 ? 1 : 0, &left, nullptr);
    if (ready > 0) return true;
    if (ready == 0) return false;
    // A signal cut the wait short: wait out the rest. Any other error of
    // the descriptor ends the wait like input would, and the read finds out.
    if (errno != EINTR) return fd >= 0;
    if (Clock::now() >= end) return false;
  }
}

}  // namespace kestovane
