// The POSIX serial line's own seams, for the platform's files and for tests
// that look beneath the port channel: the descriptor behind a line, and the
// termios calls that configure it.
#pragma once

struct termios;

namespace kestovane {

class SerialLine;

// The open descriptor of a line; -1 for nullptr.
int LineDescriptor(const SerialLine* line);

// The operating system calls a line is configured with; tests put in
// failing ones to reach the refusals a real driver rarely gives.
struct PortLineCalls {
  int (*getAttributes)(int fd, ::termios* t);
  int (*setAttributes)(int fd, int when, const ::termios* t);
  // Asks the driver for low-latency mode: 0 done, -1 with errno refused.
  // nullptr: the system's request.
  int (*lowLatency)(int fd) = nullptr;
};
// Replaces the calls; nullptr restores the system's.
void SetPortLineCalls(const PortLineCalls* calls);

}  // namespace kestovane
