// Worker processes, for several ports at once: this program started again
// once per port, its standard output and standard error coming back on pipes,
// watched from one wait together with the stop signals (Ctrl-C, SIGTERM,
// SIGHUP), stopped, killed and waited for. A worker ends with its parent.
// One implementation per system: platform/posix/process_posix.cpp (fork and
// exec, pipes, poll, PR_SET_PDEATHSIG) and platform/win32/process.cpp
// (CreateProcess, pipes read by threads, a Job Object that kills on close,
// a stop event per worker, SetConsoleCtrlHandler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestovane {

// How a worker process ended: by its own exit, or killed by a signal.
struct ProcessEnd {
  bool bySignal = false;
  int number = 0;  // the exit status, or the signal's number

  static ProcessEnd Exited(int status) { return {false, status}; }
  static ProcessEnd Signalled(int signal) { return {true, signal}; }
};

// A signal's short name without "SIG" ("SEGV"); "?" for one without a name.
std::string SignalName(int signal);

// This program, as a worker runs it again.
std::string ThisProgram();

// The two streams a worker's output comes back on.
enum class WorkerStream { Out, Err };

// Ctrl-C, SIGTERM and SIGHUP, caught for the object's lifetime and reported
// by WaitForWorkers, or to an event loop, instead of ending the program. A
// stop signal ignored by whoever started us (nohup) stays ignored. One at a
// time.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // For an event loop that cannot wait in WaitForWorkers: what becomes
  // readable when a stop signal comes (a file descriptor; on Windows an
  // event that is set; -1 when the signals could not be caught), and whether
  // one came since the last look.
  intptr_t WaitHandle() const;
  bool Take() const;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// What a wait for the workers found.
struct WorkerWakeup {
  bool stop = false;  // a stop signal came since the last wait
  // The streams that have bytes or their end, as (index into the workers
  // watched, stream), in the workers' order, each one's output first.
  std::vector<std::pair<size_t, WorkerStream>> ready;
  // Not empty when the wait itself failed: the system's reason. Nothing can
  // be watched then.
  std::string failure;
};

// One worker process and the parent's ends of its two pipes.
class WorkerProcess {
 public:
  WorkerProcess();
  ~WorkerProcess();
  WorkerProcess(WorkerProcess&&) noexcept;
  WorkerProcess& operator=(WorkerProcess&&) noexcept;

  // Starts `program` with `args`, shown by `name` (what process lists show;
  // empty: the program). Its standard input reads nothing, its standard
  // output and error go to pipes of ours, and it inherits nothing else of
  // ours: another port's line held open in it would never hang up. It gets
  // no stop from a terminal's Ctrl-C (the parent passes the stop on), and
  // ends should the parent die first. The stop signals stay held in it until
  // it calls AdmitHeldStopRequests (platform/stop_requests.h): one sent while it starts up is then
  // neither lost nor does it kill it half-made. False, with the system's
  // reason in `why`, when it could not be started.
  bool Start(const std::string& program, const std::string& name, const std::vector<std::string>& args,
             std::string* why);

  // Started and not yet waited for.
  bool Running() const;
  // The stream has not yet ended.
  bool Open(WorkerStream stream) const;
  // One read of what the stream holds, waiting for it if need be: the count
  // of bytes put in `buffer`; 0 when the stream has ended (it is closed
  // then); -1 when nothing came this time.
  long Read(WorkerStream stream, char* buffer, size_t size);

  // Passes the stop on: the worker ends its run as on its own Ctrl-C.
  void Stop();
  // Ends it at once.
  void Kill();
  // Waits for its end and says how it came.
  ProcessEnd Wait();

 private:
  friend WorkerWakeup WaitForWorkers(const StopSignals&, const std::vector<WorkerProcess*>&, int);
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// Waits until a stop signal comes, an open stream of one of the workers has
// bytes or its end, or timeoutMs pass.
WorkerWakeup WaitForWorkers(const StopSignals& stops, const std::vector<WorkerProcess*>& workers, int timeoutMs);

// A reader of our output that goes away (`| head`) makes our writes fail
// instead of ending the program: for the object's lifetime ...
class BrokenPipesIgnored {
 public:
  BrokenPipesIgnored();
  ~BrokenPipesIgnored();
  BrokenPipesIgnored(const BrokenPipesIgnored&) = delete;
  BrokenPipesIgnored& operator=(const BrokenPipesIgnored&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};
}  // namespace kestovane
