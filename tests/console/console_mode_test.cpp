// Console mode's exit codes for the situations a test station meets, each
// against the simulated bootloader through the real serial channel.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/console_mode.h"
#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "platform/console_renderer.h"
#include "platform/digest.h"
#include "platform/instance_lock.h"
#include "protocol/protocol_support.h"
#include "serial/port_channel.h"
#include "shell/feedback.h"
#include "shell/personality.h"

namespace kestovane {
namespace {

using testing::SimDevice;

// The simulator's port number; the COM13 name is built from it, and the lock test derives the
// device path from kCom - 1.
constexpr int kCom = 13;

// One row of the exit-code table: how to build the simulated device, how to spell the port, and
// the exit code the console run must return.
struct ConsoleCase {
  const char* name;
  std::function<sim::SimConfig()> device;  // nullptr: nothing on the line
  // Both special spellings are resolved in the test body: "" becomes "COM13", and "path" becomes
  // the started simulator's DevicePath(), so a "path" row needs a device.
  const char* port;                        // "" for the simulator's COM13, "path" for its device path
  int exit;
};

// Lets gtest print a parameter by its name when an expectation fails.
std::ostream& operator<<(std::ostream& os, const ConsoleCase& c) { return os << c.name; }

class ConsoleExitCodes : public ::testing::TestWithParam<ConsoleCase> {};

struct Captured {
  std::string out, err;
};

// Runs console mode in-process as if the program were started with `args`. It prepends the program
// name, parses the options (which must parse cleanly), and runs RunConsole with a renderer writing
// to two memory streams. When `captured` is given, it receives standard output and error
// separately. The argv pointers point into the by-value `args`, which lives until the function
// returns.
int RunConsoleArgs(std::vector<std::string> args, Captured* captured = nullptr) {
  testing::ResetProgram();
  args.insert(args.begin(), "kestovane");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // argc counts only the real arguments; the trailing nullptr in argv is not included.
  const int argc = static_cast<int>(args.size());
  const ProgramOptions options = ParseProgramOptions(argc, argv.data());
  EXPECT_EQ(options.error, "");
  char* outBuffer = nullptr;
  char* errBuffer = nullptr;
  size_t outSize = 0, errSize = 0;
  // open_memstream grows its buffer as the renderer writes; the buffer and size are reliable only
  // after the stream is flushed or closed.
  std::FILE* out = open_memstream(&outBuffer, &outSize);
  std::FILE* err = open_memstream(&errBuffer, &errSize);
  int code;
  {
    // The renderer lives in its own block, so it is destroyed before its streams are closed below.
    ConsoleRenderer renderer(out, false, err);
    code = RunConsole(argc, argv.data(), options, renderer);
  }
  std::fclose(out);
  std::fclose(err);
  // Both texts are copied out by the sizes reported at fclose, before the buffers are freed.
  if (captured) *captured = {std::string(outBuffer, outSize), std::string(errBuffer, errSize)};
  std::free(outBuffer);
  std::free(errBuffer);
  // The renderer RunConsole used is already destroyed, so it is cleared from Application before
  // the next run.
  Application->SetRenderer(nullptr);
  return code;
}

// The same console run with only --console and --port, returning standard output and error joined
// into one text for failure messages.
int RunConsoleWith(const std::string& port, std::string* printed = nullptr) {
  Captured c;
  const int code = RunConsoleArgs({"--console", "--port", port}, &c);
  if (printed) *printed = c.out + c.err;
  return code;
}

// A device is started only for rows that give one; a row with a null factory runs against a line
// with nothing on it.
TEST_P(ConsoleExitCodes, TellHowTheRunEnded) {
  const ConsoleCase& c = GetParam();
  testing::ResetProgram();
  std::unique_ptr<sim::SimulatedBootloader> device;
  if (c.device) device = testing::StartSimulator(c.device(), kCom);
  testing::BriefClock clock;  // a silent line costs no real time
  testing::ScopedClock scoped(clock);
  std::string port = c.port;
  // Example: an empty port with kCom 13 gives "COM13".
  if (port.empty()) port = "COM" + std::to_string(kCom);
  if (port == "path") port = device->DevicePath();
  std::string printed;
  // On a wrong exit code, everything the run printed is shown.
  EXPECT_EQ(RunConsoleWith(port, &printed), c.exit) << printed;
  // However the run ended, the device refused none of the updater's frames
  // for its layout.
  if (device) {
    EXPECT_EQ(device->GetCounters().layoutRefusals, 0u);
  }
  // The simulator is destroyed before the port table is reset, so the next case starts with
  // neither.
  device.reset();
  ResetPortTable();
}

// Each row names a device the simulator builds with SimDevice (device code, bootloader, board,
// preparation). For example, "image_refused" reports board 7, while the identify table shows that
// the image for that device is for board 16.
INSTANTIATE_TEST_SUITE_P(
    Situations, ConsoleExitCodes,
    ::testing::Values(
        ConsoleCase{"programmed", [] { return SimDevice(254, 10, 16, 0x04); }, "", kExitSuccess},
        ConsoleCase{"programmed_by_device_path", [] { return SimDevice(72, 9, 20, 0x0a); }, "path", kExitSuccess},
        ConsoleCase{"port_unusable", nullptr, "COM200", kExitPortUnusable},
        ConsoleCase{"no_device_found",
                    [] {
                      // The same device that is programmed in the first row; only
                      // answerFromHandshake differs, and that alone must turn the outcome into
                      // kExitNoDevice.
                      sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
                      c.answerFromHandshake = 1000;
                      return c;
                    },
                    "", kExitNoDevice},
        ConsoleCase{"no_image", [] { return SimDevice(67, 9, 16, 0x04); }, "", kExitNoImage},
        ConsoleCase{"image_refused", [] { return SimDevice(254, 10, 7, 0x04); }, "", kExitNoImage},
        ConsoleCase{"transfer_failed",
                    [] {
                      sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
                      // A refusal fault on an otherwise programmable device; the run must end with
                      // kExitTransferFailed.
                      c.faults.push_back(sim::Fault::Refuse(3, 5));
                      return c;
                    },
                    "", kExitTransferFailed},
        ConsoleCase{"block_unconfirmed",
                    [] {
                      sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
                      // A silent fault on an otherwise programmable device must end as
                      // kExitUnconfirmed.
                      c.faults.push_back(sim::Fault::Silent(5));
                      return c;
                    },
                    "", kExitUnconfirmed}),
    [](const auto& info) { return std::string(info.param.name); });

// A second thread plays the operator. It waits up to 5 s until the simulator has counted at least
// 3 frames, then raises SIGINT in this process. Console mode must stop as if the stop button were
// pressed. This row runs on the real clock, not BriefClock.
TEST(ConsoleMode, CtrlCActsAsTheStopButton) {
  testing::ResetProgram();
  sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
  c.faults.push_back(sim::Fault::Late(3, std::chrono::milliseconds(300)));
  auto device = testing::StartSimulator(c, kCom);
  // The lambda captures `device` by reference, so the thread is joined before the device goes out
  // of scope at the end of the test.
  std::thread operatorHand([&] {
    device->WaitUntil([](const sim::Counters& k) { return k.frames >= 3; }, std::chrono::seconds(5));
    std::raise(SIGINT);
  });
  std::string printed;
  EXPECT_EQ(RunConsoleWith("COM13", &printed), kExitStopped);
  operatorHand.join();
  // The abort text is printed with its surrounding spaces.
  EXPECT_NE(printed.find(" User Abort !! "), std::string::npos);
  // No frame counted in fixFrames: the stop ended the run before that frame went out.
  EXPECT_EQ(device->GetCounters().fixFrames, 0u);
}

TEST(ConsoleMode, WhyThePortCannotBeUsedIsNamedAsThePortsReason) {
  // COM200 opens only through the port map folder, where nothing links it.
  Captured printed;
  // No simulator is started; the run must fail on the port alone.
  EXPECT_EQ(RunConsoleArgs({"--console", "--port", "COM200"}, &printed), kExitPortUnusable);
  // The reason appears as a line of its own, in "port:" form.
  EXPECT_NE(printed.out.find("\nport: no device\n"), std::string::npos) << printed.out;
  // Nothing in the output names the window's panel.
  EXPECT_EQ(printed.out.find("panel"), std::string::npos) << printed.out;
}

// Another holder of the port lock must stop console mode with kExitAlreadyRunning. The message
// goes only to standard error, and not a byte reaches the device.
TEST(ConsoleMode, AnotherRunningCopyIsAnErrorForScripts) {
  testing::ResetProgram();
  auto device = testing::StartSimulator(SimDevice(72, 9, 20, 0x0a), kCom);
  // The other copy holds the port under another name of the same device.
  InstanceLock first;
  // canonical() resolves links, so the lock is taken on the real device file that COM13 also leads
  // to.
  ASSERT_EQ(first.Acquire(PortLockName(std::filesystem::canonical(PortDevicePath(kCom - 1)).string())),
            InstanceLock::Result::Acquired);
  Captured printed;
  EXPECT_EQ(RunConsoleArgs({"--console", "--port", "COM13"}, &printed), kExitAlreadyRunning);
  EXPECT_NE(printed.err.find(PersonalityTitle(CurrentPersonality) + ": Already in progress"), std::string::npos)
      << printed.err;
  EXPECT_EQ(printed.out, "");
  // bytesReceived of 0 shows the lock is checked before the port is written.
  EXPECT_EQ(device->GetCounters().bytesReceived, 0u);
}

// A station runs one copy per fixture slot: copies on other ports, and the
// window, do not keep a console run from its own port.
TEST(ConsoleMode, CopiesOnOtherPortsRunSideBySide) {
  testing::ResetProgram();
  auto device = testing::StartSimulator(SimDevice(72, 9, 20, 0x0a), kCom);
  InstanceLock window, otherSlot;
  // The lock held by the window, under kInstanceMutexName.
  ASSERT_EQ(window.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
  // A copy on another port holds that port's lock.
  ASSERT_EQ(otherSlot.Acquire(PortLockName("COM14")), InstanceLock::Result::Acquired);
  // The two lock names must differ; otherwise the success below would prove nothing about separate
  // ports.
  ASSERT_NE(PortLockName("COM14"), PortLockName("COM13"));
  Captured printed;
  EXPECT_EQ(RunConsoleArgs({"--console", "--port", "COM13"}, &printed), kExitSuccess) << printed.err;
}

// Windows spells a port "\\.\COM7", in any letter case; its lock is a
// named object, where a backslash would name a folder.
TEST(ConsoleMode, APortOfTheWindowsDeviceNamespaceLocksByItsName) {
  // Both letter cases drop the "\\.\" prefix and give the same upper-case name, so the two
  // spellings share one lock.
  for (const char* port : {"\\\\.\\COM7", "\\\\.\\com7"}) EXPECT_EQ(PortLockName(port), "port-COM7") << port;
}

// Console output sent to a pipe (the renderer's second argument is false) must stay short. It
// holds a header line, a few progress lines and a summary, not a line per frame.
TEST(ConsoleMode, APipeGetsAHeaderAFewProgressLinesAndASummary) {
  testing::ResetProgram();
  auto device = testing::StartSimulator(SimDevice(72, 9, 20, 0x0a), kCom);
  Captured printed;
  ASSERT_EQ(RunConsoleArgs({"--console", "--port", "COM13"}, &printed), kExitSuccess) << printed.out << printed.err;
  std::vector<std::string> lines;
  // Splits the output into lines. A trailing newline adds no empty line: for "a\nb\n" the loop
  // yields "a" and "b" and stops when `at` reaches the size.
  for (size_t at = 0, next; at < printed.out.size(); at = next + 1) {
    next = printed.out.find('\n', at);
    if (next == std::string::npos) next = printed.out.size();
    lines.push_back(printed.out.substr(at, next - at));
  }
  // The K80 image: 163 blocks, the Fix frame and 1024 EEPROM frames.
  EXPECT_LT(lines.size(), 45u) << printed.out;
  // Guards the lines[0] access below.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("| COM13 ("), std::string::npos) << lines[0];
  // std::find compares whole lines, so each text must be exactly one line. The sent count follows
  // from the image: 163 + 1 + 1024 = 1188 frames.
  for (const char* line : {"search: try 1/100", "flash 50%", "flash 100%", "eeprom 100%", "status: Programming...",
                           "result: Program OK (exit code 0)", "sent: 17460 bytes in 1188 frames, 0 resends, 0 unanswered blocks"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << printed.out;
  // Texts are named by their role, never by the control, and per-frame
  // counters are not repeated.
  for (const char* never : {"StatusBar1", "ProgressBar1", "Label", "Program EEP", "Try "})
    EXPECT_EQ(printed.out.find(never), std::string::npos) << never;
  // A successful run writes nothing to standard error.
  EXPECT_EQ(printed.err, "");
  // Every EEPROM frame reached the device.
  EXPECT_EQ(device->GetCounters().eepromFrames, 1024u);
}

// One command line and what parsing it must give.
struct OptionsCase {
  const char* name;
  std::vector<const char*> args;
  // The other fields are compared only when no error is expected.
  ProgramOptions expect;  // its error: a part of the message, "" for none
};

std::ostream& operator<<(std::ostream& os, const OptionsCase& c) { return os << c.name; }

class CommandLine : public ::testing::TestWithParam<OptionsCase> {};

// The parser must give the expected fields, or an error containing the expected part. It must also
// leave the argv array untouched.
TEST_P(CommandLine, IsReadStrictly) {
  std::vector<char*> argv{const_cast<char*>("kestovane")};
  for (const char* a : GetParam().args) argv.push_back(const_cast<char*>(a));
  // Copies the pointers; the comparison below checks pointer order, not only the strings.
  const std::vector<char*> before = argv;
  const ProgramOptions o = ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
  const ProgramOptions& e = GetParam().expect;
  // Each compared field must match the expected value; fields not listed here are not checked.
  if (e.error.empty()) {
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.console, e.console);
    EXPECT_EQ(o.port, e.port);
    EXPECT_EQ(o.json, e.json);
    EXPECT_EQ(o.identify, e.identify);
    EXPECT_EQ(o.list, e.list);
    EXPECT_EQ(o.version, e.version);
    EXPECT_EQ(o.help, e.help);
    EXPECT_EQ(o.journal, e.journal);
    EXPECT_EQ(o.noJournal, e.noJournal);
  } else {
    // Only a part of the message must occur, so a row quotes just what identifies the fault.
    EXPECT_NE(o.error.find(e.error), std::string::npos) << o.error;
  }
  // The program's own words stay in their order (the listener reads them).
  EXPECT_EQ(argv, before);
}

// Builds the expected options from defaults plus the row's setter.
ProgramOptions Expect(std::function<void(ProgramOptions&)> set) {
  ProgramOptions o;
  set(o);
  return o;
}
// An error row sets only `error`; its other fields are not compared.
ProgramOptions Error(const char* part) { return Expect([=](ProgramOptions& o) { o.error = part; }); }

// The rows fix the parser's rules. "\P" is accepted in either case, but only first. A port is COM1
// to COM257 or a device path. --port and --json need console mode. Empty values are refused.
// Telling options stand alone. --usb and --by-id need --ports all. A "--" ends the options.
// Control bytes in quoted input become '?'.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        OptionsCase{"nothing", {}, {}},
        OptionsCase{"listener_first", {"\\P", "--console"}, Expect([](auto& o) { o.console = true; })},
        OptionsCase{"listener_any_case", {"\\p"}, {}},
        OptionsCase{"listener_not_first", {"--console", "\\P"}, Error("only as the first argument")},
        OptionsCase{"port_word", {"--console", "--port", "com5"},
                    Expect([](auto& o) { o.console = true; o.port = "com5"; })},
        OptionsCase{"port_equals", {"--console", "--port=/dev/ttyUSB0"},
                    Expect([](auto& o) { o.console = true; o.port = "/dev/ttyUSB0"; })},
        OptionsCase{"port_windows_device_path", {"--console", "--port", "\\\\.\\COM12"},
                    Expect([](auto& o) { o.console = true; o.port = "\\\\.\\COM12"; })},
        OptionsCase{"port_neither_name_nor_path", {"--console", "--port", "ttyUSB0"}, Error("or a device path, not ttyUSB0")},
        OptionsCase{"port_before_console", {"--port", "COM2", "--console"},
                    Expect([](auto& o) { o.console = true; o.port = "COM2"; })},
        OptionsCase{"port_without_value", {"--console", "--port"}, Error("--port needs a value")},
        OptionsCase{"port_zero", {"--console", "--port", "COM0"}, Error("COM1 to COM257")},
        OptionsCase{"port_past_the_table", {"--console", "--port", "COM258"}, Error("COM1 to COM257")},
        OptionsCase{"port_without_console", {"--port", "COM1"}, Error("console mode")},
        OptionsCase{"json", {"--console", "--json"}, Expect([](auto& o) { o.console = true; o.json = true; })},
        OptionsCase{"json_without_console", {"--json"}, Error("console mode")},
        OptionsCase{"identify_alone", {"--identify", "--port", "COM3"},
                    Expect([](auto& o) { o.identify = true; o.port = "COM3"; })},
        OptionsCase{"list", {"--list"}, Expect([](auto& o) { o.list = true; })},
        OptionsCase{"version_long", {"--version"}, Expect([](auto& o) { o.version = true; })},
        OptionsCase{"version_short", {"-V"}, Expect([](auto& o) { o.version = true; })},
        OptionsCase{"help_short", {"-h"}, Expect([](auto& o) { o.help = true; })},
        OptionsCase{"journal", {"--console", "--journal", "/tmp/j.jsonl"},
                    Expect([](auto& o) { o.console = true; o.journal = "/tmp/j.jsonl"; })},
        OptionsCase{"no_journal", {"--console", "--no-journal"},
                    Expect([](auto& o) { o.console = true; o.noJournal = true; })},
        OptionsCase{"both_journal_options", {"--console", "--no-journal", "--journal", "x"}, Error("exclude")},
        OptionsCase{"unknown_long", {"--frobnicate"}, Error("unknown option --frobnicate")},
        OptionsCase{"unknown_short", {"-x"}, Error("unknown option -x")},
        OptionsCase{"value_given_to_a_flag", {"--console=yes"}, Error("--console takes no value")},
        OptionsCase{"stray_word", {"--console", "--port", "COM7", "my.hex"}, Error("unexpected argument my.hex")},
        OptionsCase{"word_before_options", {"my.hex", "--console"}, Error("unexpected argument my.hex")},
        OptionsCase{"double_dash_ends_options", {"--console", "--", "--port"}, Error("unexpected argument --port")},
        OptionsCase{"double_dash_last", {"--console", "--"}, Expect([](auto& o) { o.console = true; })},
        // An empty value is refused, never read as "not given".
        OptionsCase{"empty_port", {"--console", "--port", ""}, Error("--port needs a value")},
        OptionsCase{"empty_port_equals", {"--console", "--port="}, Error("--port needs a value")},
        OptionsCase{"empty_firmware_set", {"--firmware-set=", "--console"}, Error("--firmware-set needs a value")},
        OptionsCase{"empty_check", {"--check-firmware-set", ""}, Error("--check-firmware-set needs a value")},
        OptionsCase{"empty_journal", {"--console", "--journal", ""}, Error("--journal needs a value")},
        // The options that only tell something stand alone.
        OptionsCase{"version_and_list", {"--version", "--list"}, Error("--version and --list exclude each other")},
        OptionsCase{"ports_and_check", {"--list-ports", "--check-firmware-set", "x"},
                    Error("--list-ports and --check-firmware-set exclude each other")},
        OptionsCase{"list_with_json", {"--list", "--json"}, Error("--list runs nothing")},
        OptionsCase{"list_with_a_run", {"--identify", "--list"}, Error("--list runs nothing")},
        OptionsCase{"usb_choice_with_all_ports", {"--console", "--ports", "all", "--usb", "0403:6001", "--by-id", "usb-*"},
                    Expect([](auto& o) { o.console = true; })},
        OptionsCase{"usb_choice_without_all_ports", {"--console", "--port", "COM3", "--usb", "0403:6001"},
                    Error("--usb and --by-id choose among --ports all")},
        OptionsCase{"usb_id_misspelt", {"--console", "--ports", "all", "--usb", "FTDI"},
                    Error("--usb takes vendor:product")},
        OptionsCase{"usb_id_short", {"--console", "--ports", "all", "--usb", "403:6001"},
                    Error("--usb takes vendor:product")},
        OptionsCase{"list_ports_with_a_choice", {"--list-ports", "--by-id", "usb-*"}, Error("--list-ports runs nothing")},
        OptionsCase{"list_ports_as_json", {"--list-ports", "--json"}, Expect([](auto& o) { o.json = true; })},
        OptionsCase{"list_ports_with_a_run", {"--list-ports", "--json", "--console"},
                    Error("--list-ports runs nothing")},
        OptionsCase{"list_of_a_set_file", {"--firmware-set", "x.manifest", "--list"},
                    Expect([](auto& o) { o.list = true; })},
        // What was typed is quoted with its control bytes made harmless.
        OptionsCase{"escape_in_an_option", {"--console", "--po\x1b[31mrt"}, Error("unknown option --po?[31mrt")},
        OptionsCase{"newline_in_a_word", {"--console", "a\nb"}, Error("unexpected argument a?b")}),
    [](const auto& info) { return std::string(info.param.name); });

// Repeated --usb values collect in the order typed, whether given as a separate word or after '='.
// --by-id collects into its own list.
TEST(CommandLine, TheUsbChoiceKeepsEveryValueInItsOrder) {
  std::vector<char*> argv;
  for (const char* a : {"kestovane", "--console", "--ports=all", "--usb", "0403:6001", "--by-id", "usb-FTDI_*",
                        "--usb=10C4:EA60"})
    argv.push_back(const_cast<char*>(a));
  const ProgramOptions o = ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.usbChoice.usbIds, (std::vector<std::string>{"0403:6001", "10C4:EA60"}));
  EXPECT_EQ(o.usbChoice.byIdGlobs, std::vector<std::string>{"usb-FTDI_*"});
}

// Parse results must not carry over: a failed parse leaves no error on the next one.
TEST(CommandLine, AParseStartsAfreshAfterABadOne) {
  std::vector<char*> bad{const_cast<char*>("kestovane"), const_cast<char*>("--console"), const_cast<char*>("x")};
  EXPECT_NE(ParseProgramOptions(3, bad.data()).error, "");
  std::vector<char*> good{const_cast<char*>("kestovane"), const_cast<char*>("--list")};
  EXPECT_TRUE(ParseProgramOptions(2, good.data()).list);
  // An empty command line with a null argv is valid, not an error.
  EXPECT_EQ(ParseProgramOptions(0, nullptr).error, "");
}

}  // namespace
}  // namespace kestovane

namespace kestovane {
namespace {

// One device the identify run is pointed at.
struct IdentifyCase {
  const char* name;
  std::function<sim::SimConfig()> device;
  int exit;
  // Matched as a part of standard output.
  const char* says;  // a line of the output
};

std::ostream& operator<<(std::ostream& os, const IdentifyCase& c) { return os << c.name; }

class Identify : public ::testing::TestWithParam<IdentifyCase> {};

// --identify must only talk to the device. It prints what the device reports and the compatibility
// verdict, and it never enters programming mode or writes anything.
TEST_P(Identify, ShowsWhatTheDeviceReportsAndWritesNothing) {
  const IdentifyCase& c = GetParam();
  testing::ResetProgram();
  auto device = testing::StartSimulator(c.device(), kCom);
  testing::BriefClock clock;
  testing::ScopedClock scoped(clock);
  Captured printed;
  EXPECT_EQ(RunConsoleArgs({"--identify", "--port", "COM13"}, &printed), c.exit) << printed.out << printed.err;
  EXPECT_NE(printed.out.find(c.says), std::string::npos) << printed.out;
  // Whatever the device sends, nothing of it acts on the terminal.
  EXPECT_EQ((printed.out + printed.err).find('\x1b'), std::string::npos) << printed.out << printed.err;
  // Handshakes only: no programming-mode entry byte, no frame of any kind.
  EXPECT_EQ(device->GetCounters().entries, 0u);
  EXPECT_EQ(device->GetCounters().frames, 0u);
  // Every record the simulator received is a handshake.
  for (const sim::FrameRecord& r : device->Transcript())
    if (r.direction == sim::Direction::Received) {
      EXPECT_EQ(r.kind, "handshake") << r.kind;
    }
  const std::vector<uint8_t> flash = device->Flash();
  // Every flash byte is still 0xFF; nothing was written.
  EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), static_cast<long>(flash.size()));
  device.reset();
  ResetPortTable();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Identify,
    ::testing::Values(
        IdentifyCase{"suits", [] { return SimDevice(72, 9, 20, 0x0a); }, kExitSuccess,
                     "result: The image suits the device; nothing written (exit code 0)"},
        IdentifyCase{"refused", [] { return SimDevice(254, 10, 7, 0x04); }, kExitNoImage,
                     "compatibility: the image (board 16, preparation 04) does not suit the device"},
        IdentifyCase{"escape_bytes_in_the_info_text",
                     [] {
                       sim::SimConfig c = SimDevice(72, 9, 20, 0x0a);
                       c.personalities[0].infoText = "\x1b]0;pwned\a\x1b[2J";
                       return c;
                     },
                     kExitSuccess, "device info: \"?]0;pwned??[2J "},
        IdentifyCase{"no_image", [] { return SimDevice(67, 9, 16, 0x04); }, kExitNoImage,
                     "device: bootloader 09, device code 67"},
        IdentifyCase{"no_device",
                     [] {
                       sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
                       c.answerFromHandshake = 1000;
                       return c;
                     },
                     kExitNoDevice, "result: Device not Found (exit code 3)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The built-in set's listing must carry its header lines. Each image must appear on its own line
// with its column, image size, EEPROM size and the SHA-256 of its stored bytes.
TEST(FirmwareSetListing, ShowsTheVersionLinesAndEachImageWithItsChecksum) {
  testing::ResetProgram();
  const std::string listing = FirmwareSetListing();
  EXPECT_NE(listing.find("Firmware set: built-in\n"), std::string::npos);
  EXPECT_NE(listing.find("Device - Print          - Preparation\n"), std::string::npos);
  // Each image of the set, its size and the checksum of its stored bytes.
  for (int column : {6, 9}) {
    const ImageSlot& slot = ImageCatalogue[kGenericRow][column];
    // A real image is needed for the checksum to mean anything.
    ASSERT_GT(slot.imageSize, 1) << column;
    const std::string sha = Sha256Hex(slot.image, static_cast<size_t>(slot.imageSize));
    const size_t at = listing.find(sha);
    ASSERT_NE(at, std::string::npos) << column << "\n" << listing;
    // Cuts the line that holds the checksum, from its start up to the checksum. When no newline
    // precedes it, rfind gives npos, and npos + 1 wraps to 0, the start of the listing.
    const std::string line = listing.substr(listing.rfind('\n', at) + 1, at - listing.rfind('\n', at) - 1);
    // rfind with position 0 checks that the line starts with the column number and a space.
    EXPECT_EQ(line.rfind(std::to_string(column) + " ", 0), 0u) << line;
    // The sizes are matched between spaces, so 16 cannot match inside 160.
    EXPECT_NE(line.find(" " + std::to_string(slot.imageSize) + " "), std::string::npos) << line;
    EXPECT_NE(line.find(" " + std::to_string(slot.eepromSize) + " "), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kestovane
