#include "serial/port_channel.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/forms.h"
#include "platform/port_enumeration.h"
#include "platform/serial_line.h"
#include "platform/user_folders.h"
#include "serial/port_discovery.h"
#include "shell/feedback.h"
#include "shell/run_report.h"

namespace kestovane {

int16_t SelectedPortIndex = 0;
int16_t OpenedPortIndex = -1;

namespace {

std::array<PortChannel, MaxPortIndex + 1> portTable{};

// Driver queue sizes have no counterpart on a Linux tty (its buffers are the
// kernel's); the values are kept so the figures of the line stay in one place.
[[maybe_unused]] constexpr size_t kInputQueueBytes = 32768;
[[maybe_unused]] constexpr size_t kOutputQueueBytes = 9216;
// A write may take this long per byte plus the constant before it counts as
// failed, as a line at 115200 baud has plenty of margin within it.
constexpr int kWriteMsPerByte = 10;
constexpr int kWriteConstantMs = 1000;

PortDiagnosticSink& Sink() {
  static PortDiagnosticSink sink;
  return sink;
}

// To the diagnostic sink only: standard error unless a caller took it.
void Say(const std::string& text) {
  if (Sink())
    Sink()(text);
  else
    std::cerr << ("kestovane: " + text + "\n");  // one write: copies side by side share stderr
}

// Every reason a port cannot be used goes to the diagnostic sink and into
// the window: the operator sees why beside "Invalid Port Com", and a script
// reads it on stderr. `brief` is the few words a narrow place of the window
// has room for.
void Diagnose(const std::string& text, const std::string& brief) {
  Say(text);
  RecordReason(text);
  ShowPortProblem(brief, text);
}

// The ports that vanished while open, until they are opened again.
std::array<bool, MaxPortIndex + 1> vanished{};

bool InTable(int index) { return index >= 0 && index <= MaxPortIndex; }

PortChannel* Entry(int index) { return InTable(index) ? &portTable[static_cast<size_t>(index)] : nullptr; }

PortChannel* OpenEntry(int index) {
  PortChannel* e = Entry(index);
  return e && e->isOpen ? e : nullptr;
}

void Release(PortChannel& e) {
  e.isOpen = 0;
  e.line.reset();  // the close ends the exclusive use
}

// A port that vanished while open is closed like any other, so that every
// later read and write sees a closed entry and nothing spins on a dead line.
void Vanished(PortChannel& e) {
  const std::string why = e.line->WhyGone();
  Diagnose(PortLabel(e.portIndex) + ": the device went away (" + why + "); the port is closed", "unplugged");
  Release(e);
  vanished[static_cast<size_t>(e.portIndex)] = true;
}

// The reason a port cannot be used, after its name and device.
void Diagnose(int index, const std::string& path, const LineProblem& p) {
  const std::string label = PortLabel(index);
  Diagnose((label == path ? label : label + " (" + path + ")") + ": " + p.reason, p.brief);
}

}  // namespace

std::string PortName(int index) { return "COM" + std::to_string(index + 1); }

std::string PortMapFolder() {
  if (const char* dir = std::getenv("KESTOVANE_PORT_DIR"); dir && dir[0]) return dir;
  return UserFolderPath(UserFolder::Settings) + "/ports";
}

namespace {
int overrideIndex = -1;
std::string overridePath;
}  // namespace

void SetPortPathOverride(int index, const std::string& path) {
  overrideIndex = path.empty() ? -1 : index;
  overridePath = path;
}

std::string PortLabel(int index) { return index == overrideIndex ? overridePath : PortName(index); }

std::string PortNameOfDevice(const std::string& path) {
  const std::string real = ResolvedDevicePath(path);
  const std::string device = real.empty() ? path : real;
  const auto leadsThere = [&](const std::string& p) {
    const std::string r = ResolvedDevicePath(p);
    return (r.empty() ? p : r) == device;
  };
  std::error_code ec;
  for (int index = 0; index <= MaxPortIndex; ++index) {
    const std::string mapped = PortMapFolder() + "/" + PortName(index);
    if (std::filesystem::exists(std::filesystem::symlink_status(mapped, ec)) && leadsThere(mapped))
      return PortName(index);
  }
  const int number = FixedPortNumber(std::filesystem::path(device).filename().string());
  if (number < 1 || number > MaxPortIndex + 1) return "";
  const std::string fixed = FixedDevicePath(number);
  const bool mappedElsewhere =
      std::filesystem::exists(std::filesystem::symlink_status(PortMapFolder() + "/" + PortName(number - 1), ec));
  return !mappedElsewhere && !fixed.empty() && leadsThere(fixed) ? PortName(number - 1) : "";
}

std::string SelectedPortName() {
  if (!InTable(SelectedPortIndex)) return "";
  return SelectedPortIndex == overrideIndex ? PortNameOfDevice(overridePath) : PortName(SelectedPortIndex);
}

std::string PortDevicePath(int index) {
  if (!InTable(index)) return {};
  if (index == overrideIndex) return overridePath;
  const std::string mapped = PortMapFolder() + "/" + PortName(index);
  // Any entry counts, even a link whose device is not there now.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(mapped, ec))) return mapped;
  return FixedDevicePath(index + 1);
}

void SetPortDiagnosticSink(PortDiagnosticSink sink) { Sink() = std::move(sink); }

PortChannel* OpenPort(int index, uint32_t baudRate, int parity, int stopBits, int byteSize) {
  // Step: only the table's indexes name a port.
  if (!InTable(index)) {
    Diagnose(index < 0 ? std::string("no serial port is chosen; choose one in the Setup dialog (the port menu)")
                       : PortName(index) + ": ports go from COM1 to " + PortName(MaxPortIndex),
             "no port");
    return nullptr;
  }
  PortChannel& e = portTable[static_cast<size_t>(index)];
  e.portIndex = index;
  if (e.isOpen) Release(e);
  vanished[static_cast<size_t>(index)] = false;  // what happens now is this open's own

  // Step: the port name to its device.
  const std::string path = PortDevicePath(index);
  if (path.empty()) {
    Diagnose(PortName(index) + ": no device is mapped to this port; choose a present port in the Setup dialog "
             "(the port menu), or link one as " + PortMapFolder() + "/" + PortName(index),
             "no device");
    return nullptr;
  }

  // Step: the device, for this program alone, with the modem lines low.
  LineProblem problem;
  std::unique_ptr<SerialLine> line = OpenSerialLine(path, &problem);
  if (!line) {
    Diagnose(index, path, problem);
    return nullptr;
  }
  auto refuse = [&](const std::string& why) {
    Diagnose(index, path, {.reason = why, .brief = "unusable"});
    return nullptr;
  };

  // Step: the bootloader's line, raw, with no flow control of any kind.
  if (!line->Shape({.baudRate = baudRate, .parity = parity, .stopBits = stopBits, .byteSize = byteSize})) {
    ShowMessageBox("Unable to configure the serial port", "Error", MB_OK);
    return refuse("the driver refused the line settings");
  }

  // Step: reads return at once with what has arrived.
  if (!line->ReadWithoutWaiting()) {
    ShowMessageBox("Unable to set the time-out parameters", "Error", MB_OK);
    return refuse("the driver refused the read time-outs");
  }

  // Step: low latency, best effort. A pseudo-terminal or an on-board UART
  // has no such timer and refuses the request; only a USB adapter that
  // refuses it is worth a word, as every frame will then wait for its timer.
  if (const std::string refusal = line->AskLowLatency(); !refusal.empty() && IsUsbSerialDevice(path)) {
    const std::string label = PortLabel(index);
    Say((label == path ? label : label + " (" + path + ")") + ": the driver refused low-latency mode (" + refusal +
        "); every reply may wait for the adapter's latency timer");
  }

  e.line = std::move(line);
  e.isOpen = 1;
  return &e;
}

namespace {

// Waits until the bytes written have left the driver, but not past the
// deadline. False when the deadline passed or the device went.
bool DrainWithin(PortChannel& e, LineDeadline deadline) {
  const LineStatus status = e.line->Drain(deadline);
  if (status == LineStatus::Gone) Vanished(e);
  return status == LineStatus::Done;
}

}  // namespace

void ClosePort(int index) {
  if (PortChannel* e = OpenEntry(index)) Release(*e);
}

int16_t CheckPort(int index) {
  PortChannel* e = OpenEntry(index);
  if (!e) return -2;
  if (!e->line) return -1;
  DrainWithin(*e, std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteConstantMs));
  // A device that is gone is no usable port.
  return e->isOpen ? 0 : -2;
}

void SetModemLines(int index, bool lower) {
  PortChannel* e = OpenEntry(index);
  if (e && e->line) e->line->SetModemLines(lower);
}

int WritePort(int index, const uint8_t* bytes, size_t count) {
  PortChannel* e = OpenEntry(index);
  if (!e || !e->line) return 0;

  // A full driver queue is waited out within the line's write time-out.
  const LineDeadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteConstantMs) +
                                std::chrono::milliseconds(kWriteMsPerByte) * count;
  switch (e->line->Write(bytes, count, deadline)) {
    case LineStatus::Done: break;
    case LineStatus::Gone: Vanished(*e); return 0;
    case LineStatus::Failed: return 0;
  }
  // The bytes have left the driver when this returns, within the same
  // write time-out.
  return DrainWithin(*e, deadline) ? 2 : 0;
}

size_t ReadPort(int index, uint8_t* buffer, size_t capacity) {
  PortChannel* e = OpenEntry(index);
  if (!e || !e->line || capacity == 0) return 0;
  size_t received = 0;
  if (e->line->Read(buffer, capacity, &received) == LineStatus::Gone) Vanished(*e);
  return received;
}

void ReopenSelectedPort() {
  // Nothing at all happens while the selection stays the same, even after a
  // failed open: the failure was reported once.
  if (SelectedPortIndex == OpenedPortIndex) return;
  OpenedPortIndex = SelectedPortIndex;
  ClosePort(SelectedPortIndex);
  OpenPort(SelectedPortIndex, LineBaudRate, 0, 2, 8);
  // The bootloader's reset wiring wants DTR and RTS low on every fresh open.
  SetModemLines(SelectedPortIndex, true);
  if (CheckPort(SelectedPortIndex) < 0)
    ShowInvalidPort();
  else
    ShowPortProblem("", "");  // a reason shown for an earlier failure no longer holds
}

void ShowInvalidPort() {
  constexpr const char* kText = "Invalid Port Com";
  RecordOutcome(RunOutcome::Port, kText);
  ShowResult(kText, clRed, 0);
}

bool PortVanished(int index) { return InTable(index) && vanished[static_cast<size_t>(index)]; }

void ReportPortProblem(const std::string& text) { Diagnose(text, "unusable"); }

bool ReportPortKnownUnusable(int index) {
  if (!InTable(index)) return false;
  const std::string path = PortDevicePath(index);
  LineProblem problem;
  if (path.empty() || !ProbeSerialLine(path, &problem)) return false;
  Diagnose(index, path, problem);
  return true;
}

void ShowPortLabel(TStatusBar* statusBar) {
  if (!statusBar) return;
  const std::string label = SelectedPortIndex < 0 ? std::string("-----") : PortLabel(SelectedPortIndex);
  statusBar->SetPanelText(PortPanel, label);
}

SerialLine* PortLine(int index) {
  const PortChannel* e = OpenEntry(index);
  return e ? e->line.get() : nullptr;
}

void ResetPortTable() {
  for (PortChannel& e : portTable)
    if (e.isOpen) Release(e);
  for (PortChannel& e : portTable) e = PortChannel{};
  vanished.fill(false);
  SelectedPortIndex = 0;
  OpenedPortIndex = -1;
  SetPortPathOverride(0, "");
}

}  // namespace kestovane
