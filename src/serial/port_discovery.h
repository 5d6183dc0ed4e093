// The serial ports present now, each under the port name the rest of the
// program uses for it, with a name a person recognises the adapter by.
#pragma once

#include <string>
#include <vector>

#include "platform/port_enumeration.h"

namespace kestovane {

struct PresentPort {
  std::string portName;      // "COM33"
  std::string devicePath;    // "/dev/ttyUSB0"
  std::string friendlyName;  // at most kMaxFriendlyName characters
  std::string byIdPath;      // "/dev/serial/by-id/usb-..."; "" when none
  bool usb = false;
  std::string usbId;         // vendor:product, "0403:6001"; "" for a device of anything else
};

// Which USB ports a station takes (--usb, --by-id): a port is taken when it
// matches any of them, every USB port when none is given.
struct UsbPortChoice {
  std::vector<std::string> usbIds;      // "0403:6001", any letter case
  std::vector<std::string> byIdGlobs;   // "usb-FTDI_*": the by-id name, or its whole path when it has a '/'
};
bool IsChosen(const PresentPort& port, const UsbPortChoice& choice);
// "0403:6001": four hex digits, a colon, four hex digits.
bool IsUsbIdText(const std::string& text);

inline constexpr size_t kMaxFriendlyName = 199;
// Ports without a port name of their own (no fixed mapping, or theirs taken
// by the port map folder) are named from here on.
inline constexpr int kFirstFreePortNumber = 97;

// Where the enumeration looks (PortTreeRoots); nullptr puts the system's
// roots back.
void SetPortTreeRoots(const PortTreeRoots* roots);
const PortTreeRoots& CurrentPortTreeRoots();

// The ports present now, ordered by port number: every tty of the device
// tree that has a device behind it (a ttyS only when a UART is there), and
// every entry of the port map folder whose target exists. A device is listed
// once: under the port name the map folder gives it, else under its fixed
// port name, else under a free name from COM97 on.
std::vector<PresentPort> ListPresentPorts();
std::vector<PresentPort> ListPresentPorts(const PortTreeRoots& roots, const std::string& mapFolder);

// True when the device (a path, links followed) is a tty of a USB device.
bool IsUsbSerialDevice(const std::string& devicePath);

// The name a port is best bound by so that it stays with its adapter: the
// by-id link of a USB adapter with a serial number, the by-path link (the
// socket it is plugged into) of one without; "" when it has neither.
std::string AdapterBindTarget(const PresentPort& port, const PortTreeRoots& roots = CurrentPortTreeRoots());

// Points the map folder's entry of a port at a target (a symbolic link,
// replaced atomically), so that the port name keeps naming that device. An
// entry that is not a symbolic link is left alone. Empty when done, else why not.
std::string BindPortName(const std::string& portName, const std::string& target);

}  // namespace kestovane
