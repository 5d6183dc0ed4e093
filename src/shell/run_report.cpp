/*
 * Keeps the facts of one run in file-wide state and passes each report to up to four registered
 * observers. BeginRunReport resets the facts, records the time and the selected port, restarts the
 * wait clock and the statistics, and opens the report. The engine's Report and Record calls then
 * fill the facts in. EndRunReport acts only on an open report: it derives success, the elapsed
 * time and the line ratio, writes the journal line and notifies the observers. JournalRecordOf
 * turns the facts into that one-line JSON object, and ExitCodeOf and OutcomeKey map an outcome to
 * its script-facing code and word.
 */
#include "shell/run_report.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <map>

#include "catalogue/catalogue.h"
#include "catalogue/firmware_set.h"
#include "platform/digest.h"
#include "platform/port_enumeration.h"
#include "platform/system_facts.h"
#include "programming/geometry.h"
#include "protocol/reply_parser.h"
#include "serial/port_channel.h"
#include "serial/port_discovery.h"
#include "shell/journal.h"
#include "shell/json.h"
#include "shell/personality.h"

namespace kestovane {

namespace {

constexpr size_t kMaxObservers = 4;
// Empty slots are nullptr and Notify skips them; observers are called in slot order, and a newly
// added one takes the first empty slot.
std::array<RunObserver*, kMaxObservers> observers{};

// The one run record every report writes into; observers get a reference to it, so they see its
// state at the moment of each call.
RunFacts facts;
bool open = false;
WaitClock::TimePoint begun{};
RunPhase progressPhase = RunPhase::Search;
// Starts at -1, which no computed percent equals, so the first ReportProgress of a run is always
// passed on, even at 0 percent in the Search phase.
int progressPercent = -1;

template <class Call>
void Notify(Call call) {
  for (RunObserver* o : observers)
    if (o) call(*o);
}


double Seconds(WaitClock::TimePoint from, WaitClock::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Truncates to whole seconds before splitting at midnight, so hh_mm_ss holds no fraction:
// 09:30:00.9 is written as 09:30:00.
std::string UtcNow() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto midnight = floor<days>(now);
  const year_month_day date{midnight};
  const hh_mm_ss time{now - midnight};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// None shares exit 5 with the transfer failures, so a run that ends without RecordOutcome reads as
// a failed transfer; all image-related refusals share 4.
ConsoleExit ExitCodeOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Ok: return kExitSuccess;
    case RunOutcome::Port: return kExitPortUnusable;
    case RunOutcome::NoDevice: return kExitNoDevice;
    case RunOutcome::NoImage:
    case RunOutcome::TooBig:
    case RunOutcome::Unprogrammable:
    case RunOutcome::Incompatible:
    case RunOutcome::Refused: return kExitNoImage;
    case RunOutcome::None:
    case RunOutcome::NoAnswer:
    case RunOutcome::RefusedFiveTimes: return kExitTransferFailed;
    case RunOutcome::Stopped: return kExitStopped;
    case RunOutcome::Unconfirmed: return kExitUnconfirmed;
  }
  // Reached only for a value outside the enumerators, such as a number cast to RunOutcome.
  return kExitTransferFailed;
}

const char* OutcomeKey(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::None: return "unknown";
    case RunOutcome::Ok: return "ok";
    case RunOutcome::Port: return "port";
    case RunOutcome::NoDevice: return "no_device";
    case RunOutcome::NoImage: return "no_image";
    case RunOutcome::TooBig: return "too_big";
    case RunOutcome::Unprogrammable: return "unprogrammable";
    case RunOutcome::Incompatible: return "incompatible";
    case RunOutcome::Refused: return "refused";
    case RunOutcome::NoAnswer: return "no_answer";
    case RunOutcome::RefusedFiveTimes: return "refused_five_times";
    case RunOutcome::Stopped: return "stopped";
    case RunOutcome::Unconfirmed: return "unconfirmed";
  }
  return "unknown";
}

const RunFacts& CurrentRunFacts() { return facts; }
void ClearRunFacts() { facts = RunFacts{}; }

// The first pass makes a repeated add do nothing; when all four slots are taken, the new observer
// is not added and nothing reports it.
void AddRunObserver(RunObserver* observer) {
  for (RunObserver* o : observers)
    if (o == observer) return;
  for (RunObserver*& o : observers)
    if (!o) {
      o = observer;
      return;
    }
}

// Clears every slot holding it; removing an observer that was never added does nothing.
void RemoveRunObserver(RunObserver* observer) {
  for (RunObserver*& o : observers)
    if (o == observer) o = nullptr;
}

bool RunReportOpen() { return open; }

PortFacts SelectedPortFacts() {
  PortFacts f;
  // With no port selected (a negative index), every field stays empty.
  if (SelectedPortIndex < 0) return f;
  f.port = PortLabel(SelectedPortIndex);
  f.com = SelectedPortName();
  // The device itself rather than the link in the port map folder that
  // may lead to it.
  f.device = PortDevicePath(SelectedPortIndex);
  if (std::string real = ResolvedDevicePath(f.device); !real.empty()) f.device = std::move(real);
  // Looked up from the resolved path when resolution gave one, else from the path as enumerated.
  f.byId = ByIdPathOf(f.device);
  return f;
}

// Calling this while a report is open drops that run's facts with no journal line. Observers are
// told last, so OnRunStart sees the action, time and port already set.
void BeginRunReport(std::string_view action) {
  facts = RunFacts{};
  facts.action = std::string(action);
  facts.time = UtcNow();
  PortFacts where = SelectedPortFacts();
  facts.port = std::move(where.port);
  facts.device = std::move(where.device);
  facts.byId = std::move(where.byId);
  facts.com = std::move(where.com);
  open = true;
  progressPercent = -1;
  progressPhase = RunPhase::Search;
  begun = CurrentWaitClock().Now();
  ResetRunStatistics();
  Notify([](RunObserver& o) { o.OnRunStart(facts); });
}

void EndRunReport() {
  if (!open) return;
  // Cleared first, so a second EndRunReport returns at once and each run writes at most one
  // journal line.
  open = false;
  const WaitClock::TimePoint end = CurrentWaitClock().Now();
  facts.success = facts.outcome == RunOutcome::Ok;
  facts.statistics = Statistics;
  facts.elapsedSeconds = Seconds(begun, end);
  const double line = LineSeconds(Statistics);
  // Time since the first frame over the line's limit: 30 s against a 20 s limit gives 1.5. It is
  // zero when no frame started or the limit is not positive, which also keeps the division off
  // zero.
  facts.lineRatio = Statistics.framesStarted && line > 0 ? Seconds(Statistics.firstFrame, end) / line : 0;
  // Built only after success, statistics and durations are set, and kept in facts so that OnRunEnd
  // observers get the exact line written.
  facts.journalRecord = JournalRecordOf(facts);
  WriteJournalLine(facts.journalRecord);
  Notify([](RunObserver& o) { o.OnRunEnd(facts); });
}

void NextRunReport() {
  if (!open) return;
  // Copied because BeginRunReport resets facts, which would otherwise clear the action it is
  // given.
  const std::string action = facts.action;
  EndRunReport();
  BeginRunReport(action);
}

void ReportTry(int n, int of) {
  Notify([=](RunObserver& o) { o.OnTry(n, of); });
}

void ReportIdentity() {
  const DeviceIdentity& id = Identity;
  facts.identityKnown = true;
  facts.bootloaderVersion = id.bootloaderVersion;
  facts.deviceCode = id.deviceCode;
  facts.printCode = id.printCode;
  facts.preparationCode = id.preparationCode;
  facts.identitySeen = id.identitySeen != 0;
  const auto geometry = GeometryFor(id.deviceCode, id.bootloaderVersion);
  // An unknown geometry gives an empty family; a leading "Found " is dropped so only the family
  // itself is recorded.
  std::string_view family = geometry ? geometry->familyText : "";
  if (family.starts_with("Found ")) family.remove_prefix(6);
  facts.family = std::string(family);
  facts.board = PrintName(id.printCode);
  // The preparation code is masked with 0x6f before indexing; index 0 and any index past the table
  // give "UNKNOWN".
  const int index = id.preparationCode & 0x6f;
  facts.interfaceName = index > 0 && index < InterfaceNamesCount ? InterfaceNames[index] : "UNKNOWN";
  // The info text and the protected range are taken only for bootloader versions 8 to 31 with a
  // complete info record; otherwise they stay empty and zero.
  facts.info = id.bootloaderVersion >= 8 && id.bootloaderVersion <= 31 && id.infoComplete ? id.infoText : "";
  // The range as the bootloader reported it; only PIC24 runs act on it.
  const bool infoRecord = id.bootloaderVersion >= 8 && id.bootloaderVersion <= 31 && id.infoComplete;
  facts.protectedStart = infoRecord ? RawLittleEndian(id.protectedStartRaw) : 0;
  facts.protectedCount = infoRecord ? RawLittleEndian(id.protectedCountRaw) : 0;
  Notify([](RunObserver& o) { o.OnIdentity(facts); });
}

void ReportImage(int column) {
  const SelectedImageCopy& image = SelectedImage;
  facts.imageKnown = true;
  facts.column = column;
  facts.imageBytes = image.imageSize;
  facts.eepromBytes = image.eepromSize;
  facts.plain = image.plain != 0;
  facts.imagePrintCode = image.printCode;
  facts.imagePreparationCode = image.preparationCode;
  // An image with no data or no positive size gets an empty digest.
  facts.sha256 = image.image && image.imageSize > 0 ? Sha256Hex(image.image, static_cast<size_t>(image.imageSize)) : "";
  Notify([](RunObserver& o) { o.OnImage(facts); });
}

void ReportVerdict(bool suits) {
  facts.verdictKnown = true;
  facts.suits = suits;
  Notify([](RunObserver& o) { o.OnVerdict(facts); });
}

void ReportProgress(RunPhase phase, uint32_t done, uint32_t total) {
  if (total == 0) return;
  // Worked in 64 bits so done times 100 cannot overflow, and capped at 100 when done passes total:
  // 1536 of 4096 gives 37. A zero total has already returned, so there is no division by zero.
  const int percent = static_cast<int>(std::min<uint64_t>(100, uint64_t{done} * 100 / total));
  // Only a change of phase or of whole percent notifies, so most per-frame calls return here.
  if (phase == progressPhase && percent == progressPercent) return;
  progressPhase = phase;
  progressPercent = percent;
  Notify([=](RunObserver& o) { o.OnProgress(phase, percent); });
}

void ReportResend(RunPhase phase, uint32_t address, int send) {
  Notify([=](RunObserver& o) { o.OnResend(phase, address, send); });
}

void ReportUnanswered(uint32_t address) {
  Notify([=](RunObserver& o) { o.OnUnanswered(address); });
}

void RecordOutcome(RunOutcome outcome, std::string_view text) {
  facts.outcome = outcome;
  facts.resultText = std::string(text);
  // Fixed from the outcome alone; success is left for EndRunReport to derive.
  facts.exitCode = ExitCodeOf(outcome);
}

void RecordReason(std::string_view text) { facts.reason = std::string(text); }

void AddIdentityFields(JsonObject& json, const RunFacts& f) {
  json.Number("bootloader_version", f.bootloaderVersion)
      .Number("device_code", f.deviceCode)
      .Text("family", f.family)
      .Text("board", f.board)
      .Number("print_code", f.printCode)
      .Number("preparation_code", f.preparationCode)
      .Text("interface", f.interfaceName)
      .Text("info", f.info)
      .Number("protected_start", f.protectedStart)
      .Number("protected_count", f.protectedCount);
}

std::string JournalRecordOf(const RunFacts& f) {
  JsonObject j;
  j.Text("time", f.time)
      .Text("host", HostName())
      .Text("action", f.action)
      .Text("personality", VersionText(CurrentPersonality))
      .Text("label", GetCatalogueLabel())
      .Text("firmware_set", FirmwareSetOrigin());
  // The firmware set's digest covers its manifest text and is left out when that text is empty.
  if (const std::string_view manifest = FirmwareSetManifestText(); !manifest.empty())
    j.Text("firmware_set_sha256", Sha256Hex(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size()));
  j.Text("port", f.port)
      .Text("device", f.device)
      .Text("by_id", f.byId);
  // Identity and image fields appear only when their reports came during the run, so a run that
  // found no device has neither group.
  if (f.identityKnown) {
    AddIdentityFields(j, f);
  }
  if (f.imageKnown) {
    j.Number("image_column", f.column).Number("image_bytes", f.imageBytes).Text("image_sha256", f.sha256);
  }
  return j.Text("result", f.resultText)
                       .Number("exit_code", f.exitCode)
                       .Bool("success", f.success)
                       .Real("duration_s", f.elapsedSeconds)
                       .Number("frames", f.statistics.framesSent)
                       .Number("bytes", static_cast<int64_t>(f.statistics.bytesSent))
                       .Number("resends", f.statistics.resends)
                       .Number("unanswered", f.statistics.unansweredBlocks)
      .Text("outcome", OutcomeKey(f.outcome))
      .Text("reason", f.reason)
      .Text("com", f.com)
      .Close();
}

std::string ByIdPathOf(const std::string& devicePath) {
  if (devicePath.empty()) return "";
  const std::map<std::string, std::string> names = StableDeviceNames(CurrentPortTreeRoots());
  // The name map is looked up with the resolved path, so a device given through a link still finds
  // its stable name.
  const auto it = names.find(ResolvedDevicePath(devicePath));
  return it == names.end() ? "" : it->second;
}

}  // namespace kestovane
