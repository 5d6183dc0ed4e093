/*
 * Runs the Windows program and other commands for the tests, each with its stdout, stderr, exit
 * code and duration captured. One station, built on first use, takes the program from an
 * environment variable or a build-time path, puts a Wine prefix and a port directory beside it,
 * and records why it is unusable rather than failing. Run, Native and Wine all go through Capture,
 * which forks, drains both pipes with poll and kills the child at its limit. The constructor maps
 * the COM ports into the prefix once, guarded by a marker file.
 */
#include "wine/wine_station.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kestovane::wine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a program with its output captured; the environment is this process's
// with Wine's variables set. Killed after `limit`.
ProgramRun Capture(const std::vector<std::string>& argv, std::chrono::seconds limit,
                   const std::function<void(pid_t)>& during) {
  ProgramRun run;
  int out[2], err[2];
  // When a pipe cannot be made, no child is started and the run comes back unfilled.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  const Clock::time_point began = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Stdin from nowhere: a console program must not wait on the test's.
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent drops its write ends so that read returns 0 once every holder of them has exited;
  // without this the loop would never end.
  close(out[1]);
  close(err[1]);
  std::thread hand;
  // The callback gets the child's pid on its own thread while output drains here, so it can watch
  // devices or signal the process; it is joined only after the child is reaped.
  if (during && pid > 0) hand = std::thread(during, pid);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  bool killed = false;
  int open = 2;
  while (open > 0) {
    const auto left = limit - (Clock::now() - began);
    // SIGKILL is sent once, but the loop still runs until both pipes close, which other processes
    // holding them can delay.
    if (left <= Clock::duration::zero() && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // The 200 ms timeout lets the deadline be checked even when no output arrives.
    if (poll(fds, 2, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (hand.joinable()) hand.join();
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  // A death by signal becomes 128 plus its number, as in a shell: the kill at the limit gives 137.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (killed) run.err += "\n[killed after " + std::to_string(limit.count()) + " s]";
  return run;
}

bool Installed(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

WineStation& WineStation::Get() {
  static WineStation station;
  return station;
}

WineStation::WineStation() {
  const char* given = std::getenv("KESTOVANE_WINDOWS_EXE");
  // An empty variable falls back to the build-time path.
  program_ = given && *given ? given : KESTOVANE_WINDOWS_EXE;
  if (!fs::exists(program_)) {
    unusable_ = "no Windows program at " + program_ + " (scripts/build-windows.sh builds it)";
    return;
  }
  if (!Installed("wine")) {
    unusable_ = "Wine is not installed (Debian package wine64)";
    return;
  }
  const fs::path build = fs::path(program_).parent_path();
  prefix_ = (build / "wine-prefix-e2e").string();
  portDir_ = (build / "wine-ports").string();
  fs::create_directories(portDir_);
  // Set in this process, so every child that Capture forks inherits the prefix.
  setenv("WINEPREFIX", prefix_.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  // Console programs only: no window of Wine's own may pop up.
  setenv("WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d", 1);
  // The ports are mapped once per prefix: Wine reads the mapping when its
  // server starts, so a new mapping costs a restart of the server.
  const fs::path marker = fs::path(prefix_) / ".kestovane-ports";
  // The marker is written only after every add succeeded and the server restarted, so a failed add
  // is retried on the next run.
  if (!fs::exists(marker)) {
    for (const int n : kMappedPorts) {
      const ProgramRun r = Wine({"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM" + std::to_string(n), "/d",
                                 portDir_ + "/COM" + std::to_string(n), "/f"});
      if (r.code != 0) {
        unusable_ = "wine reg add failed: " + r.err;
        return;
      }
    }
    // -k stops the server and -w waits until it is gone, so the next wine starts one that reads
    // the new mapping.
    Capture({"wineserver", "-k"}, std::chrono::seconds(30), {});
    Capture({"wineserver", "-w"}, std::chrono::seconds(30), {});
    std::ofstream(marker) << "COM7 COM8 COM9\n";
  }
}

ProgramRun WineStation::Run(const std::vector<std::string>& args, std::chrono::seconds limit,
                            const std::function<void(pid_t)>& during) const {
  std::vector<std::string> argv{"wine", program_};
  argv.insert(argv.end(), args.begin(), args.end());
  return Capture(argv, limit, during);
}

ProgramRun WineStation::Native(const std::vector<std::string>& argv, std::chrono::seconds limit) const {
  return Capture(argv, limit, {});
}

ProgramRun WineStation::Wine(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Capture(argv, std::chrono::seconds(120), {});
}

}  // namespace kestovane::wine
