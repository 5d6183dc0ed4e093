// The POSIX serial line's own seams, for the platform's files and for tests
// that look beneath the port channel: the descriptor behind a line, and the
// termios calls that configure it.
#pragma once

#include <cstdint>
#include <string>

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

// What decides whether this user may open a device node: the node's group
// and mode, and whether the user is in that group, in this process and in
// the user database (a group joined since logging in is only in the latter).
struct NodeAccess {
  std::string device;     // the node itself, links resolved
  bool known = false;     // the node could be looked at
  uint32_t gid = 0;
  std::string groupName;  // the group's name, else its number
  uint32_t mode = 0;      // permission bits
  bool processInGroup = false;
  bool userInGroup = false;  // per the user database
};
NodeAccess NodeAccessOf(const std::string& path);
// The reason of a refused open, with what would help.
std::string PermissionAdvice(const NodeAccess& access);

}  // namespace kestovane
