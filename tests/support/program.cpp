#include "support/program.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/startup.h"
#include "catalogue/firmware_set.h"
#include "programming/batch.h"
#include "protocol/exchange.h"
#include "remote/udp_listener.h"
#include "serial/port_channel.h"
#include "serial/port_discovery.h"
#include "settings/settings_store.h"
#include "shell/feedback.h"
#include "shell/journal.h"
#include "shell/personality.h"
#include "shell/run_report.h"
#include "ui/loader_window.h"
#include "ui/serialsetup.h"
#include "ui/updater_window.h"
#include "ui/upgrade_window.h"
#include "ui/version.h"

namespace kestovane::testing {

void ResetProgram() {
  PrivateRuntimeDir();
  Application->Reset();
  Form1 = nullptr;
  Form3 = nullptr;
  Form4 = nullptr;
  Form5 = nullptr;
  Form6 = nullptr;
  CurrentPersonality = Personality::Updater;
  LoaderVariant = 0;
  BatchMode = 0;
  abortRequested = 0;
  CatalogueLabel = nullptr;
  UseBuiltInFirmwareSet();
  ResetPanelIndices();
  ResetPortTable();
  // The Setup dialog lists what the tests publish in the port map folder,
  // never the ports of the machine the tests run on.
  static const PortTreeRoots kNoTree{.sys = PrivateRuntimeDir() + "/no-sys", .dev = PrivateRuntimeDir() + "/no-dev"};
  SetPortTreeRoots(&kNoTree);
  SetPortClassSource(nullptr);
  RemoteListener.reset();
  // Any free port the system gives: the suite never binds the real 3004,
  // which a running copy of the program may hold.
  RemoteListenerPort = 0;
  ResetSettingsProblems();
  ResetJournal();
}

void StartProgram(const char* label) {
  ResetProgram();
  CatalogueLabel = label;
  Application->Initialize();
  CurrentPersonality = ChoosePersonality(label);
  CreateWindows();
}

namespace {

// The folder of this test process; it goes when the process ends, so runs
// of the suite leave nothing behind in the temporary folder.
struct PrivateFolder {
  std::string path;
  PrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestovane-test-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    path = made ? made : "/tmp";
    if (made) {
      std::filesystem::create_directories(path + "/config");
      std::filesystem::create_directories(path + "/state");
    }
  }
  ~PrivateFolder() {
    // Only a child forked by a test shares it with the process that made it.
    if (path == "/tmp" || getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  pid_t owner = getpid();
};

}  // namespace

std::string PrivateRuntimeDir() {
  static const PrivateFolder folder;
  static const bool published = [] {
    setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
    setenv("KESTOVANE_LOCK_DIR", folder.path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path + "/config").c_str(), 1);
    // Runs of the tests leave their journal lines here, never in the home.
    setenv("XDG_STATE_HOME", (folder.path + "/state").c_str(), 1);
    return true;
  }();
  (void)published;
  return folder.path;
}

}  // namespace kestovane::testing
