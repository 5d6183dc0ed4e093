// Several ports at once. The engine's state is process-wide, so each port gets
// a worker: this same program in worker mode, one process per port, running
// the single-port console run unchanged and writing its events as JSON lines
// on a pipe. The parent (the supervisor) holds the instance lock, starts and
// watches the workers from one wait, restarts them with --repeat, passes the
// stop on, writes the journal lines and works out the exit code; the worker
// link (worker_link.h) reads what the workers say, and the views (view.h)
// show every port's progress and sum up. A worker that fails, crashes or
// loses its adapter ends only its own port.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/gang/port_run.h"
#include "platform/process.h"
#include "serial/port_discovery.h"

namespace kestovane {

struct GangOptions {
  std::vector<std::string> ports;
  bool json = false;
  bool repeat = false;
  // The program each worker runs, and the words each gets before its own
  // "--port PORT" (worker mode and the options passed on).
  std::string program = ThisProgram();
  // The name each worker is shown by (its argv[0], what ps lists): the
  // parent's own; empty: the program's path.
  std::string name;
  std::vector<std::string> workerArgs;
  // Every run's line goes to the run journal, in the place it has been given
  // for this program (--journal), else its default place.
  bool journal = true;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool terminal = false;
  // A worker that has not ended this long after the stop was passed on is killed.
  int stopGraceMs = 5000;
  // --repeat: a worker that ended without its result (a set that no longer
  // loads, a program that cannot start) is started again only after a pause,
  // doubling from the first to the longest; after this many in a row the
  // port is given up.
  int firstRestartDelayMs = 1000;
  int longestRestartDelayMs = 30000;
  int failuresBeforeGivingUp = 5;
};

struct ProgramOptions;

// The names of the USB serial ports among those present, in their order, as
// far as the station chose them: what --ports all programs.
std::vector<std::string> UsbPortNames(const std::vector<PresentPort>& present, const UsbPortChoice& choice = {});

// Two of the ports that lead to one device (a port name and a path, two
// names of one link), said as a refusal naming both; "" when every port is
// a device of its own. Two workers on one device would fail each other.
std::string SameDeviceTwice(const std::vector<std::string>& ports);

// The gang run a command line asks for: this program as every port's worker,
// with the options that shape a single run passed on.
GangOptions GangOptionsFor(const ProgramOptions& options, std::vector<std::string> ports);

// 0 when every port succeeded (with repeat: every device of every port);
// kExitStopped when the run was stopped and every port that did not succeed
// ended with the stop, as one stopped port's run does; else
// kExitSomePortsFailed.
int GangExitCode(const std::vector<PortRun>& runs, bool stopped = false);

// Programs the ports at once and returns the exit code: 0 when all
// succeeded, kExitSomePortsFailed otherwise, kExitAlreadyRunning when another
// copy holds the lock. SIGINT, SIGTERM and SIGHUP stop every worker.
int RunGang(const GangOptions& options);

}  // namespace kestovane
