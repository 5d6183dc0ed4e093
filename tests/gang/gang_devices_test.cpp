// Several simulated bootloaders programmed at once by the real program: the
// parent in this test process, each port's worker the built kestovane. Each
// device's memory is checked, not only what the parent showed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <thread>

#include "app/console_mode.h"
#include "app/gang/supervisor.h"
#include "app/startup.h"
#include "catalogue/firmware_set.h"
#include "platform/instance_lock.h"
#include "shell/journal.h"
#include "sim/image_check.h"
#include "sim/simulated_bootloader.h"
#include "support/device_image.h"
#include "support/device_models.h"
#include "support/program.h"
#include "support/pty_peer.h"

namespace kestovane {
namespace {

using testing::kDsPic;
using testing::kK80;
using testing::Model;

// Builds the simulated device's configuration for model m on COM number com, passing
// testing::PrivatePortDir() as the port folder.
sim::SimConfig Device(const Model& m, int com) { return testing::Device(m, com, testing::PrivatePortDir()); }

// The three vectors run in parallel: entry i of devices, models and ports describes one device,
// and Holds(i) relies on that. Entries are added only through Add.
struct Station {
  std::vector<std::unique_ptr<sim::SimulatedBootloader>> devices;
  std::vector<const Model*> models;
  std::vector<std::string> ports;

  // The port name is read from c.comNumber before c is moved into the bootloader. All three
  // vectors grow together, which keeps their indices aligned. Start runs at once, so each device
  // is already running when RunGangOn is called afterwards.
  void Add(const Model& m, sim::SimConfig c) {
    ports.push_back("COM" + std::to_string(c.comNumber));
    models.push_back(&m);
    devices.push_back(std::make_unique<sim::SimulatedBootloader>(std::move(c)));
    devices.back()->Start();
  }

  // The device holds its model's image, in flash and EEPROM.
  ::testing::AssertionResult Holds(size_t i) const {
    // The port name is streamed onto the result, so a failed check says which device lacked its
    // image, e.g. "(COM23)".
    return testing::HoldsImageOf(*devices[i], 0, models[i]->hex) << " (" << ports[i] << ")";
  }
};

// RunGang's return code, which stays -1 until RunGangOn stores it, and everything the run wrote to
// its two streams.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the real supervisor in this process, with the built KESTOVANE_BINARY as each port's worker
// and both streams captured in memory. repeat is set on ProgramOptions before GangOptionsFor
// derives the gang options from it. during runs on its own thread alongside RunGang; tests use it
// to stop the run or swap devices in its middle.
Outcome RunGangOn(const std::vector<std::string>& ports, bool json = false, std::function<void()> during = {},
                  bool repeat = false) {
  testing::PrivateRuntimeDir();
  ProgramOptions options;
  options.repeat = repeat;
  GangOptions o = GangOptionsFor(options, ports);
  o.program = KESTOVANE_BINARY;
  o.json = json;
  // Terminal mode is off, so the parent writes plain lines rather than redrawn bars, and r.out can
  // be searched for text such as "COM21: Program OK".
  o.terminal = false;
  // The journal is pointed at the private runtime folder and any earlier file is removed first, so
  // a test reads back only this run's lines. The first test counts exactly four.
  SetJournalPath(testing::PrivateRuntimeDir() + "/runs.jsonl");
  std::filesystem::remove(testing::PrivateRuntimeDir() + "/runs.jsonl");
  char *outBuffer = nullptr, *errBuffer = nullptr;
  size_t outSize = 0, errSize = 0;
  // open_memstream allocates and grows the buffers itself. Their contents and sizes are final only
  // after fclose, which is why the streams are closed before the buffers are copied and freed.
  o.out = open_memstream(&outBuffer, &outSize);
  o.err = open_memstream(&errBuffer, &errSize);
  std::thread hand;
  if (during) hand = std::thread(during);
  Outcome r;
  r.code = RunGang(o);
  // Joined after RunGang returns, so a callback still waiting on device counters finishes before
  // the Outcome is built. Destroying a joinable std::thread would call std::terminate.
  if (hand.joinable()) hand.join();
  std::fclose(o.out);
  std::fclose(o.err);
  r.out.assign(outBuffer, outSize);
  r.err.assign(errBuffer, errSize);
  std::free(outBuffer);
  std::free(errBuffer);
  return r;
}

// "COM3  Program OK  0 ..." -> the port's row of the summary.
std::string Row(const std::string& out, const std::string& port) {
  // rfind takes the last line that starts with "Port ", the summary header, then the first row
  // that starts with the port and a space. The trailing space keeps "COM2" from matching "COM21
  // ...". With no such header (including one at the very start of out, which has no newline before
  // it) or no such row, the result is "".
  const size_t table = out.rfind("\nPort ");
  if (table == std::string::npos) return "";
  std::istringstream rows(out.substr(table + 1));
  for (std::string row; std::getline(rows, row);)
    if (row.rfind(port + " ", 0) == 0) return row;
  return "";
}

// Four devices of two models on COM21 to COM24. For each port the test checks the device memory
// itself, its summary row and its result line, then the journal.
TEST(GangDevices, FourDevicesProgrammedAtOnceEachHoldsItsImage) {
  Station s;
  s.Add(kDsPic, Device(kDsPic, 21));
  s.Add(kK80, Device(kK80, 22));
  s.Add(kDsPic, Device(kDsPic, 23));
  s.Add(kK80, Device(kK80, 24));
  const Outcome r = RunGangOn(s.ports);
  EXPECT_EQ(r.code, kExitSuccess) << r.out << r.err;
  for (size_t i = 0; i < s.devices.size(); ++i) {
    EXPECT_TRUE(s.Holds(i));
    EXPECT_NE(Row(r.out, s.ports[i]).find("Program OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(s.ports[i] + ": Program OK (exit 0"), std::string::npos) << r.out;
  }
  std::ifstream journal(testing::PrivateRuntimeDir() + "/runs.jsonl");
  size_t lines = 0;
  std::set<std::string> journalPorts;
  for (std::string line; std::getline(journal, line); ++lines) {
    // The worker's own record of its run, passed on whole by the parent.
    const auto record = ParseJson(line);
    ASSERT_TRUE(record.has_value()) << line;
    EXPECT_EQ(record->Number("exit_code", -1), kExitSuccess) << line;
    // A SHA-256 digest in hex is 64 characters, so this checks that a full image digest was
    // recorded.
    EXPECT_EQ(record->String("image_sha256").size(), 64u) << line;
    journalPorts.insert(record->String("port"));
  }
  // Four lines, together with a set equal to the four port names, mean each port has exactly one
  // line: a duplicate would shrink the set.
  EXPECT_EQ(lines, 4u);
  EXPECT_EQ(journalPorts, std::set<std::string>(s.ports.begin(), s.ports.end()));
}

// One way to break a device, and what its port must then show: portCode in its summary row, and
// outcome and reason in its journal line.
struct FaultCase {
  const char* name;
  std::function<void(sim::SimConfig&)> fault;  // applied to the third device
  int portCode;
  const char* outcome;  // the port's journal line says how it ended
  const char* reason;   // and why, whole: a part of it; "" for none
};

// Lets gtest name a case in its messages instead of printing its raw bytes.
std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

class OneFaultyDevice : public ::testing::TestWithParam<FaultCase> {};

// Four identical dsPIC devices on COM31 to COM34, with the fault only on COM33. The run must
// report some ports failed, while the other three devices hold their images.
TEST_P(OneFaultyDevice, FailsOnlyItsPortAndTheOthersAreProgrammed) {
  Station s;
  for (int com = 31; com <= 34; ++com) {
    sim::SimConfig c = Device(kDsPic, com);
    // The fault changes the configuration before Add passes it to the simulator's constructor.
    if (com == 33) GetParam().fault(c);
    s.Add(kDsPic, c);
  }
  const Outcome r = RunGangOn(s.ports);
  EXPECT_EQ(r.code, kExitSomePortsFailed) << r.out << r.err;
  for (size_t i = 0; i < s.devices.size(); ++i) {
    const std::string row = Row(r.out, s.ports[i]);
    if (s.ports[i] == "COM33") {
      EXPECT_FALSE(s.Holds(i));
      // The code is searched between two-space column gaps, so a code such as 3 is not found
      // inside "30968" or "COM33".
      EXPECT_NE(row.find("  " + std::to_string(GetParam().portCode) + "  "), std::string::npos) << row;
      std::ifstream journal(testing::PrivateRuntimeDir() + "/runs.jsonl");
      bool found = false;
      for (std::string line; std::getline(journal, line);) {
        const auto record = ParseJson(line);
        if (!record || record->String("port") != "COM33") continue;
        found = true;
        EXPECT_EQ(record->String("outcome"), GetParam().outcome) << line;
        const std::string reason = record->String("reason");
        // A non-empty expected reason only has to appear somewhere in the journal's reason. An
        // empty one requires the journal's reason to be empty as well.
        if (*GetParam().reason) EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << line;
        else EXPECT_EQ(reason, "") << line;
      }
      EXPECT_TRUE(found);
    } else {
      EXPECT_TRUE(s.Holds(i)) << r.out;
      EXPECT_NE(row.find("Program OK"), std::string::npos) << r.out;
    }
  }
}

// A silent device must end with kExitNoDevice and "no_device". A refusing device, and one whose
// line drops after 6000 bytes, both end with kExitTransferFailed. Only the dropped line has to
// give a reason, and that reason must contain the port name. The lambda turns each case's name
// into its test name, e.g. ".../silent".
INSTANTIATE_TEST_SUITE_P(
    Faults, OneFaultyDevice,
    ::testing::Values(
        // No answer to any handshake: the search runs out its hundred tries.
        FaultCase{"silent", [](sim::SimConfig& c) { c.answerFromHandshake = 1000; }, kExitNoDevice,
                  "no_device", ""},
        FaultCase{"refusing_five_times", [](sim::SimConfig& c) { c.faults.push_back(sim::Fault::Refuse(5, 5)); },
                  kExitTransferFailed, "refused_five_times", ""},
        // The adapter pulled in the middle of the image.
        FaultCase{"unplugged_mid_run", [](sim::SimConfig& c) { c.dropAfterBytes = 6000; }, kExitTransferFailed,
                  "no_answer", "COM33: the device went away ("}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker runs only under a parent holding its port's lock; started by hand it
// refuses before it opens its port.
TEST(GangDevices, AWorkerWithoutAParentRefusesToRun) {
  // With no lock held, the worker must exit with kExitUsage before any frame reaches the device.
  // The same command then succeeds once this process holds the port's lock, as a parent would.
  const std::string dir = testing::PrivateRuntimeDir();
  Station s;
  s.Add(kDsPic, Device(kDsPic, 49));
  // The worker's standard error goes to a file that is read back, and its standard output is
  // discarded.
  const std::string command = std::string(KESTOVANE_BINARY) + " --console --worker --json --no-journal --port COM49 2>" +
                              dir + "/worker.err >/dev/null";
  // The no-parent pass comes first, because a frame count of zero only means something before the
  // second pass programs the device.
  for (const bool parentRunning : {false, true}) {
    SCOPED_TRACE(parentRunning ? "parent running" : "no parent");
    // Made inside the loop, so the lock exists only for the pass that acquires it.
    InstanceLock parent;
    if (parentRunning) {
      ASSERT_EQ(parent.Acquire(PortLockName("COM49")), InstanceLock::Result::Acquired);
    }
    // std::system runs the command through the shell, which handles the redirections. Its result
    // is a wait status, decoded with WIFEXITED and WEXITSTATUS.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream err(dir + "/worker.err");
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    if (parentRunning) {
      EXPECT_EQ(WEXITSTATUS(status), kExitSuccess) << said;
      EXPECT_TRUE(s.Holds(0));
    } else {
      EXPECT_EQ(WEXITSTATUS(status), kExitUsage);
      EXPECT_NE(said.find("--worker is only for the copy that programs several ports"), std::string::npos) << said;
      EXPECT_EQ(s.devices[0]->GetCounters().frames, 0u);
    }
  }
}

// A single-port run started with SIGHUP ignored (nohup) is not stopped by a
// hangup in the middle of its device's memory.
TEST(GangDevices, ARunStartedUnderNohupIgnoresAHangup) {
  testing::PrivateRuntimeDir();
  Station s;
  sim::SimConfig c = Device(kK80, 50);
  // Paced as in the stop tests below, so the run is still in progress when the hangup arrives.
  c.paceLine = true;
  s.Add(kK80, c);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the program starts as it would under nohup.
    signal(SIGHUP, SIG_IGN);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // Reached only if execl fails. 127 is the code a shell gives a command it cannot run, and
    // _exit skips the test process's exit handlers in the child.
    execl(KESTOVANE_BINARY, "kestovane", "--console", "--no-journal", "--port", "COM50", nullptr);
    _exit(127);
  }
  // Three frames at the device mean programming has begun, so the hangup lands in the middle of
  // the run.
  s.devices[0]->WaitUntil([](const sim::Counters& k) { return k.frames >= 3; }, std::chrono::seconds(10));
  kill(pid, SIGHUP);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kExitSuccess);
  EXPECT_TRUE(s.Holds(0));
}

// A worker whose stop came before its run (held from its start, as the
// parent starts it) ends with its result event and touches nothing.
TEST(GangDevices, AWorkerStoppedBeforeItsRunSendsItsResult) {
  const std::string dir = testing::PrivateRuntimeDir();
  Station s;
  s.Add(kDsPic, Device(kDsPic, 55));
  // Holding the port's lock gets the worker past the parent check, so the code tested is the
  // stop's and not kExitUsage.
  InstanceLock parent;
  ASSERT_EQ(parent.Acquire(PortLockName("COM55")), InstanceLock::Result::Acquired);
  const std::string events = dir + "/worker.out";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // SIGINT is blocked and then raised, so it stays pending. Both the mask and pending signals
    // survive exec, so the worker starts with a stop already waiting.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    raise(SIGINT);
    const int out = open(events.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    execl(KESTOVANE_BINARY, "kestovane", "--console", "--worker", "--json", "--no-journal", "--port", "COM55",
          nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitStopped);
  std::ifstream in(events);
  std::string last;
  // Only the last line is kept: the result event must be the final thing the worker wrote.
  for (std::string line; std::getline(in, line);) last = line;
  EXPECT_EQ(last, R"({"event":"result","text":" User Abort !! ","exit_code":6,"success":false,"outcome":"stopped","reason":""})");
  EXPECT_EQ(s.devices[0]->GetCounters().frames, 0u);
}

// The parent writes the journal; killed outright it cannot, and its
// workers, stopped by the kernel, write their devices' lines themselves.
TEST(GangDevices, WorkersWhoseParentDiedWriteTheirOwnJournalLines) {
  // The gang runs in a forked child that is killed with SIGKILL, which cannot be caught. Each of
  // the two workers must then write its own line to options.journal.
  const std::string dir = testing::PrivateRuntimeDir();
  Station s;
  for (int com = 56; com <= 57; ++com) {
    sim::SimConfig c = Device(kDsPic, com);
    c.paceLine = true;
    s.Add(kDsPic, c);
  }
  ProgramOptions options;
  options.journal = dir + "/orphans.jsonl";
  std::filesystem::remove(options.journal);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  // The child acts as the parent, with its output discarded, and exits with RunGang's code instead
  // of returning into the test.
  if (parent == 0) {
    GangOptions o = GangOptionsFor(options, s.ports);
    o.program = KESTOVANE_BINARY;
    o.out = o.err = std::fopen("/dev/null", "w");
    _exit(RunGang(o));
  }
  // Both devices have seen three frames, so each worker is in the middle of its run when the
  // parent dies.
  for (auto& d : s.devices)
    d->WaitUntil([](const sim::Counters& k) { return k.frames >= 3; }, std::chrono::seconds(10));
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  std::vector<std::string> lines;
  // Polls up to 1000 times at 10 ms, about 10 s, rereading the whole file each time until two
  // lines are there.
  for (int i = 0; i < 1000 && lines.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(options.journal);
    lines.clear();
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);
  std::set<std::string> ports;
  for (const std::string& line : lines) {
    const auto record = ParseJson(line);
    ASSERT_TRUE(record.has_value()) << line;
    EXPECT_EQ(record->String("result"), " User Abort !! ");
    ports.insert(record->String("port"));
  }
  EXPECT_EQ(ports, (std::set<std::string>{"COM56", "COM57"}));
}

// SIGTERM reaches this process, where RunGang runs, once every device has seen three frames. Each
// port must end with code 6, and the gang with kExitStopped.
TEST(GangDevices, AStopDuringARoundEndsEveryPortWithUserAbort) {
  Station s;
  for (int com = 41; com <= 44; ++com) {
    sim::SimConfig c = Device(kDsPic, com);
    c.paceLine = true;  // a run long enough to be stopped in
    s.Add(kDsPic, c);
  }
  const Outcome r = RunGangOn(s.ports, false, [&] {
    for (auto& d : s.devices)
      d->WaitUntil([](const sim::Counters& k) { return k.frames >= 3; }, std::chrono::seconds(10));
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(r.code, kExitStopped) << r.out << r.err;
  for (size_t i = 0; i < s.devices.size(); ++i) {
    EXPECT_NE(r.out.find(s.ports[i] + ": User Abort !! (exit 6"), std::string::npos) << r.out;
    EXPECT_NE(Row(r.out, s.ports[i]).find("  6  "), std::string::npos) << r.out;
    // The run ended before the image was whole.
    EXPECT_EQ(s.devices[i]->GetCounters().fixFrames, 0u);
  }
}

TEST(GangDevices, AStopAsTheWorkersStartProgramsNothing) {
  Station s;
  for (int com = 45; com <= 48; ++com) {
    sim::SimConfig c = Device(kDsPic, com);
    c.paceLine = true;
    s.Add(kDsPic, c);
  }
  // The stop comes while the workers are still starting up: whether it finds
  // a worker before its run or in it, no device gets its image.
  const Outcome r = RunGangOn(s.ports, false, [] {
    // The short sleep lets RunGang begin launching workers before the stop is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(r.code, kExitStopped) << r.out << r.err;
  for (size_t i = 0; i < s.devices.size(); ++i) {
    EXPECT_NE(Row(r.out, s.ports[i]).find("  6  "), std::string::npos) << r.out;
    EXPECT_EQ(s.devices[i]->GetCounters().fixFrames, 0u) << s.ports[i];
  }
}

TEST(GangDevices, RepeatProgramsTheNextDeviceOnceTheFirstIsTakenOff) {
  Station first;
  first.Add(kDsPic, Device(kDsPic, 61));
  Station second;
  const Outcome r = RunGangOn(
      first.ports, false,
      [&] {
        first.devices[0]->WaitUntil([](const sim::Counters& k) { return k.fixFrames >= 1; }, std::chrono::seconds(10));
        // The worker has to see the line fall silent before a device counts as new.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Stopping the simulator takes the first device off the line. The 600 ms pass before the
        // second one is added.
        first.devices[0]->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        // This device is added from the helper thread. The main thread reads second.devices only
        // after RunGangOn has joined that thread.
        second.Add(kK80, Device(kK80, 61));
        second.devices[0]->WaitUntil([](const sim::Counters& k) { return k.fixFrames >= 1; },
                                     std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The stop ends the repeat loop while the port waits. A success code is still expected,
        // because every device was programmed.
        kill(getpid(), SIGTERM);
      },
      true);
  EXPECT_EQ(r.code, kExitSuccess) << r.out << r.err;
  EXPECT_TRUE(first.Holds(0));
  EXPECT_TRUE(second.Holds(0));
  // The first device, still on the line after its run, is not programmed twice.
  EXPECT_EQ(first.devices[0]->GetCounters().fixFrames, 1u);
  EXPECT_EQ(second.devices[0]->GetCounters().fixFrames, 1u);
  EXPECT_NE(r.out.find("COM61: waiting for the next device"), std::string::npos) << r.out;
  // The last two columns of the repeat summary are devices programmed and devices failed, so 2 and
  // 0 mean both devices succeeded.
  EXPECT_NE(Row(r.out, "COM61").find("  2           0"), std::string::npos) << r.out;
}

// COM51, a K80, succeeds. COM52, a dsPIC with a refusal fault, ends with kExitTransferFailed. One
// JSON run thus checks a passing and a failing port.
TEST(GangDevices, JsonEventsOfEachPortInOrderThenTheSummary) {
  Station s;
  s.Add(kK80, Device(kK80, 51));
  sim::SimConfig refusing = Device(kDsPic, 52);
  refusing.faults.push_back(sim::Fault::Refuse(2, 5));
  s.Add(kDsPic, refusing);
  const Outcome r = RunGangOn(s.ports, true);
  EXPECT_EQ(r.code, kExitSomePortsFailed) << r.err;
  std::map<std::string, std::vector<JsonValue>> byPort;
  std::optional<JsonValue> summary;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto v = ParseJson(line);
    ASSERT_TRUE(v.has_value()) << "not JSON: " << line;
    // Checked before the line is stored, so any line after the summary fails the test.
    ASSERT_FALSE(summary.has_value()) << "after the summary: " << line;
    if (v->String("event") == "summary") summary = v;
    else byPort[v->String("port")].push_back(*v);
  }
  ASSERT_EQ(byPort.size(), 2u) << r.out;
  for (const std::string& port : s.ports) {
    const auto& events = byPort[port];
    // At least a start, one other event and a result for each port.
    ASSERT_GE(events.size(), 3u) << port;
    EXPECT_EQ(events.front().String("event"), "start");
    EXPECT_EQ(events.back().String("event"), "result");
    // Progress never goes back within a phase (flash, then EEPROM).
    std::map<std::string, double> percent;
    for (const JsonValue& e : events)
      if (e.String("event") == "progress") {
        // operator[] inserts 0.0 for a new phase, so each phase's first progress is compared with
        // zero. Phases are tracked apart because EEPROM starts again from zero after flash reaches
        // 100.
        double& last = percent[e.String("phase")];
        EXPECT_GE(e.Number("percent"), last) << port << " " << e.source;
        last = e.Number("percent");
      }
  }
  EXPECT_EQ(byPort["COM51"].back().Number("exit_code"), kExitSuccess);
  EXPECT_TRUE(byPort["COM51"].back().Bool("success"));
  EXPECT_EQ(byPort["COM52"].back().Number("exit_code"), kExitTransferFailed);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->Number("exit_code"), kExitSomePortsFailed);
  // Only COM51, the device that succeeded, is checked in memory.
  EXPECT_TRUE(s.Holds(0));
}

}  // namespace
}  // namespace kestovane
