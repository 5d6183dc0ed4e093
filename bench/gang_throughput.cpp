// Several devices at once: does programming N devices take about as long as
// one? Each port's worker spends almost all its time waiting on its line, so
// the round should cost little more than one device alone.
//
// For each of the build's two images, N = 1, 2, 4 and 8 simulated devices
// (line timing on: every byte takes its 95 us at 115200 baud, 11 bits) are
// programmed in one round by the gang parent, each port by its own worker
// process (the built kestovane). Before them, one device alone is programmed
// by a plain console run (`kestovane --console --port COMn`). It prints:
//
//  wall      the round, from the parent's start to its exit code;
//  ratio     round wall / the wall of one device alone (goal: 1.10 or less at
//            N = 8 on a two-core machine);
//  cpu/port  processor time of the parent and all workers, divided by N;
//  sims      processor time of the simulators (threads of this program,
//            line pacing included), to see what the machine spent on them.
//
// Each figure is the median of --rounds R rounds (default 3). It exits
// non-zero when a round does not program every device.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/console_mode.h"
#include "app/gang/supervisor.h"
#include "catalogue/firmware_set.h"
#include "sim/simulated_bootloader.h"
#include "support/device_models.h"

using namespace kestovane;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Target {
  const char* name;
  testing::Model model;
};
constexpr Target kTargets[] = {
    {.name = "dsPIC 254 v10, column 6, 30968 bytes", .model = testing::kDsPic},
    {.name = "K80 72 v9, column 9, 10401 + 1024 EEPROM bytes", .model = testing::kK80},
};
constexpr int kCounts[] = {1, 2, 4, 8};
constexpr double kRatioGoal = 1.10;

double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

std::vector<std::unique_ptr<sim::SimulatedBootloader>> StartDevices(const Target& t, int count) {
  std::vector<std::unique_ptr<sim::SimulatedBootloader>> devices;
  for (int i = 0; i < count; ++i) {
    sim::SimConfig c = testing::Device(t.model, 61 + i, std::getenv("KESTOVANE_PORT_DIR"));
    c.paceLine = true;
    devices.push_back(std::make_unique<sim::SimulatedBootloader>(c));
    devices.back()->Start();
  }
  return devices;
}

bool AllProgrammed(const std::vector<std::unique_ptr<sim::SimulatedBootloader>>& devices) {
  for (const auto& d : devices)
    if (!d->WaitUntil([](const sim::Counters& k) { return k.fixFrames >= 1; }, std::chrono::seconds(2))) return false;
  return true;
}

struct Figures {
  double wall = 0, cpu = 0, sims = 0;
  bool ok = false;
};

// One device, the way a single port is programmed: a plain console run.
Figures Alone(const Target& t) {
  auto devices = StartDevices(t, 1);
  const double children0 = ChildrenCpu();
  const double process0 = ProcessCpu();
  const auto began = SteadyClock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(KESTOVANE_BINARY, KESTOVANE_BINARY, "--console", "--port", "COM61", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Figures f;
  f.wall = std::chrono::duration<double>(SteadyClock::now() - began).count();
  f.cpu = ChildrenCpu() - children0;
  f.sims = ProcessCpu() - process0;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && AllProgrammed(devices);
  return f;
}

Figures Round(const Target& t, int count, std::FILE* sink) {
  auto devices = StartDevices(t, count);
  std::vector<std::string> ports;
  for (int i = 0; i < count; ++i) ports.push_back("COM" + std::to_string(61 + i));
  GangOptions o = GangOptionsFor(ProgramOptions{}, ports);
  o.program = KESTOVANE_BINARY;
  o.terminal = false;
  o.journal = false;
  o.out = sink;
  o.err = sink;
  const double children0 = ChildrenCpu();
  const double parent0 = ThreadCpu();
  const double process0 = ProcessCpu();
  const auto began = SteadyClock::now();
  const int code = RunGang(o);
  Figures f;
  f.wall = std::chrono::duration<double>(SteadyClock::now() - began).count();
  const double parent = ThreadCpu() - parent0;
  f.cpu = ChildrenCpu() - children0 + parent;
  f.sims = ProcessCpu() - process0 - parent;
  f.ok = code == kExitSuccess && AllProgrammed(devices);
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--rounds R]\n", argv[0]);
      return 2;
    }
  }
  // Private folders: the port links, the instance lock and the settings of
  // this benchmark meet nothing of a copy in use.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestovane-gang-bench-XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  std::filesystem::create_directories(dir + "/ports");
  setenv("KESTOVANE_PORT_DIR", (dir + "/ports").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("KESTOVANE_LOCK_DIR", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  std::FILE* sink = std::fopen("/dev/null", "w");

  std::printf("Several devices at once: paced simulated devices (11 bits at 115200 baud per byte),\n"
              "one worker process per port; medians of %d rounds, %ld processors online\n",
              rounds, sysconf(_SC_NPROCESSORS_ONLN));
  bool allOk = true;
  for (const Target& t : kTargets) {
    std::printf("\n%s\n", t.name);
    std::vector<double> alone, aloneCpu;
    for (int r = 0; r < rounds; ++r) {
      const Figures f = Alone(t);
      allOk = allOk && f.ok;
      alone.push_back(f.wall);
      aloneCpu.push_back(f.cpu);
    }
    const double one = Median(alone);
    std::printf("  one device alone (plain console run): wall %.3f s, cpu %.3f s\n", one, Median(aloneCpu));
    std::printf("  %2s  %8s  %6s  %9s  %9s\n", "N", "wall", "ratio", "cpu/port", "sims cpu");
    for (const int n : kCounts) {
      std::vector<double> wall, cpu, sims;
      bool ok = true;
      for (int r = 0; r < rounds; ++r) {
        const Figures f = Round(t, n, sink);
        ok = ok && f.ok;
        wall.push_back(f.wall);
        cpu.push_back(f.cpu / n);
        sims.push_back(f.sims);
      }
      allOk = allOk && ok;
      const double ratio = Median(wall) / one;
      std::printf("  %2d  %6.3f s  %6.3f  %7.3f s  %7.3f s%s%s\n", n, Median(wall), ratio, Median(cpu), Median(sims),
                  n == 8 ? (ratio <= kRatioGoal ? "   (goal <= 1.10: met)" : "   (goal <= 1.10: NOT met)") : "",
                  ok ? "" : "   A DEVICE WAS NOT PROGRAMMED");
      std::fflush(stdout);
    }
  }
  std::fclose(sink);
  std::filesystem::remove_all(dir);
  return allOk ? 0 : 1;
}
