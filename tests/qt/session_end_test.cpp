// The built program with its window up, ended as a desktop session ends it:
// a stop signal must end it through the main window's close, which stores
// the port choice, not kill it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "catalogue/firmware_set.h"
#include "platform/process.h"
#include "settings/settings_store.h"
#include "shell/personality.h"
#include "support/program.h"

namespace kestovane::test {
namespace {

SettingsRoot RootOf(Personality p) {
  switch (p) {
    case Personality::Updater: return 0;
    case Personality::Upgrade: return 1;
    case Personality::Loader: return 2;
  }
  return 0;
}

// True once the process catches the signal: its handler is in place.
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// Waits for the child's end; kills it when it does not come.
bool Ended(pid_t pid, int* status, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

class SessionEnd : public ::testing::TestWithParam<int> {};

TEST_P(SessionEnd, AStopSignalClosesTheWindowAndStoresThePortChoice) {
  const int signal = GetParam();
  testing::PrivateRuntimeDir();  // the program's settings and lock go to this test's own folder
  const SettingsRoot root = RootOf(ChoosePersonality(ActiveFirmwareSet().label));
  std::filesystem::remove(SettingsFilePath(root));
  ASSERT_EQ(ReadSetting("com", root), "");

  // The window on the display the tests use (offscreen); its chatter goes nowhere.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(KESTOVANE_BINARY, "kestovane", nullptr);
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Catches(pid, signal) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Catches(pid, signal)) << SignalName(signal);
  kill(pid, signal);

  int status = 0;
  ASSERT_TRUE(Ended(pid, &status, std::chrono::seconds(20))) << SignalName(signal) << " left the window open";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by " << SignalName(WTERMSIG(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadSetting("com", root), "0") << "the choice of COM1, the first start's";
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEnd, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return SignalName(info.param); });

}  // namespace
}  // namespace kestovane::test
