#include "platform/port_enumeration.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/terminal_text.h"

namespace kestovane {

namespace fs = std::filesystem;

namespace {

struct DefaultRange {
  int firstPort;      // port number (index + 1)
  int count;
  const char* device; // device prefix, numbered from 0
};
// COM1..COM32 -> /dev/ttyS0..31, COM33..COM64 -> /dev/ttyUSB0..31,
// COM65..COM96 -> /dev/ttyACM0..31.
constexpr std::array<DefaultRange, 3> kDefaultMapping = {{
    {.firstPort = 1, .count = 32, .device = "/dev/ttyS"},
    {.firstPort = 33, .count = 32, .device = "/dev/ttyUSB"},
    {.firstPort = 65, .count = 32, .device = "/dev/ttyACM"},
}};

// One line of a sysfs attribute, with anything unprintable replaced: the
// texts come from the device's own descriptors and end up in a window.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  return TerminalSafe(line);
}

// Walks up from the tty's device to the USB interface and the USB device.
std::optional<UsbAdapterFacts> UsbFactsOf(const fs::path& ttyClassEntry) {
  std::string dir = ResolvedDevicePath((ttyClassEntry / "device").string());
  if (dir.empty()) return std::nullopt;
  UsbAdapterFacts facts;
  for (fs::path p = dir; p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
    std::error_code ec;
    if (facts.interfaceNumber.empty() && fs::exists(p / "bInterfaceNumber", ec))
      facts.interfaceNumber = Attribute(p / "bInterfaceNumber");
    if (fs::exists(p / "idVendor", ec)) {
      facts.deviceKey = p.string();
      facts.manufacturer = Attribute(p / "manufacturer");
      facts.product = Attribute(p / "product");
      facts.serial = Attribute(p / "serial");
      facts.vendorId = Attribute(p / "idVendor");
      facts.productId = Attribute(p / "idProduct");
      return facts;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ResolvedDevicePath(const std::string& path) {
  std::error_code ec;
  const fs::path c = fs::canonical(path, ec);
  return ec ? std::string() : c.string();
}

std::vector<SystemSerialDevice> ListSerialDevices(const PortTreeRoots& roots) {
  // The ttys with a device behind them. A ttyS entry exists for every
  // possible UART; only a type other than 0 (unknown) says one is there.
  std::vector<SystemSerialDevice> devices;
  std::error_code ec;
  const fs::path classTty = fs::path(roots.sys) / "class" / "tty";
  for (const auto& e : fs::directory_iterator(classTty, ec)) {
    const std::string name = e.path().filename().string();
    std::error_code linkEc;
    if (!fs::exists(e.path() / "device", linkEc)) continue;
    if (name.rfind("ttyS", 0) == 0) {
      const std::string type = Attribute(e.path() / "type");
      if (type.empty() || std::atoi(type.c_str()) == 0) continue;
    }
    SystemSerialDevice d;
    d.systemName = name;
    d.devicePath = (fs::path(roots.dev) / name).string();
    d.identity = ResolvedDevicePath(d.devicePath);
    if (d.identity.empty()) continue;  // no device node: nothing to open
    d.usb = UsbFactsOf(e.path());
    devices.push_back(std::move(d));
  }
  std::sort(devices.begin(), devices.end(),
            [](const SystemSerialDevice& a, const SystemSerialDevice& b) { return a.systemName < b.systemName; });
  return devices;
}

std::optional<UsbAdapterFacts> UsbAdapterOf(const std::string& devicePath, const PortTreeRoots& roots) {
  const std::string real = ResolvedDevicePath(devicePath);
  if (real.empty()) return std::nullopt;
  return UsbFactsOf(fs::path(roots.sys) / "class" / "tty" / fs::path(real).filename());
}

namespace {

std::map<std::string, std::string> LinksOfFolder(const PortTreeRoots& roots, const char* kind) {
  std::map<std::string, std::string> links;
  std::error_code ec;
  const fs::path folder = fs::path(roots.dev) / "serial" / kind;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string real = ResolvedDevicePath(e.path().string());
    // Several links may lead to one device; the first by name stays put.
    if (!real.empty() && (!links.count(real) || e.path().string() < links[real])) links[real] = e.path().string();
  }
  return links;
}

}  // namespace

std::map<std::string, std::string> StableDeviceNames(const PortTreeRoots& roots) { return LinksOfFolder(roots, "by-id"); }
std::map<std::string, std::string> PlugPlaceNames(const PortTreeRoots& roots) { return LinksOfFolder(roots, "by-path"); }
bool SystemHasStableDeviceNames() { return true; }

std::string FixedDevicePath(int portNumber) {
  for (const DefaultRange& r : kDefaultMapping)
    if (portNumber >= r.firstPort && portNumber < r.firstPort + r.count)
      return r.device + std::to_string(portNumber - r.firstPort);
  return {};
}

int FixedPortNumber(const std::string& systemName) {
  for (const DefaultRange& r : kDefaultMapping) {
    const std::string prefix = std::string(r.device).substr(5);  // without "/dev/"
    if (systemName.size() <= prefix.size() || systemName.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = systemName.substr(prefix.size());
    if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    if (digits.size() > 1 && digits[0] == '0') return 0;
    const int n = std::stoi(digits);
    return n < r.count ? r.firstPort + n : 0;
  }
  return 0;
}

}  // namespace kestovane
