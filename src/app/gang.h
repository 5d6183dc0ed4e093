// Several ports at once. The engine's state is process-wide, so each port gets
// a worker: this same program in worker mode, one process per port, running
// the single-port console run unchanged and writing its events as JSON lines
// on a pipe. The parent holds the instance lock, starts and watches the
// workers from one poll loop, shows every port's progress, writes the journal
// lines and sums up. A worker that fails, crashes or loses its adapter ends
// only its own port.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/json_reader.h"
#include "platform/process.h"

namespace kestovane {

// What the parent knows of one port, from its worker's events.
struct PortRun {
  std::string port;     // as given: "COM3" or a device path
  std::string device;   // the device path the worker opened
  std::string board;    // what answered: family and board, once known
  std::string phase;    // "", "search", "flash", "eeprom", "waiting", "done"
  std::string status;   // the current text of the port's line
  int percent = 0;
  std::string image;    // "column 6, 30968 bytes"
  std::string result;   // the last run's result text
  int exitCode = -1;    // the last run's exit code; -1 before any ended
  bool resultSeen = false;  // the running worker has sent its result
  double elapsed = 0;
  long resends = 0;
  long unanswered = 0;
  int devicesOk = 0;     // devices programmed on this port (a round each without --repeat)
  int devicesFailed = 0;
  int devicesStopped = 0;  // of the failed ones, those that ended with the stop
  bool abandoned = false;  // --repeat gave up on the port: its workers kept failing to start
};

// Brings the port's state up to an event of its worker. Unknown events and
// missing fields change nothing.
void ApplyEvent(PortRun& run, const JsonValue& event);

// The event as one line for a pipe, without the port; "" for an event a pipe
// does not show (the search tries between every tenth, progress between
// every tenth percent).
std::string PipeText(const PortRun& before, const JsonValue& event);

// The widths of the name columns of the ports' lines on a terminal: each as
// wide as its longest name and a space, narrower where the line would not
// leave the bar and a status room in width columns.
struct LineColumns {
  size_t port = 0;
  size_t device = 0;
  size_t board = 0;
};
LineColumns ColumnsFor(const std::vector<PortRun>& runs, size_t width);

// The port's line on a terminal, cut to width columns. A name longer than its
// column shows its tail ("...A50285BI-if00-port0"): the end of a path is what
// tells ports apart.
std::string TerminalLine(const PortRun& run, size_t width, const LineColumns& columns);

// One row per port: result, exit code, image, time, resends, unanswered
// blocks; with repeat also the devices programmed and failed.
std::string SummaryTable(const std::vector<PortRun>& runs, bool repeat);

// 0 when every port succeeded (with repeat: every device of every port);
// kExitStopped when the run was stopped and every port that did not succeed
// ended with the stop, as one stopped port's run does; else
// kExitSomePortsFailed.
int GangExitCode(const std::vector<PortRun>& runs, bool stopped = false);

// The event with the parent's "port" member first (replacing the worker's),
// the other members as the worker wrote them.
std::string EventWithPort(const JsonValue& event, const std::string& port);

// How a worker that sent no result ended, as a result event of its port:
// exit status or signal, in the form the workers' own result events take.
std::string SyntheticResult(const std::string& port, const ProcessEnd& end);

// Splits a byte stream into lines. Bytes after the last newline wait for
// more; Rest gives what a stream left unfinished when it ended. A line longer
// than kMaxLine comes out in pieces of that size, so a stream that never
// ends its line cannot grow without bound.
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 65536;
  std::vector<std::string> Feed(const char* bytes, size_t count);
  std::optional<std::string> Rest();

 private:
  std::string pending_;
};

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
struct PresentPort;

// The names of the USB serial ports among those present, in their order:
// what --ports all programs.
std::vector<std::string> UsbPortNames(const std::vector<PresentPort>& present);

// The gang run a command line asks for: this program as every port's worker,
// with the options that shape a single run passed on.
GangOptions GangOptionsFor(const ProgramOptions& options, std::vector<std::string> ports);

// Programs the ports at once and returns the exit code: 0 when all
// succeeded, kExitSomePortsFailed otherwise, kExitAlreadyRunning when another
// copy holds the lock. SIGINT, SIGTERM and SIGHUP stop every worker.
int RunGang(const GangOptions& options);

}  // namespace kestovane
