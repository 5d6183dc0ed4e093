// Console mode: the build's personality without a display, for scripts and
// test stations. The windows are created as usual, the main window's start
// button is pressed once, every text the window shows is printed, and the
// exit code tells how the run ended.
#pragma once

#include <string>
#include <vector>

#include "app/run_report.h"

namespace kestovane {

class ConsoleRenderer;

struct ProgramOptions {
  bool console = false;
  bool help = false;
  bool listPorts = false;  // --list-ports
  std::string port;   // "COMn" or a device path; empty: the stored choice
  std::string firmwareSet;       // a manifest to run with instead of the built-in set
  std::string checkFirmwareSet;  // a manifest to check and list, then exit
  std::string error;  // a bad command line, said in one sentence
};

// Reads the command line. A first argument "\P" keeps its meaning (the
// remote listener) and is skipped here.
ProgramOptions ParseProgramOptions(int argc, char** argv);
std::string HelpText();

// How a run ended, from the texts the window showed during it (last one
// that names an outcome wins).
ConsoleExit OutcomeOf(const std::vector<std::string>& printed);

int RunConsole(int argc, char** argv, const ProgramOptions& options, ConsoleRenderer& renderer);

}  // namespace kestovane
