// The Windows program, run by Wine, programs simulated devices through
// Wine's serial ports; each device's memory is checked, not only what the
// program printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/device_models.h"
#include "wine/wine_station.h"

namespace kestovane::wine {
namespace {

using testing::HoldsImage;
using testing::kK80;

class WindowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const WineStation& station = WineStation::Get();
    if (station.Unusable().empty()) return;
    // The Windows stage of the test command must not pass by skipping.
    if (const char* required = std::getenv("KESTOVANE_WINE_REQUIRED"); required && *required == '1')
      FAIL() << station.Unusable();
    GTEST_SKIP() << station.Unusable();
  }

  const WineStation& station() const { return WineStation::Get(); }

  // A simulated device on COMn of the prefix.
  sim::SimulatedBootloader& Plug(const testing::Model& m, int com) {
    devices_.push_back(std::make_unique<sim::SimulatedBootloader>(testing::Device(m, com, station().PortDir())));
    devices_.back()->Start();
    return *devices_.back();
  }

  std::vector<std::unique_ptr<sim::SimulatedBootloader>> devices_;
};

TEST_F(WindowsProgram, SaysItsVersion) {
  const ProgramRun r = station().Run({"--version"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("kestovane Upgrade 1.1", 0), 0u) << r.out;
}

TEST_F(WindowsProgram, ProgramsTheDeviceOnAComPort) {
  sim::SimulatedBootloader& device = Plug(kK80, 7);
  const ProgramRun r = station().Run({"--console", "--no-journal", "--port", "COM7"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Program Ok"), std::string::npos) << r.out;
  EXPECT_TRUE(HoldsImage(device, kK80, KESTOVANE_FIRMWARE_DIR));
}

}  // namespace
}  // namespace kestovane::wine
