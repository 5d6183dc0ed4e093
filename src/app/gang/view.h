// How the parent of several ports shows them: on a terminal, one line per
// port redrawn in place (terminal_view.cpp); on a pipe, the events as lines
// prefixed by their port (pipe_view.cpp); with --json, the workers' events
// with their port and a summary object (json_view.cpp); and at the end the
// summary table (summary_view.cpp). The workers' texts reach the output only
// through TerminalSafe.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/gang/port_run.h"
#include "app/gang/supervisor.h"

namespace kestovane {

class GangView {
 public:
  virtual ~GangView() = default;

  // A reader that went away (`| head`) takes the output with it; the ports
  // go on and the journal is written as ever.
  bool Gone() const { return std::ferror(out_) != 0; }

  // An event of the port's worker; `before` is the port as it was before it.
  virtual void Event(size_t port, const PortRun& before, const JsonValue& event) = 0;
  // Something a worker said outside its events (its standard error).
  virtual void Note(size_t port, const std::string& text) { Line(err_, port, text); }
  // Called at every turn of the parent's loop.
  virtual void Tick() {}
  // The ports' last state, before the summary.
  virtual void Finish() {}
  // The summary of the run that ends with `code`, unless nobody reads it.
  void Summary(int code, bool stopped);

 protected:
  GangView(const GangOptions& o, std::vector<PortRun>& runs);
  std::string Prefix(size_t port) const;
  void Line(std::FILE* to, size_t port, const std::string& text);
  // The summary table and what the exit code says (summary_view.cpp).
  virtual void WriteSummary(int code, bool stopped);

  std::FILE* const out_;
  std::FILE* const err_;
  const bool repeat_;
  std::vector<PortRun>& runs_;

 private:
  size_t portWidth_ = 0;
};

// The view the options ask for.
std::unique_ptr<GangView> MakeGangView(const GangOptions& o, std::vector<PortRun>& runs);
std::unique_ptr<GangView> MakePipeView(const GangOptions& o, std::vector<PortRun>& runs);
std::unique_ptr<GangView> MakeJsonView(const GangOptions& o, std::vector<PortRun>& runs);
// None when the ports' lines would not fit on the terminal's screen.
std::unique_ptr<GangView> MakeTerminalView(const GangOptions& o, std::vector<PortRun>& runs);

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
// With the status below, the names share the line with the bar only.
LineColumns ColumnsFor(const std::vector<PortRun>& runs, size_t width, bool statusBelow = false);

// The port's line on a terminal, cut to width columns. A name longer than its
// column shows its tail ("...A50285BI-if00-port0"): the end of a path is what
// tells ports apart.
std::string TerminalLine(const PortRun& run, size_t width, const LineColumns& columns);
// True when every port's line fits whole, names and status uncut.
bool LinesFitWhole(const std::vector<PortRun>& runs, size_t width);
// Where they do not: the names and the bar, and under it the status (with
// --repeat's counts), each cut to width.
std::string BarLine(const PortRun& run, size_t width, const LineColumns& columns);
std::string StatusLine(const PortRun& run, size_t width);

// The event with the parent's "port" member first (replacing the worker's),
// the other members as the worker wrote them.
std::string EventWithPort(const JsonValue& event, const std::string& port);

// One row per port: result, exit code, image, time, resends, unanswered
// blocks; with repeat also the devices programmed and failed. A row wider
// than width puts its image, then its result too, on lines under it.
std::string SummaryTable(const std::vector<PortRun>& runs, bool repeat, size_t width);
// What the summary fits in, on a terminal or a pipe: a terminal's least.
inline constexpr size_t kSummaryWidth = 80;

namespace gang {

// The text with spaces after it up to width.
std::string Padded(std::string text, size_t width);

}  // namespace gang

}  // namespace kestovane
