// The parent of several ports: its view of each port from the workers'
// events, the lines it shows, the summary and exit code, and its handling of
// worker processes (crashes, half lines, stop signals, the lock, --repeat),
// with small shell scripts standing in for the workers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <regex>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/console_mode.h"
#include "app/gang/supervisor.h"
#include "app/gang/view.h"
#include "app/gang/worker_link.h"
#include "app/startup.h"
#include "platform/instance_lock.h"
#include "serial/port_channel.h"
#include "serial/port_discovery.h"
#include "shell/journal.h"
#include "support/program.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

// On bad input, the failure is recorded without stopping the test and an empty JsonValue is
// returned, so later checks fail on its fields instead.
JsonValue Event(const std::string& line) {
  auto v = ParseJson(line);
  EXPECT_TRUE(v.has_value()) << line;
  return v.value_or(JsonValue{});
}

// The events are applied in order to a copy of run. The caller's state changes only if it assigns
// the result.
PortRun Applied(PortRun run, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) ApplyEvent(run, Event(line));
  return run;
}

// A success with two resends and 2.04 s. Several tests apply it once or twice to count devices.
const std::string kOk =
    R"({"event":"result","text":"Program OK","exit_code":0,"success":true,"resends":2,"unanswered":0,"elapsed_s":2.04})";

// Each number a worker sends is clamped to its field's type. percent 1e300 becomes INT_MAX, and
// exit code -1e300 becomes INT_MIN. resends, starting three below LONG_MAX, stops at LONG_MAX
// instead of wrapping when 1e300 is added. The non-zero exit code counts one failed device.
TEST(PortState, ACorruptedWorkersNumbersAreHeldWithinTheirRange) {
  PortRun run;
  run.resends = std::numeric_limits<long>::max() - 3;
  run = Applied(run, {R"({"event":"progress","phase":"flash","percent":1e300})",
                      R"({"event":"result","text":"x","exit_code":-1e300,"resends":1e300,"unanswered":-5})"});
  EXPECT_EQ(run.percent, std::numeric_limits<int>::max());
  EXPECT_EQ(run.exitCode, std::numeric_limits<int>::min());
  EXPECT_EQ(run.resends, std::numeric_limits<long>::max());
  EXPECT_EQ(run.unanswered, 0);  // a count never runs backwards
  EXPECT_EQ(run.devicesFailed, 1);
}

TEST(PortState, FollowsARunAndANewStartForgetsTheLastDevice) {
  PortRun run;
  run.port = "COM3";
  // A try event shows as "try n/of", here "try 4/100".
  run = Applied(run, {R"({"event":"start","port":"COM3","device":"/dev/ttyUSB2"})", R"({"event":"try","n":4,"of":100})"});
  EXPECT_EQ(run.status, "try 4/100");
  // The board is the family and board joined by a space, with the trailing space of "KTW_R03 "
  // dropped. A resend shows its address as six hex digits, so 4096 becomes 0x001000.
  run = Applied(run, {R"({"event":"identity","family":"dsPIC33","board":"KTW_R03 ","device_code":254})",
                      R"({"event":"image","column":6,"bytes":30968,"eeprom_bytes":0})",
                      R"({"event":"progress","phase":"flash","percent":37})",
                      R"({"event":"resend","address":4096,"send":2})"});
  EXPECT_EQ(run.device, "/dev/ttyUSB2");
  EXPECT_EQ(run.board, "dsPIC33 KTW_R03");
  EXPECT_EQ(run.image, "column 6, 30968 bytes");
  EXPECT_EQ(run.percent, 37);
  EXPECT_EQ(run.status, "resend at 0x001000 (send 2)");
  // A successful result sets percent to 100, counts one good device and adds its resends.
  run = Applied(run, {kOk});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.devicesOk, 1);
  EXPECT_EQ(run.resends, 2);
  EXPECT_EQ(run.percent, 100);
  EXPECT_DOUBLE_EQ(run.elapsed, 2.04);

  // A waiting event and a new start clear what described the last device, but not the port's
  // counts.
  run = Applied(run, {R"({"event":"waiting"})", R"({"event":"start","device":"/dev/ttyUSB2"})"});
  EXPECT_EQ(run.board, "");
  EXPECT_EQ(run.image, "");
  EXPECT_EQ(run.percent, 0);
  EXPECT_FALSE(run.resultSeen);
  // Resends add up, 2 + 5 giving 7. The status is the result text with its surrounding spaces
  // trimmed.
  run = Applied(run, {R"({"event":"result","text":" not Response ","exit_code":5,"resends":5,"unanswered":1})"});
  // Counts add up over the devices of a port; the last result is shown.
  EXPECT_EQ(run.devicesOk, 1);
  EXPECT_EQ(run.devicesFailed, 1);
  EXPECT_EQ(run.resends, 7);
  EXPECT_EQ(run.unanswered, 1);
  EXPECT_EQ(run.status, "not Response");
}

// An unknown event, and a progress event without a percent, both leave percent at 40.
TEST(PortState, UnknownEventsAndMissingFieldsChangeNothing) {
  PortRun run;
  run.status = "try 3/100";
  run.percent = 40;
  run = Applied(run, {R"({"event":"novel","percent":90})", R"({"event":"progress"})"});
  EXPECT_EQ(run.percent, 40);
  // A result without an exit code is no success.
  run = Applied(run, {R"({"event":"result","text":"Program OK"})"});
  // A result with no exit_code is recorded as kExitTransferFailed.
  EXPECT_EQ(run.exitCode, kExitTransferFailed);
  EXPECT_EQ(run.devicesOk, 0);
}

// One event, the port's state before it, and the line a pipe must print for it.
struct PipeCase {
  const char* name;
  PortRun before;
  const char* event;
  const char* line;  // "" for an event a pipe does not show
};

// A port state with only phase and percent set, which is all PipeText needs to decide whether an
// event is worth a line.
PortRun At(const char* phase, int percent) {
  PortRun r;
  r.phase = phase;
  r.percent = percent;
  return r;
}

class PipeLines : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeLines, ShowEventsAtAReadablePace) {
  EXPECT_EQ(PipeText(GetParam().before, Event(GetParam().event)), GetParam().line);
}

// Tries 1 and 10 are printed, but try 2 is not. Progress from 11 to 19 stays silent, while 19 to
// 20 enters the next tenth and prints "flash 20%". A new phase prints even at 0 after 100.
// Addresses print in hex, 1536 as 0x000600, and 0.44 s prints as 0.4 s. A suiting image and an
// unknown event print nothing.
INSTANTIATE_TEST_SUITE_P(
    Events, PipeLines,
    ::testing::Values(
        PipeCase{"first_try", At("search", 0), R"({"event":"try","n":1,"of":100})", "try 1/100"},
        PipeCase{"second_try", At("search", 0), R"({"event":"try","n":2,"of":100})", ""},
        PipeCase{"tenth_try", At("search", 0), R"({"event":"try","n":10,"of":100})", "try 10/100"},
        PipeCase{"progress_within_a_tenth", At("flash", 11), R"({"event":"progress","phase":"flash","percent":19})", ""},
        PipeCase{"progress_into_the_next_tenth", At("flash", 19),
                 R"({"event":"progress","phase":"flash","percent":20})", "flash 20%"},
        PipeCase{"a_new_phase_at_zero", At("flash", 100), R"({"event":"progress","phase":"eeprom","percent":0})",
                 "EEPROM 0%"},
        PipeCase{"identity", At("search", 0),
                 R"({"event":"identity","family":"PIC18","board":"K80","bootloader_version":9,"device_code":72})",
                 "found PIC18 K80, bootloader 9, device code 72"},
        PipeCase{"image_with_eeprom", At("search", 0),
                 R"({"event":"image","column":9,"bytes":10401,"eeprom_bytes":1024})",
                 "image column 9, 10401 bytes + 1024 EEPROM"},
        PipeCase{"suits", At("search", 0), R"({"event":"compatibility","suits":true})", ""},
        PipeCase{"refused", At("search", 0), R"({"event":"compatibility","suits":false})",
                 "the image does not suit the device"},
        PipeCase{"unanswered", At("flash", 50), R"({"event":"unanswered","address":1536})",
                 "block at 0x000600 not confirmed"},
        PipeCase{"result", At("flash", 100), R"({"event":"result","text":" User Abort !! ","exit_code":6,"elapsed_s":0.44})",
                 "User Abort !! (exit 6, 0.4 s)"},
        PipeCase{"start", At("", 0), R"({"event":"start","device":"/dev/ttyUSB0","by_id":"/dev/serial/by-id/x"})",
                 "start on /dev/ttyUSB0 (/dev/serial/by-id/x)"},
        PipeCase{"unknown", At("", 0), R"({"event":"novel"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// "port" is written first, and an existing port is replaced rather than duplicated. The port
// string is escaped, so a quote becomes \". Whitespace between members is dropped, while a value
// such as [1, 2] keeps its own spacing.
TEST(GangEvents, GetThePortFirstUnlessTheyHaveOne) {
  EXPECT_EQ(EventWithPort(Event(R"({"event":"try","n":1})"), "COM2"), R"({"port":"COM2","event":"try","n":1})");
  EXPECT_EQ(EventWithPort(Event(R"({})"), "COM2"), R"({"port":"COM2"})");
  EXPECT_EQ(EventWithPort(Event(R"({"event":"start","port":"COM1","n":[1, 2]})"), "/dev/ttyUSB0"),
            R"({"port":"/dev/ttyUSB0","event":"start","n":[1, 2]})");
  EXPECT_EQ(EventWithPort(Event(R"({"event":"x"})"), "/dev/a\"b"), R"({"port":"/dev/a\"b","event":"x"})");
  EXPECT_EQ(EventWithPort(Event(R"( {"a" : {"b":1} } )"), "COM2"), R"({"port":"COM2","a":{"b":1}})");
}

// For a worker that ended without a result, a signal gives 128 plus its number, so SIGSEGV (11)
// gives 139. Exit 0 becomes kExitUsage, so a silent worker is not a success. Any other exit code
// is kept.
TEST(GangEvents, AWorkerWithoutAResultEndsItsPortAsAFailure) {
  struct Case {
    ProcessEnd end;
    const char* text;
    int code;
  };
  for (const Case& c : {Case{ProcessEnd::Signalled(SIGSEGV), "worker ended by signal 11 (SIGSEGV)", 139},
                        Case{ProcessEnd::Exited(0), "worker ended with exit code 0 and no result", kExitUsage},
                        Case{ProcessEnd::Exited(3), "worker ended with exit code 3 and no result", 3}}) {
    const JsonValue v = Event(SyntheticResult("COM4", c.end));
    EXPECT_EQ(v.String("event"), "result");
    EXPECT_EQ(v.String("port"), "COM4");
    EXPECT_EQ(v.String("text"), c.text);
    EXPECT_EQ(v.Number("exit_code"), c.code);
    EXPECT_FALSE(v.Bool("success", true));
    EXPECT_EQ(v.String("outcome"), "worker_ended");
  }
}

// Columns are sized to their longest entry, with two spaces between them. A port without a result
// shows "not run", with "-" for exit code and image. GangExitCode is success for two good ports,
// and some-failed once any port failed or never ran.
TEST(GangSummary, OneRowPerPortAndTheExitCodeSaysWhetherAllSucceeded) {
  PortRun ok;
  ok.port = "COM1";
  ok = Applied(ok, {R"({"event":"image","column":6,"bytes":30968})", kOk});
  PortRun silent;
  silent.port = "COM12";
  silent = Applied(silent, {R"({"event":"result","text":"Device not Found","exit_code":3,"elapsed_s":10.3})"});
  PortRun never;
  never.port = "COM5";
  EXPECT_EQ(SummaryTable({ok, silent, never}, false, 100),
            "Port   Result            Exit  Image                  Time    Resends  Unanswered\n"
            "COM1   Program OK        0     column 6, 30968 bytes  2.0 s   2        0\n"
            "COM12  Device not Found  3     -                      10.3 s  0        0\n"
            "COM5   not run           -     -                      0.0 s   0        0\n");
  // In 80 columns the image goes under its row.
  EXPECT_EQ(SummaryTable({ok, silent, never}, false, kSummaryWidth),
            "Port   Result            Exit  Time    Resends  Unanswered\n"
            "COM1   Program OK        0     2.0 s   2        0\n"
            "       column 6, 30968 bytes\n"
            "COM12  Device not Found  3     10.3 s  0        0\n"
            "COM5   not run           -     0.0 s   0        0\n");
  EXPECT_EQ(GangExitCode({ok, ok}), kExitSuccess);
  EXPECT_EQ(GangExitCode({ok, silent}), kExitSomePortsFailed);
  EXPECT_EQ(GangExitCode({ok, never}), kExitSomePortsFailed);

  // A second good result on the same port shows 2 programmed and 0 failed in the repeat table. A
  // later failure on that port makes the gang's code some-failed, even with two devices
  // programmed.
  PortRun twice = Applied(ok, {kOk});
  EXPECT_NE(SummaryTable({twice}, true, kSummaryWidth).find("Programmed  Failed"), std::string::npos);
  EXPECT_NE(SummaryTable({twice}, true, kSummaryWidth).find("2           0"), std::string::npos);
  EXPECT_EQ(GangExitCode({twice}), kExitSuccess);
  EXPECT_EQ(GangExitCode({Applied(twice, {R"({"event":"result","text":" CHK Error !! ","exit_code":5})"})}),
            kExitSomePortsFailed);
}

// With a stop requested, ports that stopped or succeeded give kExitStopped, unless all of them
// succeeded, which stays success. A failure, whether before the stop or on a port given up,
// outweighs the stop. Without a request, a worker's code 6 counts as a failure.
TEST(GangSummary, AStoppedRunEndsWithTheStopOnlyWhenNothingElseFailed) {
  const PortRun ok = Applied(PortRun{}, {kOk});
  const char* stop = R"({"event":"result","text":" User Abort !! ","exit_code":6})";
  const PortRun stopped = Applied(PortRun{}, {stop});
  const PortRun failed = Applied(PortRun{}, {R"({"event":"result","text":" CHK Error !! ","exit_code":5})"});
  const PortRun failedThenStopped = Applied(failed, {stop});
  PortRun abandonedAfterStop = stopped;
  abandonedAfterStop.abandoned = true;
  struct Case {
    const char* name;
    std::vector<PortRun> runs;
    bool stopping;
    int code;
  };
  for (const Case& c : {Case{"all stopped", {stopped, stopped}, true, kExitStopped},
                        Case{"some succeeded, the rest stopped", {ok, stopped}, true, kExitStopped},
                        Case{"all succeeded before the stop", {ok, ok}, true, kExitSuccess},
                        Case{"one failed", {failed, stopped}, true, kExitSomePortsFailed},
                        Case{"a failed device before the stop", {failedThenStopped}, true, kExitSomePortsFailed},
                        Case{"given up", {abandonedAfterStop}, true, kExitSomePortsFailed},
                        Case{"a worker ended with 6 unasked", {ok, stopped}, false, kExitSomePortsFailed}})
    EXPECT_EQ(GangExitCode(c.runs, c.stopping), c.code) << c.name;
}

// A port state holding just the fields a terminal line shows.
PortRun Shown(const char* port, const char* device, const char* board, int percent, const char* status) {
  PortRun r;
  r.port = port;
  r.device = device;
  r.board = board;
  r.percent = percent;
  r.status = status;
  return r;
}

// At 200 columns each name column is its longest entry plus one space, so "COM2" is padded to the
// width of "COM10". The bar has 20 cells, and 50% fills 10 of them with '#'. A long by-id path
// keeps its tail behind "...", while bar and status stay whole. At 20 columns the names are
// shortened and the line is cut at exactly 20 characters.
TEST(GangSummary, TerminalColumnsFitTheirNamesAndGiveWayToTheBar) {
  const PortRun com2 = Shown("COM2", "/dev/pts/7", "PIC18 K80", 50, "EEPROM");
  const PortRun byId = Shown("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "/dev/ttyUSB0",
                             "dsPIC33 KTW_R03", 5, "flash");
  struct Case {
    const char* name;
    std::vector<PortRun> runs;
    size_t width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"each column its longest name and a space",
       {com2, Shown("COM10", "/dev/ttyUSB12", "", 0, "try 3/100")},
       200,
       {"COM2  /dev/pts/7    PIC18 K80 [##########..........]  50%  EEPROM",
        "COM10 /dev/ttyUSB12           [....................]   0%  try 3/100"}},
      {"a long path shows its tail, the bar and status stay whole",
       {com2, byId},
       100,
       {"COM2                     /dev/pts/7   PIC18 K80       [##########..........]  50%  EEPROM",
        "...T_A50285BI-if00-port0 /dev/ttyUSB0 dsPIC33 KTW_R03 [#...................]   5%  flash"}},
      {"a terminal too narrow shortens the names, then cuts the line",
       {com2},
       20,
       {"COM2 ...pts/7 ...8 K"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Columns are computed once over all runs, so every port's line lines up.
    const LineColumns columns = ColumnsFor(c.runs, c.width);
    for (size_t i = 0; i < c.runs.size(); ++i) EXPECT_EQ(TerminalLine(c.runs[i], c.width, columns), c.lines[i]);
  }
}

// Four ports of a station, as a person sees them at the usual widths: no
// line wider than the screen, the family whole, --repeat's counts shown.
TEST(GangSummary, EveryLineFitsTheWidthAndKeepsWhatTellsPortsApart) {
  // The first port's name ranges from a short COM name to a by-id path of over 40 characters. If
  // LinesFitWhole, one line is built per port; otherwise a bar line and a status line. Both
  // layouts, and the summary, are checked at 80, 100 and 132 columns.
  const std::vector<std::string> portNames = {
      "COM21", "/dev/ttyUSB3", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
  for (const std::string& name : portNames) {
    std::vector<PortRun> runs;
    for (int k = 0; k < 4; ++k) {
      PortRun r = Shown("", "/dev/pts/12", "18F26k80 ZEC_R0x", 100, "waiting for the next device");
      // Only the first port takes the name under test; the others are COM21 to COM23.
      r.port = k == 0 ? name : "COM2" + std::to_string(k);
      r.phase = "waiting";
      r.devicesOk = 12;
      r.devicesFailed = 1;
      r.result = k == 3 ? "worker ended by signal 11 (SIGSEGV)" : " 1 block not confirmed !! ";
      r.exitCode = k == 3 ? 139 : 8;
      r.image = "column 9, 10401 bytes + 1024 EEPROM";
      r.elapsed = 12.5;
      r.resends = 12345;
      r.unanswered = 1;
      runs.push_back(r);
    }
    for (size_t width : {size_t{79}, size_t{99}, size_t{131}}) {  // 80, 100, 132 columns less the last
      SCOPED_TRACE(name + " at " + std::to_string(width));
      std::vector<std::string> lines;
      if (LinesFitWhole(runs, width)) {
        // SIZE_MAX lets ColumnsFor size the columns without a width limit, since LinesFitWhole
        // said the lines fit. The split layout below passes the real width.
        const LineColumns columns = ColumnsFor(runs, SIZE_MAX);
        for (const PortRun& r : runs) lines.push_back(TerminalLine(r, width, columns));
      } else {
        const LineColumns columns = ColumnsFor(runs, width, true);
        for (const PortRun& r : runs) {
          lines.push_back(BarLine(r, width, columns));
          lines.push_back(StatusLine(r, width));
        }
      }
      const std::string all = [&] {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
      }();
      for (const std::string& l : lines) EXPECT_LE(l.size(), width) << l;
      // The board must appear whole right before the bar, and the repeat counts after the status.
      // The name's last five characters must appear somewhere.
      EXPECT_NE(all.find("18F26k80 ZEC_R0x ["), std::string::npos) << all;
      EXPECT_NE(all.find("waiting for the next device  (12 ok, 1 failed)"), std::string::npos) << all;
      EXPECT_NE(all.find("COM23 "), std::string::npos) << all;
      EXPECT_NE(all.find(name.substr(name.size() - 5)), std::string::npos) << all;
    }
    for (bool repeat : {false, true}) {
      const std::string table = SummaryTable(runs, repeat, kSummaryWidth);
      SCOPED_TRACE(table);
      size_t start = 0;
      for (size_t end; (end = table.find('\n', start)) != std::string::npos; start = end + 1) {
        // Only the long by-id name is exempt from the 80-column check on the summary.
        if (name.size() < 40) {
          EXPECT_LE(end - start, kSummaryWidth);
        }
      }
      for (const char* part : {"worker ended by signal 11 (SIGSEGV)", "column 9, 10401 bytes + 1024 EEPROM", "139"})
        EXPECT_NE(table.find(part), std::string::npos) << part;
    }
  }
}

// Each completed line comes back without its newline, and a trailing piece waits for the next
// call, so "ab" then "c\n" gives "abc". "\n\n" yields an empty line. Rest hands over the
// unfinished piece once, then nullopt.
TEST(LineSplitter, KeepsAPieceUntilItsNewlineComes) {
  LineSplitter s;
  EXPECT_EQ(s.Feed("ab", 2), std::vector<std::string>{});
  EXPECT_EQ(s.Feed("c\nd\n\ne", 6), (std::vector<std::string>{"abc", "d", ""}));
  EXPECT_EQ(s.Rest(), std::optional<std::string>("e"));
  EXPECT_EQ(s.Rest(), std::nullopt);
}

// Without a newline, every kMaxLine characters come out as a piece. 2·max+5 characters give two
// pieces and keep five, which later join "y" as "xxxxxy".
TEST(LineSplitter, ALineThatNeverEndsComesOutInBoundedPieces) {
  LineSplitter s;
  const size_t max = LineSplitter::kMaxLine;
  const std::string endless(2 * max + 5, 'x');
  const std::vector<std::string> pieces = s.Feed(endless.data(), endless.size());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), max);
  EXPECT_EQ(pieces[1].size(), max);
  EXPECT_EQ(s.Feed("y\n", 2), std::vector<std::string>{"xxxxxy"});
  // Exactly the limit is still one line.
  const std::string full = std::string(max, 'z') + "\n";
  EXPECT_EQ(s.Feed(full.data(), full.size()), std::vector<std::string>{std::string(max, 'z')});
}

// A gang needs two ports, --ports all or --repeat, and a --worker run is not one. Each error case
// must give a message containing the listed part; for example, COM1 and com1 count as the same
// port.
TEST(GangCommandLine, SeveralPortsOrAllOrRepeatMakeAGang) {
  struct Case {
    std::vector<const char*> args;
    bool gang;
    const char* error;  // part of the error, "" for none
  };
  const Case cases[] = {
      {{"--console", "--port", "COM1"}, false, ""},
      {{"--console", "--port", "COM1", "--port=/dev/ttyUSB1"}, true, ""},
      {{"--console", "--ports", "all"}, true, ""},
      {{"--console", "--ports=all"}, true, ""},
      {{"--console", "--repeat", "--port", "COM1"}, true, ""},
      {{"--console", "--worker", "--port", "COM1"}, false, ""},
      {{"--console", "--worker", "--await-device", "--port", "COM1"}, false, ""},
      {{"--console", "--port", "COM1", "--port", "com1"}, false, "given twice"},
      {{"--console", "--port", "COM1", "--port", "COM0"}, false, "COM0"},
      {{"--console", "--ports", "some"}, false, "--ports takes the word all"},
      {{"--console", "--ports", "all", "--port", "COM1"}, false, "do not go together"},
      {{"--repeat"}, false, "console mode"},
      {{"--console", "--worker", "--port", "COM1", "--port", "COM2"}, false, "exactly one port"},
      {{"--console", "--await-device", "--port", "COM1"}, false, "--await-device"},
      {{"--console", "--worker", "--parent-pid", "4242", "--port", "COM1"}, false, ""},
      {{"--console", "--worker", "--parent-pid", "42x", "--port", "COM1"}, false, "process id"},
      {{"--console", "--parent-pid", "4242", "--port", "COM1"}, false, "--parent-pid"},
  };
  for (const Case& c : cases) {
    // argv starts with the program name, as main receives it. The parser takes char**, hence the
    // const_cast.
    std::vector<char*> argv{const_cast<char*>("kestovane")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    const ProgramOptions o = ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    // A non-empty error part means parsing must fail. Otherwise it must succeed, and WantsGang
    // must match.
    if (*c.error) {
      EXPECT_NE(o.error.find(c.error), std::string::npos) << joined << "-> " << o.error;
    } else {
      EXPECT_EQ(o.error, "") << joined;
      EXPECT_EQ(WantsGang(o), c.gang) << joined;
    }
  }
}

// Workers are started from /proc/self/exe, the running binary on Linux. They get --worker, the
// firmware set and --parent-pid with this process's id. With noJournal set, they get --no-journal
// instead of --parent-pid.
TEST(GangCommandLine, WorkersGetTheOptionsThatShapeTheirRun) {
  std::vector<const char*> args{"kestovane", "--console", "--firmware-set", "/sets/line.manifest", "--repeat",
                                "--port",    "COM1",      "--port",         "/dev/ttyUSB3"};
  const ProgramOptions o = ParseProgramOptions(static_cast<int>(args.size()), const_cast<char**>(args.data()));
  ASSERT_EQ(o.error, "");
  const GangOptions g = GangOptionsFor(o, o.ports);
  EXPECT_EQ(g.ports, (std::vector<std::string>{"COM1", "/dev/ttyUSB3"}));
  EXPECT_TRUE(g.repeat);
  EXPECT_EQ(g.program, "/proc/self/exe");
  const std::vector<std::string>& w = g.workerArgs;
  EXPECT_NE(std::find(w.begin(), w.end(), "--worker"), w.end());
  const auto set = std::find(w.begin(), w.end(), "--firmware-set");
  ASSERT_NE(set, w.end());
  ASSERT_NE(set + 1, w.end());
  EXPECT_EQ(*(set + 1), "/sets/line.manifest");
  // The parent writes the journal; a worker writes only when orphaned, and
  // then where the parent would.
  const auto parentPid = std::find(w.begin(), w.end(), "--parent-pid");
  ASSERT_NE(parentPid, w.end());
  EXPECT_EQ(*(parentPid + 1), std::to_string(getpid()));
  EXPECT_EQ(std::find(w.begin(), w.end(), "--no-journal"), w.end());
  ProgramOptions quiet = o;
  quiet.noJournal = true;
  const std::vector<std::string> q = GangOptionsFor(quiet, o.ports).workerArgs;
  EXPECT_NE(std::find(q.begin(), q.end(), "--no-journal"), q.end());
  EXPECT_EQ(std::find(q.begin(), q.end(), "--parent-pid"), q.end());
  // Each worker gets its own port from the parent, added per worker.
  EXPECT_EQ(std::find(w.begin(), w.end(), "--port"), w.end());
}

// `--port COM21 --port /dev/pts/1` where COM21 leads to /dev/pts/1 would
// start two workers on one device: refused before any starts, naming both.
TEST(GangCommandLine, TheSameDeviceUnderTwoNamesIsRefused) {
  // A fake device, a second device, and two links to the first (one by-id, one COM21 in
  // PortMapFolder) let the refusal be checked for each pair of names for one device.
  const std::string dir = testing::PrivateRuntimeDir() + "/same-device";
  fs::remove_all(dir);
  fs::create_directories(dir + "/by-id");
  fs::create_directories(PortMapFolder());
  const std::string device = dir + "/ttyFAKE1", other = dir + "/ttyFAKE2", byId = dir + "/by-id/usb-FAKE-if00";
  std::ofstream(device).put('\n');
  std::ofstream(other).put('\n');
  fs::create_symlink(device, byId);
  // Any earlier COM21 link is removed first, because create_symlink throws when the link already
  // exists.
  fs::remove(PortMapFolder() + "/COM21");
  fs::create_symlink(device, PortMapFolder() + "/COM21");
  struct Case {
    std::vector<std::string> ports;
    std::string refusal;  // "" when the ports are devices of their own
  };
  const Case cases[] = {
      {{"COM21", device}, "--port COM21 and --port " + device + " are the same device (" + device + ")"},
      {{"COM21", byId}, "--port COM21 and --port " + byId + " are the same device (" + device + ")"},
      {{device, "COM22", byId}, "--port " + device + " and --port " + byId + " are the same device"},
      {{"COM21", other}, ""},
      {{"COM22", "COM23"}, ""},
      // The fixed mapping names a device whether or not it is there now.
      {{"COM33", "/dev/ttyUSB0"}, "--port COM33 and --port /dev/ttyUSB0 are the same device"},
  };
  for (const Case& c : cases) {
    const std::string said = SameDeviceTwice(c.ports);
    SCOPED_TRACE(c.ports.back());
    // rfind at position 0 checks that the message starts with the refusal. The three-port case
    // gives only a prefix, without the device named at its end.
    if (c.refusal.empty()) EXPECT_EQ(said, "");
    else EXPECT_EQ(said.rfind(c.refusal, 0), 0u) << said;
  }
  fs::remove(PortMapFolder() + "/COM21");
}

// Ports are taken in their given order, and empty input gives an empty list.
TEST(GangCommandLine, PortsAllTakesTheUsbPortsInTheirOrder) {
  const std::vector<PresentPort> present{
      {.portName = "COM1", .devicePath = "/dev/ttyS0", .friendlyName = "", .byIdPath = "", .usb = false, .usbId = ""},
      {.portName = "COM33", .devicePath = "/dev/ttyUSB0", .friendlyName = "", .byIdPath = "/dev/serial/by-id/a", .usb = true, .usbId = "0403:6001"},
      {.portName = "COM65", .devicePath = "/dev/ttyACM0", .friendlyName = "", .byIdPath = "", .usb = true, .usbId = "0403:6001"},
      {.portName = "COM97", .devicePath = "/dev/pts/4", .friendlyName = "", .byIdPath = "", .usb = false, .usbId = ""},
  };
  EXPECT_EQ(UsbPortNames(present), (std::vector<std::string>{"COM33", "COM65"}));
  EXPECT_EQ(UsbPortNames({}), std::vector<std::string>{});
  const UsbPortChoice acm{.usbIds = {}, .byIdGlobs = {"*"}};  // only a port with a by-id name
  EXPECT_EQ(UsbPortNames(present, acm), std::vector<std::string>{"COM33"});
}

// ---- the parent with scripted workers ----

// Captures what a gang run writes.
struct Captured {
  // RunGang's two captured streams and its return code.
  std::string out;
  std::string err;
  int code = -1;
};

// Each test gets a fresh temporary folder from mkdtemp, which fills in the XXXXXX. TearDown resets
// the journal and removes the folder with everything the scripts wrote.
class ScriptedGang : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PrivateRuntimeDir();
    std::string pattern = (fs::temp_directory_path() / "kestovane-gang-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    ResetJournal();
    fs::remove_all(dir_);
  }

  // Each worker runs the script with $DIR set and "--port PORT" (after
  // "--await-device" for a replaced device) as its last words.
  GangOptions Options(const std::string& script, std::vector<std::string> ports) {
    // The script runs under sh -c with "worker" as $0 and the worker's words as positional
    // parameters. eval port=\${$#} sets port to the last of them: for "--port COM2", $# is 2 and
    // port becomes COM2.
    GangOptions o;
    o.ports = std::move(ports);
    o.program = "/bin/sh";
    o.workerArgs = {"-c", "DIR=" + dir_ + "; eval port=\\${$#}; " + script, "worker"};
    SetJournalPath(dir_ + "/runs.jsonl");
    return o;
  }

  // The callback thread runs alongside RunGang and is joined before the memstreams are closed,
  // which makes their buffers final before they are copied and freed.
  Captured Run(GangOptions o, std::function<void()> during = {}) {
    char* outBuffer = nullptr;
    char* errBuffer = nullptr;
    size_t outSize = 0, errSize = 0;
    o.out = open_memstream(&outBuffer, &outSize);
    o.err = open_memstream(&errBuffer, &errSize);
    std::thread hand;
    if (during) hand = std::thread(during);
    Captured c;
    c.code = RunGang(o);
    if (hand.joinable()) hand.join();
    std::fclose(o.out);
    std::fclose(o.err);
    c.out.assign(outBuffer, outSize);
    c.err.assign(errBuffer, errSize);
    std::free(outBuffer);
    std::free(errBuffer);
    return c;
  }

  // Waits until every port's worker has made its marker file.
  void AwaitMarkers(const std::vector<std::string>& ports, const std::string& suffix) {
    // Polls every 5 ms, up to 1000 times (about 5 s). On timeout it records a failure but returns,
    // so the callback still sends its signal and the run can end.
    for (int i = 0; i < 1000; ++i) {
      bool all = true;
      for (const std::string& p : ports) all = all && fs::exists(dir_ + "/" + p + suffix);
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the workers did not all start";
  }

  // The milliseconds at which a scripted worker of `port` started.
  std::vector<long long> StartTimes(const std::string& port) {
    // One number per worker start, in the order the script appended them.
    std::ifstream in(dir_ + "/" + port + ".starts");
    std::vector<long long> starts;
    for (long long t; in >> t;) starts.push_back(t);
    return starts;
  }

  std::vector<std::string> JournalLines() {
    std::ifstream in(dir_ + "/runs.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string dir_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text with every time the parent measured itself ("0.0 s", "12.3 s")
// written "t s": a worker that ends without a result is timed by the clock,
// and a loaded machine makes it 0.1 s.
std::string MeasuredTimesBlanked(const std::string& text) {
  // Any number with one decimal followed by " s" is replaced, so "0.0 s" and "12.3 s" both become
  // "t s".
  static const std::regex kTime("[0-9]+\\.[0-9] s");
  return std::regex_replace(text, kTime, "t s");
}

// COM2 describes its device and sleeps 0.3 s. It then prints half a progress line with no newline
// and kills its own shell with SIGSEGV. COM3 writes a note to standard error and a failing result
// with exit 5. Every other port prints progress and a success. Results carry the journal object
// the parent passes on.
const char* kThreeOutcomes = R"(
echo '{"event":"start","port":"'$port'","device":"/dev/fake-'$port'"}'
case $port in
  COM2) echo '{"event":"identity","identity_seen":true,"bootloader_version":10,"device_code":254,"family":"24HJ64","board":"KTW_R0x"}'
        echo '{"event":"image","column":6,"bytes":30968,"eeprom_bytes":0,"sha256":"5e1f"}'
        sleep 0.3; printf '{"event":"progress","phase":"fl'; kill -SEGV $$ ;;
  COM3) echo "COM3 has trouble" >&2
        echo '{"event":"result","text":" not Response ","exit_code":5,"success":false,"resends":4,"unanswered":1,"elapsed_s":2.5,"journal":{"port":"COM3", "exit_code":5}}'
        exit 5 ;;
  *)    echo '{"event":"progress","phase":"flash","percent":50}'
        echo '{"event":"result","text":"Program OK","exit_code":0,"success":true,"resends":0,"unanswered":0,"elapsed_s":1.5,"journal":{"port":"'$port'","exit_code":0}}' ;;
esac
)";

TEST_F(ScriptedGang, ACrashOrAFailureEndsOnlyItsOwnPort) {
  const Captured c = Run(Options(kThreeOutcomes, {"COM1", "COM2", "COM3", "COM4"}));
  EXPECT_EQ(c.code, kExitSomePortsFailed) << c.out << c.err;
  for (const char* line : {"COM1: start on /dev/fake-COM1\n", "COM1: flash 50%\n", "COM1: Program OK (exit 0, 1.5 s)\n",
                           "COM4: Program OK (exit 0, 1.5 s)\n", "COM3: not Response (exit 5, 2.5 s)\n",
                           "COM2: worker ended by signal 11 (SIGSEGV) (exit 139, "})
    EXPECT_TRUE(Has(c.out, line)) << line << "\n" << c.out;
  // The parent timed the crashed run itself.
  EXPECT_FALSE(Has(c.out, "(SIGSEGV) (exit 139, 0.0 s)")) << c.out;
  // The half line of the crashed worker is shown as such, never taken as an event.
  EXPECT_TRUE(Has(c.err, "COM2: output cut short: {\"event\":\"progress\",\"phase\":\"fl\n")) << c.err;
  // Standard error from a worker reaches the parent's error stream with the port in front.
  EXPECT_TRUE(Has(c.err, "COM3: COM3 has trouble\n")) << c.err;
  EXPECT_FALSE(Has(c.out, "COM2: flash"));
  // The summary names every port with its own code.
  EXPECT_TRUE(Has(c.out, "COM2  worker ended by signal 11 (SIGSEGV)  139")) << c.out;
  EXPECT_TRUE(Has(c.out, "COM3  not Response")) << c.out;
  EXPECT_TRUE(Has(c.out, "Some ports failed (exit 9)")) << c.out;

  // One journal line per port, a worker's record exactly as it sent it.
  std::vector<std::string> journal = JournalLines();
  ASSERT_EQ(journal.size(), 4u);
  // COM3's journal object is written as sent, including the space after its comma.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), R"({"port":"COM3", "exit_code":5})"), 1);
  const auto crashed = std::find_if(journal.begin(), journal.end(), [](const std::string& l) { return Has(l, "COM2"); });
  ASSERT_NE(crashed, journal.end());
  // COM2 sent no result, so its line is built by the parent from the events it had already seen.
  const JsonValue record = Event(*crashed);
  EXPECT_EQ(record.String("result"), "worker ended by signal 11 (SIGSEGV)");
  EXPECT_EQ(record.Number("exit_code"), 139);
  EXPECT_EQ(record.String("time").size(), 20u);
  // What the parent learnt of the run before the crash stays in its line.
  EXPECT_EQ(record.String("device"), "/dev/fake-COM2");
  EXPECT_EQ(record.String("family"), "24HJ64");
  EXPECT_EQ(record.String("board"), "KTW_R0x");
  EXPECT_EQ(record.Number("device_code"), 254);
  EXPECT_EQ(record.Number("image_column"), 6);
  EXPECT_EQ(record.Number("image_bytes"), 30968);
  EXPECT_EQ(record.String("image_sha256"), "5e1f");
  // At least 0.25 s, because of the 0.3 s sleep before the crash.
  EXPECT_GE(record.Number("duration_s"), 0.25);
  EXPECT_EQ(record.String("outcome"), "worker_ended");
  // identity_seen, sent in COM2's identity event, is not copied into its journal line.
  EXPECT_FALSE(record.Find("identity_seen"));
}

// COM2's half line is not taken as an event, so its list ends with the parent's own result. The
// summary lists ports in the given order: item 1 is COM2 with 139, and item 2 is COM3 with its
// text untrimmed.
TEST_F(ScriptedGang, JsonEventsCarryTheirPortAndEndWithTheSummary) {
  GangOptions o = Options(kThreeOutcomes, {"COM1", "COM2", "COM3"});
  o.json = true;
  const Captured c = Run(o);
  EXPECT_EQ(c.code, kExitSomePortsFailed);
  std::istringstream lines(c.out);
  std::map<std::string, std::vector<std::string>> events;  // per port, in order
  std::optional<JsonValue> summary;
  for (std::string line; std::getline(lines, line);) {
    const auto v = ParseJson(line);
    ASSERT_TRUE(v.has_value()) << line;
    if (v->String("event") == "summary") {
      summary = v;
      continue;
    }
    ASSERT_FALSE(summary.has_value()) << "an event after the summary: " << line;
    events[v->String("port")].push_back(v->String("event"));
  }
  EXPECT_EQ(events["COM1"], (std::vector<std::string>{"start", "progress", "result"}));
  EXPECT_EQ(events["COM2"], (std::vector<std::string>{"start", "identity", "image", "result"}));
  EXPECT_EQ(events["COM3"], (std::vector<std::string>{"start", "result"}));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->Number("exit_code"), kExitSomePortsFailed);
  ASSERT_EQ(summary->Find("ports")->items.size(), 3u);
  EXPECT_EQ(summary->Find("ports")->items[1].Number("exit_code"), 139);
  EXPECT_EQ(summary->Find("ports")->items[2].String("text"), " not Response ");
}

// A worker that acts on the stop as the console does: its run ends with
// " User Abort !! " and exit code 6.
const char* kStoppable = R"(
trap 'echo "{\"event\":\"result\",\"text\":\" User Abort !! \",\"exit_code\":6}"; exit 6' INT
echo '{"event":"start"}'
touch "$DIR/$port.started"
while :; do sleep 0.02; done
)";

class StopSignal : public ScriptedGang, public ::testing::WithParamInterface<int> {};

// Each worker sets its trap before touching its marker, so waiting for every marker means every
// worker can act on the stop. The signal goes to this process, and each worker must end with code
// 6. Afterwards, waitpid(-1, ..., WNOHANG) returns -1 only when no child is left; it returns 0 if
// one still runs.
TEST_P(StopSignal, StopsEveryWorkerAndEndsWhenAllHaveEnded) {
  const std::vector<std::string> ports{"COM1", "COM2", "COM3"};
  const Captured c = Run(Options(kStoppable, ports), [&] {
    AwaitMarkers(ports, ".started");
    kill(getpid(), GetParam());
  });
  // Every port stopped: the code of one stopped run.
  EXPECT_EQ(c.code, kExitStopped) << c.out << c.err;
  EXPECT_TRUE(Has(c.out, "Stopped (exit 6).\n")) << c.out;
  for (const std::string& p : ports) EXPECT_TRUE(Has(c.out, p + ": User Abort !! (exit 6")) << c.out;
  EXPECT_EQ(JournalLines().size(), ports.size());
  // Every worker was waited for: none is left behind.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// sigabbrev_np, a glibc call, returns the name without "SIG" (e.g. "INT"), so the tests are named
// SIGINT, SIGTERM and SIGHUP.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param); });

// Started under nohup, a hangup is no stop: the workers run to their end.
TEST_F(ScriptedGang, AStopSignalIgnoredByTheStarterStaysIgnored) {
  // The workers wait for a go file, so they are all still running when the hangup arrives. The
  // file is made 100 ms later, letting them finish with success.
  const std::vector<std::string> ports{"COM1", "COM2"};
  GangOptions o = Options(R"(
touch "$DIR/$port.started"
while [ ! -e "$DIR/go" ]; do sleep 0.02; done
echo '{"event":"start"}'
echo '{"event":"result","text":"Program OK","exit_code":0,"elapsed_s":1}'
)",
                          ports);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  // SIGHUP is ignored in this process as nohup would leave it, and the previous action is saved.
  sigaction(SIGHUP, &ignore, &before);
  const Captured c = Run(o, [&] {
    AwaitMarkers(ports, ".started");
    kill(getpid(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ofstream(dir_ + "/go").put('\n');
  });
  struct sigaction after {};
  // Restoring the saved action also returns the one in force, which must still be SIG_IGN.
  sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN) << "the run left SIGHUP as it found it";
  EXPECT_EQ(c.code, kExitSuccess) << c.out << c.err;
}

// COM2 ignores SIGINT, while COM1 exits 6 without a result. After the 200 ms grace, COM2 is killed
// with SIGKILL (signal 9). An exit of 6 without a result is reported as a failure, not a stop,
// hence some-failed.
TEST_F(ScriptedGang, AWorkerThatIgnoresTheStopIsKilledAfterTheGrace) {
  GangOptions o = Options(R"(
case $port in COM2) trap '' INT ;; *) trap 'exit 6' INT ;; esac
touch "$DIR/$port.started"
while :; do sleep 0.02; done
)",
                          {"COM1", "COM2"});
  o.stopGraceMs = 200;
  const Captured c = Run(o, [&] {
    AwaitMarkers({"COM1", "COM2"}, ".started");
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(c.code, kExitSomePortsFailed);
  EXPECT_TRUE(Has(c.out, "COM1: worker ended with exit code 6 and no result")) << c.out;
  EXPECT_TRUE(Has(c.out, "COM2: worker ended by signal 9 (SIGKILL)")) << c.out;
}

// What a terminal shows after the bytes: carriage return, line feed, cursor
// up (ESC [ n A) and erase to the end of the line (ESC [ K) are all the
// parent uses.
std::vector<std::string> Screen(const std::string& bytes) {
  // A line feed past the last row adds a row, and writing past a row's end pads it with spaces.
  // ESC [ n A moves up n rows (1 when n is missing), never above row 0. ESC [ K cuts the row at
  // the cursor. Other sequences are skipped through their final letter: i becomes j, and the
  // loop's ++i steps past it. For example, "abc\rX\033[K" leaves the row "X".
  std::vector<std::string> rows{""};
  size_t row = 0, col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      size_t n = 0;
      while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j]))) n = n * 10 + (bytes[j++] - '0');
      if (j < bytes.size() && bytes[j] == 'A') row -= std::min(row, std::max<size_t>(n, 1));
      if (j < bytes.size() && bytes[j] == 'K') rows[row].resize(std::min(rows[row].size(), col));
      i = j;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
      col = 0;
    } else {
      if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
      rows[row][col++] = c;
    }
  }
  return rows;
}

TEST_F(ScriptedGang, ATerminalShowsOneLinePerPortWithNotesAboveThem) {
  // ${port#COM} strips the prefix, giving /dev/ttyUSB1 for COM1. COM2 writes a 120-character note
  // to standard error and pauses 50 ms. The screen should show the note cut to 100 characters,
  // then the three port lines, a blank row and the summary header.
  GangOptions o = Options(R"(
echo '{"event":"start","device":"/dev/ttyUSB'${port#COM}'"}'
echo '{"event":"identity","family":"18F26k80"}'
if [ $port = COM2 ]; then echo "adapter trouble: $(printf 'x%.0s' $(seq 120)) end" >&2; sleep 0.05; fi
echo '{"event":"progress","phase":"flash","percent":50}'
[ $port = COM2 ] && { echo '{"event":"result","text":" CHK Error !! ","exit_code":5}'; exit 5; }
echo '{"event":"result","text":"Program OK","exit_code":0,"elapsed_s":1}'
)",
                          {"COM1", "COM2", "COM3"});
  o.terminal = true;
  const Captured c = Run(o);
  const std::vector<std::string> screen = Screen(c.out);
  ASSERT_GE(screen.size(), 5u) << c.out;
  // The screen shows the note cut to its width; standard error gets it whole.
  const std::string note = "COM2: adapter trouble: " + std::string(120, 'x') + " end";
  EXPECT_EQ(screen[0], note.substr(0, 100));
  EXPECT_NE(c.err.find(note + "\n"), std::string::npos) << c.err;
  EXPECT_EQ(screen[1], "COM1 /dev/ttyUSB1 18F26k80 [####################] 100%  Program OK");
  EXPECT_EQ(screen[2], "COM2 /dev/ttyUSB2 18F26k80 [##########..........]  50%  CHK Error !!");
  EXPECT_EQ(screen[3], "COM3 /dev/ttyUSB3 18F26k80 [####################] 100%  Program OK");
  EXPECT_EQ(screen[4], "");
  EXPECT_EQ(screen[5].rfind("Port  Result", 0), 0u) << screen[5];
}

// A worker passes on what its device sent; on the parent's terminal or pipe
// none of it may act as a control sequence.
TEST_F(ScriptedGang, WorkerTextsReachTheOutputWithoutTheirControlBytes) {
  const char* script = R"(
printf '%s\n' '{"event":"start","device":"/dev/x\u001b[2J"}'
printf '%s\n' '{"event":"identity","family":"\u001b]0;pwned\u0007"}'
printf '\033[31mred note\n' >&2
printf '%s\n' '{"event":"result","text":"done\u001b[H\u009b1m","exit_code":0,"elapsed_s":1}'
)";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    GangOptions o = Options(script, {"COM1"});
    o.terminal = terminal;
    const Captured c = Run(o);
    const std::string all = c.out + c.err;
    for (const char* sequence : {"\x1b[2J", "\x1b]", "\a", "\x1b[31m", "\x1b[H", "\xC2\x9B"})
      EXPECT_FALSE(Has(all, sequence)) << all;
    EXPECT_TRUE(Has(all, "?]0;pwned?")) << all;
    EXPECT_TRUE(Has(all, "?[31mred note")) << all;
    EXPECT_TRUE(Has(c.out, "done?[H?1m")) << c.out;
  }
}

// `kestovane --port COM1 --port COM2 | head -c 10`: the reader goes away at
// once, the devices are programmed and journaled all the same.
TEST_F(ScriptedGang, AReaderThatGoesAwayEndsOnlyTheOutput) {
  // The pipe's read end is closed before fork, so the run has no reader from its first write.
  // SIGPIPE is reset to default in the child, so a write that raised it would end the child by
  // signal, which the assertions reject. Both devices must still be journaled. The lines are
  // sorted because ports can finish in either order.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "lines");
    ResetJournal();
    fs::remove(dir_ + "/runs.jsonl");
    GangOptions o = Options(R"(
echo '{"event":"start"}'
sleep 0.1
for p in 10 20 30 40 50 60 70 80 90 100; do echo '{"event":"progress","phase":"flash","percent":'$p'}'; done
echo '{"event":"result","text":"Program OK","exit_code":0,"elapsed_s":1,"journal":{"port":"'$port'"}}'
)",
                            {"COM1", "COM2"});
    o.json = json;
    int reader[2];
    ASSERT_EQ(pipe(reader), 0);
    close(reader[0]);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      o.out = fdopen(reader[1], "w");
      _exit(RunGang(o));
    }
    // The test's copy of the write end is closed, leaving the child the only holder.
    close(reader[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kExitSuccess);
    std::vector<std::string> journal = JournalLines();
    std::sort(journal.begin(), journal.end());
    EXPECT_EQ(journal, (std::vector<std::string>{R"({"port":"COM1"})", R"({"port":"COM2"})"}));
  }
}

// What a worker gets of its parent: its name, and its three standard
// descriptors and none of the parent's others.
TEST_F(ScriptedGang, AWorkerInheritsOnlyItsStandardDescriptorsAndTheParentsName) {
  // The shell keeps descriptors of its own; none may be one of ours.
  const int stray = open((dir_ + "/stray").c_str(), O_WRONLY | O_CREAT, 0600);  // not close-on-exec
  // The stray descriptor is opened without O_CLOEXEC, so exec alone would leave it open in
  // children. The worker's /proc/$$/fd listing must not show it, and must show /dev/null as
  // standard input. The name is argv[0] from /proc/$$/cmdline, whose NUL separators tr turns into
  // spaces.
  ASSERT_GE(stray, 3);
  GangOptions o = Options(R"(
ls -l /proc/$$/fd > "$DIR/$port.fds"; true
tr '\0' ' ' < /proc/$$/cmdline | cut -d' ' -f1 > "$DIR/$port.name"
)",
                          {"COM1"});
  // The worker's argv[0] must be this name, not /bin/sh.
  o.name = "kestovane-parent";
  Run(o);
  close(stray);
  const auto read = [&](const char* suffix) {
    std::ifstream in(dir_ + "/COM1" + suffix);
    std::string text;
    std::getline(in, text);
    return text;
  };
  std::ifstream listing(dir_ + "/COM1.fds");
  const std::string fds((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Has(fds, " 0 -> /dev/null")) << fds;
  EXPECT_FALSE(Has(fds, "stray")) << fds;
  EXPECT_EQ(read(".name"), "kestovane-parent");
}

// A parent killed outright (no chance to pass the stop on) still stops its
// workers: the kernel sends them the stop.
TEST_F(ScriptedGang, AWorkerIsStoppedWhenItsParentDies) {
  // The gang runs in a forked child that is killed with SIGKILL once both workers have started.
  // Each worker's INT trap then leaves a .stopped marker, which the test waits for.
  GangOptions o = Options(R"(
trap 'touch "$DIR/$port.stopped"; exit 6' INT
echo $$ > "$DIR/$port.pid"
touch "$DIR/$port.started"
while :; do sleep 0.02; done
)",
                          {"COM1", "COM2"});
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    o.out = fopen("/dev/null", "w");
    o.err = o.out;
    _exit(RunGang(o));
  }
  AwaitMarkers({"COM1", "COM2"}, ".started");
  kill(parent, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  AwaitMarkers({"COM1", "COM2"}, ".stopped");
  // Workers that outlived the check are not left running.
  for (const char* port : {"COM1", "COM2"}) {
    std::ifstream in(dir_ + "/" + port + ".pid");
    pid_t pid = 0;
    // A worker that left no .stopped marker is killed through its recorded pid, so it does not
    // outlive the test.
    if (in >> pid && pid > 0 && !fs::exists(dir_ + "/" + port + ".stopped")) kill(pid, SIGKILL);
  }
}

// COM2's lock alone must refuse the whole run with kExitAlreadyRunning. COM1, whose lock is free,
// therefore gets no marker either.
TEST_F(ScriptedGang, AnotherRunningCopyStartsNoWorker) {
  // The other copy has one of the ports; the window's lock stops nothing.
  InstanceLock first, window;
  ASSERT_EQ(first.Acquire(PortLockName("COM2")), InstanceLock::Result::Acquired);
  ASSERT_EQ(window.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
  const Captured c = Run(Options(R"(touch "$DIR/$port.started")", {"COM1", "COM2"}));
  EXPECT_EQ(c.code, kExitAlreadyRunning);
  EXPECT_TRUE(Has(c.err, "Already in progress"));
  EXPECT_FALSE(fs::exists(dir_ + "/COM1.started"));
}

// A worker program that cannot be executed ends with exit code 127, reported as a failed port
// without a result.
TEST_F(ScriptedGang, AProgramThatCannotStartFailsItsPorts) {
  GangOptions o = Options("", {"COM1"});
  o.program = dir_ + "/no-such-program";
  const Captured c = Run(o);
  EXPECT_EQ(c.code, kExitSomePortsFailed);
  EXPECT_TRUE(Has(c.out, "COM1: worker ended with exit code 127 and no result")) << c.out;
}

// --repeat: after each device the port's next worker waits for a new one; here
// each port gets one more device (COM2's second one fails), then they wait
// until the stop.
const char* kTwoDevices = R"(
case " $* " in *" --await-device "*)
  echo '{"event":"waiting"}'
  if [ -e "$DIR/$port.second" ]; then
    trap 'exit 6' INT
    touch "$DIR/$port.waiting"
    while :; do sleep 0.02; done
  fi
  touch "$DIR/$port.second" ;;
esac
echo '{"event":"start"}'
if [ $port = COM2 ] && [ -e "$DIR/$port.second" ]; then
  echo '{"event":"result","text":" CHK Error !! ","exit_code":5}'; exit 5
fi
echo '{"event":"result","text":"Program OK","exit_code":0,"elapsed_s":1}'
)";

// From kTwoDevices, COM1 programs two good devices and COM2 one good and one bad, and then both
// wait. The stop while waiting adds no failure, and the four journal lines are the four devices.
TEST_F(ScriptedGang, RepeatCountsTheDevicesOfEachPortUntilStopped) {
  const std::vector<std::string> ports{"COM1", "COM2"};
  GangOptions o = Options(kTwoDevices, ports);
  o.repeat = true;
  // After a worker that sent its result the next one starts at once.
  o.firstRestartDelayMs = 60000;
  const Captured c = Run(o, [&] {
    AwaitMarkers(ports, ".waiting");
    kill(getpid(), SIGINT);
  });
  EXPECT_EQ(c.code, kExitSomePortsFailed) << c.out << c.err;
  // Stopped while waiting is no failure: the counts are the devices programmed.
  EXPECT_TRUE(Has(c.out, "COM1  Program OK    0     -      1.0 s  0        0           2           0\n")) << c.out;
  EXPECT_TRUE(Has(c.out, "COM2  CHK Error !!  5     -      0.0 s  0        0           1           1\n")) << c.out;
  EXPECT_EQ(JournalLines().size(), 4u);
}

// COM1 and COM3 each program two good devices, so a SIGHUP while they wait ends the run with
// success.
TEST_F(ScriptedGang, RepeatEndsWithSuccessWhenEveryDeviceWasProgrammed) {
  GangOptions o = Options(kTwoDevices, {"COM1", "COM3"});
  o.repeat = true;
  const Captured c = Run(o, [&] {
    AwaitMarkers({"COM1", "COM3"}, ".waiting");
    kill(getpid(), SIGHUP);
  });
  EXPECT_EQ(c.code, kExitSuccess) << c.out << c.err;
}

// Each start is one line of milliseconds; starts 4 and 8 send a result,
// every other one ends without a word.
const char* kMostlyFailing = R"(
echo $(($(date +%s%N) / 1000000)) >> "$DIR/$port.starts"
n=$(wc -l < "$DIR/$port.starts")
case $n in 4|8)
  echo '{"event":"start"}'
  echo '{"event":"result","text":"Program OK","exit_code":0,"elapsed_s":1}' ;;
*) exit 1 ;;
esac
)";

// The pause starts at 20 ms and doubles up to 70 ms, and the port is given up after four failures
// in a row. Starts 4 and 8 succeed, so starts 1–3 and 5–7 give three failures each, and 9–12 give
// the four that end the port: 12 starts in all.
TEST_F(ScriptedGang, RepeatPausesAfterAWorkerWithoutAResultAndGivesUpAfterSeveralInARow) {
  GangOptions o = Options(kMostlyFailing, {"COM1"});
  o.repeat = true;
  o.firstRestartDelayMs = 20;
  o.longestRestartDelayMs = 70;
  o.failuresBeforeGivingUp = 4;
  // Ends by itself: no stop is sent.
  const Captured c = Run(o);
  EXPECT_EQ(c.code, kExitSomePortsFailed) << c.out << c.err;
  EXPECT_TRUE(Has(c.err + c.out, "COM1: gave up on this port: 4 workers in a row ended without a result or could not use the port"))
      << c.out << c.err;
  const std::vector<long long> starts = StartTimes("COM1");
  // Three failures, a device, three failures, a device, four failures: a
  // result sets the count back.
  ASSERT_EQ(starts.size(), 12u);
  // The pause after the k-th failure in a row doubles up to the longest.
  const long long pause[] = {20, 40, 70};
  // After each success, or at the very start, the gaps following the 1st, 2nd and 3rd failure must
  // be at least 20, 40 and 70 ms: 20 doubled is 40, and 80 is capped at 70.
  for (const size_t first : {0u, 4u, 8u})
    for (size_t k = 0; k < 3; ++k)
      EXPECT_GE(starts[first + k + 1] - starts[first + k], pause[k]) << "start " << first + k + 1;
  // Only the devices are counted and journaled, never a worker that failed to start.
  EXPECT_TRUE(Has(MeasuredTimesBlanked(c.out), "COM1  1     t s  0        0           2           0\n"
                                                "      worker ended with exit code 1 and no result\n"))
      << c.out;
  EXPECT_EQ(JournalLines().size(), 2u);
}

// A result with exit code 2 still counts toward giving up. Three in a row end the port, after
// pauses of 20 ms and then 40 ms, the cap.
TEST_F(ScriptedGang, RepeatPausesOnAPortThatCannotBeUsed) {
  // The adapter is gone: every worker says so at once.
  GangOptions o = Options(R"(
echo $(($(date +%s%N) / 1000000)) >> "$DIR/$port.starts"
echo '{"event":"start"}'
echo '{"event":"result","text":"Invalid Port Com","exit_code":2,"elapsed_s":0}'
)", {"COM1"});
  o.repeat = true;
  o.firstRestartDelayMs = 20;
  o.longestRestartDelayMs = 40;
  o.failuresBeforeGivingUp = 3;
  const Captured c = Run(o);
  EXPECT_EQ(c.code, kExitSomePortsFailed) << c.out << c.err;
  EXPECT_TRUE(Has(c.err + c.out, "COM1: gave up on this port: 3 workers in a row")) << c.out << c.err;
  const std::vector<long long> starts = StartTimes("COM1");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_GE(starts[1] - starts[0], 20);
  EXPECT_GE(starts[2] - starts[1], 40);
}

}  // namespace
}  // namespace kestovane
