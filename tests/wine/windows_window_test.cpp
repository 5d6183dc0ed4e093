// The Windows program's window under Wine on a virtual display, driven from
// another Windows process as an operator would: the port chosen in the Setup
// dialog, START, the device's memory, and the choice stored at the close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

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

  // The driver's steps; its output goes through a file, as the processes
  // Wine starts beside it would hold a pipe open after it ended.
  ProgramRun Drive(std::vector<std::string> steps) const {
    const std::string log = (fs::temp_directory_path() / ("kestovane-drive-" + std::to_string(getpid()))).string();
    steps.insert(steps.begin(), {"sh", "-c", "wine \"$0\" \"$@\" >\"$KESTOVANE_DRIVE_LOG\" 2>&1", driver_});
    setenv("KESTOVANE_DRIVE_LOG", log.c_str(), 1);
    ProgramRun run = station().Native(steps, std::chrono::seconds(180));
    std::ifstream in(log);
    run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(log);
    return run;
  }

  std::string driver_;
};

TEST_F(WindowsWindow, UpgradeWindowProgramsTheDeviceOnThePortChosenInSetupAndStoresIt) {
  const std::string key = "HKCU\\Software\\Orvalinder\\Upgrade";
  station().Wine({"reg", "delete", key, "/v", "com", "/f"});
  sim::SimulatedBootloader device(testing::Device(kK80, 7, station().PortDir()));
  device.Start();

  // The window, on a display of its own, until it is closed.
  // `timeout` ends the display's server and Wine with it, should the
  // window never close.
  ProgramRun window;
  std::thread shown([&] {
    window = station().Native({"timeout", "-k", "10", "240", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "wine",
                               station().Program()},
                              std::chrono::seconds(300));
  });
  const ProgramRun drive =
      Drive({"window=Upgrade 1.1 -", "panels", "menu", "window=Setup", "combo", "choose=COM7",
                      "click=Ok", "window=Upgrade 1.1 -", "click=START", "panel=1:Program OK", "panels", "close",
                      "wait-gone"});
  // A step that failed left the window open: it is closed as the operator
  // would, so that the program ends.
  if (drive.code != 0) Drive({"window=Upgrade 1.1 -", "close", "wait-gone"});
  shown.join();
  std::string said = drive.out + drive.err;
  std::erase(said, '\r');
  EXPECT_EQ(drive.code, 0) << said;
  EXPECT_EQ(window.code, 0) << window.out << window.err;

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
