#include "app/console_mode.h"

#include <getopt.h>

#include <cstdlib>
#include <string_view>

#include "app/console_report.h"
#include "app/device_swap.h"
#include "app/startup.h"
#include "catalogue/firmware_set.h"
#include "platform/console_renderer.h"
#include "platform/instance_lock.h"
#include "platform/port_enumeration.h"
#include "platform/port_names.h"
#include "platform/stop_requests.h"
#include "platform/system_facts.h"
#include "platform/terminal.h"
#include "platform/terminal_text.h"
#include "programming/programming_sequence.h"
#include "protocol/device_search.h"
#include "protocol/exchange.h"
#include "remote/udp_listener.h"
#include "serial/port_channel.h"
#include "shell/feedback.h"
#include "shell/journal.h"
#include "shell/json.h"
#include "shell/personality.h"
#include "shell/text_format.h"
#include "ui/run_guard.h"

namespace kestovane {

int PortIndexOfName(const std::string& name) {
  if (name.size() < 4 || !StartsWithLetters(name, "COM")) return -1;
  char* end = nullptr;
  const long number = std::strtol(name.c_str() + 3, &end, 10);
  if (*end != '\0' || number < 1 || number > MaxPortIndex + 1) return -1;
  return static_cast<int>(number - 1);
}

std::string PortLockName(const std::string& port) {
  const int index = PortIndexOfName(port);
  const std::string path = index >= 0 ? PortDevicePath(index) : port;
  const std::string resolved = ResolvedDevicePath(path);
  std::string device = resolved.empty() ? path : resolved;
  // Windows names a port "\\.\COM7" and ignores letter case in it: the
  // lock goes by the port's own name, as the system spells it.
  if (const std::string system = DosDeviceName(device); !system.empty()) device = "/" + system;
  std::string name = "port";
  for (const char c : device) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    name += c == '/' ? '-' : plain ? c : '_';
  }
  return name.substr(0, 200);
}

namespace {

// A path names a device, not a port name: "/dev/ttyUSB0", and the "\\.\COM7"
// form that Windows opens ports with.
bool IsDevicePath(const std::string& port) { return port.find_first_of("/\\") != std::string::npos; }

// The options, one row each: adding one is a row here and a case below.
enum OptionId : int {
  kOptConsole = 256,
  kOptHelp,
  kOptVersion,
  kOptPort,
  kOptJson,
  kOptList,
  kOptIdentify,
  kOptJournal,
  kOptNoJournal,
  kOptListPorts,
  kOptFirmwareSet,
  kOptCheckFirmwareSet,
  kOptPorts,
  kOptRepeat,
  kOptWorker,
  kOptAwaitDevice,
  kOptParentPid,
  kOptUsb,
  kOptById,
};

constexpr option kLongOptions[] = {
    {"console", no_argument, nullptr, kOptConsole},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"port", required_argument, nullptr, kOptPort},
    {"json", no_argument, nullptr, kOptJson},
    {"list", no_argument, nullptr, kOptList},
    {"identify", no_argument, nullptr, kOptIdentify},
    {"journal", required_argument, nullptr, kOptJournal},
    {"no-journal", no_argument, nullptr, kOptNoJournal},
    {"list-ports", no_argument, nullptr, kOptListPorts},
    {"firmware-set", required_argument, nullptr, kOptFirmwareSet},
    {"check-firmware-set", required_argument, nullptr, kOptCheckFirmwareSet},
    {"ports", required_argument, nullptr, kOptPorts},
    {"repeat", no_argument, nullptr, kOptRepeat},
    {"usb", required_argument, nullptr, kOptUsb},
    {"by-id", required_argument, nullptr, kOptById},
    // Not in the help: what a parent of several ports gives its workers.
    {"worker", no_argument, nullptr, kOptWorker},
    {"await-device", no_argument, nullptr, kOptAwaitDevice},
    {"parent-pid", required_argument, nullptr, kOptParentPid},
    {nullptr, 0, nullptr, 0},
};
// Short forms: -h and -V only, as most tools have them.
constexpr const char* kShortOptions = "+:hV";

// getopt_long keeps its place in globals; a parse must not inherit another's.
struct GetoptState {
  GetoptState() { Reset(); }
  ~GetoptState() { Reset(); }
  static void Reset() {
    optind = 0;  // 0: glibc starts afresh, forgetting a half-read word
    opterr = 0;
    optarg = nullptr;
    optopt = 0;
  }
};

std::string OptionNamed(int id) {
  for (const option& o : kLongOptions)
    if (o.name && o.val == id) return std::string("--") + o.name;
  return "-" + std::string(1, static_cast<char>(id));
}

}  // namespace

std::string HelpText() {
  return "Usage: kestovane [\\P] [OPTION]...\n"
         "\n"
         "Programs the firmware set of this build (or of --firmware-set) into a\n"
         "device whose bootloader answers on a serial port. Without options it\n"
         "shows its window.\n"
         "\n"
         "  '\\P'              as the first argument only: also listen on UDP port\n"
         "                    3004 (quote it, or the shell eats the backslash)\n"
         "  --console         run without a display: press the start button once,\n"
         "                    tell what happens, exit with the outcome\n"
         "  --identify        search the device and show what it reports and which\n"
         "                    image would be programmed; write nothing\n"
         "  --port PORT       for this run only: a port name (COM1 to COM257) or a\n"
         "                    device path such as /dev/ttyUSB0; given more than\n"
         "                    once, the ports are programmed at the same time\n"
         "  --ports all       every present USB serial port at the same time\n"
         "  --usb VID:PID     with --ports all: only the adapters of this USB vendor\n"
         "                    and product, such as 0403:6001 (repeatable)\n"
         "  --by-id GLOB      with --ports all: only the ports whose by-id name\n"
         "                    matches, such as 'usb-FTDI_*' (repeatable)\n"
         "  --repeat          several ports: after each device, wait on its port\n"
         "                    for the next one and program it, until stopped\n"
         "  --json            console mode: one JSON event per line on standard\n"
         "                    output, nothing else there (see docs/CONSOLE.md)\n"
         "  --journal FILE    append this run's journal line to FILE instead of\n"
         "                    $XDG_STATE_HOME/kestovane/runs.jsonl\n"
         "  --no-journal      write no journal line\n"
         "  --firmware-set MANIFEST\n"
         "                    run with the firmware set of this manifest and its\n"
         "                    HEX files instead of the one built in\n"
         "  --check-firmware-set MANIFEST\n"
         "                    read the set as --firmware-set would, print the\n"
         "                    catalogue it makes or its first fault; exit 0 or 1\n"
         "  --list            list the firmware set (built in, or --firmware-set)\n"
         "  --list-ports      print the serial ports present under a header, one a\n"
         "                    line: port name, device, by-id path, friendly name;\n"
         "                    with --json one JSON object per port and line\n"
         "  --version, -V     show the version, the label and the build stamp\n"
         "  --help, -h        this text\n"
         "\n"
         "Exit codes in console mode:\n"
         "  0 programmed (--identify: an image would be programmed)\n"
         "  1 bad command line   2 port unusable   3 no device found\n"
         "  4 no image or image refused   5 transfer failed\n"
         "  6 stopped (Ctrl-C, SIGTERM, SIGHUP)   7 another copy is running\n"
         "  8 programmed, but some blocks were never confirmed by the device\n"
         "  9 several ports: some failed (each port's own code is in the summary)\n";
}

std::string VersionLines() {
  const char* setLabel = ActiveFirmwareSet().label;
  const std::string label = setLabel ? setLabel : kDefaultCatalogueLabel;
  return std::string("kestovane ") + VersionText(ChoosePersonality(setLabel)) + "\n" +
         "label: " + label + "\n" + "firmware set: " + FirmwareSetOrigin() + "\n" + "built: " + BuildDate() + " " +
         BuildTime() + "\n";
}

namespace {

ProgramOptions ParseWords(int argc, char** argv) {
  ProgramOptions o;
  if (argc < 1 || !argv) return o;
  // getopt_long reorders the words it is given: give it a copy, so the
  // program's own argv (read again by the remote listener) stays as it was.
  const int first = CommandLineAsksForListener(argc, argv) ? 1 : 0;
  std::vector<char*> words{argv[0]};
  for (int i = first + 1; i < argc && argv[i]; ++i) words.push_back(argv[i]);
  const int count = static_cast<int>(words.size());
  words.push_back(nullptr);

  GetoptState state;
  for (;;) {
    int index = 0;
    const int id = getopt_long(count, words.data(), kShortOptions, kLongOptions, &index);
    if (id == -1) break;
    // An empty value (an unset variable in a script) must not quietly mean
    // "the stored port" or "the built-in set".
    if (id != ':' && id != '?' && optarg && *optarg == '\0') return o.error = OptionNamed(id) + " needs a value", o;
    switch (id) {
      case kOptConsole: o.console = true; break;
      case kOptHelp: case 'h': o.help = true; break;
      case kOptVersion: case 'V': o.version = true; break;
      case kOptPort: o.ports.push_back(optarg); break;
      case kOptJson: o.json = true; break;
      case kOptList: o.list = true; break;
      case kOptIdentify: o.identify = true; break;
      case kOptJournal: o.journal = optarg; break;
      case kOptNoJournal: o.noJournal = true; break;
      case kOptListPorts: o.listPorts = true; break;
      case kOptFirmwareSet: o.firmwareSet = optarg; break;
      case kOptCheckFirmwareSet: o.checkFirmwareSet = optarg; break;
      case kOptPorts:
        if (std::string_view(optarg) != "all")
          return o.error = "--ports takes the word all (every present USB serial port); name single ports with --port",
                 o;
        o.allPorts = true;
        break;
      case kOptRepeat: o.repeat = true; break;
      case kOptUsb:
        if (!IsUsbIdText(optarg))
          return o.error = "--usb takes vendor:product, such as 0403:6001, not " + std::string(optarg), o;
        o.usbChoice.usbIds.push_back(optarg);
        break;
      case kOptById: o.usbChoice.byIdGlobs.push_back(optarg); break;
      case kOptWorker: o.worker = true; break;
      case kOptAwaitDevice: o.awaitDevice = true; break;
      case kOptParentPid: {
        char* end = nullptr;
        o.parentPid = std::strtol(optarg, &end, 10);
        if (*end != '\0' || o.parentPid <= 1) return o.error = "--parent-pid takes a process id", o;
        break;
      }
      case ':':
        o.error = OptionNamed(optopt) + " needs a value";
        return o;
      default: {
        // optind has moved past the word that was not understood.
        const char* word = optind > 0 && optind <= count ? words[static_cast<size_t>(optind - 1)] : "";
        if (optopt >= kOptConsole)
          o.error = OptionNamed(optopt) + " takes no value";
        else if (optopt > 0 && word[0] == '-' && word[1] != '-')
          o.error = "unknown option -" + std::string(1, static_cast<char>(optopt));
        else
          o.error = std::string("unknown option ") + word;
        return o;
      }
    }
  }
  if (optind < count) {
    const std::string word = words[static_cast<size_t>(optind)];
    o.error = word == "\\P" || word == "\\p" ? "\\P is understood only as the first argument"
                                             : "unexpected argument " + word;
    return o;
  }

  if (!o.ports.empty()) o.port = o.ports.front();
  if (o.help) return o;
  if (!o.checkFirmwareSet.empty() && (o.console || o.identify || !o.firmwareSet.empty()))
    return o.error = "--check-firmware-set only checks a set; run it on its own", o;
  // The options that only tell something do one thing each, and run nothing.
  std::vector<std::string> tellers;
  if (o.version) tellers.push_back("--version");
  if (o.list) tellers.push_back("--list");
  if (o.listPorts) tellers.push_back("--list-ports");
  if (!o.checkFirmwareSet.empty()) tellers.push_back("--check-firmware-set");
  if (tellers.size() > 1) return o.error = tellers[0] + " and " + tellers[1] + " exclude each other", o;
  const bool choosesUsb = !o.usbChoice.usbIds.empty() || !o.usbChoice.byIdGlobs.empty();
  if (!tellers.empty()) {
    if (o.console || o.identify || (o.json && !o.listPorts) || !o.ports.empty() || o.allPorts || o.repeat ||
        choosesUsb || o.noJournal || !o.journal.empty())
      o.error = tellers[0] + " runs nothing: give it alone (with --firmware-set at most" +
                (o.listPorts ? ", or --json)" : ")");
    return o;
  }
  const bool run = o.console || o.identify;
  if (!o.port.empty() && !run) o.error = "--port is for console mode (--console or --identify)";
  else if (o.json && !run) o.error = "--json is for console mode (--console or --identify)";
  else if (!o.port.empty() && PortIndexOfName(o.port) < 0 && !IsDevicePath(o.port))
    o.error = "--port takes COM1 to COM257 or a device path, not " + o.port;
  else if (o.noJournal && !o.journal.empty()) o.error = "--journal and --no-journal exclude each other";
  if (!o.error.empty()) return o;
  for (size_t k = 0; k < o.ports.size(); ++k) {
    const std::string& port = o.ports[k];
    if (PortIndexOfName(port) < 0 && !IsDevicePath(port))
      return o.error = "--port takes COM1 to COM257 or a device path, not " + port, o;
    for (size_t j = 0; j < k; ++j)
      if (SameLetters(o.ports[j], port)) return o.error = "--port " + port + " is given twice", o;
  }
  if ((o.allPorts || o.repeat) && !o.console) o.error = "--ports and --repeat are for console mode (--console)";
  else if (o.allPorts && !o.ports.empty()) o.error = "--ports all and --port do not go together";
  else if (choosesUsb && !o.allPorts)
    o.error = "--usb and --by-id choose among --ports all";
  else if (o.identify && o.ports.size() > 1) o.error = "--identify takes one port";
  else if (o.worker && o.ports.size() != 1) o.error = "a worker programs exactly one port";
  else if (o.awaitDevice && !o.worker) o.error = "unknown option --await-device";
  else if (o.parentPid && !o.worker) o.error = "unknown option --parent-pid";
  return o;
}

}  // namespace

ProgramOptions ParseProgramOptions(int argc, char** argv) {
  ProgramOptions o = ParseWords(argc, argv);
  // The message quotes what was typed and goes to a terminal: a control
  // byte in an argument must neither move the cursor nor split the line.
  o.error = TerminalSafe(o.error);
  return o;
}

bool WantsGang(const ProgramOptions& options) {
  return options.console && !options.worker && (options.ports.size() > 1 || options.allPorts || options.repeat);
}

namespace {

// --identify: the search and everything the programming run does before its
// first write, then the start controls back. No entry byte, no frame.
void Identify(TForm* main) {
  auto* bar = dynamic_cast<TProgressBar*>(main->FindControl("ProgressBar1"));
  auto* status = dynamic_cast<TStatusBar*>(main->FindControl("StatusBar1"));
  RunGuard run(main, "identify");
  if (!run.Started() || !bar) return;
  if (SearchDevice(bar, status) != 0) return;
  const bool suits = IdentifyDevice(bar, status);
  ShowIdle();
  if (suits) RecordOutcome(RunOutcome::Ok, "The image suits the device; nothing written");
}

}  // namespace

int RunConsole(int argc, char** argv, const ProgramOptions& options, ConsoleRenderer& renderer) {
  ProgramCommandLine = {argc, argv};
  Application->SetRenderer(&renderer);
  CatalogueLabel = ActiveFirmwareSet().label;
  if (!options.journal.empty()) SetJournalPath(options.journal);
  if (options.noJournal) SetJournalEnabled(false);
  // A worker leaves the journal to its parent, unless the parent died during
  // the run: then its device's line would be lost.
  const bool journalIfOrphaned = options.worker && options.parentPid > 0 && JournalEnabled();
  if (journalIfOrphaned) SetJournalEnabled(false);

  // A worker's parent holds the lock of each of its ports. A worker that
  // finds its port's lock free has no parent: started by hand, it would
  // program its port beside a running copy that may be using that very port.
  InstanceLock lock;
  if (options.worker) {
    if (lock.Acquire(PortLockName(options.port)) == InstanceLock::Result::Acquired) {
      lock.Release();
      std::fprintf(stderr, "kestovane: --worker is only for the copy that programs several ports; "
                           "give --port once per port instead\n");
      return kExitUsage;
    }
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
  // One copy per port, before anything opens it: a station runs one copy
  // per fixture slot side by side.
  if (!options.worker &&
      lock.Acquire(PortLockName(options.port.empty() ? PortName(SelectedPortIndex) : options.port)) ==
          InstanceLock::Result::AlreadyRunning) {
    ShowMessageBox("Already in progress", PersonalityTitle(CurrentPersonality).c_str(), MB_TOPMOST);
    return kExitAlreadyRunning;
  }

  // Standard output carries either the JSON events alone or lines for a
  // person: the window's texts by their role, and the run's report.
  JsonEvents json(renderer.Out());
  PlainReport plain(renderer);
  RunObserver* report = options.json ? static_cast<RunObserver*>(&json) : &plain;
  renderer.SetQuiet(options.json);
  renderer.SetTextNamer(ConsoleLineOf);
  renderer.SetDrawProgressBars(false);
  AddRunObserver(report);

  TControl* start = main->FindControl("Button1");
  TControl* stop = main->FindControl("Button2");
  // A stop that comes before the run has begun (while the windows are made,
  // or at once after a parent started this worker) must end it before it
  // begins: the stop button is not there yet to be pressed.
  bool stopAsked = false;
  const auto pressStop = [stop, &stopAsked] {
    stopAsked = true;
    Application->PostClick(stop);
  };
  renderer.SetInterruptAction(pressStop);
  renderer.CatchInterrupt();
  // A parent of several ports starts its workers with the stop signals
  // held, so that none is lost before the line above; they come now.
  AdmitHeldStopRequests();
  // A reader that goes away (`| head`) must not kill a run half-way
  // through the device's memory: its lines are lost, the run goes on.
  SurviveClosedOutput();

  ClearRunFacts();
  if (!options.json) plain.Header(SelectedPortFacts());
  main->Show();
  Application->ProcessMessages();

  // The port's run closes its port. Workers of one parent share the
  // settings file: the stored choice is not theirs to write, so a worker
  // leaves the window open; a run on a port given for it puts the stored
  // choice back, and the window's close writes that.
  const auto finish = [&] {
    if (SelectedPortIndex == OpenedPortIndex) ClosePort(SelectedPortIndex);
    if (options.worker) return;
    if (!options.port.empty()) SelectedPortIndex = storedPort;
    SetPortPathOverride(0, "");
    main->Close();
    Application->ProcessMessages();
  };

  // A run stopped before it began still says how it ended, so that a
  // parent of several ports shows the stop; it carries no journal record,
  // as no device was touched.
  const auto stoppedBeforeRun = [&] {
    Application->ProcessMessages();
    if (!stopAsked) return false;
    if (options.json) {
      std::fprintf(renderer.Out(), "%s\n",
                   JsonObject()
                       .Text("event", "result")
                       .Text("text", ExchangeErrorText(kUserAbort))
                       .Number("exit_code", kExitStopped)
                       .Bool("success", false)
                       .Text("outcome", OutcomeKey(RunOutcome::Stopped))
                       .Text("reason", "")
                       .Close()
                       .c_str());
      std::fflush(renderer.Out());
    }
    renderer.Finish();
    RemoveRunObserver(report);
    finish();
    return true;
  };
  if (stoppedBeforeRun()) return kExitStopped;

  // On a production line the next device is awaited first; a stop ends the
  // wait, as no run is there for the stop button to end, and no run began.
  if (options.awaitDevice) {
    if (options.json) {
      std::fprintf(renderer.Out(), "%s\n", JsonObject().Text("event", "waiting").Close().c_str());
      std::fflush(renderer.Out());
    }
    renderer.SetInterruptAction([] { abortRequested = 1; });
    const bool replaced = AwaitReplacedDevice();
    abortRequested = 0;
    renderer.SetInterruptAction(pressStop);
    if (!replaced) {
      renderer.Finish();
      RemoveRunObserver(report);
      finish();
      return kExitStopped;
    }
    if (stoppedBeforeRun()) return kExitStopped;
  }
  if (options.identify) {
    Identify(main);
  } else {
    Application->PostClick(start);
  }
  Application->ProcessMessages();
  renderer.Finish();
  RemoveRunObserver(report);
  const int outcome = CurrentRunFacts().exitCode;
  if (journalIfOrphaned && ParentProcessId() != options.parentPid && !CurrentRunFacts().journalRecord.empty()) {
    SetJournalEnabled(true);
    WriteJournalLine(CurrentRunFacts().journalRecord);
  }

  finish();
  return outcome;
}

}  // namespace kestovane
