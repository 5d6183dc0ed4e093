// Facts about this machine and this process that records carry: the journal
// names the host a run was made on, and a file made beside another one for a
// moment is told apart from another process's by the process's number.
#pragma once

#include <string>

namespace kestovane {

// The machine's network name; "" when the system gives none.
std::string HostName();

// This process's number, and its parent's: a worker whose parent's number
// is no longer its parent's knows the parent has gone.
long ProcessId();
long ParentProcessId();

}  // namespace kestovane
