#include "app/gang/supervisor.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "app/console_mode.h"
#include "app/gang/view.h"
#include "app/gang/worker_link.h"
#include "app/startup.h"
#include "platform/instance_lock.h"
#include "platform/port_enumeration.h"
#include "serial/port_channel.h"
#include "platform/system_facts.h"
#include "platform/terminal.h"
#include "serial/port_discovery.h"
#include "shell/journal.h"
#include "shell/json.h"
#include "shell/run_report.h"
#include "shell/text_format.h"

namespace kestovane {

int GangExitCode(const std::vector<PortRun>& runs, bool stopped) {
  bool allSucceeded = true;
  for (const PortRun& r : runs) {
    if (!r.abandoned && r.devicesFailed == 0 && r.devicesOk > 0) continue;
    allSucceeded = false;
    const bool endedByStop = !r.abandoned && r.exitCode == kExitStopped && r.devicesFailed == r.devicesStopped;
    if (!stopped || !endedByStop) return kExitSomePortsFailed;
  }
  return allSucceeded ? kExitSuccess : kExitStopped;
}

namespace {

// A port's worker, as the supervisor keeps it.
struct Worker {
  WorkerLink link;
  bool sawStart = false;   // the running worker has begun a run on a device
  bool awaitNext = false;  // the running worker was started to wait for the next device
  // --repeat: workers in a row that ended without their result, and when the
  // next one is due.
  int failuresInARow = 0;
  std::optional<std::chrono::steady_clock::time_point> restartAt;
  // What the running worker said of its run so far, for the journal line of
  // a worker that ends without its own record.
  std::chrono::steady_clock::time_point began{};
  std::string beganUtc;
  std::optional<JsonValue> start, identity, image;
};

// One line per run, through the journal's own writer (one write on an
// O_APPEND descriptor); a journal that cannot be written is said once.
class Journal {
 public:
  Journal(bool on, std::FILE* err) : on_(on), err_(err) {}
  void Append(const std::string& record) {
    if (!on_) return;
    std::string why;
    if (!AppendJournalLine(record, &why) && !complained_) {
      std::fprintf(err_, "kestovane: cannot write the run journal: %s\n", why.c_str());
      complained_ = true;
    }
  }

 private:
  bool on_;
  std::FILE* err_;
  bool complained_ = false;
};

class Gang {
 public:
  explicit Gang(const GangOptions& o) : o_(o), journal_(o.journal, o.err) {
    for (const std::string& port : o.ports) {
      PortRun run;
      run.port = port;
      runs_.push_back(run);
    }
    workers_.resize(runs_.size());
  }

  int Run() {
    StopSignals signals;
    // A reader of the output that goes away must not end the program in the
    // middle of its devices' memory: the writes fail instead, and the view stops.
    BrokenPipesIgnored brokenPipes;
    view_ = MakeGangView(o_, runs_);
    for (size_t i = 0; i < workers_.size(); ++i) Start(i, false);
    using Clock = std::chrono::steady_clock;
    bool killPending = false;
    Clock::time_point killAt{};
    for (;;) {
      std::vector<WorkerProcess*> watched;
      std::vector<size_t> owners;
      bool anyRunning = false;
      int timeoutMs = 100;
      for (size_t i = 0; i < workers_.size(); ++i) {
        Worker& w = workers_[i];
        if (w.restartAt) {
          const auto now = Clock::now();
          if (now >= *w.restartAt) {
            const bool awaitNext = w.awaitNext;
            w.restartAt.reset();
            Start(i, awaitNext);
          } else {
            anyRunning = true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*w.restartAt - now).count();
            timeoutMs = static_cast<int>(std::min<long long>(timeoutMs, left));
            continue;
          }
        }
        if (!w.link.Process().Running()) {
          anyRunning = anyRunning || w.restartAt.has_value();
          continue;
        }
        anyRunning = true;
        watched.push_back(&w.link.Process());
        owners.push_back(i);
      }
      if (!anyRunning) break;
      const WorkerWakeup wakeup = WaitForWorkers(signals, watched, timeoutMs);
      if (!wakeup.failure.empty()) {
        // Without the wait nothing can be watched: no worker is left behind.
        view_->Note(0, "cannot watch the workers: " + wakeup.failure);
        stopping_ = true;
        for (size_t i = 0; i < workers_.size(); ++i) {
          WorkerProcess& process = workers_[i].link.Process();
          if (!process.Running()) continue;
          process.Kill();
          while (process.Open(WorkerStream::Out)) Drain(i, WorkerStream::Out);
          while (process.Open(WorkerStream::Err)) Drain(i, WorkerStream::Err);
          Ended(i);
        }
        break;
      }
      if (wakeup.stop) {
        if (!stopping_) {
          killAt = Clock::now() + std::chrono::milliseconds(o_.stopGraceMs);
          killPending = true;
        }
        stopping_ = true;
        for (Worker& w : workers_) {
          if (w.link.Process().Running()) w.link.Process().Stop();
          w.restartAt.reset();
        }
      }
      for (const auto& [k, stream] : wakeup.ready) Drain(owners[k], stream);
      for (size_t i = 0; i < workers_.size(); ++i) {
        const WorkerProcess& process = workers_[i].link.Process();
        if (process.Running() && !process.Open(WorkerStream::Out) && !process.Open(WorkerStream::Err)) Ended(i);
      }
      if (killPending && Clock::now() >= killAt) {
        for (Worker& w : workers_)
          if (w.link.Process().Running()) w.link.Process().Kill();
        killPending = false;
      }
      view_->Tick();
    }
    view_->Finish();
    const int code = GangExitCode(runs_, stopping_);
    view_->Summary(code, stopping_);
    return code;
  }

 private:
  void Start(size_t i, bool awaitNext) {
    std::vector<std::string> args = o_.workerArgs;
    if (awaitNext) args.push_back("--await-device");
    args.insert(args.end(), {"--port", runs_[i].port});
    Worker& w = workers_[i];
    w.sawStart = false;
    w.awaitNext = awaitNext;
    Began(w);
    std::string why;
    if (!w.link.Start(o_.program, o_.name, args, &why)) {
      view_->Note(i, "cannot start a worker: " + why);
      Deliver(i, SyntheticResult(runs_[i].port, ProcessEnd::Exited(127)));
      Restart(i, false);
    }
  }

  // With --repeat the port goes on: at once after a worker that sent its
  // result, else after a pause that doubles with every failure in a row, so
  // that a fault that fails every worker at once (a set deleted under the
  // running program) cannot turn into a stream of workers and journal lines.
  void Restart(size_t i, bool realResult) {
    if (!o_.repeat || stopping_) return;
    Worker& w = workers_[i];
    if (realResult) {
      w.failuresInARow = 0;
      Start(i, true);
      return;
    }
    if (++w.failuresInARow >= o_.failuresBeforeGivingUp) {
      runs_[i].abandoned = true;
      view_->Note(i, FormatText("gave up on this port: %d workers in a row ended without a result or could not use the port", w.failuresInARow));
      return;
    }
    long long delay = o_.firstRestartDelayMs;
    for (int k = 1; k < w.failuresInARow && delay < o_.longestRestartDelayMs; ++k) delay *= 2;
    delay = std::min<long long>(delay, o_.longestRestartDelayMs);
    w.restartAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
  }

  void Drain(size_t i, WorkerStream stream) {
    const WorkerLink::Lines got = workers_[i].link.Read(stream);
    if (got.cutShort) view_->Note(i, "output cut short: " + *got.cutShort);
    for (const std::string& line : got.lines) {
      if (stream == WorkerStream::Err) view_->Note(i, line);
      else Deliver(i, line);
    }
  }

  // One line a worker wrote on its standard output.
  void Deliver(size_t i, const std::string& line) {
    const std::optional<JsonValue> event = EventOfLine(line);
    if (!event) {
      if (!line.empty()) view_->Note(i, line);
      return;
    }
    const PortRun before = runs_[i];
    const std::string name = event->String("event");
    Worker& w = workers_[i];
    if (name == "start") {
      w.sawStart = true;
      Began(w);
      w.start = event;
    } else if (name == "identity") {
      w.identity = event;
    } else if (name == "image") {
      w.image = event;
    }
    ApplyEvent(runs_[i], *event);
    view_->Event(i, before, *event);
    if (name == "result") {
      const JsonValue* record = event->Find("journal");
      // A worker that ended before it began a run touched no device: its port
      // shows how it ended, but no device is counted or journaled.
      if (!workers_[i].sawStart && !record) {
        PortRun& run = runs_[i];
        --(run.exitCode == kExitSuccess ? run.devicesOk : run.devicesFailed);
        if (run.exitCode == kExitStopped) --run.devicesStopped;
        return;
      }
      if (record && record->kind == JsonValue::Kind::Object) {
        journal_.Append(record->source);
      } else {
        journal_.Append(RecordOfEndedWorker(i, *event));
      }
    }
  }

  void Began(Worker& w) {
    w.began = std::chrono::steady_clock::now();
    w.beganUtc = UtcNow();
    w.start.reset();
    w.identity.reset();
    w.image.reset();
  }

  // A worker that ended without its result: its line says what the parent
  // learnt of the run from its events, in the journal's own order, and the
  // parent's measure of its time.
  std::string RecordOfEndedWorker(size_t i, const JsonValue& result) const {
    const Worker& w = workers_[i];
    const PortRun& run = runs_[i];
    const JsonValue none;
    const JsonValue& start = w.start ? *w.start : none;
    JsonObject j;
    j.Text("time", w.beganUtc).Text("host", HostName()).Text("action", start.String("action", "program"));
    if (w.start) {
      j.Text("personality", start.String("version"))
          .Text("label", start.String("label"))
          .Text("firmware_set", start.String("firmware_set"));
    }
    j.Text("port", run.port).Text("device", run.device).Text("by_id", start.String("by_id"));
    if (w.identity)
      for (const auto& [key, value] : w.identity->members)
        if (key != "event" && key != "identity_seen") j.Raw(key, value.source);
    if (w.image) {
      j.Raw("image_column", w.image->Find("column") ? w.image->Find("column")->source : "-1")
          .Raw("image_bytes", w.image->Find("bytes") ? w.image->Find("bytes")->source : "0")
          .Text("image_sha256", w.image->String("sha256"));
    }
    return j.Text("result", run.result)
        .Number("exit_code", run.exitCode)
        .Bool("success", false)
        .Real("duration_s", result.Number("elapsed_s", 0))
        .Text("outcome", result.String("outcome"))
        .Text("reason", result.String("reason"))
        .Close();
  }

  double SecondsSinceBegan(size_t i) const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - workers_[i].began).count();
  }

  void Ended(size_t i) {
    const ProcessEnd end = workers_[i].link.Process().Wait();
    PortRun& run = runs_[i];
    // A port that cannot be opened (an adapter pulled while waiting for the
    // next device) answers at once, every time: it gets the pauses too.
    const bool realResult = run.resultSeen && run.exitCode != kExitPortUnusable;
    if (!run.resultSeen) {
      if (run.phase == "waiting" && stopping_) {
        // Stopped while waiting for the next device: no device was on the line.
        run.phase = "done";
        run.status = "stopped";
        view_->Tick();
      } else {
        Deliver(i, SyntheticResult(run.port, end, SecondsSinceBegan(i)));
      }
    } else if (!end.bySignal && end.number != run.exitCode && end.number != 0) {
      view_->Note(i, FormatText("worker ended with exit code %d after its result", end.number));
    }
    run.resultSeen = false;
    Restart(i, realResult);
  }

  const GangOptions& o_;
  std::vector<PortRun> runs_;
  std::vector<Worker> workers_;
  std::unique_ptr<GangView> view_;
  Journal journal_;
  bool stopping_ = false;
};

}  // namespace

std::vector<std::string> UsbPortNames(const std::vector<PresentPort>& present, const UsbPortChoice& choice) {
  std::vector<std::string> names;
  for (const PresentPort& p : present)
    if (IsChosen(p, choice)) names.push_back(p.portName);
  return names;
}

std::string SameDeviceTwice(const std::vector<std::string>& ports) {
  std::vector<std::string> devices;
  for (const std::string& port : ports) {
    const int index = PortIndexOfName(port);
    const std::string path = index >= 0 ? PortDevicePath(index) : port;
    // A device that is not there now is compared by the path that names it.
    std::string real = ResolvedDevicePath(path);
    devices.push_back(real.empty() ? path : real);
  }
  for (size_t k = 0; k < ports.size(); ++k)
    for (size_t j = 0; j < k; ++j)
      if (!devices[k].empty() && devices[j] == devices[k])
        return "--port " + ports[j] + " and --port " + ports[k] + " are the same device (" + devices[k] +
               "); give each device once";
  return "";
}

GangOptions GangOptionsFor(const ProgramOptions& options, std::vector<std::string> ports) {
  GangOptions g;
  g.ports = std::move(ports);
  g.json = options.json;
  g.repeat = options.repeat;
  g.terminal = RedrawsInPlace(stdout);
  // The workers speak JSON to the parent and leave the journal to it while
  // it lives; orphaned, a worker writes its own line where the parent would.
  g.workerArgs = {"--console", "--worker", "--json"};
  if (options.noJournal) {
    g.workerArgs.push_back("--no-journal");
  } else {
    g.workerArgs.insert(g.workerArgs.end(), {"--parent-pid", std::to_string(ProcessId())});
    if (!options.journal.empty()) g.workerArgs.insert(g.workerArgs.end(), {"--journal", options.journal});
  }
  if (!options.firmwareSet.empty()) g.workerArgs.insert(g.workerArgs.end(), {"--firmware-set", options.firmwareSet});
  g.journal = !options.noJournal;
  return g;
}

int RunGang(const GangOptions& options) {
  // Each port's lock, held for the workers: another copy on any of them
  // starts nothing, copies on other ports run beside this one.
  std::vector<std::unique_ptr<InstanceLock>> locks;
  for (const std::string& port : options.ports) {
    auto lock = std::make_unique<InstanceLock>();
    if (lock->Acquire(PortLockName(port)) == InstanceLock::Result::AlreadyRunning) {
      std::fprintf(options.err, "Already in progress\n");
      return kExitAlreadyRunning;
    }
    locks.push_back(std::move(lock));
  }
  return Gang(options).Run();
}

}  // namespace kestovane
