// The Windows program under Wine against simulated bootloaders on this
// machine's pseudo-terminals: Wine's own port mapping (its registry's
// Software\Wine\Ports) names COM7, COM8 and COM9 after fixed links in a
// folder beside the prefix, and each test points a link at its simulator.
// The prefix is private to the Windows build folder; it is made, and the
// ports mapped, once.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kestovane::wine {

struct ProgramRun {
  int code = -1;  // exit status; 128 + signal when Wine was killed
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

class WineStation {
 public:
  // The one station of this test process; "" reason when usable.
  static WineStation& Get();
  // Why the Windows program cannot be run here ("" when it can).
  const std::string& Unusable() const { return unusable_; }
  // The folder the simulators link their COMn into.
  const std::string& PortDir() const { return portDir_; }
  const std::string& Prefix() const { return prefix_; }
  const std::string& Program() const { return program_; }

  // Runs the program with these arguments under Wine; `during` runs on
  // another thread with the Linux process id of the program while it runs.
  // A run longer than `limit` is killed and fails the test.
  ProgramRun Run(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(120),
                 const std::function<void(pid_t)>& during = {}) const;
  // A program of this machine, captured the same way.
  ProgramRun Native(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(120)) const;
  // A command of Wine's own (`reg query ...`) in the prefix.
  ProgramRun Wine(const std::vector<std::string>& args) const;

 private:
  WineStation();
  std::string unusable_, prefix_, portDir_, program_;
};

// The COM numbers the prefix maps.
constexpr int kMappedPorts[] = {7, 8, 9};

}  // namespace kestovane::wine
