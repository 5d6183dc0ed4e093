#include "serial/port_discovery.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "platform/port_names.h"
#include "platform/system_facts.h"
#include "platform/terminal_text.h"
#include "serial/port_channel.h"

namespace kestovane {

namespace fs = std::filesystem;

namespace {

const PortTreeRoots kSystemRoots{};
const PortTreeRoots* currentRoots = &kSystemRoots;
PortTreeRoots customRoots;

// A port name the map folder can hold: "COM" and the number without
// leading zeros, within the port table. 0 for anything else.
int PortNumberOfName(const std::string& name) {
  if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0 || name[3] == '0') return 0;
  if (name.find_first_not_of("0123456789", 3) != std::string::npos) return 0;
  const int n = std::atoi(name.c_str() + 3);
  return n >= 1 && n <= MaxPortIndex + 1 ? n : 0;
}

// Cuts a text to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The description and the " (COMn, /dev/...)" tail that tells ports apart;
// a long description gives way before the tail does. A map entry's target is
// anyone's file name and reaches a terminal and the Setup dialog: it gets the
// cleaning the adapters' descriptors get.
std::string Friendly(const std::string& rawDescription, const std::string& rawTail) {
  const std::string description = TerminalSafe(rawDescription);
  const std::string tail = TerminalSafe(rawTail);
  if (tail.size() >= kMaxFriendlyName) return CutUtf8(description + tail, kMaxFriendlyName);
  return CutUtf8(description, kMaxFriendlyName - tail.size()) + tail;
}

std::string UsbDescription(const UsbAdapterFacts& u, bool severalPorts) {
  std::string d = u.manufacturer;
  if (!u.product.empty()) d += (d.empty() ? "" : " ") + u.product;
  if (d.empty()) d = "USB serial adapter " + u.vendorId + ":" + u.productId;
  if (!u.serial.empty()) d += ", serial " + u.serial;
  if (severalPorts && !u.interfaceNumber.empty()) {
    // bInterfaceNumber is two hex digits.
    d += ", interface " + std::to_string(std::strtol(u.interfaceNumber.c_str(), nullptr, 16));
  }
  return d;
}

std::string LowerCase(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return text;
}

// A shell's wildcards: '*' any run of characters, '?' one; nothing else is special.
bool GlobMatches(std::string_view glob, std::string_view text) {
  size_t g = 0, t = 0, starG = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
      ++g, ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      starG = g++, starT = t;
    } else if (starG != std::string_view::npos) {
      g = starG + 1, t = ++starT;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

struct Candidate {
  std::string ttyName;     // "ttyUSB0"; empty for a map entry without a tty behind it
  std::string devicePath;  // as the port opens it
  std::string realPath;    // links followed: how two names of one device meet
  std::optional<UsbAdapterFacts> usb;
  std::string mapTarget;   // a map entry's target, as the link says
  std::string systemFriendlyName;  // the system's own name of the device, "" when it gives none
  int portNumber = 0;
};

}  // namespace

void SetPortTreeRoots(const PortTreeRoots* roots) {
  if (roots) {
    customRoots = *roots;
    currentRoots = &customRoots;
  } else {
    currentRoots = &kSystemRoots;
  }
}

const PortTreeRoots& CurrentPortTreeRoots() { return *currentRoots; }

std::vector<PresentPort> ListPresentPorts() { return ListPresentPorts(CurrentPortTreeRoots(), PortMapFolder()); }

std::vector<PresentPort> ListPresentPorts(const PortTreeRoots& roots, const std::string& mapFolder) {
  std::error_code ec;

  std::vector<Candidate> ttys;
  for (SystemSerialDevice& d : ListSerialDevices(roots)) {
    Candidate c;
    c.ttyName = std::move(d.systemName);
    c.devicePath = std::move(d.devicePath);
    c.realPath = std::move(d.identity);
    c.usb = std::move(d.usb);
    c.systemFriendlyName = std::move(d.friendlyName);
    ttys.push_back(std::move(c));
  }

  // The map folder's entries, by port number. Any entry takes its port name,
  // even one whose target is gone: the port opens that entry and nothing else.
  std::map<int, std::string> mapEntries;
  for (const auto& e : fs::directory_iterator(mapFolder, ec)) {
    const int n = PortNumberOfName(e.path().filename().string());
    if (n > 0) mapEntries[n] = e.path().string();
  }

  std::map<int, Candidate> named;
  std::vector<Candidate*> unnamed;
  auto byReal = [&](const std::string& real) -> Candidate* {
    for (Candidate& c : ttys)
      if (c.realPath == real) return &c;
    return nullptr;
  };
  for (const auto& [number, entry] : mapEntries) {
    const std::string real = ResolvedDevicePath(entry);
    if (real.empty()) continue;  // the target is not there now
    std::error_code linkEc;
    const fs::path target = fs::read_symlink(entry, linkEc);
    Candidate* tty = byReal(real);
    if (tty && tty->portNumber != 0) continue;  // listed once, under the first entry
    Candidate c = tty ? *tty : Candidate{};
    if (!tty) {
      bool seen = false;
      for (const auto& [n, other] : named) seen = seen || other.realPath == real;
      if (seen) continue;
      c.realPath = real;
      c.devicePath = real;
    }
    c.mapTarget = linkEc ? entry : target.string();
    c.portNumber = number;
    if (tty) tty->portNumber = number;
    named[number] = std::move(c);
  }
  for (Candidate& c : ttys) {
    if (c.portNumber != 0) continue;
    const int fixed = FixedPortNumber(c.ttyName);
    if (fixed > 0 && !mapEntries.count(fixed)) {
      c.portNumber = fixed;
      named[fixed] = c;
    } else {
      unnamed.push_back(&c);
    }
  }
  int next = kFirstFreePortNumber;
  for (Candidate* c : unnamed) {
    while (next <= MaxPortIndex + 1 && (named.count(next) || mapEntries.count(next))) ++next;
    if (next > MaxPortIndex + 1) break;  // no names left: the rest cannot be chosen
    c->portNumber = next;
    named[next] = *c;
  }

  // Ports of one USB device, so that their names can tell them apart.
  std::map<std::string, int> portsPerUsbDevice;
  for (const auto& [n, c] : named)
    if (c.usb) ++portsPerUsbDevice[c.usb->deviceKey];

  const std::map<std::string, std::string> byId = StableDeviceNames(roots);
  std::vector<PresentPort> ports;
  for (const auto& [n, c] : named) {
    PresentPort p;
    p.portName = "COM" + std::to_string(n);
    p.devicePath = c.devicePath;
    p.usb = c.usb.has_value();
    if (c.usb) p.usbId = LowerCase(c.usb->vendorId + ":" + c.usb->productId);
    if (auto it = byId.find(c.realPath); it != byId.end()) p.byIdPath = it->second;
    std::string description;
    if (!c.systemFriendlyName.empty())
      description = WithoutPortSuffix(c.systemFriendlyName, p.portName);  // the tail says the port
    else if (c.usb)
      description = UsbDescription(*c.usb, portsPerUsbDevice[c.usb->deviceKey] > 1);
    else if (!c.ttyName.empty())
      description = "Serial port";
    else
      description = c.mapTarget;
    // A map entry that names its device already needs it said only once, and
    // a device the system calls by the port name (Windows) needs it not at all.
    const bool saysDevice = (c.ttyName.empty() && c.mapTarget == p.devicePath) || c.ttyName == p.portName;
    p.friendlyName = Friendly(description, " (" + p.portName + (saysDevice ? "" : ", " + p.devicePath) + ")");
    ports.push_back(std::move(p));
  }
  return ports;
}

bool IsUsbIdText(const std::string& text) {
  if (text.size() != 9 || text[4] != ':') return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != 4 && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

bool IsChosen(const PresentPort& port, const UsbPortChoice& choice) {
  if (!port.usb) return false;
  if (choice.usbIds.empty() && choice.byIdGlobs.empty()) return true;
  for (const std::string& id : choice.usbIds)
    if (LowerCase(id) == port.usbId) return true;
  if (port.byIdPath.empty()) return false;
  const std::string name = fs::path(port.byIdPath).filename().string();
  for (const std::string& glob : choice.byIdGlobs)
    if (GlobMatches(glob, glob.find('/') == std::string::npos ? name : port.byIdPath)) return true;
  return false;
}

bool IsUsbSerialDevice(const std::string& devicePath) {
  return UsbAdapterOf(devicePath, CurrentPortTreeRoots()).has_value();
}

std::string AdapterBindTarget(const PresentPort& port, const PortTreeRoots& roots) {
  if (!port.usb) return {};
  const std::optional<UsbAdapterFacts> usb = UsbAdapterOf(port.devicePath, roots);
  if (usb && !usb->serial.empty() && !port.byIdPath.empty()) return port.byIdPath;
  const std::map<std::string, std::string> byPath = PlugPlaceNames(roots);
  const auto it = byPath.find(ResolvedDevicePath(port.devicePath));
  return it != byPath.end() ? it->second : port.byIdPath;
}

std::string BindPortName(const std::string& portName, const std::string& target) {
  if (PortNumberOfName(portName) == 0) return portName + " is no port name";
  const fs::path folder = PortMapFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "cannot make the port map folder " + folder.string() + ": " + ec.message();
  const fs::path entry = folder / portName;
  std::error_code statusEc;
  if (const fs::file_status st = fs::symlink_status(entry, statusEc); fs::exists(st)) {
    if (!fs::is_symlink(st)) return entry.string() + " is not a symbolic link; left as it is";
    std::error_code readEc;
    if (fs::read_symlink(entry, readEc) == target) return {};
  }
  // A fresh link renamed over the old one: the entry never goes missing.
  const fs::path temporary = folder / ("." + portName + ".new." + std::to_string(ProcessId()));
  fs::remove(temporary, ec);
  fs::create_symlink(target, temporary, ec);
  if (ec) return "cannot link " + entry.string() + ": " + ec.message();
  fs::rename(temporary, entry, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return "cannot link " + entry.string() + ": " + ec.message();
  }
  return {};
}

}  // namespace kestovane
