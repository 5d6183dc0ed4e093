// Any file in the settings' place reads without a crash, and storing a value
// over it always reads back: an unreadable file is repaired, not kept broken.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/settings_store.h"

namespace {

namespace fs = std::filesystem;

// A private folder for the settings, on a memory file system when there is
// one: every input writes a file and replaces it durably. It goes at exit.
struct PrivateFolder {
  std::string path;
  PrivateFolder() {
    const std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    path = base + "/kestovane-fuzz-XXXXXX";
    if (!mkdtemp(path.data())) std::abort();
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    kestovane::SetSettingsProblemSink([](const std::string&, bool) {});
  }
  ~PrivateFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void Folder() { static const PrivateFolder folder; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Folder();
  const std::string path = kestovane::SettingsFilePath(0);
  fs::create_directories(fs::path(path).parent_path());
  fs::remove(path + ".unreadable");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kestovane::ResetSettingsProblems();
  const std::string before = kestovane::ReadSetting("com", 0);
  (void)kestovane::PortIndexFromText(before);

  kestovane::WriteSetting("com", "17", 0);
  if (kestovane::ReadSetting("com", 0) != "17") std::abort();
  return 0;
}
