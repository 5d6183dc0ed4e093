// The line ratio of a whole update run (programming time over the line's
// own limit, as the program's result event gives it) of the Linux program
// and of the Windows program under Wine, on the same paced simulated line:
// what Wine and the Win32 serial calls cost beside the native program.
//
// Each image goes to its simulated device `--rounds` times (default 3) with
// each program; printed are the minimum, median and maximum ratio, and the
// median time from a frame's 'K' to the end of the next frame (the host's
// turn-around and the frame's own time on the line). Needs the
// Windows build (scripts/build-windows.sh) and Wine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/device_models.h"
#include "wine/wine_station.h"

namespace {

using kestovane::wine::ProgramRun;
using kestovane::wine::WineStation;

struct Target {
  const char* name;
  kestovane::testing::Model model;
};
constexpr Target kTargets[] = {{"PIC18F26K80", kestovane::testing::kK80}, {"PIC24HJ64", kestovane::testing::kDsPic}};

// The ratio of the run's result event; 0 when the run failed.
double LineRatio(const ProgramRun& run) {
  size_t at = run.out.rfind("{\"event\":\"result\"");
  if (at == std::string::npos) return 0;
  const nlohmann::json result = nlohmann::json::parse(run.out.substr(at), nullptr, false);
  if (result.is_discarded() || !result.value("success", false)) return 0;
  return result.value("line_ratio", 0.0);
}

// The median time from the simulator's 'K' to the end of the next frame it
// received: the host's turn-around plus that frame's time on the line.
double MedianTurnAroundMs(const kestovane::sim::SimulatedBootloader& device) {
  std::vector<double> gaps;
  double lastReply = -1;
  for (const kestovane::sim::FrameRecord& f : device.Transcript()) {
    if (f.direction != kestovane::sim::Direction::Received || f.frame == 0) continue;
    if (lastReply >= 0) gaps.push_back((f.time - lastReply) * 1e3);
    lastReply = f.replyTime;
  }
  if (gaps.empty()) return 0;
  std::sort(gaps.begin(), gaps.end());
  return gaps[gaps.size() / 2];
}

struct Figures {
  double ratio = 0, turnAroundMs = 0;
};

Figures Measure(const Target& t, const std::vector<std::string>& command, const std::string& portDir) {
  kestovane::sim::SimConfig c = kestovane::testing::Device(t.model, 7, portDir);
  c.paceLine = true;
  kestovane::sim::SimulatedBootloader device(c);
  device.Start();
  ProgramRun run;
  std::vector<std::string> argv(command.begin(), command.end());
  if (argv.front() == "wine") {
    argv.erase(argv.begin());
    run = WineStation::Get().Run(argv);
  } else {
    run = WineStation::Get().Native(argv);
  }
  device.Stop();
  const Figures figures{LineRatio(run), MedianTurnAroundMs(device)};
  if (figures.ratio == 0)
    std::fprintf(stderr, "FAILED: %s: exit %d\n%s%s\n", t.name, run.code, run.out.c_str(), run.err.c_str());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  const WineStation& station = WineStation::Get();
  if (!station.Unusable().empty()) {
    std::fprintf(stderr, "wine_throughput: %s\n", station.Unusable().c_str());
    return 1;
  }
  // The native program links its port in a folder of its own; Wine's
  // mapping points at the station's.
  const std::string nativePorts = station.PortDir() + "-native";
  setenv("KESTOVANE_PORT_DIR", nativePorts.c_str(), 1);
  // Nor does the native program touch the user's settings or lock folder.
  const std::string home = station.PortDir() + "-home";
  std::filesystem::create_directories(home);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "KESTOVANE_LOCK_DIR"}) setenv(name, home.c_str(), 1);
  const std::vector<std::string> args{"--console", "--json", "--no-journal", "--port", "COM7"};
  std::printf("line ratio of a whole run (programming time / line limit), %d rounds each\n", rounds);
  for (const Target& t : kTargets) {
    for (const bool underWine : {false, true}) {
      std::vector<std::string> command{underWine ? "wine" : KESTOVANE_BINARY};
      command.insert(command.end(), args.begin(), args.end());
      std::vector<double> ratios, turns;
      for (int r = 0; r < rounds; ++r) {
        const Figures f = Measure(t, command, underWine ? station.PortDir() : nativePorts);
        ratios.push_back(f.ratio);
        turns.push_back(f.turnAroundMs);
      }
      std::sort(ratios.begin(), ratios.end());
      std::sort(turns.begin(), turns.end());
      std::printf("  %-12s %-6s min %.3f  median %.3f  max %.3f   'K' to next frame %.2f ms\n", t.name,
                  underWine ? "Wine" : "Linux", ratios.front(), ratios[ratios.size() / 2], ratios.back(),
                  turns[turns.size() / 2]);
    }
  }
  return 0;
}
