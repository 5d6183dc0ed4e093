// The program's entry: console mode when asked for, otherwise the window: on
// Windows with the system's own controls, elsewhere with Qt when there is a
// display.
#include <cstdio>
#include <cstdlib>

#include "app/catalogue_listing.h"
#include "app/console_mode.h"
#include "app/gang/supervisor.h"
#include "app/port_listing.h"
#include "app/startup.h"
#include "platform/console_renderer.h"
#include "platform/forms.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/terminal_text.h"
#include "serial/port_discovery.h"
#include "shell/journal.h"

#ifdef KESTOVANE_HAVE_QT
#include <QApplication>

#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_renderer.h"
#endif
#ifdef KESTOVANE_HAVE_WIN32UI
#include "platform/win32ui/win32_console.h"
#include "platform/win32ui/win32_renderer.h"
#endif

namespace {

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set and not empty; a variable set to ""
// counts as absent.
[[maybe_unused]] bool DisplayPresent() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

// Options that only print and leave are handled first, each returning at once; --version and
// --list run only after a set given on the command line has loaded.
int main(int argc, char** argv) {
  using namespace kestovane;
  const ProgramOptions options = ParseProgramOptions(argc, argv);
  // Held for the whole of main, from before the first line is printed.
  const Utf8Terminal utf8Terminal;
  if (!options.error.empty()) {
    std::fprintf(stderr, "kestovane: %s\n%s\n", options.error.c_str(), kUsageHint);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  // Returns ListPorts' code, 0 even when no port is present.
  if (options.listPorts) return ListPorts(stdout, stderr, options.json);
  if (!options.checkFirmwareSet.empty()) return CheckFirmwareSet(options.checkFirmwareSet, stdout, stderr);
  // A set given on the command line is read before the personality is
  // chosen and before any window exists; one that does not load stops here.
  if (!options.firmwareSet.empty() && !UseFirmwareSetFile(options.firmwareSet, stderr)) return kExitUsage;
  if (options.version) {
    std::fputs(VersionLines().c_str(), stdout);
    return 0;
  }
  if (options.list) {
    std::fputs(FirmwareSetListing().c_str(), stdout);
    return 0;
  }
  if (!options.journal.empty()) SetJournalPath(options.journal);
  // Both apply when given together: the path is set first, then the journal is turned off.
  if (options.noJournal) SetJournalEnabled(false);
  if (WantsGang(options)) {
    std::vector<std::string> ports = options.ports;
    if (options.allPorts) {
      // With --ports all, the ports are every USB serial port present that the --usb and --by-id
      // choices let through, replacing any named with --port.
      ports = UsbPortNames(ListPresentPorts(), options.usbChoice);
      if (ports.empty()) {
        // Tells the user whether a filter left nothing or no USB port exists at all.
        const bool narrowed = !options.usbChoice.usbIds.empty() || !options.usbChoice.byIdGlobs.empty();
        std::fprintf(stderr, "kestovane: --ports all: no USB serial port %s (see --list-ports)\n",
                     narrowed ? "matches --usb or --by-id" : "is present");
        return kExitPortUnusable;
      }
    }
    if (ports.empty()) {
      std::fprintf(stderr, "kestovane: --repeat needs a port (--port or --ports all)\n%s\n", kUsageHint);
      return kExitUsage;
    }
    if (const std::string twice = SameDeviceTwice(ports); !twice.empty()) {
      // The repeated name may come from file names, so it is shown through TerminalSafe.
      std::fprintf(stderr, "kestovane: %s\n%s\n", TerminalSafe(twice).c_str(), kUsageHint);
      return kExitUsage;
    }
    GangOptions gang = GangOptionsFor(options, std::move(ports));
    gang.name = argv[0];
    return RunGang(gang);
  }
  if (options.console || options.identify) {
    // --identify runs through the console too, never the window.
    ConsoleRenderer renderer(stdout, RedrawsInPlace(stdout));
    return RunConsole(argc, argv, options, renderer);
  }
#ifdef KESTOVANE_HAVE_WIN32UI
  {
    // In a Win32 UI build this block always returns, so the Qt check and the message below are
    // never reached there.
    win32ui::LeaveConsole();
    Win32Renderer renderer;
    return RunProgram(argc, argv, &renderer);
  }
#endif
#ifdef KESTOVANE_HAVE_QT
  if (DisplayPresent()) {
    // The application object is created first and outlives the renderer, stop signals and session
    // guard, which are destroyed in reverse order after RunProgram returns.
    QApplication qapp(argc, argv);
    qt::SetUpDesktopIdentity();
    QtRenderer renderer;
    const StopSignals stops;
    const qt::SessionEnd sessionEnd(stops, *Application);
    return RunProgram(argc, argv, &renderer);
  }
#endif
  // Reached in a build with neither window kit, or with Qt when no display variable is set.
  std::fprintf(stderr, "kestovane: no display to show the window on; use --console to run without one\n");
  return kExitUsage;
}
