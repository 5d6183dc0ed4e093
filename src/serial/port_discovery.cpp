#include "serial/port_discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/terminal_text.h"
#include "serial/port_channel.h"

namespace kestovane {

namespace fs = std::filesystem;

namespace {

const PortTreeRoots kSystemRoots{};
const PortTreeRoots* currentRoots = &kSystemRoots;
PortTreeRoots customRoots;

// One line of a sysfs attribute, with anything unprintable replaced: the
// texts come from the device's own descriptors and end up in a window.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  return TerminalSafe(line);
}

std::string Canonical(const fs::path& p) {
  std::error_code ec;
  const fs::path c = fs::canonical(p, ec);
  return ec ? std::string() : c.string();
}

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
// a long description gives way before the tail does.
std::string Friendly(const std::string& description, const std::string& tail) {
  if (tail.size() >= kMaxFriendlyName) return CutUtf8(description + tail, kMaxFriendlyName);
  return CutUtf8(description, kMaxFriendlyName - tail.size()) + tail;
}

struct UsbFacts {
  std::string deviceDir;  // the USB device: several ports of one adapter share it
  std::string manufacturer, product, serial, vendorId, productId;
  std::string interfaceNumber;
};

// Walks up from the tty's device to the USB interface and the USB device.
std::optional<UsbFacts> UsbFactsOf(const fs::path& ttyClassEntry) {
  std::string dir = Canonical(ttyClassEntry / "device");
  if (dir.empty()) return std::nullopt;
  UsbFacts facts;
  for (fs::path p = dir; p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
    std::error_code ec;
    if (facts.interfaceNumber.empty() && fs::exists(p / "bInterfaceNumber", ec))
      facts.interfaceNumber = Attribute(p / "bInterfaceNumber");
    if (fs::exists(p / "idVendor", ec)) {
      facts.deviceDir = p.string();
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

std::string UsbDescription(const UsbFacts& u, bool severalPorts) {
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

struct Candidate {
  std::string ttyName;     // "ttyUSB0"; empty for a map entry without a tty behind it
  std::string devicePath;  // as the port opens it
  std::string realPath;    // links followed: how two names of one device meet
  std::optional<UsbFacts> usb;
  std::string mapTarget;   // a map entry's target, as the link says
  int portNumber = 0;
};

// The by-id links by the device they lead to.
std::map<std::string, std::string> ByIdLinks(const fs::path& devRoot) {
  std::map<std::string, std::string> links;
  std::error_code ec;
  const fs::path folder = devRoot / "serial" / "by-id";
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string real = Canonical(e.path());
    // Several links may lead to one device; the first by name stays put.
    if (!real.empty() && (!links.count(real) || e.path().string() < links[real])) links[real] = e.path().string();
  }
  return links;
}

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

  // The ttys with a device behind them. A ttyS entry exists for every
  // possible UART; only a type other than 0 (unknown) says one is there.
  std::vector<Candidate> ttys;
  const fs::path classTty = fs::path(roots.sys) / "class" / "tty";
  for (const auto& e : fs::directory_iterator(classTty, ec)) {
    const std::string name = e.path().filename().string();
    std::error_code linkEc;
    if (!fs::exists(e.path() / "device", linkEc)) continue;
    if (name.rfind("ttyS", 0) == 0) {
      const std::string type = Attribute(e.path() / "type");
      if (type.empty() || std::atoi(type.c_str()) == 0) continue;
    }
    Candidate c;
    c.ttyName = name;
    c.devicePath = (fs::path(roots.dev) / name).string();
    c.realPath = Canonical(c.devicePath);
    if (c.realPath.empty()) continue;  // no device node: nothing to open
    c.usb = UsbFactsOf(e.path());
    ttys.push_back(std::move(c));
  }
  std::sort(ttys.begin(), ttys.end(), [](const Candidate& a, const Candidate& b) { return a.ttyName < b.ttyName; });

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
    const std::string real = Canonical(entry);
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
    if (c.usb) ++portsPerUsbDevice[c.usb->deviceDir];

  const std::map<std::string, std::string> byId = ByIdLinks(roots.dev);
  std::vector<PresentPort> ports;
  for (const auto& [n, c] : named) {
    PresentPort p;
    p.portName = "COM" + std::to_string(n);
    p.devicePath = c.ttyName.empty() ? c.devicePath : (fs::path(roots.dev) / c.ttyName).string();
    p.usb = c.usb.has_value();
    if (auto it = byId.find(c.realPath); it != byId.end()) p.byIdPath = it->second;
    std::string description;
    if (c.usb)
      description = UsbDescription(*c.usb, portsPerUsbDevice[c.usb->deviceDir] > 1);
    else if (!c.ttyName.empty())
      description = "Serial port";
    else
      description = c.mapTarget;
    // A map entry that names its device already needs it said only once.
    const bool saysDevice = c.ttyName.empty() && c.mapTarget == p.devicePath;
    p.friendlyName = Friendly(description, " (" + p.portName + (saysDevice ? "" : ", " + p.devicePath) + ")");
    ports.push_back(std::move(p));
  }
  return ports;
}

bool IsUsbSerialDevice(const std::string& devicePath) {
  const std::string real = Canonical(devicePath);
  if (real.empty()) return false;
  const fs::path entry = fs::path(CurrentPortTreeRoots().sys) / "class" / "tty" / fs::path(real).filename();
  return UsbFactsOf(entry).has_value();
}

std::string BindPortName(const std::string& portName, const std::string& target) {
  if (PortNumberOfName(portName) == 0) return portName + " is no port name";
  const fs::path folder = PortMapFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "cannot make the port map folder " + folder.string() + ": " + ec.message();
  const fs::path entry = folder / portName;
  struct stat st{};
  if (lstat(entry.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return entry.string() + " is not a symbolic link; left as it is";
    std::error_code readEc;
    if (fs::read_symlink(entry, readEc) == target) return {};
  }
  // A fresh link renamed over the old one: the entry never goes missing.
  const fs::path temporary = folder / ("." + portName + ".new." + std::to_string(getpid()));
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
