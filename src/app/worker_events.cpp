/*
 * Turns what the console renderer records during a run into JSON event lines for a parent process,
 * while its own printing goes to a discarded stream. Start stamps the time and reports the port
 * and its resolved device node. Each Sync scans only the newly printed texts for identity and
 * resend lines and, once a device was found, reports rising progress from the main window's bar.
 * MessageBox and the printed texts keep the last shown text, which Result reports with the exit
 * code and elapsed time.
 */
#include "app/worker_events.h"

#include <chrono>
#include <filesystem>

#include "app/console_mode.h"
#include "app/json_reader.h"

namespace kestovane {

namespace {

// Seconds on the steady clock; only differences between two readings are used.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The console renderer's own lines are not wanted here, only what it saw.
std::FILE* NullFile() {
  // Opened on first use and shared by every instance.
  static std::FILE* const null = std::fopen("/dev/null", "w");
  return null;
}

}  // namespace

WorkerEvents::WorkerEvents(std::FILE* events) : ConsoleRenderer(NullFile(), false), events_(events) {}

WorkerEvents::~WorkerEvents() = default;

void WorkerEvents::Emit(const std::string& object) {
  std::fprintf(events_, "%s\n", object.c_str());
  // Flushed per line, so the parent sees each event as soon as it is written.
  std::fflush(events_);
}

void WorkerEvents::Start(const std::string& port, const std::string& device) {
  started_ = Now();
  // The device node itself (a port map entry or a by-id link names it).
  std::error_code ec;
  // Resolves every link to the node itself; when that fails, the path as given is reported.
  const std::filesystem::path node = std::filesystem::canonical(device, ec);
  Emit("{\"event\":\"start\",\"port\":" + JsonQuote(port) + ",\"device\":" + JsonQuote(ec ? device : node.string()) +
       "}");
}

void WorkerEvents::Sync(TApplication& app) {
  ConsoleRenderer::Sync(app);
  const auto& printed = Printed();
  // `seen_` makes each printed text become at most one event across Syncs.
  for (; seen_ < printed.size(); ++seen_) {
    const std::string& line = printed[seen_];
    const size_t colon = line.find(": ");
    // Text after the first ": ", so "P: Found X" reads as "Found X" and reports family "X".
    const std::string text = colon == std::string::npos ? line : line.substr(colon + 2);
    outcome_ = text;
    if (text.rfind("Found ", 0) == 0) {
      found_ = true;
      Emit("{\"event\":\"identity\",\"family\":" + JsonQuote(text.substr(6)) + "}");
    } else if (text.rfind("Resend ", 0) == 0) {
      // The number after "Resend " plus one: "Resend 2" gives send 3; a text with no number reads
      // as 0 and gives 1.
      Emit("{\"event\":\"resend\",\"send\":" + std::to_string(std::atoi(text.c_str() + 7) + 1) + "}");
    }
  }
  if (!found_ || !app.MainForm()) return;
  const auto* bar = dynamic_cast<const TProgressBar*>(app.MainForm()->FindControl("ProgressBar1"));
  if (!bar || bar->Max() <= bar->Min()) return;
  // 100LL keeps the product from overflowing int; Min 0, Max 200, Position 50 gives 25.
  const int percent = static_cast<int>(100LL * (bar->Position() - bar->Min()) / (bar->Max() - bar->Min()));
  // The bar goes back to 0 when the run ends; that is no progress.
  if (percent <= percent_) return;
  percent_ = percent;
  Emit("{\"event\":\"progress\",\"phase\":\"flash\",\"percent\":" + std::to_string(percent) + "}");
}

// Answers OK at once without showing anything, and keeps the text as the run's outcome.
int WorkerEvents::MessageBox(const std::string& text, const std::string&, unsigned) {
  outcome_ = text;
  return IDOK;
}

void WorkerEvents::Result(int exitCode) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.3f", Now() - started_);
  // Success is true only for kExitSuccess; any other code reports false.
  Emit("{\"event\":\"result\",\"text\":" + JsonQuote(outcome_) + ",\"exit_code\":" + std::to_string(exitCode) +
       ",\"success\":" + (exitCode == kExitSuccess ? "true" : "false") + ",\"elapsed_s\":" + elapsed + "}");
}

}  // namespace kestovane
