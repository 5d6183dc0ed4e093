// The parent's end of the link to a port's worker. The worker is the
// console run of one port with --json: it writes the console's JSON events
// (app/console_report, JsonEvents), one per line, on its standard output,
// and free text on its standard error. Here those bytes become lines, and
// the lines on standard output events; a worker that ended without its
// result gets one made from how it ended.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shell/json_reader.h"

namespace kestovane {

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

// The event a line of a worker's standard output holds: a JSON object with
// an "event" name. Anything else (a line cut short, text) is none.
std::optional<JsonValue> EventOfLine(const std::string& line);

// How a worker that sent no result ended, as a result event of its port:
// exit status or signal, in the form the workers' own result events take.
// Its "outcome" is none of a run's: the worker never said how its run ended.
inline constexpr const char* kWorkerEndedOutcome = "worker_ended";
// `elapsed` is the parent's own measure of the run, in seconds.
std::string SyntheticResult(const std::string& port, const ProcessEnd& end, double elapsed = 0);

// One port's worker process and what its two streams have brought so far.
class WorkerLink {
 public:
  // Starts a worker; its streams begin afresh. False, with the system's
  // reason in `why`, when it could not be started.
  bool Start(const std::string& program, const std::string& name, const std::vector<std::string>& args,
             std::string* why);

  WorkerProcess& Process() { return process_; }
  const WorkerProcess& Process() const { return process_; }

  // What one read of a stream brought: the lines it finished; at the
  // stream's end, what it left unfinished.
  struct Lines {
    std::vector<std::string> lines;
    std::optional<std::string> cutShort;
  };
  Lines Read(WorkerStream stream);

 private:
  WorkerProcess process_;
  LineSplitter outLines_;
  LineSplitter errLines_;
};

}  // namespace kestovane
