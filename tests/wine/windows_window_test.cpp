// The Windows program's window under Wine on a virtual display, driven from
// another Windows process as an operator would: the port chosen in the Setup
// dialog, START, the device's memory, and the choice stored at the close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/device_image.h"
#include "support/device_models.h"
#include "wine/wine_station.h"

namespace kestovane::wine {
namespace {

namespace fs = std::filesystem;
using testing::HoldsImageOf;
using testing::kK80;

bool Installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class WindowsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const WineStation& station = WineStation::Get();
    std::string unusable = station.Unusable();
    if (unusable.empty() && !Installed("xvfb-run")) unusable = "no virtual display (Debian package xvfb)";
    driver_ = (fs::path(station.Program()).parent_path() / "tests" / "kestovane_window_driver.exe").string();
    if (unusable.empty() && !fs::exists(driver_)) unusable = "no window driver at " + driver_;
    if (unusable.empty()) return;
    if (const char* required = std::getenv("KESTOVANE_WINE_REQUIRED"); required && *required == '1')
      FAIL() << unusable;
    GTEST_SKIP() << unusable;
  }

  const WineStation& station() const { return WineStation::Get(); }

  struct Shown {
    ProgramRun drive;  // the driver's lines and exit code
    int program = -1;  // the program's exit code
  };

  // Shows the window on a virtual display and drives it through the steps;
  // the driver runs on the same display, so that both meet on one desktop.
  // A step that failed leaves the window open: it is then closed as an
  // operator would. The driver's output goes through a file, as the
  // processes Wine starts beside it would hold a pipe open after it ended.
  Shown ShowAndDrive(const std::vector<std::string>& steps) const {
    const std::string log = (fs::temp_directory_path() / ("kestovane-drive-" + std::to_string(getpid()))).string();
    const std::string script =
        "program=$0 driver=$1; shift\n"
        "wine \"$program\" >/dev/null 2>&1 & shown=$!\n"
        "wine \"$driver\" \"$@\" >\"$KESTOVANE_DRIVE_LOG\" 2>&1; drive=$?\n"
        "[ $drive = 0 ] || wine \"$driver\" 'window=Upgrade 1.1 -' close wait-gone >/dev/null 2>&1\n"
        "wait $shown; echo \"$drive $?\" >\"$KESTOVANE_DRIVE_LOG.codes\"\n";
    setenv("KESTOVANE_DRIVE_LOG", log.c_str(), 1);
    std::vector<std::string> argv{"timeout", "-k", "10", "240", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                                  "sh", "-c", script, station().Program(), driver_};
    argv.insert(argv.end(), steps.begin(), steps.end());
    Shown shown;
    shown.drive = station().Native(argv, std::chrono::seconds(300));
    std::ifstream lines(log), codes(log + ".codes");
    shown.drive.out.assign(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>());
    std::erase(shown.drive.out, '\r');
    if (!(codes >> shown.drive.code >> shown.program)) shown.drive.code = shown.program = -1;
    fs::remove(log);
    fs::remove(log + ".codes");
    return shown;
  }

  std::string driver_;
};

TEST_F(WindowsWindow, UpgradeWindowProgramsTheDeviceOnThePortChosenInSetupAndStoresIt) {
  const std::string key = "HKCU\\Software\\Orvalinder\\Upgrade";
  station().Wine({"reg", "delete", key, "/v", "com", "/f"});
  sim::SimulatedBootloader device(testing::Device(kK80, 7, station().PortDir()));
  device.Start();

  // Wine's server of the prefix starts afresh, on the display: one left
  // running by a test without a display would make no window.
  station().Native({"wineserver", "-w"});
  const Shown shown =
      ShowAndDrive({"window=Upgrade 1.1 -", "panels", "menu", "window=Setup", "combo", "choose=COM7", "click=Ok",
                    "window=Upgrade 1.1 -", "click=START", "panel=1:Program OK", "panels", "close", "wait-gone"});
  const std::string said = shown.drive.out + shown.drive.err;
  EXPECT_EQ(shown.drive.code, 0) << said;
  EXPECT_EQ(shown.program, 0) << said;

  EXPECT_NE(said.find("window: Upgrade 1.1 -   VEX 1C 01.05.00.02   - "), std::string::npos) << said;
  EXPECT_NE(said.find("panel 0: COM1\n"), std::string::npos) << "no port stored yet\n" << said;
  EXPECT_NE(said.find("entry: COM7"), std::string::npos) << "the Setup dialog lists the mapped port\n" << said;
  EXPECT_NE(said.find("panel 1: Program OK"), std::string::npos) << said;
  EXPECT_TRUE(HoldsImageOf(device, 0, kK80.hex));

  const ProgramRun stored = station().Wine({"reg", "query", key, "/v", "com"});
  EXPECT_NE(stored.out.find("REG_SZ    6"), std::string::npos) << "COM7 is port index 6\n" << stored.out << stored.err;
}

}  // namespace
}  // namespace kestovane::wine
