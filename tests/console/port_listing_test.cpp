// --list-ports: the ports present, one a line, for a person or a script.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/console_mode.h"
#include "app/port_listing.h"
#include "support/program.h"
#include "support/pty_peer.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

// Rewinds and reads to end of file, so the result is everything written to f so far. tmpfile
// streams allow both writing and reading.
std::string Captured(std::FILE* f) {
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(ListPorts, IsAnOptionOfItsOwn) {
  char* argv[] = {const_cast<char*>("kestovane"), const_cast<char*>("--list-ports")};
  const ProgramOptions o = ParseProgramOptions(2, argv);
  EXPECT_TRUE(o.listPorts);
  EXPECT_TRUE(o.error.empty()) << o.error;
  EXPECT_NE(HelpText().find("--list-ports"), std::string::npos);
}

// Three ports: a plain serial port, a USB adapter with every field set, and one whose device path
// holds an escape byte while its other fields are empty.
const std::vector<PresentPort> kStation = {
    {.portName = "COM1", .devicePath = "/dev/ttyS0", .friendlyName = "Serial port (COM1, /dev/ttyS0)",
     .byIdPath = "", .usb = false, .usbId = ""},
    {.portName = "COM33", .devicePath = "/dev/ttyUSB0",
     .friendlyName = "FTDI FT232R USB UART, serial A1 (COM33, /dev/ttyUSB0)",
     .byIdPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", .usb = true, .usbId = "0403:6001"},
    {.portName = "COM257", .devicePath = "/dev/pts/1\x1b[2J", .friendlyName = "", .byIdPath = "", .usb = false, .usbId = ""}};

TEST(ListPorts, AHeaderThenFixedColumnsWithTheNameLastAndDashesForNothing) {
  // Columns are separated by at least two spaces, and the name comes last. Empty values print as
  // "-", the empty name included. COM257's escape byte prints as "?", so the terminal sees no
  // control sequence.
  EXPECT_EQ(PortListingText(kStation),
            "Port    Device          USB        By-id                                                     Name\n"
            "COM1    /dev/ttyS0      -          -                                                         "
            "Serial port (COM1, /dev/ttyS0)\n"
            "COM33   /dev/ttyUSB0    0403:6001  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0  "
            "FTDI FT232R USB UART, serial A1 (COM33, /dev/ttyUSB0)\n"
            "COM257  /dev/pts/1?[2J  -          -                                                         -\n");
}

TEST(ListPorts, AsJsonOneObjectAPortAndLine) {
  EXPECT_EQ(PortListingJson(kStation),
            R"j({"port":"COM1","device":"/dev/ttyS0","by_id":"","name":"Serial port (COM1, /dev/ttyS0)","usb":false,"usb_id":""})j"
            "\n"
            R"j({"port":"COM33","device":"/dev/ttyUSB0","by_id":"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",)j"
            R"j("name":"FTDI FT232R USB UART, serial A1 (COM33, /dev/ttyUSB0)","usb":true,"usb_id":"0403:6001"})j"
            "\n"
            R"j({"port":"COM257","device":"/dev/pts/1\u001b[2J","by_id":"","name":"","usb":false,"usb_id":""})j"
            "\n");
}

TEST(ListPorts, ListsAPublishedDeviceAndSaysSoWhenThereIsNone) {
  testing::ResetProgram();  // no device tree: only the port map folder
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  {
    // The peer publishes a pty as COM41 in the port map folder for as long as this scope lasts.
    testing::PtyPeer line(41);
    EXPECT_EQ(ListPorts(out, err, false), 0);
    const std::string listed = Captured(out);
    EXPECT_EQ(listed.rfind("Port ", 0), 0u) << listed;
    EXPECT_NE(listed.find("\nCOM41  /dev/pts/"), std::string::npos) << listed;
    EXPECT_EQ(Captured(err), "");
  }
  // Emptying the port map folder leaves no port present.
  for (const auto& e : fs::directory_iterator(testing::PrivatePortDir())) fs::remove(e.path());
  std::FILE* none = std::tmpfile();
  EXPECT_EQ(ListPorts(none, err, true), 0);
  EXPECT_EQ(Captured(none), "");
  // Even with no port, the exit code is 0; err held nothing before, so this line is its whole
  // content.
  EXPECT_EQ(Captured(err), "kestovane: no serial port is present\n");
  std::fclose(out);
  std::fclose(err);
  std::fclose(none);
}

}  // namespace
}  // namespace kestovane
