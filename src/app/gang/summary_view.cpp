// The end of a run on a terminal or a pipe: one row per port, and what the
// exit code says.
#include "app/gang/view.h"
#include "platform/terminal_text.h"
#include "shell/run_report.h"
#include "shell/text_format.h"

namespace kestovane {

using namespace gang;

std::string SummaryTable(const std::vector<PortRun>& runs, bool repeat, size_t width) {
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
  // Too wide for the width, the long texts leave the row, the image first,
  // then the result: each on a line of its own under its row, where the
  // second column begins.
  constexpr size_t kImage = 3, kResult = 1;
  std::vector<bool> below(head.size(), false);
  for (size_t moved : {size_t{0}, kImage, kResult}) {
    if (moved) below[moved] = true;
    std::vector<size_t> widths(head.size(), 0);
    for (const auto& row : rows)
      for (size_t i = 0; i < row.size(); ++i)
        if (!below[i]) widths[i] = std::max(widths[i], row[i].size());
    std::string table;
    size_t widest = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string line;
      for (size_t i = 0; i < rows[r].size(); ++i)
        if (!below[i]) line += (line.empty() ? "" : "  ") + Padded(rows[r][i], widths[i]);
      line.erase(line.find_last_not_of(' ') + 1);
      widest = std::max(widest, line.size());
      table += TerminalSafe(line) + "\n";
      for (size_t i = 0; i < rows[r].size() && r > 0; ++i)
        if (below[i] && rows[r][i] != "-") table += std::string(widths[0] + 2, ' ') + TerminalSafe(rows[r][i]) + "\n";
    }
    if (widest <= width || moved == kResult) return table;
  }
  return {};
}

void GangView::WriteSummary(int code, bool) {
  std::fprintf(out_, "\n%s", SummaryTable(runs_, repeat_, kSummaryWidth).c_str());
  if (code == kExitStopped)
    std::fprintf(out_, "Stopped (exit %d).\n", code);
  else if (code != kExitSuccess)
    std::fprintf(out_, "Some ports failed (exit %d); each port's own exit code is in the table.\n", code);
}

}  // namespace kestovane
