#include "app/gang/view.h"

#include <algorithm>

#include "platform/terminal_text.h"

namespace kestovane {

namespace gang {

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace gang

GangView::GangView(const GangOptions& o, std::vector<PortRun>& runs)
    : out_(o.out), err_(o.err), repeat_(o.repeat), runs_(runs) {
  for (const PortRun& r : runs) portWidth_ = std::max(portWidth_, r.port.size());
}

std::string GangView::Prefix(size_t port) const { return gang::Padded(runs_[port].port + ":", portWidth_ + 2); }

// The workers' texts reach the output through here, the terminal's lines and
// the summary, each passed through TerminalSafe.
void GangView::Line(std::FILE* to, size_t port, const std::string& text) {
  std::fprintf(to, "%s%s\n", Prefix(port).c_str(), TerminalSafe(text).c_str());
  std::fflush(to);
}

void GangView::Summary(int code, bool stopped) {
  // Nobody reads the summary any more; the exit code still tells.
  if (!Gone()) WriteSummary(code, stopped);
  std::fflush(out_);
}

std::unique_ptr<GangView> MakeGangView(const GangOptions& o, std::vector<PortRun>& runs) {
  if (o.json) return MakeJsonView(o, runs);
  if (o.terminal)
    if (std::unique_ptr<GangView> view = MakeTerminalView(o, runs)) return view;
  return MakePipeView(o, runs);
}

}  // namespace kestovane
