// The Win32 worker processes: the command line a worker is given, its two
// streams, its stop, its end, and the job that ends it with its parent.
// This test program is its own worker: started with KESTOVANE_TEST_ROLE in
// its environment, it plays that role and exits before any test runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/stop_requests.h"
#include "platform/win32/process_win32.h"

namespace kestovane {
namespace {

constexpr const char* kRole = "KESTOVANE_TEST_ROLE";

// A worker started with this role.
bool StartAs(WorkerProcess& worker, const std::string& role, const std::vector<std::string>& args = {},
             const std::string& name = "") {
  SetEnvironmentVariableA(kRole, role.c_str());
  std::string why;
  const bool started = worker.Start(ThisProgram(), name, args, &why);
  SetEnvironmentVariableA(kRole, nullptr);
  EXPECT_TRUE(started) << why;
  return started;
}

int PlayRole(const std::string& role) {
  if (role == "echo") {
    // Its words as it got them, each ended by a zero byte; a line on the
    // other stream. The streams stay text, as a worker's are.
    for (int k = 0; k < __argc; ++k) std::fwrite(__argv[k], 1, std::strlen(__argv[k]) + 1, stdout);
    std::fputs("one\ntwo\r\n", stderr);
    return 3;
  }
  if (role == "stoppable") {
    // As a console run does: the stop caught, then looked for now and then.
    const unsigned caught = CatchStopRequests();
    AdmitHeldStopRequests();
    std::puts("ready");
    std::fflush(stdout);
    for (int k = 0; k < 3000; ++k, Sleep(10)) {
      if (!TakeStopRequest()) continue;
      std::puts("stopped");
      ReleaseStopRequests(caught);
      return 6;
    }
    return 0;
  }
  if (role == "crash") {
    std::puts("crashing");
    std::fflush(stdout);
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
  }
  if (role == "sleep") {
    std::printf("%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
    std::fflush(stdout);
    Sleep(60000);
    return 0;
  }
  if (role == "parent") {
    // Starts a worker of its own and passes on what it says (its id).
    WorkerProcess child;
    if (!StartAs(child, "sleep")) return 1;
    char buffer[64];
    const long n = child.Read(WorkerStream::Out, buffer, sizeof buffer);
    if (n <= 0) return 1;
    std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
    std::fflush(stdout);
    Sleep(60000);
    return 0;
  }
  return 99;
}

const bool kPlayedARole = [] {
  const char* role = std::getenv(kRole);
  if (role) std::exit(PlayRole(role));
  return false;
}();

struct Ended {
  std::string out, err;
  ProcessEnd end;
};

// Reads both streams to their end, as the several-ports parent does, then
// waits for the worker.
Ended ReadToEnd(WorkerProcess& worker, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const StopSignals stops;
  const std::vector<WorkerProcess*> watched{&worker};
  const auto until = std::chrono::steady_clock::now() + limit;
  Ended e;
  while (worker.Open(WorkerStream::Out) || worker.Open(WorkerStream::Err)) {
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the worker's streams did not end";
      worker.Kill();
      break;
    }
    const WorkerWakeup wakeup = WaitForWorkers(stops, watched, 500);
    EXPECT_EQ(wakeup.failure, "");
    for (const auto& [index, stream] : wakeup.ready) {
      char buffer[4096];
      const long n = worker.Read(stream, buffer, sizeof buffer);
      if (n > 0) (stream == WorkerStream::Out ? e.out : e.err).append(buffer, static_cast<size_t>(n));
    }
  }
  e.end = worker.Wait();
  return e;
}

std::vector<std::string> Words(const std::string& zeroEnded) {
  std::vector<std::string> words;
  for (size_t begin = 0, end; (end = zeroEnded.find('\0', begin)) != std::string::npos; begin = end + 1)
    words.push_back(zeroEnded.substr(begin, end - begin));
  return words;
}

TEST(WorkerCommandLine, EveryWordReachesTheWorkerAsItWasGiven) {
  const std::vector<std::string> args{"plain", "--port=COM7", "", " ", "two words", "\"", "say \"hi\"", "\\",
                                      "\\\\", "a\\b", "\\\\server\\share dir\\", "end\\", "end\\\\", "\\\"",
                                      "\\\\\" x", "tab\there", "line\nbreak", "x*y?", "%PATH%", "^&|<>", "'q'"};
  WorkerProcess worker;
  ASSERT_TRUE(StartAs(worker, "echo", args, "the worker"));
  const Ended e = ReadToEnd(worker);
  std::vector<std::string> expected{"the worker"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(Words(e.out), expected) << win32::QuotedCommandLine(expected);
  // Its text stream's CR LF is the line feed it wrote; a CR of its own stays.
  EXPECT_EQ(e.err, "one\ntwo\r\n");
  EXPECT_FALSE(e.end.bySignal);
  EXPECT_EQ(e.end.number, 3);
}

TEST(WorkerCommandLine, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(win32::QuotedCommandLine({"C:\\Program Files\\kestovane.exe", "--port", "COM7", "a b", ""}),
            "\"C:\\Program Files\\kestovane.exe\" --port COM7 \"a b\" \"\"");
}

TEST(WorkerEnd, ExitCodesAndExceptionsReadAsAShellOnLinuxSaysThem) {
  struct Case {
    unsigned long code;
    bool bySignal;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {0, false, 0, nullptr},
      {6, false, 6, nullptr},
      {win32::kKilledExitCode, true, 9, "KILL"},
      {0xC0000005ul, true, 11, "SEGV"},  // access violation
      {0xC00000FDul, true, 11, "SEGV"},  // stack overflow
      {0xC000001Dul, true, 4, "ILL"},
      {0xC0000094ul, true, 8, "FPE"},   // integer division by zero
      {0xC000008Eul, true, 8, "FPE"},   // floating point division by zero
      {0xC0000409ul, true, 6, "ABRT"},  // fast fail
      {0xC0000135ul, true, 6, "ABRT"},  // any other exception status
      {0xC000013Aul, true, 2, "INT"},
  };
  for (const Case& c : cases) {
    const ProcessEnd end = win32::ProcessEndOfExitCode(c.code);
    EXPECT_EQ(end.bySignal, c.bySignal) << std::hex << c.code;
    EXPECT_EQ(end.number, c.number) << std::hex << c.code;
    if (c.name) EXPECT_EQ(SignalName(c.number), c.name);
  }
}

// Stopped, killed or crashed, a worker's end is told as it came. A stop
// sent while it starts up, before it watches for it, is not lost. (Wine
// tells of the crash on its own standard error.)
TEST(WorkerEnd, EachEndIsToldAsItCame) {
  enum class Hand { None, Stop, Kill };
  struct Case {
    const char* role;
    Hand hand;
    const char* out;
    bool bySignal;
    int number;
  };
  const Case cases[] = {
      {"stoppable", Hand::Stop, "ready\nstopped\n", false, 6},
      {"sleep", Hand::Kill, nullptr, true, 9},
      {"crash", Hand::None, "crashing\n", true, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    WorkerProcess worker;
    ASSERT_TRUE(StartAs(worker, c.role));
    if (c.hand == Hand::Stop) worker.Stop();
    if (c.hand == Hand::Kill) worker.Kill();
    const Ended e = ReadToEnd(worker, std::chrono::seconds(20));
    if (c.out) EXPECT_EQ(e.out, c.out);
    EXPECT_EQ(e.end.bySignal, c.bySignal);
    EXPECT_EQ(e.end.number, c.number);
  }
}

TEST(WorkerJob, AWorkerDoesNotOutliveItsParent) {
  WorkerProcess parent;
  ASSERT_TRUE(StartAs(parent, "parent"));
  std::string said;
  const StopSignals stops;
  const std::vector<WorkerProcess*> watched{&parent};
  for (int k = 0; k < 60 && said.find('\n') == std::string::npos && parent.Open(WorkerStream::Out); ++k) {
    for (const auto& [index, stream] : WaitForWorkers(stops, watched, 500).ready) {
      char buffer[256];
      const long n = parent.Read(stream, buffer, sizeof buffer);
      if (n > 0 && stream == WorkerStream::Out) said.append(buffer, static_cast<size_t>(n));
    }
  }
  const DWORD childId = std::strtoul(said.c_str(), nullptr, 10);
  ASSERT_NE(childId, 0u) << said;
  const HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, childId);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the worker's worker is running";
  parent.Kill();
  ReadToEnd(parent);
  EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0) << "the worker's worker outlived it";
  CloseHandle(child);
}

}  // namespace
}  // namespace kestovane
