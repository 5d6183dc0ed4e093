/*
 * Tests when the simulator stops by itself, how the command line groups expected HEX files by
 * device and builds the exit rule, and two whole runs checked as a script would check them.
 * WhyStop takes the exit rule, each device's progress with its expected EEPROM frame count, the
 * time of the last frame (or none), and the current time. ProgrammedRun::Program sends, in order:
 * the entry byte, the patched image blocks, the Fix frame, then the EEPROM frames. Then the
 * simulator's flash and EEPROM go to CheckDeviceHoldsImage.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/command_line.h"
#include "sim/exit_rule.h"
#include "sim/image_check.h"
#include "sim_harness.h"

namespace kestovane::sim {
namespace {

using simtest::Bytes;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- when the simulator stops by itself ----

TEST(WhyStop, WaitsForTheFixFrameAndEveryEepromFrameOfEachDevice) {
  // A fixed time point keeps the durations exact and independent of the clock.
  const Clock::time_point now{std::chrono::seconds(100)};
  const ExitRule rule{.afterProgramming = true, .idle = milliseconds(3000)};
  struct Case {
    const char* what;
    std::vector<DeviceRun> devices;
    StopReason expected;
  };
  const RunProgress fixOnly{.fixAcknowledged = true, .eepromAcknowledged = 0};
  const RunProgress withEeprom{.fixAcknowledged = true, .eepromAcknowledged = 1024};
  // A device counts as programmed only when its Fix frame is acknowledged and eepromAcknowledged
  // has reached eepromFrames. The run stops only when every device is programmed.
  const Case cases[] = {
      {.what = "nothing written yet", .devices = {{.progress = {}, .eepromFrames = 0}}, .expected = StopReason::None},
      {.what = "Fix frame, no EEPROM", .devices = {{.progress = fixOnly, .eepromFrames = 0}},
       .expected = StopReason::Programmed},
      {.what = "Fix frame, EEPROM still to come", .devices = {{.progress = fixOnly, .eepromFrames = 1024}},
       .expected = StopReason::None},
      {.what = "Fix frame and all EEPROM frames", .devices = {{.progress = withEeprom, .eepromFrames = 1024}},
       .expected = StopReason::Programmed},
      {.what = "second device not yet programmed",
       .devices = {{.progress = fixOnly, .eepromFrames = 0}, {.progress = {}, .eepromFrames = 0}},
       .expected = StopReason::None},
  };
  for (const auto& c : cases) {
    // The last frame came 10 ms ago, well under the 3000 ms idle time, so only programming can
    // stop these runs.
    EXPECT_EQ(WhyStop(rule, c.devices, now - milliseconds(10), now), c.expected) << c.what;
  }
}

TEST(WhyStop, AQuietLineEndsARunThatNeverCompletes) {
  const Clock::time_point now{std::chrono::seconds(100)};
  const std::vector<DeviceRun> unfinished{{.progress = {}, .eepromFrames = 0}};
  const ExitRule idleOnly{.afterProgramming = false, .idle = milliseconds(3000)};
  EXPECT_EQ(WhyStop(idleOnly, unfinished, now - milliseconds(2999), now), StopReason::None);
  // The idle bound is inclusive: 2999 ms gives no stop, exactly 3000 ms gives Idle.
  EXPECT_EQ(WhyStop(idleOnly, unfinished, now - milliseconds(3000), now), StopReason::Idle);
  // Before the first frame the updater may still be searching: no idle stop.
  EXPECT_EQ(WhyStop(idleOnly, unfinished, std::nullopt, now), StopReason::None);
  // Without a rule the simulator runs until it is stopped.
  const std::vector<DeviceRun> done{{.progress = {.fixAcknowledged = true, .eepromAcknowledged = 0}, .eepromFrames = 0}};
  // A default rule stops for neither reason, even with a finished device and an hour without
  // frames.
  EXPECT_EQ(WhyStop(ExitRule{}, done, now - std::chrono::hours(1), now), StopReason::None);
}

// ---- the options ----

TEST(CommandLine, ExpectedImagesBelongToTheirDevice) {
  // Each --next starts a new device group. Two in a row leave an empty group, giving three groups
  // in all.
  const auto line = ParseCommandLine({"--expect-hex", "a.hex", "--expect-hex", "a_eeprom.hex", "--next", "--next",
                                      "--expect-hex", "c.hex", "--exit-after-programming"});
  ASSERT_EQ(line.expectHex.size(), 3u);
  EXPECT_EQ(line.expectHex[0], (std::vector<std::string>{"a.hex", "a_eeprom.hex"}));
  EXPECT_TRUE(line.expectHex[1].empty());
  EXPECT_EQ(line.expectHex[2], (std::vector<std::string>{"c.hex"}));
  EXPECT_TRUE(line.exitRule.afterProgramming);
  // --exit-after-programming on its own also sets the default idle time.
  EXPECT_EQ(line.exitRule.idle, kDefaultExitIdle);
}

TEST(CommandLine, IdleTimeIsOwnRuleOrOverridesTheDefault) {
  EXPECT_EQ(ParseCommandLine({}).exitRule.idle, milliseconds(0));
  EXPECT_EQ(ParseCommandLine({"--exit-idle-ms", "500"}).exitRule.idle, milliseconds(500));
  const auto off = ParseCommandLine({"--exit-idle-ms", "0", "--exit-after-programming"});
  // An explicit 0 holds even with --exit-after-programming, so the default idle time does not
  // replace it.
  EXPECT_EQ(off.exitRule.idle, milliseconds(0));
  // A missing value, an empty file name and a value that is not a number each throw.
  for (const auto& args : {std::vector<std::string>{"--expect-hex"}, {"--expect-hex", ""}, {"--exit-idle-ms", "x"}}) {
    EXPECT_THROW(ParseCommandLine(args), std::invalid_argument) << args[0];
  }
}

// ---- a run over the line, checked as a script would ----

class ProgrammedRun : public testing::Test {
 protected:
  static constexpr std::uint8_t kKey = 0x5A;

  // Sends what a correct updater run sends: patched image blocks, the Fix
  // frame with the start vector at its end, then the EEPROM bytes.
  static void Program(simtest::SimPort& port, const FamilyLayout& layout, const ExpectedImage& image,
                      const Bytes& patch, std::size_t fixTailKept) {
    const std::size_t unit = layout.family->addressUnit, block = layout.family->blockSize;
    ASSERT_EQ(port.Exchange({0xCC}), 'K');
    Bytes sent = image.program;
    std::copy(patch.begin(), patch.end(), sent.begin());
    for (std::size_t at = 0; at < sent.size(); at += block) {
      // Byte offsets become device addresses by dividing by the unit. On a two-unit family, byte
      // 512 is address 256.
      const std::uint32_t address = static_cast<std::uint32_t>(at / unit);
      Bytes clear(sent.begin() + static_cast<long>(at),
                  sent.begin() + static_cast<long>(std::min(sent.size(), at + block)));
      // Families that take only whole blocks get their short last block padded with erased bytes.
      if (layout.family->wholeBlocksOnly) clear.resize(block, 0xFF);  // the last block filled up
      ASSERT_EQ(port.Exchange(simtest::MemoryFrame(address, simtest::Keyed(clear, address, kKey), layout.headerLength)),
                'K');
    }
    Bytes fix(block, 0xFF);
    for (std::size_t i = 0; i < kDefaultFixTailSize; ++i)
      fix[block - kDefaultFixTailSize + i] = i < fixTailKept ? image.program[i] : 0;
    // The Fix frame goes to codeLimit, the first address past the application region.
    ASSERT_EQ(port.Exchange(simtest::MemoryFrame(layout.codeLimit, simtest::Keyed(fix, layout.codeLimit, kKey),
                                                 layout.headerLength)),
              'K');
    for (std::size_t j = 0; j < image.eeprom.size(); ++j)
      ASSERT_EQ(port.Exchange(simtest::EepromFrame(static_cast<std::uint32_t>(j), image.eeprom[j])), 'K');
  }

  static ExpectedImage Image(std::size_t size, std::size_t eeprom) {
    ExpectedImage image;
    // Bytes follow i * 13 + 5 truncated to 8 bits, and EEPROM bytes count up from 1.
    for (std::size_t i = 0; i < size; ++i) image.program.push_back(static_cast<std::uint8_t>(i * 13 + 5));
    for (std::size_t i = 0; i < eeprom; ++i) image.eeprom.push_back(static_cast<std::uint8_t>(i + 1));
    return image;
  }
};

TEST_F(ProgrammedRun, Pic24DeviceHoldsTheImageOnceTheFixFrameIsAnswered) {
  simtest::SimPort port(simtest::ConfigFor(254));
  const FamilyLayout layout = port.sim().Layout();
  const ExpectedImage image = Image(300, 0);
  Program(port, layout, image, {0x00, 0xA8, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 8);

  const RunProgress progress = port.sim().Progress();
  EXPECT_TRUE(progress.fixAcknowledged);
  const DeviceRun run{.progress = progress, .eepromFrames = 0};
  // A one-device span with no last-frame time, so only programming can give a stop.
  EXPECT_EQ(WhyStop(ExitRule{.afterProgramming = true, .idle = {}}, {&run, 1}, std::nullopt, Clock::now()),
            StopReason::Programmed);
  const ImageCheck check = CheckDeviceHoldsImage(port.sim().Flash(), port.sim().Eeprom(), layout, image);
  EXPECT_TRUE(check.holds) << check.reason;
}

TEST_F(ProgrammedRun, K80DeviceCountsItsEepromFramesAfterTheFixFrame) {
  simtest::SimPort port(simtest::ConfigFor(72));
  const FamilyLayout layout = port.sim().Layout();
  const ExpectedImage image = Image(150, 3);
  Program(port, layout, image, {0x40, 0xEF, 0x7F, 0xF0}, 4);

  // Each of the three EEPROM frames sent after the Fix frame is counted.
  EXPECT_EQ(port.sim().Progress().eepromAcknowledged, 3u);
  const ImageCheck check = CheckDeviceHoldsImage(port.sim().Flash(), port.sim().Eeprom(), layout, image);
  EXPECT_TRUE(check.holds) << check.reason;
  // A new handshake begins a new run.
  port.Handshake(0xC2, 6 + 32);  // identity and info record
  EXPECT_FALSE(port.sim().Progress().fixAcknowledged);
}

}  // namespace
}  // namespace kestovane::sim
