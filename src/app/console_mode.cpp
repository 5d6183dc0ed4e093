#include "app/console_mode.h"

#include <strings.h>

#include <cstdlib>
#include <string_view>

#include "app/feedback.h"
#include "app/personality.h"
#include "app/startup.h"
#include "catalogue/firmware_set.h"
#include "platform/console_renderer.h"
#include "platform/instance_lock.h"
#include "remote/udp_listener.h"
#include "serial/port_channel.h"

namespace kestovane {

namespace {

// "COM5" -> 4; anything else -> -1.
int PortIndexOfName(const std::string& name) {
  if (name.size() < 4 || strncasecmp(name.c_str(), "COM", 3) != 0) return -1;
  char* end = nullptr;
  const long number = std::strtol(name.c_str() + 3, &end, 10);
  if (*end != '\0' || number < 1 || number > MaxPortIndex + 1) return -1;
  return static_cast<int>(number - 1);
}

}  // namespace

std::string HelpText() {
  return "Usage: kestovane [\\P] [--firmware-set MANIFEST] [--console [--port COMn|DEVICE]] [--help]\n"
         "       kestovane --check-firmware-set MANIFEST\n"
         "       kestovane --list-ports\n"
         "\n"
         "Programs the firmware set of this build (or of --firmware-set) into a\n"
         "device whose bootloader answers on a serial port.\n"
         "\n"
         "  \\P              as the first argument: also listen on UDP port 3004\n"
         "  --console       run without a display: press the start button once,\n"
         "                  print what the window shows, exit with the outcome\n"
         "  --port PORT     for this run only: a port name (COM1 to COM257) or a\n"
         "                  device path such as /dev/ttyUSB0\n"
         "  --firmware-set MANIFEST\n"
         "                  run with the firmware set of this manifest and its\n"
         "                  HEX files instead of the one built in\n"
         "  --check-firmware-set MANIFEST\n"
         "                  read the set as --firmware-set would, print the\n"
         "                  catalogue it makes or its first fault; exit 0 or 1\n"
         "  --list-ports    print the serial ports present, one a line: port name,\n"
         "                  device, friendly name, by-id path (tab-separated)\n"
         "  --help          this text\n"
         "\n"
         "Exit codes in console mode:\n"
         "  0 programmed   1 bad command line   2 port unusable   3 no device found\n"
         "  4 no image or image refused   5 transfer failed   6 stopped (Ctrl-C)\n"
         "  7 another copy is running   8 programmed, but some blocks were never\n"
         "  confirmed by the device (run it again)\n";
}

ProgramOptions ParseProgramOptions(int argc, char** argv) {
  ProgramOptions o;
  int first = CommandLineAsksForListener(argc, argv) ? 2 : 1;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--console") {
      o.console = true;
    } else if (arg == "--list-ports") {
      o.listPorts = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--port") {
      if (i + 1 >= argc) {
        o.error = "--port needs a port name (COM1 to COM257) or a device path";
        return o;
      }
      o.port = argv[++i];
    } else if (arg.rfind("--port=", 0) == 0) {
      o.port = arg.substr(7);
    } else if (arg == "--firmware-set" || arg == "--check-firmware-set") {
      if (i + 1 >= argc) {
        o.error = arg + " needs the path of a firmware manifest";
        return o;
      }
      (arg == "--firmware-set" ? o.firmwareSet : o.checkFirmwareSet) = argv[++i];
    } else if (arg.rfind("--firmware-set=", 0) == 0) {
      o.firmwareSet = arg.substr(15);
    } else if (arg.rfind("--check-firmware-set=", 0) == 0) {
      o.checkFirmwareSet = arg.substr(21);
    } else if (arg.rfind("-", 0) == 0) {
      o.error = "unknown option " + arg;
      return o;
    }
  }
  if (!o.port.empty() && !o.console) o.error = "--port is for console mode (--console)";
  if (!o.checkFirmwareSet.empty() && (o.console || !o.firmwareSet.empty()))
    o.error = "--check-firmware-set only checks a set; run it on its own";
  if (!o.port.empty() && PortIndexOfName(o.port) < 0 && o.port.find('/') == std::string::npos)
    o.error = "--port takes COM1 to COM257 or a device path, not " + o.port;
  return o;
}

ConsoleExit OutcomeOf(const std::vector<std::string>& printed) {
  // A line reads "Control: text"; the text must be one of the outcomes
  // exactly (" CHK Error !! " is not " Error !! "), or the refusal of an
  // image, "<board> - Preparation <code>".
  ConsoleExit outcome = kExitTransferFailed;
  for (const std::string& line : printed) {
    const size_t colon = line.find(": ");
    const std::string_view text = colon == std::string::npos ? std::string_view(line)
                                                             : std::string_view(line).substr(colon + 2);
    if (const int code = ExitCodeOfOutcome(text); code >= 0) outcome = static_cast<ConsoleExit>(code);
  }
  return outcome;
}

int RunConsole(int argc, char** argv, const ProgramOptions& options, ConsoleRenderer& renderer) {
  ProgramCommandLine = {argc, argv};
  Application->SetRenderer(&renderer);
  CatalogueLabel = ActiveFirmwareSet().label;

  InstanceLock lock;
  if (lock.Acquire(kInstanceMutexName) == InstanceLock::Result::AlreadyRunning) {
    ShowMessageBox("Already in progress", PersonalityTitle(Personality::Updater).c_str(), MB_TOPMOST);
    return kExitAlreadyRunning;
  }

  TForm* main = nullptr;
  try {
    Application->Initialize();
    CurrentPersonality = ChoosePersonality(CatalogueLabel);
    CreateWindows();
    main = Application->MainForm();
  } catch (const std::exception& e) {
    Application->ShowException(e);
    return kExitUsage;
  }

  // The port given for this run does not become the stored choice.
  const int16_t storedPort = SelectedPortIndex;
  if (!options.port.empty()) {
    const int index = PortIndexOfName(options.port);
    SelectedPortIndex = static_cast<int16_t>(index >= 0 ? index : 0);
    if (index < 0) SetPortPathOverride(0, options.port);
    OpenedPortIndex = static_cast<int16_t>(SelectedPortIndex - 1);
    if (auto* bar = dynamic_cast<TStatusBar*>(main->FindControl("StatusBar1"))) ShowPortLabel(bar);
  }

  TControl* start = main->FindControl("Button1");
  TControl* stop = main->FindControl("Button2");
  renderer.SetInterruptAction([stop] { Application->PostClick(stop); });
  renderer.CatchInterrupt();

  main->Show();
  Application->ProcessMessages();
  const size_t before = renderer.Printed().size();
  Application->PostClick(start);
  Application->ProcessMessages();
  renderer.Finish();

  (void)before;
  const int outcome = CurrentRunFacts().exitCode;

  if (!options.port.empty()) SelectedPortIndex = storedPort;
  SetPortPathOverride(0, "");
  main->Close();
  Application->ProcessMessages();
  return outcome;
}

}  // namespace kestovane
