#include "support/program.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/startup.h"
#include "catalogue/firmware_set.h"
#include "platform/system_facts.h"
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
// of the suite leave nothing behind in the temporary folder. A new folder
// of a random name is ours alone: creating it fails when it exists.
struct PrivateFolder {
  std::string path;
  PrivateFolder() {
    std::random_device entropy;
    std::error_code ec;
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path(ec) / ("kestovane-test-" + std::to_string(entropy()));
      if (std::filesystem::create_directory(candidate, ec)) path = candidate.string();
    }
    if (path.empty()) {
      path = std::filesystem::temp_directory_path(ec).string();
      owner = -1;
      return;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::create_directories(path + "/config");
    std::filesystem::create_directories(path + "/state");
  }
  ~PrivateFolder() {
    // Only a child forked by a test shares it with the process that made it.
    if (ProcessId() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  long owner = ProcessId();
};

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

}  // namespace

std::string PrivateRuntimeDir() {
  static const PrivateFolder folder;
  static const bool published = [] {
    SetEnvironment("XDG_RUNTIME_DIR", folder.path);
    SetEnvironment("KESTOVANE_LOCK_DIR", folder.path);
    SetEnvironment("XDG_CONFIG_HOME", folder.path + "/config");
    // Runs of the tests leave their journal lines here, never in the home.
    SetEnvironment("XDG_STATE_HOME", folder.path + "/state");
    SetEnvironment("LOCALAPPDATA", folder.path + "/state");
    return true;
  }();
  (void)published;
  return folder.path;
}

}  // namespace kestovane::testing
