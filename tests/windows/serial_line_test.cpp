// The serial line's refusals and the port names on Windows: what an open
// says of a port that is not there or is no serial device, and how port
// names and device paths meet. The line itself is driven end to end under
// Wine against the simulated bootloader (tests/wine).
#include "platform/serial_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/input_wait.h"
#include "platform/port_enumeration.h"
#include "support/program.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

// No machine has this port, and Wine maps none that high.
constexpr const char* kAbsentPort = "COM250";

std::string PlainFile() {
  const fs::path file = fs::path(testing::PrivateRuntimeDir()) / "not-a-port.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  return file.string();
}

struct RefusalCase {
  const char* name;
  std::string (*path)();
  LineProblem problem;
};

class SerialLineRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SerialLineRefusal, SaysWhyInTheWordsOfTheOtherSystems) {
  const RefusalCase& c = GetParam();
  LineProblem problem;
  EXPECT_EQ(OpenSerialLine(c.path(), &problem), nullptr);
  EXPECT_EQ(problem.reason, c.problem.reason);
  EXPECT_EQ(problem.brief, c.problem.brief);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialLineRefusal,
    ::testing::Values(
        RefusalCase{"absent_port", [] { return std::string(kAbsentPort); }, {"no such device", "no device"}},
        RefusalCase{"absent_port_as_device_path", [] { return std::string("\\\\.\\com250"); },
                    {"no such device", "no device"}},
        RefusalCase{"plain_file", PlainFile, {"not a serial device", "unusable"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(SerialLineProbe, KnowsAnAbsentPortWithoutOpeningAndNothingAgainstTheRest) {
  LineProblem problem;
  EXPECT_TRUE(ProbeSerialLine(kAbsentPort, &problem));
  EXPECT_EQ(problem.reason, "no such device");
  EXPECT_EQ(problem.brief, "no device");
  // A device the system has, and a file, are left to the open.
  EXPECT_FALSE(ProbeSerialLine("NUL", &problem));
  EXPECT_FALSE(ProbeSerialLine(PlainFile(), &problem));
}

TEST(WindowsPortNames, FixedMappingIsTheComNumberItself) {
  EXPECT_EQ(FixedDevicePath(7), "\\\\.\\COM7");
  EXPECT_EQ(FixedDevicePath(257), "\\\\.\\COM257");
  EXPECT_EQ(FixedDevicePath(0), "");
  EXPECT_EQ(FixedPortNumber("COM7"), 7);
  EXPECT_EQ(FixedPortNumber("com7"), 7);
  EXPECT_EQ(FixedPortNumber("\\\\.\\COM7"), 7);
  EXPECT_EQ(FixedPortNumber("ttyUSB0"), 0);
  EXPECT_EQ(FixedPortNumber(fs::path(FixedDevicePath(12)).filename().string()), 12);
}

TEST(WindowsPortNames, DeviceNamesMeetInOneSpellingAndAnAbsentOneIsNothing) {
  EXPECT_EQ(ResolvedDevicePath("nul"), "\\\\.\\NUL");
  EXPECT_EQ(ResolvedDevicePath("\\\\.\\Nul"), "\\\\.\\NUL");
  EXPECT_EQ(ResolvedDevicePath(kAbsentPort), "");
  EXPECT_EQ(ResolvedDevicePath("\\\\.\\COM250"), "");
  const std::string file = PlainFile();
  EXPECT_EQ(ResolvedDevicePath(file), fs::canonical(file).string());
}

TEST(WindowsPortNames, NoLinksNameADeviceByWhatItIs) {
  const PortTreeRoots roots;
  EXPECT_TRUE(StableDeviceNames(roots).empty());
  EXPECT_TRUE(PlugPlaceNames(roots).empty());
  EXPECT_FALSE(SystemHasStableDeviceNames());
  EXPECT_FALSE(UsbAdapterOf(kAbsentPort, roots).has_value());
}

TEST(WindowsInputWait, WithoutALineItIsTheTimeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point began = Clock::now();
  EXPECT_FALSE(WaitForLineInput(nullptr, std::chrono::milliseconds(20)));
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace kestovane
