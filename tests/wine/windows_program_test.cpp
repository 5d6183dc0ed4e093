// The Windows program, run by Wine, programs simulated devices through
// Wine's serial ports; each device's memory is checked, not only what the
// program printed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/device_image.h"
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
    return Plug(testing::Device(m, com, station().PortDir()));
  }
  sim::SimulatedBootloader& Plug(const sim::SimConfig& config) {
    devices_.push_back(std::make_unique<sim::SimulatedBootloader>(config));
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
  EXPECT_NE(r.out.find("result: Program OK (exit code 0)"), std::string::npos) << r.out;
  EXPECT_TRUE(HoldsImageOf(device, 0, kK80.hex));
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST_F(WindowsProgram, AsJsonItEndsWithTheResultOfAProgrammedDevice) {
  sim::SimulatedBootloader& device = Plug(kK80, 7);
  const ProgramRun r = station().Run({"--console", "--no-journal", "--json", "--port", "COM7"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::vector<nlohmann::json> events = JsonLines(r.out);
  ASSERT_FALSE(events.empty()) << r.err;
  EXPECT_EQ(events.front()["event"], "start") << r.out;
  // The port's device in the one spelling its names meet in.
  EXPECT_EQ(events.front()["device"], "\\\\.\\COM7");
  EXPECT_EQ(events.front()["com"], "COM7");
  EXPECT_EQ(events.back()["event"], "result");
  EXPECT_EQ(events.back()["outcome"], "ok");
  EXPECT_EQ(events.back()["exit_code"], 0);
  EXPECT_TRUE(HoldsImageOf(device, 0, kK80.hex));
}

TEST_F(WindowsProgram, IdentifiesTheDeviceAndWritesNothing) {
  sim::SimulatedBootloader& device = Plug(kK80, 8);
  const ProgramRun r = station().Run({"--identify", "--no-journal", "--port", "COM8"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("device: bootloader 09, device code 72"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("compatibility: the image suits the device"), std::string::npos) << r.out;
  const sim::Counters seen = device.GetCounters();
  EXPECT_GT(seen.handshakesAnswered, 0u);
  EXPECT_EQ(seen.entries, 0u);
  EXPECT_EQ(seen.frames, 0u);
}

// The line of a listing that begins with `start`, "" when none does.
std::string LineOf(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) return line;
  return "";
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Wine's setup API lists no port: the system's COM names list it, under its
// device path, with no by-id column (Windows has no such names).
TEST_F(WindowsProgram, ListsAMappedPortByItsComName) {
  Plug(kK80, 9);
  const ProgramRun r = station().Run({"--list-ports"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Port ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("By-id"), std::string::npos) << r.out;
  EXPECT_EQ(Words(LineOf(r.out, "COM9 ")),
            (std::vector<std::string>{"COM9", "\\\\.\\COM9", "-", "Serial", "port", "(COM9)"}))
      << r.out;
  const ProgramRun json = station().Run({"--list-ports", "--json"});
  EXPECT_NE(json.out.find(
                R"j({"port":"COM9","device":"\\\\.\\COM9","by_id":"","name":"Serial port (COM9)","usb":false,"usb_id":""})j"),
            std::string::npos)
      << json.out;
}

// The simulator closes its end of the line in the middle of the flash, as a
// pulled adapter does: the run ends at once, as a frame not answered. The
// program's end is its process's, not the end of its output, which Wine's
// server may hold open a while longer.
TEST_F(WindowsProgram, AVanishedDeviceEndsTheRunWithinHalfASecond) {
  using Clock = std::chrono::steady_clock;
  sim::SimConfig c = testing::Device(kK80, 7, station().PortDir());
  c.dropAfterBytes = 4000;
  sim::SimulatedBootloader& device = Plug(c);
  std::optional<Clock::time_point> dropped, ended;
  const ProgramRun r = station().Run(
      {"--console", "--no-journal", "--port", "COM7"}, std::chrono::seconds(120), [&](pid_t pid) {
        if (!device.WaitUntil([](const sim::Counters& k) { return k.lineDropped; }, std::chrono::seconds(60)))
          return;
        dropped = Clock::now();
        // Looked at without reaping it: the run's own wait collects it.
        for (siginfo_t info{}; Clock::now() - *dropped < std::chrono::seconds(10); info = {}) {
          if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid) {
            ended = Clock::now();
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  EXPECT_EQ(r.code, 5) << r.out << r.err;
  EXPECT_NE(r.out.find("result:  not Response "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("COM7: the device went away"), std::string::npos) << r.err;
  ASSERT_TRUE(dropped && ended);
  EXPECT_LT(*ended - *dropped, std::chrono::milliseconds(500)) << r.out << r.err;
  EXPECT_EQ(device.GetCounters().fixFrames, 0u);
}

// Wine lets a second handle open a serial port that one already has, so
// the port's lock is what keeps a second copy off: it is refused at once.
TEST_F(WindowsProgram, ASecondCopyOnTheSamePortIsRefused) {
  sim::SimConfig c = testing::Device(kK80, 8, station().PortDir());
  c.answerFromHandshake = 20;  // the first copy searches for two seconds
  sim::SimulatedBootloader& device = Plug(c);
  ProgramRun second;
  const ProgramRun first = station().Run({"--console", "--no-journal", "--port", "COM8"}, std::chrono::seconds(120),
                                         [&](pid_t) {
                                           if (device.WaitUntil([](const sim::Counters& k) { return k.handshakes > 0; },
                                                                std::chrono::seconds(60)))
                                             second = station().Run({"--console", "--no-journal", "--port", "COM8"});
                                         });
  EXPECT_EQ(second.code, 7) << second.out << second.err;
  EXPECT_NE(second.err.find("Already in progress"), std::string::npos) << second.err;
  EXPECT_EQ(first.code, 0) << first.out << first.err;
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
  const std::vector<nlohmann::json> events = JsonLines(r.out);
  for (const nlohmann::json& e : events)
    if (e["event"] == "result") outcome[e["port"]] = e["outcome"];
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"COM7", "ok"}, {"COM8", "ok"}})) << r.out;
  ASSERT_FALSE(events.empty()) << r.err;
  EXPECT_EQ(events.back()["event"], "summary") << r.out;
  EXPECT_EQ(events.back()["exit_code"], 0);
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
    devices.push_back(&Plug(c));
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
