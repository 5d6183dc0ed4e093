#include "app/gang.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/console_mode.h"
#include "app/journal.h"
#include "app/json.h"
#include "platform/instance_lock.h"
#include "platform/terminal.h"
#include "platform/terminal_text.h"
#include "serial/port_discovery.h"
#include "app/startup.h"
#include "app/text_format.h"

namespace kestovane {

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

long Whole(const JsonValue& event, const char* key, long fallback = 0) {
  return std::lround(event.Number(key, static_cast<double>(fallback)));
}

std::string ImageText(const JsonValue& event) {
  std::string text = FormatText("column %ld, %ld bytes", Whole(event, "column"), Whole(event, "bytes"));
  if (Whole(event, "eeprom_bytes") > 0) text += FormatText(" + %ld EEPROM", Whole(event, "eeprom_bytes"));
  return text;
}

std::string BoardText(const JsonValue& event) {
  return Trimmed(Trimmed(event.String("family")) + " " + Trimmed(event.String("board")));
}

std::string PhaseName(const std::string& phase) { return phase == "eeprom" ? "EEPROM" : phase; }

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

void ApplyEvent(PortRun& run, const JsonValue& event) {
  const std::string name = event.String("event");
  if (name == "start") {
    run.device = event.String("device", run.device);
    run.board.clear();
    run.image.clear();
    run.phase = "search";
    run.status = "starting";
    run.percent = 0;
    run.resultSeen = false;
  } else if (name == "try") {
    run.phase = "search";
    run.status = FormatText("try %ld/%ld", Whole(event, "n"), Whole(event, "of"));
  } else if (name == "identity") {
    run.board = BoardText(event);
    run.status = "found " + run.board;
  } else if (name == "image") {
    run.image = ImageText(event);
  } else if (name == "compatibility") {
    if (!event.Bool("suits", true)) run.status = "the image does not suit the device";
  } else if (name == "progress") {
    run.phase = event.String("phase", run.phase);
    run.percent = static_cast<int>(Whole(event, "percent", run.percent));
    run.status = PhaseName(run.phase);
  } else if (name == "resend") {
    run.status = FormatText("resend at 0x%06lx (send %ld)", Whole(event, "address"), Whole(event, "send"));
  } else if (name == "unanswered") {
    run.status = FormatText("block at 0x%06lx not confirmed", Whole(event, "address"));
  } else if (name == "waiting") {
    run.phase = "waiting";
    run.status = "waiting for the next device";
    run.percent = 0;
  } else if (name == "result") {
    run.result = event.String("text");
    run.exitCode = static_cast<int>(Whole(event, "exit_code", kExitTransferFailed));
    run.resultSeen = true;
    run.elapsed = event.Number("elapsed_s", 0);
    run.resends += Whole(event, "resends");
    run.unanswered += Whole(event, "unanswered");
    run.phase = "done";
    run.status = Trimmed(run.result);
    if (run.exitCode == kExitSuccess) {
      run.percent = 100;
      ++run.devicesOk;
    } else {
      ++run.devicesFailed;
      if (run.exitCode == kExitStopped) ++run.devicesStopped;
    }
  }
}

std::string PipeText(const PortRun& before, const JsonValue& event) {
  const std::string name = event.String("event");
  if (name == "start") {
    std::string text = "start on " + event.String("device", "?");
    if (!event.String("by_id").empty()) text += " (" + event.String("by_id") + ")";
    return text;
  }
  if (name == "try") {
    const long n = Whole(event, "n");
    return n == 1 || n % 10 == 0 ? FormatText("try %ld/%ld", n, Whole(event, "of")) : "";
  }
  if (name == "identity") {
    std::string text = "found " + BoardText(event);
    if (event.Find("bootloader_version")) text += FormatText(", bootloader %ld", Whole(event, "bootloader_version"));
    if (event.Find("device_code")) text += FormatText(", device code %ld", Whole(event, "device_code"));
    return text;
  }
  if (name == "image") return "image " + ImageText(event);
  if (name == "compatibility") return event.Bool("suits", true) ? "" : "the image does not suit the device";
  if (name == "progress") {
    const std::string phase = event.String("phase");
    const int percent = static_cast<int>(Whole(event, "percent"));
    const bool newPhase = phase != before.phase;
    if (!newPhase && percent / 10 == before.percent / 10) return "";
    return FormatText("%s %d%%", PhaseName(phase).c_str(), percent);
  }
  if (name == "resend")
    return FormatText("resend at 0x%06lx (send %ld)", Whole(event, "address"), Whole(event, "send"));
  if (name == "unanswered") return FormatText("block at 0x%06lx not confirmed", Whole(event, "address"));
  if (name == "waiting") return "waiting for the next device";
  if (name == "result")
    return FormatText("%s (exit %ld, %.1f s)", Trimmed(event.String("text")).c_str(), Whole(event, "exit_code"),
                  event.Number("elapsed_s"));
  return "";
}

namespace {

constexpr int kBar = 20;
// " [" bar "] " "100%  ", and room for a status such as "resend at 0x001000".
constexpr size_t kBarAndStatus = kBar + 10 + 16;
constexpr size_t kNarrowestName = 8;

// The name in a column of the width: padded, or its tail after "...", and
// a space to the next column.
std::string InColumn(const std::string& name, size_t width) {
  if (width == 0) return "";
  const size_t room = width - 1;
  if (name.size() <= room) return Padded(name, width);
  if (room <= 3) return name.substr(0, room) + " ";
  return "..." + name.substr(name.size() - (room - 3)) + " ";
}

}  // namespace

LineColumns ColumnsFor(const std::vector<PortRun>& runs, size_t width) {
  LineColumns c;
  for (const PortRun& r : runs) {
    if (!r.port.empty()) c.port = std::max(c.port, r.port.size() + 1);
    if (!r.device.empty()) c.device = std::max(c.device, r.device.size() + 1);
    if (!r.board.empty()) c.board = std::max(c.board, r.board.size() + 1);
  }
  // Too wide for the terminal: the widest names give way first, down to a
  // common width, never below a readable tail.
  const size_t room = width > kBarAndStatus ? width - kBarAndStatus : 0;
  size_t limit = std::max({c.port, c.device, c.board});
  const auto used = [&](size_t l) { return std::min(c.port, l) + std::min(c.device, l) + std::min(c.board, l); };
  while (limit > kNarrowestName + 1 && used(limit) > room) --limit;
  for (size_t* column : {&c.port, &c.device, &c.board}) *column = std::min(*column, limit);
  return c;
}

std::string TerminalLine(const PortRun& run, size_t width, const LineColumns& columns) {
  const int filled = std::clamp(run.percent, 0, 100) * kBar / 100;
  std::string line = InColumn(run.port, columns.port) + InColumn(run.device, columns.device) +
                     InColumn(run.board, columns.board) + "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kBar - filled), '.') + "] " + FormatText("%3d%%  ", run.percent) +
                     run.status;
  if (run.devicesOk + run.devicesFailed > 0 && run.phase == "waiting")
    line += FormatText("  (%d ok, %d failed)", run.devicesOk, run.devicesFailed);
  if (line.size() > width) line.resize(width);
  return line;
}

std::string SummaryTable(const std::vector<PortRun>& runs, bool repeat) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head{"Port", "Result", "Exit", "Image", "Time", "Resends", "Unanswered"};
  if (repeat) head.insert(head.end(), {"Programmed", "Failed"});
  rows.push_back(head);
  for (const PortRun& r : runs) {
    std::vector<std::string> row{r.port,
                                 r.exitCode < 0 ? "not run" : Trimmed(r.result),
                                 r.exitCode < 0 ? "-" : std::to_string(r.exitCode),
                                 r.image.empty() ? "-" : r.image,
                                 FormatText("%.1f s", r.elapsed),
                                 std::to_string(r.resends),
                                 std::to_string(r.unanswered)};
    if (repeat) row.insert(row.end(), {std::to_string(r.devicesOk), std::to_string(r.devicesFailed)});
    rows.push_back(row);
  }
  std::vector<size_t> widths(head.size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "  " : "") + Padded(row[i], widths[i]);
    table += TerminalSafe(line.substr(0, line.find_last_not_of(' ') + 1)) + "\n";
  }
  return table;
}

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

std::string EventWithPort(const JsonValue& event, const std::string& port) {
  if (event.kind != JsonValue::Kind::Object) return event.source;
  // The parent's name for the port wins: a worker given a device path knows
  // its port only by the name it stands in for.
  std::string line = "{\"port\":" + JsonQuoted(port);
  for (const auto& [key, value] : event.members)
    if (key != "port") line += "," + JsonQuoted(key) + ":" + value.source;
  return line + "}";
}

std::string SyntheticResult(const std::string& port, int waitStatus) {
  std::string text;
  int code;
  if (WIFSIGNALED(waitStatus)) {
    const int signal = WTERMSIG(waitStatus);
    const char* name = sigabbrev_np(signal);
    text = FormatText("worker ended by signal %d (SIG%s)", signal, name ? name : "?");
    code = 128 + signal;
  } else {
    const int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 1;
    text = FormatText("worker ended with exit code %d and no result", status);
    // No result means no success, whatever the exit status says.
    code = status == 0 ? kExitUsage : status;
  }
  return JsonObject()
      .Text("event", "result")
      .Text("port", port)
      .Text("text", text)
      .Number("exit_code", code)
      .Bool("success", false)
      .Close();
}

std::vector<std::string> LineSplitter::Feed(const char* bytes, size_t count) {
  pending_.append(bytes, count);
  std::vector<std::string> lines;
  size_t begin = 0;
  for (;;) {
    const size_t nl = pending_.find('\n', begin);
    const size_t end = nl == std::string::npos ? pending_.size() : nl;
    if (end - begin > kMaxLine) {
      lines.push_back(pending_.substr(begin, kMaxLine));
      begin += kMaxLine;
      continue;
    }
    if (nl == std::string::npos) break;
    lines.push_back(pending_.substr(begin, nl - begin));
    begin = nl + 1;
  }
  pending_.erase(0, begin);
  return lines;
}

std::optional<std::string> LineSplitter::Rest() {
  if (pending_.empty()) return std::nullopt;
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest;
}

namespace {

// ---- the stop signals, turned into a byte on a pipe the loop polls ----

int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
  errno = saved;
}

class StopSignals {
 public:
  StopSignals() {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A stop signal ignored by whoever started us (nohup) stays ignored.
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
  }
  ~StopSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    for (int& fd : stopPipe) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  int Fd() const { return stopPipe[0]; }
  // True when a signal came since the last call.
  bool Take() {
    unsigned char bytes[16];
    bool any = false;
    while (read(stopPipe[0], bytes, sizeof bytes) > 0) any = true;
    return any;
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[3] {};
};

// A reader of the output that goes away must not end the program in the
// middle of its devices' memory: the writes fail instead, and the view stops.
class IgnoredPipeSignal {
 public:
  IgnoredPipeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnoredPipeSignal() { sigaction(SIGPIPE, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

// ---- the workers ----

struct Worker {
  size_t port = 0;  // index into the runs
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  LineSplitter outLines;
  LineSplitter errLines;
  bool running = false;
  bool sawStart = false;   // the running worker has begun a run on a device
  bool awaitNext = false;  // the running worker was started to wait for the next device
  // --repeat: workers in a row that ended without their result, and when the
  // next one is due.
  int failuresInARow = 0;
  std::optional<std::chrono::steady_clock::time_point> restartAt;
};

// Starts the program with stdout and stderr on pipes of our own and stdin on
// /dev/null, in a process group of its own (a terminal's Ctrl-C reaches only
// the parent, which passes the stop on), and ended by the kernel should the
// parent die first.
bool Spawn(Worker& w, const std::string& program, const std::string& name, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  std::vector<std::string> words{name.empty() ? program : name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();

  // The stop signals are held across the fork: a child that got one before
  // it could drop our handler would run it, and write the stop into our
  // pipe, where it would be lost. Held, it waits for the worker's own.
  sigset_t held, before;
  sigemptyset(&held);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: the parent may have threads.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &plain, nullptr);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGINT);
    if (getppid() != parent) _exit(127);
    // The stop signals stay held, through exec, until the worker catches
    // them: one sent while it starts up is then not lost, nor does it kill
    // it half-made.
    sigprocmask(SIG_SETMASK, &held, nullptr);
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    // Nothing else of the parent's stays open in the worker: another port's
    // line held open here would never hang up.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return false;
  }
  w.pid = pid;
  w.out = out[0];
  w.err = err[0];
  w.running = true;
  w.outLines = {};
  w.errLines = {};
  return true;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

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

size_t TerminalWidth(std::FILE* out) {
  const int columns = TerminalSizeOf(out).columns;
  return columns > 1 ? static_cast<size_t>(columns - 1) : 100;
}

// The block is redrawn by moving up over it: it must fit on the screen.
bool BlockFits(std::FILE* out, size_t lines) {
  const int rows = TerminalSizeOf(out).rows;
  return rows == 0 || lines + 2 <= static_cast<size_t>(rows);
}

// How the ports are shown: lines redrawn in place on a terminal, prefixed
// event lines on a pipe, event objects with --json.
class GangView {
 public:
  GangView(const GangOptions& o, std::vector<PortRun>& runs)
      : o_(o), runs_(runs), inPlace_(o.terminal && !o.json && BlockFits(o.out, runs.size())) {
    for (const PortRun& r : runs) portWidth_ = std::max(portWidth_, r.port.size());
    if (inPlace_) {
      for (size_t i = 0; i < runs_.size(); ++i) std::fputc('\n', o_.out);
      drawn_ = true;
      Redraw();
    }
  }

  // A reader that went away (`| head`) takes the output with it; the ports
  // go on and the journal is written as ever.
  bool Gone() const { return std::ferror(o_.out) != 0; }

  void Event(size_t port, const PortRun& before, const JsonValue& event) {
    if (Gone()) return;
    if (o_.json) {
      std::fprintf(o_.out, "%s\n", EventWithPort(event, runs_[port].port).c_str());
      std::fflush(o_.out);
    } else if (!inPlace_) {
      const std::string text = PipeText(before, event);
      if (!text.empty()) Line(o_.out, port, text);
    } else {
      dirty_ = true;
    }
  }

  // Something a worker said outside its events (its standard error).
  void Note(size_t port, const std::string& text) {
    if (!drawn_) {
      Line(o_.err, port, text);
      return;
    }
    if (Gone()) return;
    std::fflush(o_.out);
    // The note takes the block's first line; the block moves one line down.
    // Cut to the width: a wrapped line would throw the redraw off by one.
    std::string line = TerminalSafe(Prefix(port) + text);
    if (line.size() > TerminalWidth(o_.out)) line.resize(TerminalWidth(o_.out));
    std::fprintf(o_.out, "\033[%zuA\r\033[K%s\n", runs_.size(), line.c_str());
    for (size_t i = 0; i < runs_.size(); ++i) std::fputc('\n', o_.out);
    dirty_ = true;
    Redraw();
  }

  // Redraws at most ten times a second: a line per frame would only cost the
  // terminal's time and the workers' processor.
  void Tick() {
    if (!drawn_ || !dirty_ || Gone()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
    Redraw();
  }

  // The block's last state before the summary.
  void Finish() {
    if (drawn_ && !Gone()) Redraw();
  }

  void Redraw() {
    const size_t width = TerminalWidth(o_.out);
    const LineColumns columns = ColumnsFor(runs_, width);
    std::string block = "\033[" + std::to_string(runs_.size()) + "A";
    for (const PortRun& r : runs_) block += "\r\033[K" + TerminalSafe(TerminalLine(r, width, columns)) + "\n";
    std::fputs(block.c_str(), o_.out);
    std::fflush(o_.out);
    dirty_ = false;
    lastDraw_ = std::chrono::steady_clock::now();
  }

 private:
  std::string Prefix(size_t port) const { return Padded(runs_[port].port + ":", portWidth_ + 2); }
  // The workers' texts reach the terminal through here, Note, Redraw and the
  // summary table, each passed through TerminalSafe.
  void Line(std::FILE* to, size_t port, const std::string& text) {
    std::fprintf(to, "%s%s\n", Prefix(port).c_str(), TerminalSafe(text).c_str());
    std::fflush(to);
  }

  const GangOptions& o_;
  std::vector<PortRun>& runs_;
  const bool inPlace_;  // the block of lines redrawn in place, else a line per event
  size_t portWidth_ = 0;
  bool drawn_ = false;
  bool dirty_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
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
    IgnoredPipeSignal ignoredPipe;
    view_.emplace(o_, runs_);
    for (size_t i = 0; i < workers_.size(); ++i) Start(i, false);
    using Clock = std::chrono::steady_clock;
    bool killPending = false;
    Clock::time_point killAt{};
    for (;;) {
      std::vector<pollfd> fds{{.fd = signals.Fd(), .events = POLLIN, .revents = 0}};
      std::vector<std::pair<size_t, bool>> owners{{0, false}};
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
        if (!w.running) {
          anyRunning = anyRunning || w.restartAt.has_value();
          continue;
        }
        anyRunning = true;
        for (const bool err : {false, true}) {
          const int fd = err ? w.err : w.out;
          if (fd < 0) continue;
          fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
          owners.push_back({i, err});
        }
      }
      if (!anyRunning) break;
      const int ready = poll(fds.data(), fds.size(), timeoutMs);
      if (ready < 0 && errno != EINTR) {
        // Without the poll nothing can be watched: no worker is left behind.
        view_->Note(0, std::string("cannot watch the workers: ") + std::strerror(errno));
        stopping_ = true;
        for (size_t i = 0; i < workers_.size(); ++i) {
          if (!workers_[i].running) continue;
          kill(workers_[i].pid, SIGKILL);
          while (workers_[i].out >= 0) Drain(i, false);
          while (workers_[i].err >= 0) Drain(i, true);
          Ended(i);
        }
        break;
      }
      if (fds[0].revents & POLLIN && signals.Take()) {
        if (!stopping_) {
          killAt = Clock::now() + std::chrono::milliseconds(o_.stopGraceMs);
          killPending = true;
        }
        stopping_ = true;
        for (Worker& w : workers_) {
          if (w.running) kill(w.pid, SIGINT);
          w.restartAt.reset();
        }
      }
      for (size_t k = 1; k < fds.size(); ++k)
        if (fds[k].revents) Drain(owners[k].first, owners[k].second);
      for (size_t i = 0; i < workers_.size(); ++i) {
        Worker& w = workers_[i];
        if (w.running && w.out < 0 && w.err < 0) Ended(i);
      }
      if (killPending && Clock::now() >= killAt) {
        for (Worker& w : workers_)
          if (w.running) kill(w.pid, SIGKILL);
        killPending = false;
      }
      view_->Tick();
    }
    view_->Finish();
    const int code = GangExitCode(runs_, stopping_);
    if (view_->Gone()) {
      // Nobody reads the summary any more; the exit code still tells.
    } else if (o_.json) {
      std::string ports;
      for (const PortRun& r : runs_)
        ports += std::string(ports.empty() ? "" : ",") + "{\"port\":" + JsonQuoted(r.port) +
                 ",\"exit_code\":" + std::to_string(r.exitCode) + ",\"text\":" + JsonQuoted(r.result) +
                 ",\"programmed\":" + std::to_string(r.devicesOk) + ",\"failed\":" + std::to_string(r.devicesFailed) +
                 "}";
      std::fprintf(o_.out, "{\"event\":\"summary\",\"exit_code\":%d,\"stopped\":%s,\"ports\":[%s]}\n", code,
                   stopping_ ? "true" : "false", ports.c_str());
    } else {
      std::fprintf(o_.out, "\n%s", SummaryTable(runs_, o_.repeat).c_str());
      if (code == kExitStopped)
        std::fprintf(o_.out, "Stopped (exit %d).\n", code);
      else if (code != kExitSuccess)
        std::fprintf(o_.out, "Some ports failed (exit %d); each port's own exit code is in the table.\n", code);
    }
    std::fflush(o_.out);
    return code;
  }

 private:
  void Start(size_t i, bool awaitNext) {
    std::vector<std::string> args = o_.workerArgs;
    if (awaitNext) args.push_back("--await-device");
    args.insert(args.end(), {"--port", runs_[i].port});
    Worker& w = workers_[i];
    w.port = i;
    w.sawStart = false;
    w.awaitNext = awaitNext;
    if (!Spawn(w, o_.program, o_.name, args)) {
      view_->Note(i, std::string("cannot start a worker: ") + std::strerror(errno));
      Deliver(i, SyntheticResult(runs_[i].port, 127 << 8));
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

  void Drain(size_t i, bool err) {
    Worker& w = workers_[i];
    int& fd = err ? w.err : w.out;
    if (fd < 0) return;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    LineSplitter& lines = err ? w.errLines : w.outLines;
    if (n <= 0) {
      close(fd);
      fd = -1;
      if (auto rest = lines.Rest()) view_->Note(i, "output cut short: " + *rest);
      return;
    }
    for (const std::string& line : lines.Feed(buffer, static_cast<size_t>(n))) {
      if (err) view_->Note(i, line);
      else Deliver(i, line);
    }
  }

  // One line a worker wrote on its standard output.
  void Deliver(size_t i, const std::string& line) {
    const std::optional<JsonValue> event = ParseJson(line);
    if (!event || event->kind != JsonValue::Kind::Object || event->String("event").empty()) {
      if (!line.empty()) view_->Note(i, line);
      return;
    }
    const PortRun before = runs_[i];
    const std::string name = event->String("event");
    if (name == "start") workers_[i].sawStart = true;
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
        // A worker that ended without its result: what the parent knows.
        journal_.Append(JsonObject()
                            .Text("time", UtcNow())
                            .Text("action", "program")
                            .Text("port", runs_[i].port)
                            .Text("device", runs_[i].device)
                            .Text("result", runs_[i].result)
                            .Number("exit_code", runs_[i].exitCode)
                            .Bool("success", false)
                            .Close());
      }
    }
  }

  void Ended(size_t i) {
    Worker& w = workers_[i];
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    w.running = false;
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
        Deliver(i, SyntheticResult(run.port, status));
      }
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != run.exitCode && WEXITSTATUS(status) != 0) {
      view_->Note(i, FormatText("worker ended with exit code %d after its result", WEXITSTATUS(status)));
    }
    run.resultSeen = false;
    Restart(i, realResult);
  }

  const GangOptions& o_;
  std::vector<PortRun> runs_;
  std::vector<Worker> workers_;
  std::optional<GangView> view_;
  Journal journal_;
  bool stopping_ = false;
};

}  // namespace

std::vector<std::string> UsbPortNames(const std::vector<PresentPort>& present) {
  std::vector<std::string> names;
  for (const PresentPort& p : present)
    if (p.usb) names.push_back(p.portName);
  return names;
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
    g.workerArgs.insert(g.workerArgs.end(), {"--parent-pid", std::to_string(getpid())});
    if (!options.journal.empty()) g.workerArgs.insert(g.workerArgs.end(), {"--journal", options.journal});
  }
  if (!options.firmwareSet.empty()) g.workerArgs.insert(g.workerArgs.end(), {"--firmware-set", options.firmwareSet});
  g.journal = !options.noJournal;
  return g;
}

int RunGang(const GangOptions& options) {
  InstanceLock lock;
  if (lock.Acquire(kInstanceMutexName) == InstanceLock::Result::AlreadyRunning) {
    std::fprintf(options.err, "Already in progress\n");
    return kExitAlreadyRunning;
  }
  return Gang(options).Run();
}

}  // namespace kestovane
