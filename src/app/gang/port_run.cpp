/*
 * Brings a port's PortRun up to each event its worker sends and turns event fields into the texts
 * shown on the port's line and the pipe's lines. The supervisor copies the PortRun before
 * ApplyEvent and hands the copy to the view, so PipeText can compare the old state with the new
 * event. Whole and AddCount keep a worker's numbers within range, so a corrupted event cannot
 * overflow the parent's counts.
 */
#include "app/gang/port_run.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/run_report.h"
#include "shell/text_format.h"

namespace kestovane {

namespace gang {

// Only the space character is trimmed, not tabs. "  ok " gives "ok", and a text of nothing but
// spaces gives "".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A missing key gets the fallback through Number's default. A value is clamped to int before
// rounding: 3e10 gives 2147483647, and 42.5 gives 43, since lround rounds halves away from zero.
long Whole(const JsonValue& event, const char* key, long fallback) {
  // A worker's numbers are counts, addresses and percentages; a corrupted
  // one is held to what an int holds rather than overflowing the parent.
  const double value = event.Number(key, static_cast<double>(fallback));
  if (std::isnan(value)) return fallback;
  constexpr double kLow = std::numeric_limits<int>::min(), kHigh = std::numeric_limits<int>::max();
  return std::lround(std::clamp(value, kLow, kHigh));
}

void AddCount(long& total, long count) {
  constexpr long kMost = std::numeric_limits<long>::max();
  // Saturating add: with total at LONG_MAX - 2 and count 5, total becomes LONG_MAX. A count of
  // zero or less leaves total alone.
  if (count > 0) total = total > kMost - count ? kMost : total + count;
}

std::string ImageText(const JsonValue& event) {
  std::string text = FormatText("column %ld, %ld bytes", Whole(event, "column"), Whole(event, "bytes"));
  // The EEPROM part appears only for a positive eeprom_bytes, so an image without EEPROM reads
  // "column 6, 30968 bytes".
  if (Whole(event, "eeprom_bytes") > 0) text += FormatText(" + %ld EEPROM", Whole(event, "eeprom_bytes"));
  return text;
}

std::string BoardText(const JsonValue& event) {
  // The outer Trimmed drops the joining space when either part is empty: family "" with board "X"
  // gives "X".
  return Trimmed(Trimmed(event.String("family")) + " " + Trimmed(event.String("board")));
}

std::string PhaseName(const std::string& phase) { return phase == "eeprom" ? "EEPROM" : phase; }

}  // namespace gang

using namespace gang;

void ApplyEvent(PortRun& run, const JsonValue& event) {
  const std::string name = event.String("event");
  // A start resets only the fields of one device. The result and the counts survive, so the
  // summary adds up every round of --repeat. The device keeps its old path when the event has
  // none.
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
    // A progress event without a percent keeps the current one.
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
    // A result without an exit_code counts as a transfer failure, never as a success.
    run.exitCode = static_cast<int>(Whole(event, "exit_code", kExitTransferFailed));
    run.resultSeen = true;
    // Elapsed time is replaced by the last run's, while resends and unanswered blocks add up
    // across runs.
    run.elapsed = event.Number("elapsed_s", 0);
    AddCount(run.resends, Whole(event, "resends"));
    AddCount(run.unanswered, Whole(event, "unanswered"));
    run.phase = "done";
    run.status = Trimmed(run.result);
    if (run.exitCode == kExitSuccess) {
      run.percent = 100;
      ++run.devicesOk;
    } else {
      ++run.devicesFailed;
      // A stopped device also counts as failed. GangExitCode compares devicesStopped with
      // devicesFailed to tell a stopped port from a failed one.
      if (run.exitCode == kExitStopped) ++run.devicesStopped;
    }
  }
}

}  // namespace kestovane
