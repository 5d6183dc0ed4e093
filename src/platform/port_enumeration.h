// The serial devices the system knows of now, as it describes them: the
// port discovery turns them into port names and names a person recognises.
// The kernel's device tree and /dev say it here (sysfs, /dev/serial/by-id);
// the device setup API and the registry elsewhere.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestovane {

// Where the enumeration looks: the kernel's device tree and the device
// folder. Tests point both at a fake tree; a system without them ignores it.
struct PortTreeRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

// What the USB device behind a serial device says of itself.
struct UsbAdapterFacts {
  std::string deviceKey;  // the USB device: several ports of one adapter share it
  std::string manufacturer, product, serial, vendorId, productId;
  std::string interfaceNumber;  // two hex digits; "" when unknown
};

// One serial device with hardware behind it.
struct SystemSerialDevice {
  std::string systemName;  // "ttyUSB0": the name fixed port numbers go by
  std::string devicePath;  // "/dev/ttyUSB0": what a port opens
  std::string identity;    // what the path leads to with every link followed
  // The name the system gives the device ("USB Serial Port (COM3)"); "" when
  // it gives none (always on Linux, which names only the USB device).
  std::string friendlyName;
  std::optional<UsbAdapterFacts> usb;
};

// Every serial device present now, ordered by system name. Texts that come
// from a device's own descriptors are made safe for a terminal.
std::vector<SystemSerialDevice> ListSerialDevices(const PortTreeRoots& roots);

// What a path leads to with every link followed: two names of one device
// meet here. "" when nothing is there.
std::string ResolvedDevicePath(const std::string& path);

// The USB adapter a device (a path, links followed) belongs to; none for a
// device of anything else.
std::optional<UsbAdapterFacts> UsbAdapterOf(const std::string& devicePath, const PortTreeRoots& roots);

// Names that say which device it is rather than when it came (the by-id
// links), by the resolved path of the device they lead to; the first by name
// when several lead to one.
std::map<std::string, std::string> StableDeviceNames(const PortTreeRoots& roots);
// The same by where the device is plugged in (the by-path links): the one
// stable name of an adapter that has no serial number, whose by-id name
// goes to whichever of several alike adapters came first.
std::map<std::string, std::string> PlugPlaceNames(const PortTreeRoots& roots);
// Whether the system has such names at all (Linux does, Windows does not):
// a listing leaves out what could never be filled in.
bool SystemHasStableDeviceNames();

// The system's fixed port numbers, so that a device keeps its port number
// from one run to the next: the device of port number `portNumber` ("COM33"
// is 33), "" when the mapping gives none; and the other way, the port number
// of a system name, 0 when it gives none.
std::string FixedDevicePath(int portNumber);
int FixedPortNumber(const std::string& systemName);

}  // namespace kestovane
