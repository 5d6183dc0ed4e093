/*
 * Turns a worker's two output streams into lines and events. WorkerLink owns the process and one
 * LineSplitter per stream; Read takes one chunk from a stream and feeds that stream's splitter.
 * EventOfLine turns standard-output lines into events, and SyntheticResult makes a result event
 * when the worker ended without one.
 */
#include "app/gang/worker_link.h"

#include "shell/json.h"
#include "shell/run_report.h"
#include "shell/text_format.h"

namespace kestovane {

std::vector<std::string> LineSplitter::Feed(const char* bytes, size_t count) {
  pending_.append(bytes, count);
  std::vector<std::string> lines;
  size_t begin = 0;
  for (;;) {
    // Worked example: pending "ab\ncd" gives the line "ab" and keeps "cd"; 70000 bytes with no
    // newline give one 65536-byte piece and keep 4464 waiting.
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
  // The moved-from string is cleared so that a second call reliably gives none.
  pending_.clear();
  return rest;
}

std::optional<JsonValue> EventOfLine(const std::string& line) {
  std::optional<JsonValue> event = ParseJson(line);
  if (!event || event->kind != JsonValue::Kind::Object || event->String("event").empty()) return std::nullopt;
  return event;
}

std::string SyntheticResult(const std::string& port, const ProcessEnd& end, double elapsed) {
  std::string text;
  int code;
  if (end.bySignal) {
    const int signal = end.number;
    text = FormatText("worker ended by signal %d (SIG%s)", signal, SignalName(signal).c_str());
    // A signal becomes 128 plus its number, e.g. signal 9 gives 137.
    code = 128 + signal;
  } else {
    const int status = end.number;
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
      .Real("elapsed_s", elapsed)
      .Text("outcome", kWorkerEndedOutcome)
      .Text("reason", text)
      .Close();
}

bool WorkerLink::Start(const std::string& program, const std::string& name, const std::vector<std::string>& args,
                       std::string* why) {
  if (!process_.Start(program, name, args, why)) return false;
  // The splitters are emptied only after a successful start, so an earlier worker's unfinished
  // line never joins the new one's first.
  outLines_ = {};
  errLines_ = {};
  return true;
}

WorkerLink::Lines WorkerLink::Read(WorkerStream stream) {
  Lines got;
  if (!process_.Open(stream)) return got;
  char buffer[4096];
  const long n = process_.Read(stream, buffer, sizeof buffer);
  // A failed read gives neither lines nor a rest; zero bytes is the stream's end, where the
  // unfinished tail is handed over.
  if (n < 0) return got;
  LineSplitter& lines = stream == WorkerStream::Err ? errLines_ : outLines_;
  if (n == 0) {
    got.cutShort = lines.Rest();
    return got;
  }
  got.lines = lines.Feed(buffer, static_cast<size_t>(n));
  return got;
}

}  // namespace kestovane
