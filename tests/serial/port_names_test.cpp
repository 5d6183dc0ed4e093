// Windows port names and USB device ids as texts: how "COM7", "\\.\com7"
// and a driver's ids are read on every system.
#include "platform/port_names.h"

#include <string>

#include <gtest/gtest.h>

namespace kestovane {
namespace {

// One case of a port-name text, with its expected DOS device name and COM number; 0 means the text
// is not a numbered COM port.
struct NameCase {
  const char* name;
  const char* text;
  const char* device;  // DosDeviceName
  int number;          // ComPortNumber
};

class PortNameTexts : public testing::TestWithParam<NameCase> {};

TEST_P(PortNameTexts, GiveTheDeviceNameAndThePortNumber) {
  const NameCase& c = GetParam();
  EXPECT_EQ(DosDeviceName(c.text), c.device);
  EXPECT_EQ(ComPortNumber(c.text), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortNameTexts,
    testing::Values(NameCase{"plain", "COM7", "COM7", 7}, NameCase{"lower_case", "com7", "COM7", 7},
                    NameCase{"device_prefix", "\\\\.\\COM7", "COM7", 7},
                    NameCase{"prefix_any_case", "\\\\.\\cOm12", "COM12", 12},
                    NameCase{"forward_slashes", "//./COM3", "COM3", 3},
                    NameCase{"highest_of_the_table", "COM257", "COM257", 257},
                    NameCase{"leading_zero", "COM07", "COM07", 0}, NameCase{"port_zero", "COM0", "COM0", 0},
                    NameCase{"no_number", "COM", "COM", 0}, NameCase{"trailing_letter", "COM7A", "COM7A", 0},
                    NameCase{"too_long_a_number", "COM1234", "COM1234", 0},
                    NameCase{"other_device", "\\\\.\\CNCA0", "CNCA0", 0},
                    NameCase{"file_with_drive", "C:\\ports\\COM7", "", 0},
                    NameCase{"linux_path", "/dev/ttyUSB0", "", 0}, NameCase{"empty", "", "", 0},
                    NameCase{"prefix_only", "\\\\.\\", "", 0}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(PortNameTexts, DevicePathOpensThePortAtAnyNumber) {
  // The device prefix is added at every number, and ComPortNumber reads it back, as the round trip
  // at 257 shows.
  EXPECT_EQ(ComDevicePath(7), "\\\\.\\COM7");
  EXPECT_EQ(ComDevicePath(12), "\\\\.\\COM12");
  EXPECT_EQ(ComPortNumber(ComDevicePath(257)), 257);
}

TEST(PortNameTexts, FriendlyNameLosesOnlyItsOwnPortSuffix) {
  // The suffix is removed only when its port name matches exactly, ignoring case, so COM3 and
  // COM33 never match each other; a text that is nothing but the suffix stays whole.
  EXPECT_EQ(WithoutPortSuffix("USB Serial Port (COM3)", "COM3"), "USB Serial Port");
  EXPECT_EQ(WithoutPortSuffix("USB Serial Port (com3)", "COM3"), "USB Serial Port");
  EXPECT_EQ(WithoutPortSuffix("USB Serial Port (COM3)", "COM33"), "USB Serial Port (COM3)");
  EXPECT_EQ(WithoutPortSuffix("USB Serial Port (COM33)", "COM3"), "USB Serial Port (COM33)");
  EXPECT_EQ(WithoutPortSuffix("(COM3)", "COM3"), "(COM3)");
  EXPECT_EQ(WithoutPortSuffix("Communications Port", "COM1"), "Communications Port");
}

struct IdCase {
  const char* name;
  const char* id;
  // Every field stays empty in a case whose id cannot be read.
  UsbIdFacts facts;
};

class UsbDeviceIds : public testing::TestWithParam<IdCase> {};

TEST_P(UsbDeviceIds, SayVendorProductInterfaceAndSerial) {
  const IdCase& c = GetParam();
  const UsbIdFacts f = ParseUsbDeviceId(c.id);
  EXPECT_EQ(f.vendorId, c.facts.vendorId);
  EXPECT_EQ(f.productId, c.facts.productId);
  EXPECT_EQ(f.interfaceNumber, c.facts.interfaceNumber);
  EXPECT_EQ(f.serial, c.facts.serial);
}

// Vendor and product come out as lower-case hex, MI_ gives the interface and REV_ is ignored. An
// instance part containing '&' gives no serial. In an FTDIBUS id, the last letter of the serial
// field names the port, A as 00 and B as 01, and is removed from the serial. A missing product id,
// a fifth digit or a non-hex digit leaves everything empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbDeviceIds,
    testing::Values(
        IdCase{"cdc_with_serial", "USB\\VID_2341&PID_0043\\75439313737351F0A1C1",
               {.vendorId = "2341", .productId = "0043", .interfaceNumber = "", .serial = "75439313737351F0A1C1"}},
        IdCase{"made_up_instance", "USB\\VID_1A86&PID_7523\\5&2A1B3C4D&0&2",
               {.vendorId = "1a86", .productId = "7523", .interfaceNumber = "", .serial = ""}},
        IdCase{"composite_interface", "USB\\VID_0403&PID_6010&MI_01\\6&1A2B&0&0001",
               {.vendorId = "0403", .productId = "6010", .interfaceNumber = "01", .serial = ""}},
        IdCase{"hardware_id_with_revision", "USB\\VID_067B&PID_2303&REV_0300",
               {.vendorId = "067b", .productId = "2303", .interfaceNumber = "", .serial = ""}},
        IdCase{"ftdi_driver_first_port", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
               {.vendorId = "0403", .productId = "6001", .interfaceNumber = "00", .serial = "A50285BI"}},
        IdCase{"ftdi_driver_second_port", "FTDIBUS\\VID_0403+PID_6010+FT9XYZB\\0000",
               {.vendorId = "0403", .productId = "6010", .interfaceNumber = "01", .serial = "FT9XYZ"}},
        IdCase{"lower_case_id", "usb\\vid_0403&pid_6001\\A1",
               {.vendorId = "0403", .productId = "6001", .interfaceNumber = "", .serial = "A1"}},
        IdCase{"on_board_port", "ACPI\\PNP0501\\1", {}}, IdCase{"vendor_without_product", "USB\\VID_0403\\X", {}},
        IdCase{"too_many_digits", "USB\\VID_04031&PID_6001\\X", {}},
        IdCase{"not_hex", "USB\\VID_04G3&PID_6001\\X", {}}, IdCase{"empty", "", {}}),
    [](const testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestovane
