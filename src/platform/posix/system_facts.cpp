/*
 * Reports the host name and process ids through POSIX calls; the host name is empty when
 * gethostname fails.
 */
#include "platform/system_facts.h"

#include <unistd.h>

#include <climits>

namespace kestovane {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

long ProcessId() { return static_cast<long>(getpid()); }

long ParentProcessId() { return static_cast<long>(getppid()); }

}  // namespace kestovane
