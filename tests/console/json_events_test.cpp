// --json runs against the simulated bootloader: every line on standard output
// is one JSON event, their order is the run's, the result carries the exit
// code and the very journal line the run appended.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/console_mode.h"
#include "platform/console_renderer.h"
#include "protocol/protocol_support.h"
#include "serial/port_discovery.h"
#include "shell/journal.h"
#include "shell/run_report.h"
#include "support/program.h"

namespace kestovane {
namespace {

using nlohmann::json;
using testing::SimDevice;

// The simulator publishes the device as COM14; port tables count from zero, so its slot is kCom -
// 1, as the stop test checks.
constexpr int kCom = 14;

// Everything one console run left behind: the exit code, standard output parsed into events, the
// raw output and error text, and the journal file read back.
struct JsonRun {
  // Stays -1 until RunConsole returns.
  int code = -1;
  std::vector<json> events;
  std::string out, err;
  // Each journal line is parsed without exceptions, so a line that is not JSON becomes a discarded
  // value and does not abort the test.
  std::vector<json> journal;  // every line of the run's journal file

  // Copies out the events whose "event" field equals kind, in run order; for example, Of("resend")
  // gives the four resend events of the refused_five_times case.
  std::vector<json> Of(const std::string& kind) const {
    std::vector<json> found;
    for (const json& e : events)
      if (e["event"] == kind) found.push_back(e);
    return found;
  }
};

// Splits on newlines; getline stops at the end of the text, so "a\nb\n" gives two lines and no
// empty third.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One console run with --json and a journal file of its own.
JsonRun RunJson(std::vector<std::string> extra = {}, const std::string& port = "COM" + std::to_string(kCom)) {
  testing::ResetProgram();
  // The file is removed first so it holds this run's line alone; ExpectWellFormed needs exactly
  // one.
  const std::string journal = testing::PrivateRuntimeDir() + "/json-test.jsonl";
  std::filesystem::remove(journal);
  // Extra options go after these, so a test can add --identify or a second --journal.
  std::vector<std::string> args{"kestovane", "--console", "--json", "--port", port, "--journal", journal};
  args.insert(args.end(), extra.begin(), extra.end());
  // argv points into the strings held by args, so args must outlive RunConsole; the null entry
  // ends the list as in main, and argc does not count it.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  const ProgramOptions options = ParseProgramOptions(argc, argv.data());
  EXPECT_EQ(options.error, "");

  char *outBuffer = nullptr, *errBuffer = nullptr;
  size_t outSize = 0, errSize = 0;
  // open_memstream sets outBuffer and outSize only on fflush or fclose, so the text is copied
  // below only after fclose.
  std::FILE* out = open_memstream(&outBuffer, &outSize);
  std::FILE* err = open_memstream(&errBuffer, &errSize);
  JsonRun run;
  {
    ConsoleRenderer renderer(out, false, err);
    run.code = RunConsole(argc, argv.data(), options, renderer);
  }
  std::fclose(out);
  std::fclose(err);
  run.out.assign(outBuffer, outSize);
  run.err.assign(errBuffer, errSize);
  // Memstream buffers are malloc'd and belong to the caller.
  std::free(outBuffer);
  std::free(errBuffer);
  // The renderer is gone by now; the application is left without one before the next run.
  Application->SetRenderer(nullptr);

  for (const std::string& line : Lines(run.out)) {
    // Parsing without exceptions turns a bad line into a discarded value, which the check below
    // reports with the line itself. The value is kept either way.
    json event = json::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << "not JSON: " << line;
    EXPECT_TRUE(event.is_object() && event.contains("event")) << line;
    run.events.push_back(std::move(event));
  }
  // A missing journal file leaves run.journal empty.
  std::ifstream file(journal);
  for (std::string line; std::getline(file, line);) run.journal.push_back(json::parse(line, nullptr, false));
  return run;
}

// What every run's events have in common: start first, result last and once,
// the result's figures and journal record agree with the exit code and the
// journal file, progress rises by whole percents without repeats.
void ExpectWellFormed(const JsonRun& run) {
  // An assertion, so front() and back() below always have an element; a run has at least its start
  // and its result.
  ASSERT_GE(run.events.size(), 2u) << run.out << run.err;
  EXPECT_EQ(run.events.front()["event"], "start");
  EXPECT_EQ(run.events.front()["port"], "COM" + std::to_string(kCom));
  // No firmware option is passed, so the run uses the built-in set.
  EXPECT_EQ(run.events.front()["firmware_set"], "built-in");
  const json& result = run.events.back();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(run.Of("result").size(), 1u);
  EXPECT_EQ(result["exit_code"], run.code);
  // success is true exactly when the exit code is 0.
  EXPECT_EQ(result["success"], run.code == 0);
  ASSERT_EQ(run.journal.size(), 1u);
  // The result carries the journal record itself: it equals the single line in the file, field for
  // field.
  EXPECT_EQ(result["journal"], run.journal[0]);
  EXPECT_EQ(run.journal[0]["exit_code"], run.code);
  EXPECT_EQ(run.journal[0]["result"], result["text"]);
  EXPECT_EQ(run.journal[0]["frames"], result["frames"]);
  EXPECT_EQ(run.journal[0]["outcome"], result["outcome"]);
  EXPECT_EQ(run.journal[0]["reason"], result["reason"]);

  // Percents must rise strictly within a phase and start over when the phase changes. For example,
  // 0, 50, 100, then a new phase at 0, passes; 50 followed by 50 fails.
  std::string phase;
  int last = -1;
  for (const json& p : run.Of("progress")) {
    if (p["phase"] != phase) {
      phase = p["phase"];
      last = -1;
    }
    EXPECT_GT(p["percent"].get<int>(), last);
    EXPECT_LE(p["percent"].get<int>(), 100);
    last = p["percent"];
  }
  // Tries count up from 1 without gaps.
  int n = 0;
  for (const json& t : run.Of("try")) {
    // n rises 1, 2, 3 and so on, and "of" is always 100. The no_device case shows the search
    // stopping after exactly 100 tries.
    EXPECT_EQ(t["n"], ++n);
    EXPECT_EQ(t["of"], 100);
  }
}

// The events in order, without the repeated ones (try, progress).
std::vector<std::string> Sequence(const JsonRun& run) {
  // Folds back-to-back try or progress events into one entry, so try, try, try, identity becomes
  // try, identity. Resend is not folded, so four resends stay four. Progress events with an
  // unanswered event between them stay two entries.
  std::vector<std::string> kinds;
  for (const json& e : run.events) {
    const std::string kind = e["event"];
    if ((kind == "try" || kind == "progress") && !kinds.empty() && kinds.back() == kind) continue;
    kinds.push_back(kind);
  }
  return kinds;
}

using Kinds = std::vector<std::string>;

// One row of the table: the test name, a factory for the simulated device, the expected exit code,
// the folded event sequence and checks against the run and the simulator.
struct JsonCase {
  const char* name;
  // A factory, so each test builds a fresh configuration.
  std::function<sim::SimConfig()> device;
  int exit;
  Kinds sequence;
  std::function<void(const JsonRun&, const sim::SimulatedBootloader&)> check;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& os, const JsonCase& c) { return os << c.name; }

class JsonEventsOfARun : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonEventsOfARun, AreOneObjectPerLineInTheRunsOrder) {
  const JsonCase& c = GetParam();
  testing::ResetProgram();
  auto device = testing::StartSimulator(c.device(), kCom);
  // The run below goes through the test's BriefClock until scoped leaves scope.
  testing::BriefClock clock;
  testing::ScopedClock scoped(clock);
  const JsonRun run = RunJson();
  EXPECT_EQ(run.code, c.exit) << run.out << run.err;
  ExpectWellFormed(run);
  EXPECT_EQ(Sequence(run), c.sequence) << run.out;
  c.check(run, *device);
  // The simulator is stopped before the port table is cleared.
  device.reset();
  ResetPortTable();
}

// The device of the "programmed" case, plus one injected fault.
sim::SimConfig WithFault(sim::Fault fault) {
  sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
  c.faults.push_back(fault);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, JsonEventsOfARun,
    ::testing::Values(
        JsonCase{"programmed", [] { return SimDevice(254, 10, 16, 0x04); }, kExitSuccess,
                 Kinds{"start", "try", "identity", "image", "compatibility", "progress", "result"},
                 [](const JsonRun& run, const sim::SimulatedBootloader& d) {
                   // at(0) throws when the event is missing, so the test fails rather than reading
                   // past the end.
                   const json identity = run.Of("identity").at(0);
                   EXPECT_EQ(identity["device_code"], 254);
                   EXPECT_EQ(identity["bootloader_version"], 10);
                   EXPECT_EQ(identity["print_code"], 16);
                   const json image = run.Of("image").at(0);
                   // A SHA-256 digest written in hex is 64 characters.
                   EXPECT_EQ(image["sha256"].get<std::string>().size(), 64u);
                   EXPECT_EQ(run.Of("progress").back()["percent"], 100);
                   const json& result = run.events.back();
                   EXPECT_EQ(result["text"], "Program OK");
                   EXPECT_EQ(result["outcome"], "ok");
                   EXPECT_EQ(result["reason"], "");
                   EXPECT_EQ(result["unanswered"], 0);
                   // The device took every frame the result counts, Fix included.
                   EXPECT_EQ(result["frames"].get<uint32_t>(), d.GetCounters().accepted);
                   // Exactly one Fix frame, sent at the end of a complete transfer.
                   EXPECT_EQ(d.GetCounters().fixFrames, 1u);
                   EXPECT_EQ(run.journal[0]["image_sha256"], image["sha256"]);
                 }},
        JsonCase{"no_device",
                 [] {
                   // The device ignores every handshake before number 1000, so the 100 tries never
                   // get an answer.
                   sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
                   c.answerFromHandshake = 1000;
                   return c;
                 },
                 kExitNoDevice, Kinds{"start", "try", "result"},
                 [](const JsonRun& run, const sim::SimulatedBootloader& d) {
                   EXPECT_EQ(run.Of("try").size(), 100u);
                   EXPECT_EQ(run.events.back()["text"], "Device not Found");
                   EXPECT_EQ(run.events.back()["outcome"], "no_device");
                   // No device answered, so the journal has no device_code.
                   EXPECT_FALSE(run.journal[0].contains("device_code"));
                 }},
        JsonCase{"image_refused", [] { return SimDevice(254, 10, 7, 0x04); }, kExitNoImage,
                 Kinds{"start", "try", "identity", "image", "compatibility", "result"},
                 [](const JsonRun& run, const sim::SimulatedBootloader& d) {
                   // Print code 7 instead of 16 makes the built-in image unsuitable, and nothing
                   // reaches the device: no entries and no frames.
                   EXPECT_EQ(run.Of("compatibility").at(0)["suits"], false);
                   EXPECT_EQ(run.events.back()["outcome"], "refused");
                   EXPECT_EQ(d.GetCounters().entries, 0u);
                   EXPECT_EQ(d.GetCounters().frames, 0u);
                 }},
        JsonCase{"refused_five_times", [] { return WithFault(sim::Fault::Refuse(3, 5)); }, kExitTransferFailed,
                 Kinds{"start", "try", "identity", "image", "compatibility", "progress", "resend", "resend", "resend",
                       "resend", "result"},
                 [](const JsonRun& run, const sim::SimulatedBootloader& d) {
                   // The first send of a block plus four resends is five refusals. Resend i
                   // carries send number i + 2, so 2 to 5, all at the first resend's address.
                   const auto resends = run.Of("resend");
                   ASSERT_EQ(resends.size(), 4u);
                   for (size_t i = 0; i < resends.size(); ++i) {
                     EXPECT_EQ(resends[i]["send"], static_cast<int>(i) + 2);
                     EXPECT_EQ(resends[i]["address"], resends[0]["address"]);
                   }
                   EXPECT_EQ(run.events.back()["text"], " CHK Error !! ");
                   EXPECT_EQ(run.events.back()["outcome"], "refused_five_times");
                   EXPECT_EQ(run.events.back()["resends"], 4);
                   // The run stops before the Fix frame.
                   EXPECT_EQ(d.GetCounters().fixFrames, 0u);
                 }},
        JsonCase{"block_unconfirmed", [] { return WithFault(sim::Fault::Silent(5)); }, kExitUnconfirmed,
                 Kinds{"start", "try", "identity", "image", "compatibility", "progress", "unanswered", "progress",
                       "result"},
                 [](const JsonRun& run, const sim::SimulatedBootloader& d) {
                   // One block went unanswered, yet the transfer ran to its end, as the Fix frame
                   // below shows.
                   EXPECT_EQ(run.events.back()["text"], " 1 block not confirmed !! ");
                   EXPECT_EQ(run.events.back()["outcome"], "unconfirmed");
                   EXPECT_EQ(run.events.back()["unanswered"], 1);
                   EXPECT_EQ(run.journal[0]["unanswered"], 1);
                   EXPECT_EQ(d.GetCounters().unanswered, 1u);
                   EXPECT_EQ(d.GetCounters().fixFrames, 1u);  // the run went on to its end
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A port that cannot be used: the result and the journal say why, whole,
// beside the window's "Invalid Port Com".
TEST(JsonEvents, APortThatCannotBeUsedSaysWhyInTheResultAndTheJournal) {
  // A path under the private folder that is never created, so opening it fails.
  const std::string missing = testing::PrivateRuntimeDir() + "/no-such-tty";
  struct Case {
    std::string port;
    std::string reason;  // how the reason begins
  };
  // COM200's reason is checked whole. For the path, only the beginning "path: " is fixed.
  for (const Case& c : {Case{"COM200", "COM200: no device is mapped to this port; choose a present port"},
                        Case{missing, missing + ": "}}) {
    SCOPED_TRACE(c.port);
    const JsonRun run = RunJson({}, c.port);
    EXPECT_EQ(run.code, kExitPortUnusable) << run.out << run.err;
    ASSERT_FALSE(run.events.empty());
    const json& result = run.events.back();
    EXPECT_EQ(result["text"], "Invalid Port Com");
    EXPECT_EQ(result["outcome"], "port");
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(result["reason"].get<std::string>().rfind(c.reason, 0), 0u) << result;
    ASSERT_EQ(run.journal.size(), 1u);
    EXPECT_EQ(run.journal[0]["reason"], result["reason"]);
    EXPECT_EQ(run.journal[0]["outcome"], "port");
  }
  ResetPortTable();
}

// A port given as a path is recorded as that path, with the port name of
// its device where the port map or the fixed mapping gives one: never as
// the COM1 it stands in for.
TEST(JsonEvents, APortGivenAsAPathIsRecordedAsGiven) {
  testing::ResetProgram();
  // The device is published as COM14; DevicePath gives its pseudo-terminal.
  auto device = testing::StartSimulator(SimDevice(72, 9, 20, 0x0a), kCom);
  const std::string pty = device->DevicePath();
  // A symlink to the pty, named like a by-id link.
  const std::string link = testing::PrivateRuntimeDir() + "/by-id-like";
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty, link);
  struct Case {
    std::string port;
    std::string com;
  };
  // The same device given three ways: by its pty path, by the link and by COM name. Each time
  // "port" is what was given, "com" is COM14 and "device" is the pty.
  for (const Case& c : {Case{pty, "COM" + std::to_string(kCom)}, Case{link, "COM" + std::to_string(kCom)},
                        Case{"COM" + std::to_string(kCom), "COM" + std::to_string(kCom)}}) {
    SCOPED_TRACE(c.port);
    // --identify keeps each run short.
    const JsonRun run = RunJson({"--identify"}, c.port);
    EXPECT_EQ(run.code, kExitSuccess) << run.out << run.err;
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.front()["port"], c.port);
    EXPECT_EQ(run.events.front()["com"], c.com);
    EXPECT_EQ(run.events.front()["device"], pty);
    ASSERT_EQ(run.journal.size(), 1u);
    EXPECT_EQ(run.journal[0]["port"], c.port);
    EXPECT_EQ(run.journal[0]["com"], c.com);
  }
  // With the device stopped, the pty is gone and the link dangles.
  device.reset();
  // No port name leads to a path of its own; COM1 is another port.
  const JsonRun run = RunJson({}, link);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.front()["port"], link);
  // The dangling link maps to no port name, so "com" is empty.
  EXPECT_EQ(run.events.front()["com"], "");
  const std::string reason = run.events.back()["reason"];
  EXPECT_EQ(reason, link + ": no such device");
  ResetPortTable();
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, StopsTheRunThroughTheStopButton) {
  testing::ResetProgram();
  sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
  // One answer is held back 300 ms while the supervisor thread waits to send its signal.
  c.faults.push_back(sim::Fault::Late(3, std::chrono::milliseconds(300)));
  auto device = testing::StartSimulator(c, kCom);
  // Waits up to five seconds for the device to count three frames, then raises the signal in this
  // process while the run is in progress.
  std::thread supervisor([&] {
    device->WaitUntil([](const sim::Counters& k) { return k.frames >= 3; }, std::chrono::seconds(5));
    std::raise(GetParam());
  });
  const JsonRun run = RunJson();
  // Joined before the checks, so the signal has been raised before any result is read.
  supervisor.join();
  EXPECT_EQ(run.code, kExitStopped);
  ExpectWellFormed(run);
  EXPECT_EQ(run.events.back()["text"], " User Abort !! ");
  EXPECT_EQ(run.events.back()["outcome"], "stopped");
  // No Fix frame: the run stopped before the transfer's end.
  EXPECT_EQ(device->GetCounters().fixFrames, 0u);
  // The port was closed and the choice written, as the window's close does.
  EXPECT_EQ(testing::PortDescriptor(kCom - 1), -1);
  device.reset();
  ResetPortTable();
}

// sigabbrev_np gives the name without "SIG", so the tests are named TERM, HUP and INT.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(JsonEvents, AReaderThatGoesAwayDoesNotStopTheRun) {
  testing::ResetProgram();
  auto device = testing::StartSimulator(SimDevice(72, 9, 20, 0x0a), kCom);
  // A pipe whose read end is closed at once, so every write to out finds no reader.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);  // nobody reads
  std::FILE* out = fdopen(ends[1], "w");
  // --no-journal keeps this run from touching any journal file.
  std::vector<std::string> args{"kestovane", "--console", "--json", "--no-journal", "--port", "COM" + std::to_string(kCom)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  const ProgramOptions options = ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
  int code;
  {
    // Both the output and the error text go to the dead pipe.
    ConsoleRenderer renderer(out, false, out);
    code = RunConsole(static_cast<int>(argv.size()), argv.data(), options, renderer);
  }
  std::fclose(out);
  Application->SetRenderer(nullptr);
  EXPECT_EQ(code, kExitSuccess);
  // The device still received its full count of EEPROM frames, so losing the reader did not cut
  // the transfer short.
  EXPECT_EQ(device->GetCounters().eepromFrames, 1024u);
  device.reset();
  ResetPortTable();
  // Journal state is reset along with the port table.
  ResetJournal();
}

TEST(Journal, OneThatCannotBeWrittenIsSaidAndTheRunGoesOn) {
  testing::ResetProgram();
  // A file where a folder should be: no journal, whoever runs the test.
  const std::string notAFolder = testing::PrivateRuntimeDir() + "/not-a-folder";
  // A plain file here means the path below cannot be created as a folder.
  std::ofstream(notAFolder) << "x";
  auto device = testing::StartSimulator(SimDevice(254, 10, 16, 0x04), kCom);
  ::testing::internal::CaptureStderr();
  // This --journal comes after RunJson's own writable one; the warning below can appear only if
  // the run uses this later path.
  const JsonRun run = RunJson({"--journal", notAFolder + "/runs.jsonl"});
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.code, kExitSuccess);
  EXPECT_EQ(run.events.back()["text"], "Program OK");
  EXPECT_NE(said.find("cannot write the run journal"), std::string::npos) << said;
  EXPECT_EQ(run.events.back()["journal"]["exit_code"], 0);  // the record is still told
  device.reset();
  ResetPortTable();
}

TEST(Journal, AFailureIsSaidOnceAProcess) {
  ResetJournal();
  SetJournalPath("/nonexistent-folder-for-a-test/runs.jsonl");
  ::testing::internal::CaptureStderr();
  // Two failed writes in a row.
  WriteJournalLine("{}");
  WriteJournalLine("{}");
  const std::string said = ::testing::internal::GetCapturedStderr();
  // find equals rfind only when the text appears at most once. The next check shows it does
  // appear, so it appears exactly once.
  EXPECT_EQ(said.find("cannot write the run journal"), said.rfind("cannot write the run journal"));
  EXPECT_NE(said.find("/nonexistent-folder-for-a-test/runs.jsonl"), std::string::npos) << said;
  ResetJournal();
}

// Points XDG_STATE_HOME at a fresh, empty folder for one test and sets the earlier value back on
// destruction.
struct StateHome {
  std::string dir;
  std::string before;
  StateHome() {
    // getenv may return null, so the earlier value is kept as an empty string.
    before = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    dir = testing::PrivateRuntimeDir() + "/state-home";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
  }
  ~StateHome() { setenv("XDG_STATE_HOME", before.c_str(), 1); }
};

TEST(Journal, GoesToTheStateFolderPrivatelyOneLinePerRun) {
  StateHome home;
  // The journal is reset after the variable changes, so its default path comes from the new state
  // folder.
  ResetJournal();
  for (const char* line : {R"({"run":1})", R"({"run":2})"}) {
    std::string error;
    EXPECT_TRUE(AppendJournalLine(line, &error)) << error;
  }
  // The default journal is kestovane/runs.jsonl under XDG_STATE_HOME.
  const std::string path = home.dir + "/kestovane/runs.jsonl";
  EXPECT_EQ(JournalPath(), path);
  struct stat st {};
  ASSERT_EQ(stat((home.dir + "/kestovane").c_str(), &st), 0);
  // The 0777 mask keeps only the permission bits: the folder is owner-only 0700 and the file below
  // is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream file(path);
  std::stringstream all;
  all << file.rdbuf();
  // Each appended line is written once, followed by a newline.
  EXPECT_EQ(all.str(), "{\"run\":1}\n{\"run\":2}\n");
}

TEST(Journal, NoJournalWritesNothing) {
  StateHome home;
  testing::ResetProgram();
  auto device = testing::StartSimulator(SimDevice(254, 10, 16, 0x04), kCom);
  std::vector<std::string> args{"kestovane", "--console", "--no-journal", "--port", "COM" + std::to_string(kCom)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  const ProgramOptions options = ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
  // The run's output is thrown away; only the file check matters.
  std::FILE* sink = std::fopen("/dev/null", "w");
  {
    ConsoleRenderer renderer(sink, false, sink);
    EXPECT_EQ(RunConsole(static_cast<int>(argv.size()), argv.data(), options, renderer), kExitSuccess);
  }
  std::fclose(sink);
  Application->SetRenderer(nullptr);
  // The state folder was empty before the run, so the file's absence shows --no-journal wrote
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(home.dir + "/kestovane/runs.jsonl"));
  device.reset();
  ResetPortTable();
  ResetJournal();
}

}  // namespace
}  // namespace kestovane

namespace kestovane {
namespace {

TEST(ByIdPath, IsTheLinkThatLeadsToTheDevice) {
  const std::filesystem::path root = testing::PrivateRuntimeDir() + "/by-id-root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "dev/serial/by-id");
  std::ofstream(root / "dev/ttyUSB3") << "";
  std::ofstream(root / "dev/ttyUSB4") << "";
  // Relative targets are resolved from dev/serial/by-id, so "../../ttyUSB4" leads to dev/ttyUSB4.
  std::filesystem::create_symlink("../../ttyUSB4", root / "dev/serial/by-id/usb-Other_0-if00-port0");
  std::filesystem::create_symlink("../../ttyUSB3", root / "dev/serial/by-id/usb-Board_1234-if00-port0");
  // Port lookups use these roots until they are cleared with nullptr at the end.
  const PortTreeRoots roots{.sys = (root / "sys").string(), .dev = (root / "dev").string()};
  SetPortTreeRoots(&roots);
  // Of the two links, only usb-Board_1234 leads to ttyUSB3.
  EXPECT_EQ(ByIdPathOf((root / "dev/ttyUSB3").string()), (root / "dev/serial/by-id/usb-Board_1234-if00-port0").string());
  // A device that no link leads to, like an empty path, gives an empty string.
  EXPECT_EQ(ByIdPathOf((root / "dev/ttyS0").string()), "");
  EXPECT_EQ(ByIdPathOf(""), "");
  SetPortTreeRoots(nullptr);
}

}  // namespace
}  // namespace kestovane
