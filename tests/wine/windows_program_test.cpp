// The Windows program, run by Wine, programs simulated devices through
// Wine's serial ports; each device's memory is checked, not only what the
// program printed.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "support/device_image.h"
#include "shell/json_reader.h"
#include "support/device_models.h"
#include "wine/wine_station.h"

namespace kestovane::wine {
namespace {

using testing::HoldsImageOf;
using testing::kDsPic;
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
  EXPECT_TRUE(HoldsImageOf(device, 0, kK80.hex));
}


// One worker process per port, each port's events tagged with it, and a
// summary last; each device holds its own image.
TEST_F(WindowsProgram, ProgramsTwoPortsAtOnce) {
  sim::SimulatedBootloader& k80 = Plug(kK80, 7);
  sim::SimulatedBootloader& dspic = Plug(kDsPic, 8);
  const ProgramRun r = station().Run({"--console", "--json", "--no-journal", "--port", "COM7", "--port", "COM8"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  std::map<std::string, std::string> outcome;  // per port
  std::optional<JsonValue> summary;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a pipe of a Windows program's text stream
    const std::optional<JsonValue> event = ParseJson(line);
    ASSERT_TRUE(event.has_value()) << line;
    if (event->String("event") == "summary") summary = event;
    if (event->String("event") == "result") outcome[event->String("port")] = event->String("outcome");
  }
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"COM7", "ok"}, {"COM8", "ok"}})) << r.out;
  ASSERT_TRUE(summary.has_value()) << r.out;
  EXPECT_EQ(summary->Number("exit_code"), 0);
  EXPECT_TRUE(HoldsImageOf(k80, 0, kK80.hex));
  EXPECT_TRUE(HoldsImageOf(dspic, 0, kDsPic.hex));
}

// A SIGINT to Wine reaches the program as the console's Ctrl-C: the run on
// one port, and each worker of several, ends as by the stop button, before
// the device was told its image is whole.
class WindowsCtrlC : public WindowsProgram, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(WindowsCtrlC, StopsEveryRunAsTheStopButtonDoes) {
  std::vector<std::string> args{"--console", "--no-journal"};
  std::vector<sim::SimulatedBootloader*> devices;
  for (const int com : GetParam()) {
    sim::SimConfig c = testing::Device(kDsPic, com, station().PortDir());
    c.faults.push_back(sim::Fault::Late(3, std::chrono::milliseconds(500)));
    devices_.push_back(std::make_unique<sim::SimulatedBootloader>(c));
    devices_.back()->Start();
    devices.push_back(devices_.back().get());
    args.insert(args.end(), {"--port", "COM" + std::to_string(com)});
  }
  const ProgramRun r = station().Run(args, std::chrono::seconds(120), [&](pid_t wine) {
    for (sim::SimulatedBootloader* d : devices)
      d->WaitUntil([](const sim::Counters& k) { return k.frames >= 3; }, std::chrono::seconds(30));
    kill(wine, SIGINT);
  });
  EXPECT_EQ(r.code, 6) << r.out << r.err;
  size_t aborts = 0;
  for (size_t at = 0; (at = r.out.find("User Abort !!", at)) != std::string::npos; ++at) ++aborts;
  EXPECT_GE(aborts, devices.size()) << r.out;
  for (sim::SimulatedBootloader* d : devices) EXPECT_EQ(d->GetCounters().fixFrames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ports, WindowsCtrlC, ::testing::Values(std::vector<int>{7}, std::vector<int>{7, 8}),
                         [](const auto& info) { return info.param.size() == 1 ? "OnePort" : "TwoPorts"; });

}  // namespace
}  // namespace kestovane::wine
