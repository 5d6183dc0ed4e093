// On a pipe: each event a person wants to read as a line of its own,
// prefixed by its port.
#include "app/gang/view.h"
#include "shell/text_format.h"

namespace kestovane {

using namespace gang;

// The before state is the port as it stood before this event was applied. Progress lines are
// judged against it.
std::string PipeText(const PortRun& before, const JsonValue& event) {
  const std::string name = event.String("event");
  if (name == "start") {
    std::string text = "start on " + event.String("device", "?");
    if (!event.String("by_id").empty()) text += " (" + event.String("by_id") + ")";
    return text;
  }
  if (name == "try") {
    const long n = Whole(event, "n");
    // Only the first try and every tenth are shown: 1, 10, 20, and so on.
    return n == 1 || n % 10 == 0 ? FormatText("try %ld/%ld", n, Whole(event, "of")) : "";
  }
  if (name == "identity") {
    std::string text = "found " + BoardText(event);
    // The bootloader version and device code are added only when the event carries them.
    if (event.Find("bootloader_version")) text += FormatText(", bootloader %ld", Whole(event, "bootloader_version"));
    if (event.Find("device_code")) text += FormatText(", device code %ld", Whole(event, "device_code"));
    return text;
  }
  if (name == "image") return "image " + ImageText(event);
  // A compatibility event prints only when suits is false. A missing suits reads as suitable.
  if (name == "compatibility") return event.Bool("suits", true) ? "" : "the image does not suit the device";
  if (name == "progress") {
    const std::string phase = event.String("phase");
    const int percent = static_cast<int>(Whole(event, "percent"));
    const bool newPhase = phase != before.phase;
    // A line is written on a change of phase or of the tens digit. Going from 37 to 42 prints
    // "flash 42%", and 42 to 45 prints nothing.
    if (!newPhase && percent / 10 == before.percent / 10) return "";
    return FormatText("%s %d%%", PhaseName(phase).c_str(), percent);
  }
  if (name == "resend")
    return FormatText("resend at 0x%06lx (send %ld)", Whole(event, "address"), Whole(event, "send"));
  if (name == "unanswered") return FormatText("block at 0x%06lx not confirmed", Whole(event, "address"));
  if (name == "waiting") return "waiting for the next device";
  // The result line has the trimmed text, the exit code and the elapsed seconds to one decimal.
  if (name == "result")
    return FormatText("%s (exit %ld, %.1f s)", Trimmed(event.String("text")).c_str(), Whole(event, "exit_code"),
                  event.Number("elapsed_s"));
  // Unknown events give "", which the view skips.
  return "";
}

namespace {

class PipeView : public GangView {
 public:
  PipeView(const GangOptions& o, std::vector<PortRun>& runs) : GangView(o, runs) {}

  void Event(size_t port, const PortRun& before, const JsonValue& event) override {
    if (Gone()) return;
    const std::string text = PipeText(before, event);
    // Empty texts are dropped, so only the shown events reach the output.
    if (!text.empty()) Line(out_, port, text);
  }
};

}  // namespace

std::unique_ptr<GangView> MakePipeView(const GangOptions& o, std::vector<PortRun>& runs) {
  return std::make_unique<PipeView>(o, runs);
}

}  // namespace kestovane
