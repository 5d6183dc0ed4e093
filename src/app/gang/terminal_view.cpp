// On a terminal: one line per port with its names, a bar and its status,
// the block redrawn in place; what a worker says outside its events goes
// above the block.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "app/gang/view.h"
#include "platform/terminal.h"
#include "platform/terminal_text.h"
#include "shell/text_format.h"

namespace kestovane {

using namespace gang;

namespace {

constexpr int kBar = 20;
// "[" bar "] " "100%": what follows the names on a line of its own.
constexpr size_t kBarOnly = kBar + 7;
// The bar and "  ", and room for a status such as "resend at 0x001000".
constexpr size_t kBarAndStatus = kBarOnly + 3 + 16;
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

LineColumns ColumnsFor(const std::vector<PortRun>& runs, size_t width, bool statusBelow) {
  LineColumns c;
  for (const PortRun& r : runs) {
    if (!r.port.empty()) c.port = std::max(c.port, r.port.size() + 1);
    if (!r.device.empty()) c.device = std::max(c.device, r.device.size() + 1);
    if (!r.board.empty()) c.board = std::max(c.board, r.board.size() + 1);
  }
  // Too wide for the terminal: the widest names give way first, down to a
  // common width, never below a readable tail.
  const size_t reserved = statusBelow ? kBarOnly : kBarAndStatus;
  const size_t room = width > reserved ? width - reserved : 0;
  size_t limit = std::max({c.port, c.device, c.board});
  const auto used = [&](size_t l) { return std::min(c.port, l) + std::min(c.device, l) + std::min(c.board, l); };
  while (limit > kNarrowestName + 1 && used(limit) > room) --limit;
  for (size_t* column : {&c.port, &c.device, &c.board}) *column = std::min(*column, limit);
  return c;
}

namespace {

std::string StatusText(const PortRun& run) {
  std::string text = run.status;
  if (run.devicesOk + run.devicesFailed > 0 && run.phase == "waiting")
    text += FormatText("  (%d ok, %d failed)", run.devicesOk, run.devicesFailed);
  return text;
}

std::string Cut(std::string line, size_t width) {
  if (line.size() > width) line.resize(width);
  return line;
}

}  // namespace

std::string BarLine(const PortRun& run, size_t width, const LineColumns& columns) {
  const int filled = std::clamp(run.percent, 0, 100) * kBar / 100;
  return Cut(InColumn(run.port, columns.port) + InColumn(run.device, columns.device) +
                 InColumn(run.board, columns.board) + "[" + std::string(static_cast<size_t>(filled), '#') +
                 std::string(static_cast<size_t>(kBar - filled), '.') + "] " + FormatText("%3d%%", run.percent),
             width);
}

std::string TerminalLine(const PortRun& run, size_t width, const LineColumns& columns) {
  return Cut(BarLine(run, SIZE_MAX, columns) + "  " + StatusText(run), width);
}

std::string StatusLine(const PortRun& run, size_t width) { return Cut("    " + StatusText(run), width); }

bool LinesFitWhole(const std::vector<PortRun>& runs, size_t width) {
  const LineColumns whole = ColumnsFor(runs, SIZE_MAX);
  for (const PortRun& r : runs)
    if (TerminalLine(r, SIZE_MAX, whole).size() > width) return false;
  return true;
}

namespace {

size_t TerminalWidth(std::FILE* out) {
  const int columns = TerminalSizeOf(out).columns;
  return columns > 1 ? static_cast<size_t>(columns - 1) : 100;
}

// The block is redrawn by moving up over it: it must fit on the screen.
bool BlockFits(std::FILE* out, size_t lines) {
  const int rows = TerminalSizeOf(out).rows;
  return rows == 0 || lines + 2 <= static_cast<size_t>(rows);
}

class TerminalView : public GangView {
 public:
  TerminalView(const GangOptions& o, std::vector<PortRun>& runs) : GangView(o, runs), drawn_(runs.size()) {
    for (size_t i = 0; i < drawn_; ++i) std::fputc('\n', out_);
    Redraw();
  }

  void Event(size_t, const PortRun&, const JsonValue&) override {
    if (Gone()) return;
    dirty_ = true;
  }

  void Note(size_t port, const std::string& text) override {
    if (Gone()) return;
    std::fflush(out_);
    if (errOnScreen_) {
      // The whole note, on standard error, where the block's first line was:
      // the screen below is cleared, so a wrapped note leaves nothing of the
      // old block behind, and the block is drawn again under it.
      std::fprintf(out_, "\033[%zuA\r\033[J", drawn_);
      std::fflush(out_);
      Line(err_, port, text);
    } else {
      // Standard error goes elsewhere (a log): it gets the whole note, the
      // screen a line of it above the block, cut to the width, as a wrapped
      // line would throw the redraw off by one.
      Line(err_, port, text);
      std::string line = TerminalSafe(Prefix(port) + text);
      if (line.size() > TerminalWidth(out_)) line.resize(TerminalWidth(out_));
      std::fprintf(out_, "\033[%zuA\r\033[K%s\n", drawn_, line.c_str());
    }
    for (size_t i = 0; i < drawn_; ++i) std::fputc('\n', out_);
    dirty_ = true;
    Redraw();
  }

  // Redraws at most ten times a second: a line per frame would only cost the
  // terminal's time and the workers' processor.
  void Tick() override {
    if (!dirty_ || Gone()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
    Redraw();
  }

  void Finish() override {
    if (!Gone()) Redraw();
  }

 private:
  // A line that would be cut puts each port's status on a line of its own
  // under its bar, from then on: lines that changed shape with every status
  // would be hard to follow.
  void Redraw() {
    const size_t width = TerminalWidth(out_);
    const bool fitWhole = LinesFitWhole(runs_, width);
    if (!fitWhole && BlockFits(out_, 2 * runs_.size())) statusBelow_ = true;
    std::string block = "\033[" + std::to_string(drawn_) + "A";
    if (statusBelow_) {
      const LineColumns columns = ColumnsFor(runs_, width, true);
      for (const PortRun& r : runs_)
        block += "\r\033[K" + TerminalSafe(BarLine(r, width, columns)) + "\n\r\033[K" +
                 TerminalSafe(StatusLine(r, width)) + "\n";
      drawn_ = 2 * runs_.size();
    } else {
      const LineColumns columns = ColumnsFor(runs_, fitWhole ? SIZE_MAX : width);
      for (const PortRun& r : runs_) block += "\r\033[K" + TerminalSafe(TerminalLine(r, width, columns)) + "\n";
    }
    std::fputs(block.c_str(), out_);
    std::fflush(out_);
    dirty_ = false;
    lastDraw_ = std::chrono::steady_clock::now();
  }

  size_t drawn_;  // the block's lines on the screen now
  bool statusBelow_ = false;
  bool dirty_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
  const bool errOnScreen_ = RedrawsInPlace(err_);
};

}  // namespace

std::unique_ptr<GangView> MakeTerminalView(const GangOptions& o, std::vector<PortRun>& runs) {
  if (!BlockFits(o.out, runs.size())) return nullptr;
  return std::make_unique<TerminalView>(o, runs);
}

}  // namespace kestovane
