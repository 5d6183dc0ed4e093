// How Windows names its serial ports and their USB devices, as texts: the
// COMn names and the "\\.\" device paths that open them, and the facts a
// device instance or hardware id carries ("USB\VID_0403&PID_6001\A12345").
// Plain text work with no system call, so that it is tested on every system.
#pragma once

#include <string>
#include <string_view>

namespace kestovane {

// The number of a COM port name, in any letter case and with or without the
// device prefix: "COM7", "com7" and "\\.\COM7" give 7. 0 for anything else,
// a number with a leading zero included ("COM07" is no name Windows gives).
int ComPortNumber(std::string_view name);

// The device path a COM port opens by: "\\.\COM7" for 7. The prefix is
// needed from COM10 on and harmless below.
std::string ComDevicePath(int number);

// The system's device name a path stands for, in capitals: "COM7" for
// "\\.\com7", "COM7" or "//./COM7". "" for a path of the file system (a
// drive, a folder or a file in it).
std::string DosDeviceName(std::string_view path);

// A friendly name without the " (COM7)" Windows ends it with, when it names
// the given port: the listing adds the port name itself.
std::string WithoutPortSuffix(std::string friendlyName, std::string_view portName);

// What a device's instance id or hardware id says of its USB device:
// "USB\VID_0403&PID_6001&MI_01\6&1A2B&0&0001" and the FTDI driver's
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" alike.
struct UsbIdFacts {
  std::string vendorId, productId;  // four lower-case hex digits each; "" when not said
  std::string interfaceNumber;      // two hex digits of a composite device's interface; ""
  // The serial number, when the id carries the device's own: the last part
  // of a USB instance id without '&' (Windows makes up one with '&' for a
  // device that has none), or the FTDI driver's part after the product id
  // less its port letter.
  std::string serial;
};
UsbIdFacts ParseUsbDeviceId(std::string_view id);

}  // namespace kestovane
