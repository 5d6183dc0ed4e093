// What a run did, told to whoever listens: the console's readable lines, its
// JSON events and the run journal. The engine reports through these
// operations as it reports to the operator through the feedback ones, and
// never prints; what is reported once per frame allocates nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "programming/run_statistics.h"

namespace kestovane {

class JsonObject;

// How a run ended, as a number a script can test. The same codes go into the
// run journal for runs from the window.
enum ConsoleExit : int {
  kExitSuccess = 0,
  kExitUsage = 1,          // bad command line, or the program could not start
  kExitPortUnusable = 2,
  kExitNoDevice = 3,
  kExitNoImage = 4,        // no image for the device, or the image was refused
  kExitTransferFailed = 5,
  kExitStopped = 6,        // Ctrl-C, SIGTERM, SIGHUP: the console's stop button
  kExitAlreadyRunning = 7,
  kExitUnconfirmed = 8,    // every frame went out, but some blocks were never confirmed
  kExitSomePortsFailed = 9,  // several ports at once: not every one succeeded
};

// How a run ended, as the engine decides it: one kind for each result the
// operator can be shown, whatever its words in the current window. The exit
// code, the journal's success and the JSON result come from the kind alone.
enum class RunOutcome : uint8_t {
  None,              // nothing has ended the run (yet)
  Ok,                // programmed; with --identify, an image would be programmed
  Port,              // the port cannot be used
  NoDevice,          // no bootloader answered the tries
  NoImage,           // no image for the device
  TooBig,            // the image does not fit the device
  Unprogrammable,    // a device of no known family, or a Fix tail longer than a block
  Incompatible,      // a bootloader newer than this program knows
  Refused,           // the image does not suit the apparatus
  NoAnswer,          // a frame was not answered
  RefusedFiveTimes,  // a frame was refused at each of its sends
  Stopped,           // the stop button, Ctrl-C, SIGTERM or SIGHUP
  Unconfirmed,       // every frame went out, but some blocks were never confirmed
};

// What a script is told for an outcome. A run that records none failed.
ConsoleExit ExitCodeOf(RunOutcome outcome);
// The outcome as a word that stays the same whatever the window's text:
// "ok", "no_device", "port" ... (docs/CONSOLE.md lists them).
const char* OutcomeKey(RunOutcome outcome);

// Everything known about the current (or last) run.
struct RunFacts {
  std::string action = "program";  // "program" or "identify"
  std::string time;                // UTC, ISO 8601, when the run began
  std::string port, device, byId;
  std::string com;  // the port name of the device; "" for a path no port name leads to

  bool identityKnown = false;
  uint8_t bootloaderVersion = 0, deviceCode = 0, printCode = 0, preparationCode = 0;
  bool identitySeen = false;
  std::string family, board, interfaceName, info;
  int32_t protectedStart = 0, protectedCount = 0;

  bool imageKnown = false;
  int column = -1;
  int32_t imageBytes = 0, eepromBytes = 0;
  std::string sha256;
  bool plain = false;
  uint8_t imagePrintCode = 0, imagePreparationCode = 0;

  bool verdictKnown = false;
  bool suits = false;

  RunOutcome outcome = RunOutcome::None;
  std::string resultText;  // the words the operator was shown for the outcome
  std::string reason;      // why the port could not be used or went away, whole; "" when nothing said
  int exitCode = kExitTransferFailed;
  bool success = false;
  RunStatistics statistics;
  double elapsedSeconds = 0;
  double lineRatio = 0;      // programming time over the line's limit; 0 when nothing was sent
  std::string journalRecord;  // the line the journal gets, without its line break
};

const RunFacts& CurrentRunFacts();
// Forgets the last run, so that a start press that started nothing is not
// taken for the outcome of the one before.
void ClearRunFacts();

// The present moment as the records give it: "2026-12-13T09:30:00Z".
std::string UtcNow();

// The selected port's name ("COM7", or the device path it was given as), its device (links resolved) and the
// /dev/serial/by-id link to it, as a run records them.
struct PortFacts {
  std::string port, device, byId;
  std::string com;  // "COM7"; for a port given as a path, the port name of its device, or ""
};
PortFacts SelectedPortFacts();

// Listeners of a run's reports. All calls come on the GUI thread.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void OnRunStart(const RunFacts&) {}
  virtual void OnTry(int n, int of) {}
  virtual void OnIdentity(const RunFacts&) {}
  virtual void OnImage(const RunFacts&) {}
  virtual void OnVerdict(const RunFacts&) {}
  // At most once per whole percent and phase.
  virtual void OnProgress(RunPhase phase, int percent) {}
  virtual void OnResend(RunPhase phase, uint32_t address, int send) {}
  virtual void OnUnanswered(uint32_t address) {}
  virtual void OnRunEnd(const RunFacts&) {}
};

// Up to a handful of observers; adding one twice adds it once.
void AddRunObserver(RunObserver* observer);
void RemoveRunObserver(RunObserver* observer);

// The run's brackets: a window's run guard calls them around every press of
// a start button. The end works out the outcome, writes the journal line and
// tells the observers.
void BeginRunReport(std::string_view action = "program");
void EndRunReport();
bool RunReportOpen();
// A batch programs one device after another on one press: each device's
// cycle is its own run, so the journal keeps one line per device. Ends the
// open report and begins the next under the same action; nothing when no
// report is open.
void NextRunReport();

// What the engine reports.
void ReportTry(int n, int of);
void ReportIdentity();      // from DeviceIdentity
void ReportImage(int column);  // from SelectedImage
void ReportVerdict(bool suits);
void ReportProgress(RunPhase phase, uint32_t done, uint32_t total);
void ReportResend(RunPhase phase, uint32_t address, int send);
void ReportUnanswered(uint32_t address);
// The run's outcome where it is decided, with the text the operator is shown
// for it (the last one recorded wins). The text is only reported, never read.
void RecordOutcome(RunOutcome outcome, std::string_view text);
// Why the run could not go on, whole (the port's reason beside "Invalid Port
// Com"); the last one said wins. The result event and the journal carry it.
void RecordReason(std::string_view text);

// The journal line of a run: a JSON object on one line.
std::string JournalRecordOf(const RunFacts& facts);
// The device's identity fields, as the identity event and the journal name them.
void AddIdentityFields(JsonObject& json, const RunFacts& facts);

// The /dev/serial/by-id link that leads to a device (links followed), or ""
// when none does; under the device root of the port enumeration.
std::string ByIdPathOf(const std::string& devicePath);

}  // namespace kestovane
