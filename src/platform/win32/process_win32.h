// The parts of the Win32 worker processes that their tests look at.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace kestovane::win32 {

// The command line that gives a program started with it exactly `words` as
// its argv, as the C runtime (Microsoft's, and MinGW's after it) splits a
// line: the first word is the program's name, taken up to the next quote
// and never unescaped; the others quoted where they hold a blank or a quote
// or are empty, with backslashes doubled only before a quote.
std::string QuotedCommandLine(const std::vector<std::string>& words);

// The exit code Kill gives a worker (TerminateProcess).
inline constexpr unsigned long kKilledExitCode = 0x8000'0009ul;

// How a worker ended, from its exit code. Windows has no signals; what a
// shell on Linux would say of the same end is said instead, so that a
// summary, a script and the journal read alike on both systems: a worker
// killed by Kill ended "by SIGKILL"; an exception nobody handled (its
// NTSTATUS is the exit code) by the signal the C runtime raises for it:
// SIGSEGV for a bad access or an overflowed stack, SIGILL, SIGFPE; a fast
// fail (the runtime's abort) and any other exception status by SIGABRT;
// an unhandled Ctrl-C by SIGINT. Other codes are the worker's own.
ProcessEnd ProcessEndOfExitCode(unsigned long code);

}  // namespace kestovane::win32
