// Placeholders while the Windows side is being written: each is replaced by
// its own file.
#include <stdexcept>

#include "platform/input_wait.h"
#include "platform/port_enumeration.h"
#include "platform/process.h"
#include "platform/serial_line.h"
#include "platform/stop_requests.h"
#include "platform/terminal.h"

namespace kestovane {

// serial
std::unique_ptr<SerialLine> OpenSerialLine(const std::string&, LineProblem* problem) {
  // The problem is filled in only when the caller passes one, and the null line is how the caller
  // learns that nothing was opened.
  if (problem) *problem = {"not yet on Windows", "not yet"};
  return nullptr;
}
// A probe fails the same way, with the same two texts, so no port ever looks usable.
bool ProbeSerialLine(const std::string&, LineProblem* problem) {
  if (problem) *problem = {"not yet on Windows", "not yet"};
  return false;
}
// Never reports input, however long the wait, so a wait loop sees no bytes arrive.
bool WaitForLineInput(SerialLine*, std::chrono::microseconds) { return false; }
std::vector<SystemSerialDevice> ListSerialDevices(const PortTreeRoots&) { return {}; }
std::string ResolvedDevicePath(const std::string& path) { return path; }
std::optional<UsbAdapterFacts> UsbAdapterOf(const std::string&, const PortTreeRoots&) { return std::nullopt; }
std::map<std::string, std::string> StableDeviceNames(const PortTreeRoots&) { return {}; }
std::map<std::string, std::string> PlugPlaceNames(const PortTreeRoots&) { return {}; }
// Port 3 gives \\.\COM3 (the literal's doubled backslashes are single in the text); the device
// prefix also opens ports numbered above 9.
std::string FixedDevicePath(int portNumber) { return "\\\\.\\COM" + std::to_string(portNumber); }
// Every path gives 0, so no fixed port number is ever recognised.
int FixedPortNumber(const std::string&) { return 0; }

}  // namespace kestovane
