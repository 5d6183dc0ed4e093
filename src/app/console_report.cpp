/*
 * Turns a run's observer callbacks into console output in one of two forms. JsonEvents writes each
 * event as a JSON object on its own line of a FILE stream. PlainReport formats readable lines
 * through the ConsoleRenderer and draws progress in place only when the renderer says it is a
 * terminal. ConsoleLineOf decides which window texts reach plain output: it drops the per-try
 * counters and result texts that the report's own lines already give, and names the rest by panel
 * or by form and control name. Both observers read the same RunFacts, so the JSON fields and the
 * plain lines carry one set of values.
 */
#include "app/console_report.h"

#include <cctype>
#include <string_view>

#include "catalogue/firmware_set.h"
#include "platform/console_renderer.h"
#include "shell/feedback.h"
#include "shell/json.h"
#include "shell/personality.h"
#include "shell/text_format.h"

namespace kestovane {

namespace {

const char* PersonalityName(Personality p) {
  switch (p) {
    case Personality::Updater: return "Updater";
    case Personality::Upgrade: return "Upgrade";
    case Personality::Loader: return "Loader";
  }
  // Reached only for a value outside the three named cases, which then gets an empty name.
  return "";
}

// A digit must follow the prefix directly: "Try 3" matches, "Try again" does not, and "Program OK"
// passes through because 'O' is no digit.
bool StartsWithNumberAfter(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && text.size() > prefix.size() &&
         std::isdigit(static_cast<unsigned char>(text[prefix.size()]));
}

// Texts a window repeats for every try or frame, and the family the device
// line of the report already names.
bool RepeatedText(std::string_view text) {
  // "Program EEP " needs its own test: in "Program EEP 12" the character after "Program " is 'E',
  // so the plain "Program " test misses it.
  return text == "Search Device" || text.starts_with("Found ") || StartsWithNumberAfter(text, "Try ") || StartsWithNumberAfter(text, "Resend ") ||
         StartsWithNumberAfter(text, "Program EEP ") || StartsWithNumberAfter(text, "Program ");
}

// The windows' result texts, and the refusal beside one: the report's result
// line says the outcome. Only what is printed depends on these words.
bool ResultText(std::string_view text) {
  // Compared whole and exactly, outer blanks included, so " Program Ok " and "Program OK" are
  // separate entries and a text spaced any other way is printed.
  static constexpr std::string_view kTexts[] = {
      "Program OK", " Program Ok ", "Successfully updated", "Invalid Port Com",
      "Port not valid. Select a new port.", "Device not Found", "The device is not find.", " No Hex inside !! ",
      " Hex too Big !! ", " Error !! ", " Incompatible Bootloader !! ", "not suitable apparatus",
      " not Response ", " CHK Error !! ", " User Abort !! "};
  for (std::string_view t : kTexts)
    if (text == t) return true;
  // "<board> - Preparation <code>"
  return text.find(" - Preparation ") != std::string_view::npos || IsUnconfirmedBlocksText(text);
}

}  // namespace

// ---- JSON events ----

void JsonEvents::Emit(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  // Flushed after every event, so a script reading a pipe gets each line as it happens rather than
  // when the buffer fills.
  std::fflush(out_);
}

void JsonEvents::OnRunStart(const RunFacts& f) {
  Emit(JsonObject()
           .Text("event", "start")
           .Text("action", f.action)
           .Text("version", VersionText(CurrentPersonality))
           .Text("label", GetCatalogueLabel())
           .Text("personality", PersonalityName(CurrentPersonality))
           .Text("port", f.port)
           .Text("device", f.device)
           .Text("by_id", f.byId)
           .Text("firmware_set", FirmwareSetOrigin())
           .Text("com", f.com)
           .Close());
}

void JsonEvents::OnTry(int n, int of) {
  Emit(JsonObject().Text("event", "try").Number("n", n).Number("of", of).Close());
}

void JsonEvents::OnIdentity(const RunFacts& f) {
  JsonObject event;
  // identity_seen comes first, followed by the fields AddIdentityFields adds from the same facts.
  event.Text("event", "identity").Bool("identity_seen", f.identitySeen);
  AddIdentityFields(event, f);
  Emit(event.Close());
}

void JsonEvents::OnImage(const RunFacts& f) {
  Emit(JsonObject()
           .Text("event", "image")
           .Number("column", f.column)
           .Number("bytes", f.imageBytes)
           .Number("eeprom_bytes", f.eepromBytes)
           .Text("sha256", f.sha256)
           .Bool("plain", f.plain)
           .Number("print_code", f.imagePrintCode)
           .Number("preparation_code", f.imagePreparationCode)
           .Close());
}

void JsonEvents::OnVerdict(const RunFacts& f) {
  Emit(JsonObject()
           .Text("event", "compatibility")
           .Bool("suits", f.suits)
           .Number("device_print_code", f.printCode)
           .Number("device_preparation_code", f.preparationCode)
           .Number("image_print_code", f.imagePrintCode)
           .Number("image_preparation_code", f.imagePreparationCode)
           .Close());
}

void JsonEvents::OnProgress(RunPhase phase, int percent) {
  Emit(JsonObject().Text("event", "progress").Text("phase", PhaseName(phase)).Number("percent", percent).Close());
}

void JsonEvents::OnResend(RunPhase phase, uint32_t address, int send) {
  Emit(JsonObject()
           .Text("event", "resend")
           .Text("phase", PhaseName(phase))
           .Number("address", address)
           .Number("send", send)
           .Close());
}

void JsonEvents::OnUnanswered(uint32_t address) {
  Emit(JsonObject().Text("event", "unanswered").Number("address", address).Close());
}

void JsonEvents::OnRunEnd(const RunFacts& f) {
  Emit(JsonObject()
           .Text("event", "result")
           .Text("text", f.resultText)
           .Number("exit_code", f.exitCode)
           .Bool("success", f.success)
           .Number("bytes", static_cast<int64_t>(f.statistics.bytesSent))
           .Number("frames", f.statistics.framesSent)
           .Number("resends", f.statistics.resends)
           .Number("unanswered", f.statistics.unansweredBlocks)
           .Real("elapsed_s", f.elapsedSeconds)
           .Real("line_ratio", f.lineRatio)
           .Raw("journal", f.journalRecord)
           .Text("outcome", OutcomeKey(f.outcome))
           .Text("reason", f.reason)
           .Close());
}

// ---- lines for a person ----

void PlainReport::Header(const PortFacts& f) {
  std::string where = f.port.empty() ? "no port" : f.port;
  // A port given as a path: the port name of its device, where one names it.
  std::string also = f.com == f.port ? "" : f.com;
  // Trace: port "/dev/serial/by-id/x", com "COM4", device "/dev/ttyUSB0" gives
  // "/dev/serial/by-id/x (COM4, /dev/ttyUSB0)"; a device equal to the port is left out.
  if (!f.device.empty() && f.device != f.port) also += (also.empty() ? "" : ", ") + f.device;
  if (!also.empty()) where += " (" + also + ")";
  // The by-id text follows after one blank, outside the parentheses.
  if (!f.byId.empty()) where += " " + f.byId;
  renderer_.PrintLine(PersonalityTitle(CurrentPersonality) + " | " + where + " | firmware set " + FirmwareSetOrigin());
}

void PlainReport::OnTry(int n, int of) {
  // On a pipe the first try and every tenth: a slow search still shows life.
  if (renderer_.Terminal() || n == 1 || n % 10 == 0) renderer_.PrintProgress(FormatText("search: try %d/%d", n, of));
}

void PlainReport::OnIdentity(const RunFacts& f) {
  renderer_.PrintLine(FormatText("device: bootloader %02x, device code %d (%s), board %s, preparation %02x (%s)",
                             f.bootloaderVersion, f.deviceCode, f.family.empty() ? "unknown" : f.family.c_str(),
                             f.board.c_str(), f.preparationCode, f.interfaceName.c_str()));
  // The info line is printed only when there is info text or the protected range starts above
  // zero; a count alone does not bring it.
  if (!f.info.empty() || f.protectedStart != 0)
    renderer_.PrintLine(FormatText("device info: \"%s\", protected range %d + %d", f.info.c_str(), f.protectedStart,
                               f.protectedCount));
}

void PlainReport::OnImage(const RunFacts& f) {
  renderer_.PrintLine(FormatText("image: column %d, %d bytes, %d EEPROM bytes, %s, sha256 %s", f.column, f.imageBytes,
                             f.eepromBytes, f.plain ? "plain" : "scrambled", f.sha256.c_str()));
}

void PlainReport::OnVerdict(const RunFacts& f) {
  renderer_.PrintLine(f.suits ? std::string("compatibility: the image suits the device")
                              : FormatText("compatibility: the image (board %d, preparation %02x) does not suit the device",
                                       f.imagePrintCode, f.imagePreparationCode));
}

void PlainReport::OnProgress(RunPhase phase, int percent) {
  if (renderer_.Terminal()) {
    constexpr int kWidth = 40;
    // Integer arithmetic: 37% gives 37 * 40 / 100 = 14 '#' and 26 blanks.
    const int filled = percent * kWidth / 100;
    renderer_.PrintProgress(FormatText("%-6s [%s%s] %3d%%", PhaseName(phase), std::string(filled, '#').c_str(),
                                   std::string(kWidth - filled, ' ').c_str(), percent));
  } else if (percent % 10 == 0 && percent > 0) {
    renderer_.PrintProgress(FormatText("%s %d%%", PhaseName(phase), percent));
  }
}

void PlainReport::OnResend(RunPhase phase, uint32_t address, int send) {
  renderer_.PrintLine(FormatText("resend: %s frame at 0x%05x refused, send %d of 5", PhaseName(phase), address, send));
}

void PlainReport::OnUnanswered(uint32_t address) {
  renderer_.PrintLine(FormatText("unanswered: block at 0x%05x got no answer; the run goes on but cannot succeed", address));
}

void PlainReport::OnRunEnd(const RunFacts& f) {
  const RunStatistics& s = f.statistics;
  renderer_.PrintLine(FormatText("result: %s (exit code %d)", f.resultText.c_str(), f.exitCode));
  // The image line is repeated in the summary only when an image was known for the run.
  if (f.imageKnown)
    renderer_.PrintLine(FormatText("image: column %d, %d bytes, sha256 %s", f.column, f.imageBytes, f.sha256.c_str()));
  renderer_.PrintLine(FormatText("sent: %llu bytes in %u frames, %u resends, %u unanswered blocks",
                             static_cast<unsigned long long>(s.bytesSent), s.framesSent, s.resends,
                             s.unansweredBlocks));
  // A ratio of zero or below means there is no line limit to compare with, so only the time is
  // printed.
  if (f.lineRatio > 0)
    renderer_.PrintLine(FormatText("time: %.2f s, %.2f times the line's limit", f.elapsedSeconds, f.lineRatio));
  else
    renderer_.PrintLine(FormatText("time: %.2f s", f.elapsedSeconds));
}

std::string ConsoleLineOf(const TControl& control, int panel, const std::string& text) {
  // An empty string tells the caller the text has no line of its own.
  if (RepeatedText(text) || ResultText(text)) return "";
  std::string role;
  // A panel number of zero or more means the text came from a panel; a negative one means it came
  // from a named control on a form.
  if (panel >= 0) {
    if (panel == PortPanel) return "";  // the header names the port
    // The one panel left free (the Upgrade window's third) tells why the
    // port cannot be used.
    role = panel == OperationPanel ? "status" : panel == DevicePanel ? "device" : panel == InfoPanel ? "info" : "port";
  } else {
    // A control without a form gets an empty form name and falls through to the lower-cased
    // control name.
    const std::string form = control.Form() ? control.Form()->Name() : "";
    const std::string& name = control.Name();
    // A control not named in these tables leaves role empty, so for example "Label9" on Form1
    // becomes "label9".
    if (form == "Form1")
      role = name == "Label1" ? "firmware" : name == "Label2" ? "status" : name == "Label3" ? "device"
           : name == "Label4" ? "info" : "";
    else if (form == "Form5" && name == "Label1")
      return "";  // the port's reason: its panel's line says it, standard error in full
    else if (form == "Form6")
      role = name == "Label1" ? "status" : name == "Label6" ? "hardware" : name == "Label7" ? "bootloader"
           : name == "Label8" ? "port" : "";
    // Also reached for controls on forms other than Form1, Form5 and Form6.
    if (role.empty()) {
      for (char c : name) role += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // Texts keep their own blanks on the window; a line reads better without
  // the outer ones.
  const size_t first = text.find_first_not_of(' ');
  // Only spaces are trimmed, not tabs: "  ready " becomes "ready", giving "status: ready".
  const size_t last = text.find_last_not_of(' ');
  return role + ": " + text.substr(first, last - first + 1);
}

}  // namespace kestovane
