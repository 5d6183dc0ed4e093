// The end of a run on a terminal or a pipe: one row per port, and what the
// exit code says.
#include "app/gang/view.h"
#include "platform/terminal_text.h"
#include "shell/run_report.h"
#include "shell/text_format.h"

namespace kestovane {

using namespace gang;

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

void GangView::WriteSummary(int code, bool) {
  std::fprintf(out_, "\n%s", SummaryTable(runs_, repeat_).c_str());
  if (code == kExitStopped)
    std::fprintf(out_, "Stopped (exit %d).\n", code);
  else if (code != kExitSuccess)
    std::fprintf(out_, "Some ports failed (exit %d); each port's own exit code is in the table.\n", code);
}

}  // namespace kestovane
