// Placeholders while the Windows side is being written: each is replaced by
// its own file.
#include <stdexcept>

#include "platform/files.h"
#include "platform/input_wait.h"
#include "platform/instance_lock.h"
#include "platform/port_enumeration.h"
#include "platform/process.h"
#include "platform/serial_line.h"
#include "platform/stop_requests.h"
#include "platform/terminal.h"
#include "platform/udp_receiver.h"
#include "platform/user_folders.h"

namespace kestovane {

// serial
std::unique_ptr<SerialLine> OpenSerialLine(const std::string&, LineProblem* problem) {
  if (problem) *problem = {"not yet on Windows", "not yet"};
  return nullptr;
}
bool ProbeSerialLine(const std::string&, LineProblem* problem) {
  if (problem) *problem = {"not yet on Windows", "not yet"};
  return false;
}
bool WaitForLineInput(SerialLine*, std::chrono::microseconds) { return false; }
std::vector<SystemSerialDevice> ListSerialDevices(const PortTreeRoots&) { return {}; }
std::string ResolvedDevicePath(const std::string& path) { return path; }
std::optional<UsbAdapterFacts> UsbAdapterOf(const std::string&, const PortTreeRoots&) { return std::nullopt; }
std::map<std::string, std::string> StableDeviceNames(const PortTreeRoots&) { return {}; }
std::map<std::string, std::string> PlugPlaceNames(const PortTreeRoots&) { return {}; }
std::string FixedDevicePath(int portNumber) { return "\\\\.\\COM" + std::to_string(portNumber); }
int FixedPortNumber(const std::string&) { return 0; }

// lock, udp
struct InstanceLock::SystemLock {};
InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() = default;
InstanceLock::Result InstanceLock::Acquire(const std::string&) {
  held_ = std::make_unique<SystemLock>();
  return Result::Acquired;
}
void InstanceLock::Release() { held_.reset(); }
std::unique_ptr<UdpReceiver> OpenUdpReceiver(uint16_t, size_t, UdpOpenFailure* failure) {
  if (failure) failure->reason = "not yet on Windows";
  return nullptr;
}

// files, folders, terminal
SmallFileRead ReadSmallFile(const std::string&, size_t) { return {std::nullopt, FileReadFault::Missing, "not yet"}; }
std::string ReplaceFileWhole(const std::string&, std::string_view, uint32_t) { return "not yet on Windows"; }
std::string AppendRecord(const std::string&, std::string_view) { return "not yet on Windows"; }
std::string UserFolderPath(UserFolder) { return ""; }
void SetRuntimeRoots(const RuntimeRoots*) {}
std::string MakePrivateFolders(const std::string& folder) { return folder + ": not yet on Windows"; }

}  // namespace kestovane
