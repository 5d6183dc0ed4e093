/*
 * Reads Windows serial names and device ids by text alone. DosDeviceName strips the device prefix
 * and capitalises, and ComPortNumber builds on it. ParseUsbDeviceId takes the vendor, product and
 * interface fields through HexField, then the serial number from the part of the id that its
 * leading word fixes.
 */
#include "platform/port_names.h"

#include <cctype>
#include <cstdio>

namespace kestovane {

namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsHex(std::string_view text) {
  for (const char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The four hex digits after `key` ("VID_") up to the next separator; "" when
// the id does not say.
std::string HexField(std::string_view id, std::string_view key, size_t digits) {
  std::string upper;
  for (const char c : id) upper += Upper(c);
  const size_t at = upper.find(key);
  // Upper maps character for character, so an offset found in `upper` also indexes `id`. In
  // "USB\VID_0403&PID_6001", "VID_" is at 4, so the value is "0403" and the character after it, at
  // 12, is '&'.
  if (at == std::string::npos || at + key.size() + digits > id.size()) return "";
  const std::string_view value = id.substr(at + key.size(), digits);
  const size_t after = at + key.size() + digits;
  // "VID_04031" is no vendor id: the field must end where the digits do.
  if (after < id.size() && std::isxdigit(static_cast<unsigned char>(id[after]))) return "";
  return IsHex(value) ? Lower(value) : "";
}

}  // namespace

std::string DosDeviceName(std::string_view path) {
  // "\\.\" is the device space; "//./" the same written the other way.
  for (const std::string_view prefix : {std::string_view("\\\\.\\"), std::string_view("//./")})
    if (path.substr(0, prefix.size()) == prefix) {
      path.remove_prefix(prefix.size());
      break;
    }
  // A separator or colon left after the prefix means a drive or folder path such as "C:\x", so it
  // is no device name.
  if (path.empty() || path.find_first_of("\\/:") != std::string_view::npos) return "";
  std::string name;
  for (const char c : path) name += Upper(c);
  return name;
}

int ComPortNumber(std::string_view name) {
  const std::string device = DosDeviceName(name);
  // Lengths 4 to 6 allow COM1 through COM999. A '0' right after "COM" rejects COM0 and leading
  // zeros such as COM07.
  if (device.size() < 4 || device.size() > 6 || device.compare(0, 3, "COM") != 0 || device[3] == '0') return 0;
  int number = 0;
  for (size_t i = 3; i < device.size(); ++i) {
    if (device[i] < '0' || device[i] > '9') return 0;
    number = number * 10 + (device[i] - '0');
  }
  return number;
}

std::string ComDevicePath(int number) { return "\\\\.\\COM" + std::to_string(number); }

std::string WithoutPortSuffix(std::string friendlyName, std::string_view portName) {
  const std::string suffix = " (" + std::string(portName) + ")";
  if (friendlyName.size() >= suffix.size()) {
    const size_t at = friendlyName.size() - suffix.size();
    bool same = true;
    // Compared in any letter case: "USB Serial Port (com3)" with "COM3" matches the 7-character
    // suffix and is cut to "USB Serial Port".
    for (size_t i = 0; i < suffix.size(); ++i) same = same && Upper(friendlyName[at + i]) == Upper(suffix[i]);
    if (same) friendlyName.resize(at);
  }
  return friendlyName;
}

UsbIdFacts ParseUsbDeviceId(std::string_view id) {
  UsbIdFacts facts;
  facts.vendorId = HexField(id, "VID_", 4);
  facts.productId = HexField(id, "PID_", 4);
  // Without both ids nothing is said, not even the interface.
  if (facts.vendorId.empty() || facts.productId.empty()) return {};
  facts.interfaceNumber = HexField(id, "&MI_", 2);

  std::string upper;
  for (const char c : id) upper += Upper(c);
  if (upper.rfind("USB\\", 0) == 0) {
    // USB\<hardware part>\<instance part>: the instance part is the serial
    // number when it has no '&'.
    const size_t second = id.find('\\', 4);
    if (second != std::string_view::npos) {
      const std::string_view instance = id.substr(second + 1);
      if (!instance.empty() && instance.find_first_of("&\\") == std::string_view::npos) facts.serial = instance;
    }
  } else if (upper.rfind("FTDIBUS\\", 0) == 0) {
    // FTDIBUS\VID_xxxx+PID_yyyy+<serial><port letter>\0000: the letter counts
    // the chip's ports from A.
    const size_t plus = id.find('+', id.find('+') + 1);
    const size_t end = id.find('\\', 8);
    // At least two characters must follow the '+': some serial and the port letter.
    if (plus != std::string_view::npos && end != std::string_view::npos && end > plus + 2) {
      const std::string_view serialAndPort = id.substr(plus + 1, end - plus - 1);
      const char port = Upper(serialAndPort.back());
      facts.serial = serialAndPort.substr(0, serialAndPort.size() - 1);
      // An "&MI_" field wins over the letter. Otherwise 'A' gives "00" and 'B' gives "01".
      if (port >= 'A' && port <= 'Z' && facts.interfaceNumber.empty()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", port - 'A');
        facts.interfaceNumber = two;
      }
    }
  }
  return facts;
}

}  // namespace kestovane
