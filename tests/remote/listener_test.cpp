/*
 * Checks when the UDP remote listener starts and how it behaves. Only a first argument of exactly
 * \P or \p asks for it. The fixture points RemoteListenerPort at a free loopback port, then starts
 * the program with the flag under a given firmware label. With the Upgrade label the listener
 * exists and counts datagrams; with the Loader label it stays null. A port already taken gives one
 * shown error and no listener, while RunProgram still returns 0.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "remote/udp_listener.h"
#include "support/program.h"
#include "support/case_name.h"

namespace kestovane {
namespace {

struct ArgsCase {
  std::vector<const char*> args;  // after the program name
  bool listens;
};

// Prints a leading backslash as the word, so the printed value that names each instance contains
// no backslash.
std::ostream& operator<<(std::ostream& os, const ArgsCase& c) {
  if (c.args.empty()) return os << "no arguments";
  for (const char* a : c.args) os << (a[0] == '\\' ? "backslash " : "") << (a[0] == '\\' ? a + 1 : a) << ' ';
  return os;
}

class ListenerArgument : public ::testing::TestWithParam<ArgsCase> {};

// The program name goes first, as main receives it. "--console \P" shows that \P in a later place
// does not count, and "\PX" shows that a longer word does not either.
TEST_P(ListenerArgument, OnlyAFirstArgumentBackslashPCounts) {
  std::vector<char*> argv{const_cast<char*>("kestovane")};
  for (const char* a : GetParam().args) argv.push_back(const_cast<char*>(a));
  EXPECT_EQ(CommandLineAsksForListener(static_cast<int>(argv.size()), argv.data()), GetParam().listens);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ListenerArgument,
                         ::testing::Values(ArgsCase{{}, false}, ArgsCase{{"\\P"}, true}, ArgsCase{{"\\p"}, true},
                                           ArgsCase{{"--console", "\\P"}, false}, ArgsCase{{"/P"}, false},
                                           ArgsCase{{"\\PX"}, false}),
                         kestovane::testing::ByPrintedValue());

// A free UDP port of this machine, so tests never meet the real listener.
uint16_t FreeUdpPort() {
  // Binding to port 0 lets the system pick a free port, read back with getsockname. The socket is
  // closed before returning so the program can bind the same number.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

void SendDatagrams(uint16_t port, int count) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // One 512-byte payload, 'x' followed by zeros, sent count times to loopback.
  const char payload[512] = {'x'};
  for (int i = 0; i < count; ++i) sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(s);
}

class RemoteListening : public ::testing::Test {
 protected:
  // The port is set before any start, so the listener binds there and not on its usual port.
  void SetUp() override {
    testing::ResetProgram();
    RemoteListenerPort = FreeUdpPort();
  }
  // argv_ keeps the array alive while ProgramCommandLine points at it; the null entry ends argv as
  // in main.
  void Start(const char* label, const char* first) {
    argv_ = {const_cast<char*>("kestovane"), const_cast<char*>(first), nullptr};
    ProgramCommandLine = {2, argv_.data()};
    testing::StartProgram(label);
  }
  void TearDown() override {
    testing::ResetProgram();
    // Clears the command line so later tests start without the flag.
    ProgramCommandLine = {};
  }
  std::vector<char*> argv_;
};

TEST_F(RemoteListening, TheUpgradeWindowStartsItAndDatagramsAreDroppedUnanswered) {
  // A lower-case flag with an Upgrade label.
  Start("VEX 1C 01.05.00.02", "\\p");
  ASSERT_NE(RemoteListener, nullptr);
  SendDatagrams(RemoteListener->Port(), 5);
  // Waits up to 200 rounds of 5 ms, about one second, for all five to be counted.
  for (int i = 0; i < 200 && RemoteListener->Received() < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(RemoteListener->Received(), 5u);
}

TEST_F(RemoteListening, TheLoaderNeverStartsIt) {
  // The Loader label gets no listener even with the flag.
  Start("G. 1.0", "\\P");
  EXPECT_EQ(RemoteListener, nullptr);
}

TEST_F(RemoteListening, APortThatCannotBeBoundReachesTheErrorGuard) {
  // Somebody else holds the port.
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(RemoteListenerPort);
  // The holder binds every address on the chosen port, so the program's own bind on it fails.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  char name[] = "kestovane", flag[] = "\\P";
  char* argv[] = {name, flag, nullptr};
  // RunProgram returns 0 even though the listener failed; the failure shows as an error message
  // instead.
  EXPECT_EQ(RunProgram(2, argv, nullptr), 0);
  ASSERT_EQ(Application->ShownErrors().size(), 1u);
  EXPECT_NE(Application->ShownErrors()[0].find("Could not bind socket"), std::string::npos);
  EXPECT_EQ(RemoteListener, nullptr);
  // The holder is closed only after the checks.
  close(holder);
}

}  // namespace
}  // namespace kestovane
