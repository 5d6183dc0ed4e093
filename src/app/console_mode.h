// Console mode: the build's personality without a display, for scripts and
// test stations. The windows are created as usual, the main window's start
// button is pressed once, every text the window shows is printed, and the
// exit code tells how the run ended.
#pragma once

#include <string>
#include <vector>

#include "serial/port_discovery.h"
#include "shell/run_report.h"

namespace kestovane {

class ConsoleRenderer;

struct ProgramOptions {
  bool console = false;
  bool help = false;
  bool version = false;
  bool list = false;       // the firmware set of this build
  bool identify = false;   // search and show, write nothing
  bool json = false;       // JSON events on standard output
  bool noJournal = false;
  std::string journal;     // the journal file for this run; empty: the default place
  bool listPorts = false;  // --list-ports
  std::string port;        // "COMn" or a device path; empty: the stored choice
  std::vector<std::string> ports;  // every --port, in order; several: one worker each
  bool allPorts = false;     // --ports all: every present USB serial port
  UsbPortChoice usbChoice;   // --usb, --by-id: only these of them
  bool repeat = false;       // program the next device on each port until stopped
  bool worker = false;       // one port of several, for a parent that holds the lock
  bool awaitDevice = false;  // a worker: first wait for the device to be replaced
  long parentPid = 0;        // a worker: its parent, which writes the journal while it lives
  std::string firmwareSet;       // a manifest to run with instead of the built-in set
  std::string checkFirmwareSet;  // a manifest to check and list, then exit
  std::string error;       // a bad command line, said in one sentence
};

// Reads the command line with getopt_long: long options (--port PORT or
// --port=PORT), "--", and any word it does not know is an error. A first
// argument "\P" keeps its meaning (the remote listener) and is skipped here.
ProgramOptions ParseProgramOptions(int argc, char** argv);
std::string HelpText();
// The one line that follows a usage error.
inline constexpr const char* kUsageHint = "Try 'kestovane --help' for more information.";
// "Upgrade 1.1", the label, the firmware set and the build stamp.
std::string VersionLines();
// --list: the Version window's lines, then one line per image of the set.
std::string FirmwareSetListing();

// Several ports, or --repeat: the ports are programmed by worker processes.
bool WantsGang(const ProgramOptions& options);

// The lock that keeps a port to one copy of the program: named after the
// device the port ("COMn" or a path) opens, links followed, so that two
// names of one device share it. The window's one copy has a lock of its own.
std::string PortLockName(const std::string& port);

// "COM5" -> 4; anything else (a device path) -> -1.
int PortIndexOfName(const std::string& name);

int RunConsole(int argc, char** argv, const ProgramOptions& options, ConsoleRenderer& renderer);

}  // namespace kestovane
