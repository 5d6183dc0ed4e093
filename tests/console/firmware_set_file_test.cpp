// A firmware set given as a manifest and HEX files at start: its label picks
// the window, its images fill the catalogue and reach the device as the HEX
// gave them; a set that does not load stops the program before any window
// and before anything is sent.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/catalogue_listing.h"
#include "app/console_mode.h"
#include "catalogue/catalogue.h"
#include "catalogue/firmware_set.h"
#include "platform/console_renderer.h"
#include "protocol/protocol_support.h"
#include "shell/personality.h"
#include "shell/run_report.h"
#include "sim/family.h"
#include "sim/image_check.h"
#include "support/hex_text.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr int kCom = 14;

using testing::HexOf;

// Application code that differs from byte to byte, so a misplaced frame shows;
// the identity bytes name board 16, preparation 0x04 (what the devices report).
std::vector<uint8_t> Pic18Code(size_t size) {
  std::vector<uint8_t> code(size);
  for (size_t i = 0; i < size; ++i) code[i] = static_cast<uint8_t>(i * 7 + 3);
  code[0] = 0x20, code[1] = 0xEF, code[2] = 0x00, code[3] = 0xF0;  // GOTO 0x40
  code[14] = 16, code[15] = 0x04;
  return code;
}
std::vector<uint8_t> Pic24Code(size_t size) {
  std::vector<uint8_t> code(size);
  for (size_t i = 0; i < size; ++i) code[i] = i % 4 == 3 ? 0 : static_cast<uint8_t>(i * 5 + 1);
  code[0] = 0x00, code[1] = 0x02, code[2] = 0x04, code[4] = 0x00, code[5] = 0x00, code[6] = 0x00;  // GOTO 0x200
  code[1024] = 16, code[1025] = 0x04;
  return code;
}
std::vector<uint8_t> EepromData(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(0xA0 ^ i);
  return data;
}

// A station's folder: manifests and the HEX files their toolchains wrote.
class FirmwareSetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetProgram();
    dir = fs::path(testing::PrivateRuntimeDir()) / ("set-" + std::to_string(++folderCount));
    fs::create_directories(dir);
    // PIC18F2580: code, IDs, configuration words and EEPROM data in one file.
    Write("loader_app.hex", HexOf({{0, Pic18Code(200)},
                                   {0x200000, std::vector<uint8_t>(8, 0xFF)},
                                   {0x300000, std::vector<uint8_t>(14, 0x1D)},
                                   {0xF00000, EepromData(40)}}));
    Write("loader.manifest",
          "# A Loader station's set\n"
          "label KRD 2.0 station\n"
          "key 0x5C\n"
          "bootloader 9\n"
          "image rows=0 columns=1 hex=loader_app.hex fix=8 scrambled omit=0x200000-0x200007,0x300000-0x30000D\n");
    // dsPIC33FJ128: code and configuration words.
    Write("updater_app.hex", HexOf({{0, Pic24Code(1300)}, {0x1F00000, std::vector<uint8_t>{0xCF, 0, 0, 0, 0x07, 0, 0, 0}}}));
    Write("updater.manifest",
          "label ACME 3.1\n"
          "image rows=0 columns=7 hex=updater_app.hex fix=8 plain print=16 preparation=0x04 omit=0x1F00000-0x1F00007\n");
    // The same Loader set with the configuration words not left out.
    Write("broken.manifest",
          "label KRD 2.0 station\nkey 0x5C\nimage rows=0 columns=1 hex=loader_app.hex fix=8 scrambled\n");
  }
  void TearDown() override {
    testing::ResetProgram();
    fs::remove_all(dir);
  }

  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }

  // Console mode on COM14, as the program runs it after start-up read the set.
  int RunConsoleOnce(std::string* printed) {
    std::vector<std::string> args{"kestovane", "--console", "--port", "COM" + std::to_string(kCom)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const ProgramOptions options = ParseProgramOptions(4, argv.data());
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    int code;
    {
      ConsoleRenderer renderer(out, false);
      code = RunConsole(4, argv.data(), options, renderer);
    }
    std::fclose(out);
    *printed = std::string(buffer, size);
    std::free(buffer);
    Application->SetRenderer(nullptr);
    return code;
  }

  static inline int folderCount = 0;
  fs::path dir;
};

struct LabelCase {
  const char* name;
  const char* manifest;
  Personality personality;
  uint8_t deviceCode;
  std::vector<uint8_t> program;
  std::vector<uint8_t> eeprom;
  const char* success;  // what the window shows at the end
  bool scrambled;       // a plain set goes to a bootloader that takes its frames in clear
};

std::ostream& operator<<(std::ostream& os, const LabelCase& c) { return os << c.name; }

class RunTimeSet : public FirmwareSetFile, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(RunTimeSet, ChoosesTheWindowAndProgramsTheDeviceWithItsImages) {
  const LabelCase& c = GetParam();
  ASSERT_TRUE(UseFirmwareSetFile((dir / c.manifest).string(), stderr));
  EXPECT_EQ(FirmwareSetOrigin(), fs::canonical(dir / c.manifest).string());

  sim::SimConfig config = SimDevice(c.deviceCode, 9, 16, 0x04);
  config.scramble = c.scrambled;
  auto device = testing::StartSimulator(config, kCom);
  testing::BriefClock clock;
  testing::ScopedClock scoped(clock);
  std::string printed;
  EXPECT_EQ(RunConsoleOnce(&printed), kExitSuccess) << printed;
  EXPECT_EQ(CurrentPersonality, c.personality);
  EXPECT_NE(printed.find(c.success), std::string::npos) << printed;

  // The device holds the code as the HEX gave it, without the configuration
  // words, with the run's reset vector and the application's start in the Fix
  // block; the EEPROM holds the HEX's EEPROM data.
  testing::SettledCounters(*device, [&](const sim::Counters& k) { return k.fixFrames >= 1; });
  const sim::ImageCheck check = sim::CheckDeviceHoldsImage(
      device->Flash(), device->Eeprom(), *sim::LayoutFor(c.deviceCode, 9),
      sim::ExpectedImage{.program = c.program, .eeprom = c.eeprom});
  EXPECT_TRUE(check.holds) << check.reason;
  EXPECT_EQ(check.checkedBytes, c.program.size());
  EXPECT_EQ(device->GetCounters().layoutRefusals, 0u);
  device.reset();
  ResetPortTable();
}

INSTANTIATE_TEST_SUITE_P(
    Labels, RunTimeSet,
    ::testing::Values(LabelCase{"loader_label_scrambled_pic18_with_eeprom", "loader.manifest", Personality::Loader, 67,
                                Pic18Code(200), EepromData(40), "Successfully updated", true},
                      LabelCase{"updater_label_plain_pic24", "updater.manifest", Personality::Updater, 253,
                                Pic24Code(1300), {}, " Program Ok ", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareSetFile, ItsLabelAndImagesReplaceTheBuiltInOnes) {
  ASSERT_TRUE(UseFirmwareSetFile((dir / "loader.manifest").string(), stderr));
  EXPECT_STREQ(ActiveFirmwareSet().label, "KRD 2.0 station");
  EXPECT_EQ(FrameKey(0x10, scrambleSwitch), 0x6C);
  FillCatalogue();
  EXPECT_EQ(ImageCatalogue[0][1].imageSize, 200);
  EXPECT_EQ(ImageCatalogue[0][1].eepromSize, 40);
  // The compiled-in images are gone from this program's catalogue.
  EXPECT_EQ(ImageCatalogue[0][6].imageSize, 0);
  EXPECT_EQ(ImageCatalogue[0][9].imageSize, 0);

  UseBuiltInFirmwareSet();
  EXPECT_EQ(FirmwareSetOrigin(), "built-in");
  FillCatalogue();
  EXPECT_EQ(ImageCatalogue[0][9].imageSize, 10401);
}

TEST_F(FirmwareSetFile, IsRecordedAsTheFileItselfWithItsDigestHoweverItWasNamed) {
  // Named relative to the working folder, through a link: the record must
  // still lead to the file from anywhere.
  fs::create_symlink("loader.manifest", dir / "station.manifest");
  struct WorkingFolder {
    fs::path before = fs::current_path();
    ~WorkingFolder() { fs::current_path(before); }
  } restore;
  fs::current_path(dir);
  ASSERT_TRUE(UseFirmwareSetFile("station.manifest", stderr));
  const std::string file = fs::canonical(dir / "loader.manifest").string();
  EXPECT_EQ(FirmwareSetOrigin(), file);

  const std::string record = JournalRecordOf(RunFacts{});
  EXPECT_NE(record.find(R"("firmware_set":")" + file +
                        R"(","firmware_set_sha256":"c0eb8f4f88457d0c20ef7d154bff02dd74ae09384fd349d1c8ad1ddafb18328d")"),
            std::string::npos)
      << record;
  UseBuiltInFirmwareSet();
  EXPECT_EQ(JournalRecordOf(RunFacts{}).find("firmware_set_sha256"), std::string::npos);
}

TEST_F(FirmwareSetFile, OneThatDoesNotLoadLeavesTheActiveSetAsItWas) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* err = open_memstream(&buffer, &size);
  EXPECT_FALSE(UseFirmwareSetFile((dir / "broken.manifest").string(), err));
  std::fclose(err);
  const std::string message(buffer, size);
  std::free(buffer);
  EXPECT_NE(message.find((dir / "loader_app.hex").string() + ":15: data at HEX address 0x200000 lies beyond the memory"),
            std::string::npos)
      << message;
  EXPECT_EQ(FirmwareSetOrigin(), "built-in");
  EXPECT_STREQ(ActiveFirmwareSet().label, BuildCatalogueLabel());
}

TEST(FirmwareSetOptions, AreReadWithTheirPath) {
  const struct {
    std::vector<const char*> args;
    std::string firmwareSet, check;
    bool error;
  } cases[] = {
      {{"--firmware-set", "a.manifest"}, "a.manifest", "", false},
      {{"--console", "--firmware-set=b.manifest"}, "b.manifest", "", false},
      {{"--check-firmware-set", "c.manifest"}, "", "c.manifest", false},
      {{"--check-firmware-set=c.manifest"}, "", "c.manifest", false},
      {{"--firmware-set"}, "", "", true},
      {{"--check-firmware-set"}, "", "", true},
      {{"--console", "--check-firmware-set", "c.manifest"}, "", "c.manifest", true},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("kestovane")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    const ProgramOptions o = ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(o.firmwareSet, c.firmwareSet);
    EXPECT_EQ(o.checkFirmwareSet, c.check);
    EXPECT_EQ(!o.error.empty(), c.error) << o.error;
  }
}

// ---- The program itself, as a station runs it ---------------------------------

struct Ran {
  int exit = -1;
  std::string output;  // standard output and error together
};

// Runs the built program with `args` and the test's environment (its port
// folder and runtime folder); a program that does not end within 30 s is
// killed, which fails the caller's exit check.
Ran RunProgramBinary(const std::string& args, const std::string& env = "") {
  const std::string command = env + " timeout -s KILL 30 " KESTOVANE_BINARY " " + args + " 2>&1";
  Ran ran;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return ran;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) ran.output.append(chunk, n);
  const int status = pclose(pipe);
  ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST_F(FirmwareSetFile, ABrokenSetStopsTheProgramBeforeAnyWindowOrDevice) {
  auto device = testing::StartSimulator(SimDevice(67, 9, 16, 0x04), kCom);
  const std::string place = (dir / "loader_app.hex").string() + ":15: data at HEX address 0x200000";
  const struct {
    const char* mode;
    std::string args;
  } cases[] = {
      {"console", "--console --port COM14 --firmware-set " + (dir / "broken.manifest").string()},
      // With a display the window would open and wait for the operator; the
      // refusal comes first.
      {"window", "--firmware-set " + (dir / "broken.manifest").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const Ran ran = RunProgramBinary(c.args, "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(ran.exit, 1) << ran.output;
    EXPECT_NE(ran.output.find(place), std::string::npos) << ran.output;
  }
  // Nothing reached the line.
  EXPECT_EQ(device->GetCounters().bytesReceived, 0u);
}

TEST_F(FirmwareSetFile, CheckListsTheCatalogueOrTheFirstFault) {
  Ran ran = RunProgramBinary("--check-firmware-set " + (dir / "loader.manifest").string());
  EXPECT_EQ(ran.exit, 0) << ran.output;
  for (const std::string& line : {"Firmware set: " + (dir / "loader.manifest").string(), std::string("Label: KRD 2.0 station"),
                                 std::string("Window: Loader 1.0"), std::string("Frame key: 0x5C"),
                                 std::string("2580   - KTW_R0x[16PIN] - CAN   [Code:04]"),
                                 std::string("1       PIC18F2580               0                     200            40  "
                                             "20 EF 00 F0 1F 26 2D 34   scrambled  ")})
    EXPECT_NE(ran.output.find(line), std::string::npos) << line << "\n" << ran.output;

  // A set that binds no image would list an empty catalogue and leave every
  // device with nothing to write.
  Write("placeholders.manifest", "label KRD 2.0 station\nplaceholder rows=0 columns=0,1\n");
  const struct {
    const char* manifest;
    std::string fault;
  } faults[] = {
      {"broken.manifest", (dir / "loader_app.hex").string() + ":15: data at HEX address 0x200000"},
      {"placeholders.manifest", (dir / "placeholders.manifest").string() + ":2: the manifest binds no image"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.manifest);
    ran = RunProgramBinary("--check-firmware-set " + (dir / f.manifest).string());
    EXPECT_EQ(ran.exit, 1) << ran.output;
    EXPECT_EQ(ran.output.rfind(f.fault, 0), 0u) << ran.output;
  }
}

// The whole road as a station takes it, on the real clock: the program reads
// the set at start and programs the device.
TEST_F(FirmwareSetFile, TheProgramRunsWithTheSetGivenAtStart) {
  sim::SimConfig config = SimDevice(253, 9, 16, 0x04);
  config.scramble = false;  // the set is plain
  auto device = testing::StartSimulator(config, kCom);
  const Ran ran = RunProgramBinary("--console --port COM14 --firmware-set " + (dir / "updater.manifest").string());
  EXPECT_EQ(ran.exit, 0) << ran.output;
  EXPECT_NE(ran.output.find("firmware: ACME 3.1"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find(" Program Ok "), std::string::npos) << ran.output;
  testing::SettledCounters(*device, [&](const sim::Counters& k) { return k.fixFrames >= 1; });
  const sim::ImageCheck check = sim::CheckDeviceHoldsImage(device->Flash(), device->Eeprom(), *sim::LayoutFor(253, 9),
                                                           sim::ExpectedImage{.program = Pic24Code(1300), .eeprom = {}});
  EXPECT_TRUE(check.holds) << check.reason;
}

}  // namespace
}  // namespace kestovane
