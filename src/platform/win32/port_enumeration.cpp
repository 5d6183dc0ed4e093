#include "platform/port_enumeration.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/port_names.h"
#include "platform/terminal_text.h"
#include "platform/win32/system_text.h"

// The device tree and device folder of PortTreeRoots have no counterpart
// here: the device setup API and the system's device names say it all.

namespace kestovane {

namespace {

// A text of the system's code page in UTF-8, made safe for a terminal: the
// names come from drivers and devices and end up in a window.
std::string Utf8OfCodePage(const std::string& text) {
  if (text.empty()) return text;
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(std::max(wide, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), wide);
  return TerminalSafe(Utf8Text(w).value_or(""));
}

// A text property of a device (the first text of a list property), "" when
// it has none.
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD size = 0;
  SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, nullptr, 0, &size);
  if (size == 0) return "";
  std::vector<char> text(size + 2, '\0');
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, reinterpret_cast<BYTE*>(text.data()), size,
                                         nullptr))
    return "";
  return Utf8OfCodePage(text.data());
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  return SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr) ? std::string(id) : std::string();
}

// The port name the device's hardware key holds ("COM3"); "" when it has
// none (a printer port of the class, or a key that cannot be read).
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return "";
  char name[32] = {};
  DWORD size = sizeof name - 1;
  DWORD type = 0;
  const bool read = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ;
  RegCloseKey(key);
  return read ? std::string(name) : std::string();
}

// What the device's ids say of its USB device. The ports of one adapter
// share its serial number, or else the instance id of their USB device.
std::optional<UsbAdapterFacts> UsbFactsOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const std::string instance = InstanceId(set, device);
  UsbIdFacts ids = ParseUsbDeviceId(instance);
  if (ids.vendorId.empty()) ids = ParseUsbDeviceId(DeviceProperty(set, device, SPDRP_HARDWAREID));
  if (ids.vendorId.empty()) return std::nullopt;
  UsbAdapterFacts facts;
  facts.vendorId = ids.vendorId;
  facts.productId = ids.productId;
  facts.serial = TerminalSafe(ids.serial);
  facts.interfaceNumber = ids.interfaceNumber;
  facts.manufacturer = DeviceProperty(set, device, SPDRP_MFG);
  facts.product = DeviceProperty(set, device, SPDRP_DEVICEDESC);
  facts.deviceKey = ids.serial.empty() ? instance : ids.vendorId + ":" + ids.productId + ":" + ids.serial;
  return facts;
}

// The present devices of the "Ports" setup class that have a COM port name.
std::vector<SystemSerialDevice> SetupApiPorts() {
  std::vector<SystemSerialDevice> devices;
  DWORD count = 0;
  SetupDiClassGuidsFromNameA("Ports", nullptr, 0, &count);
  if (count == 0) return devices;
  std::vector<GUID> classes(count);
  if (!SetupDiClassGuidsFromNameA("Ports", classes.data(), count, &count) || count == 0) return devices;
  const HDEVINFO set = SetupDiGetClassDevsA(&classes[0], nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // A device whose port name cannot be read is passed over: the ports after
  // it are as usable as those before.
  for (DWORD k = 0; SetupDiEnumDeviceInfo(set, k, &device); ++k) {
    const std::string portName = PortNameOf(set, device);
    const int number = ComPortNumber(portName);
    if (number == 0) continue;
    SystemSerialDevice d;
    d.systemName = "COM" + std::to_string(number);
    d.devicePath = ComDevicePath(number);
    d.identity = d.devicePath;
    d.friendlyName = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
    d.usb = UsbFactsOf(set, device);
    devices.push_back(std::move(d));
  }
  SetupDiDestroyDeviceInfoList(set);
  return devices;
}

// Every device name the system knows, as QueryDosDeviceA lists them.
std::vector<std::string> DosDeviceNames() {
  std::vector<char> names(64 * 1024);
  for (;;) {
    const DWORD length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length > 0) {
      names.resize(length);
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= 16 * 1024 * 1024) return {};
    names.resize(names.size() * 2);
  }
  std::vector<std::string> list;
  for (size_t at = 0; at < names.size() && names[at] != '\0'; at += list.back().size() + 1)
    list.emplace_back(names.data() + at);
  return list;
}

int NumberOfSystemName(const SystemSerialDevice& d) { return ComPortNumber(d.systemName); }

}  // namespace

std::vector<SystemSerialDevice> ListSerialDevices(const PortTreeRoots&) {
  std::vector<SystemSerialDevice> devices = SetupApiPorts();
  // COM names the setup API does not list: ports of drivers that keep out of
  // the class (virtual port pairs), and every port under Wine, whose setup
  // API lists none.
  for (const std::string& name : DosDeviceNames()) {
    const int number = ComPortNumber(name);
    if (number == 0) continue;
    const bool listed = std::any_of(devices.begin(), devices.end(),
                                    [&](const SystemSerialDevice& d) { return NumberOfSystemName(d) == number; });
    if (listed) continue;
    SystemSerialDevice d;
    d.systemName = "COM" + std::to_string(number);
    d.devicePath = ComDevicePath(number);
    d.identity = d.devicePath;
    devices.push_back(std::move(d));
  }
  std::sort(devices.begin(), devices.end(), [](const SystemSerialDevice& a, const SystemSerialDevice& b) {
    return NumberOfSystemName(a) < NumberOfSystemName(b);
  });
  return devices;
}

std::string ResolvedDevicePath(const std::string& path) {
  // Device names meet in one spelling: "COM7", "com7" and "\\.\COM7" are one
  // port. A name the system does not know is nothing there now.
  const std::string device = DosDeviceName(path);
  if (!device.empty()) {
    char target[512];
    if (QueryDosDeviceA(device.c_str(), target, sizeof target) == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      return "";
    const int number = ComPortNumber(device);
    return number > 0 ? ComDevicePath(number) : "\\\\.\\" + device;
  }
  // A file of the file system, links followed, as the port map's entries are.
  std::error_code ec;
  const std::filesystem::path c = std::filesystem::canonical(path, ec);
  return ec ? std::string() : c.string();
}

std::optional<UsbAdapterFacts> UsbAdapterOf(const std::string& devicePath, const PortTreeRoots& roots) {
  const std::string real = ResolvedDevicePath(devicePath);
  if (real.empty()) return std::nullopt;
  for (SystemSerialDevice& d : ListSerialDevices(roots))
    if (d.identity == real) return std::move(d.usb);
  return std::nullopt;
}

// Windows has no links that name a device by what it is or where it is
// plugged in: a port keeps its COM number with its adapter by itself.
std::map<std::string, std::string> StableDeviceNames(const PortTreeRoots&) { return {}; }
std::map<std::string, std::string> PlugPlaceNames(const PortTreeRoots&) { return {}; }
bool SystemHasStableDeviceNames() { return false; }

std::string FixedDevicePath(int portNumber) { return portNumber >= 1 ? ComDevicePath(portNumber) : ""; }

int FixedPortNumber(const std::string& systemName) { return ComPortNumber(systemName); }

}  // namespace kestovane
