#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace kestovane {

std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? name : "?";
}

std::string ThisProgram() { return "/proc/self/exe"; }

// ---- the workers ----

struct WorkerProcess::Handles {
  pid_t pid = -1;
  int out = -1;
  int err = -1;

  int& Fd(WorkerStream stream) { return stream == WorkerStream::Err ? err : out; }
  void Close() {
    for (int* fd : {&out, &err}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
};

WorkerProcess::WorkerProcess() : handles_(std::make_unique<Handles>()) {}
WorkerProcess::~WorkerProcess() {
  if (handles_) handles_->Close();
}
WorkerProcess::WorkerProcess(WorkerProcess&&) noexcept = default;
WorkerProcess& WorkerProcess::operator=(WorkerProcess&&) noexcept = default;

// Starts the program with stdout and stderr on pipes of our own and stdin on
// /dev/null, in a process group of its own (a terminal's Ctrl-C reaches only
// the parent, which passes the stop on), and ended by the kernel should the
// parent die first.
bool WorkerProcess::Start(const std::string& program, const std::string& name, const std::vector<std::string>& args,
                          std::string* why) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    *why = std::strerror(errno);
    return false;
  }
  std::vector<std::string> words{name.empty() ? program : name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();

  // The stop signals are held across the fork: a child that got one before
  // it could drop our handler would run it, and write the stop into our
  // pipe, where it would be lost. Held, it waits for the worker's own.
  sigset_t held, before;
  sigemptyset(&held);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: the parent may have threads.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &plain, nullptr);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGINT);
    if (getppid() != parent) _exit(127);
    // The stop signals stay held, through exec, until the worker catches
    // them: one sent while it starts up is then not lost, nor does it kill
    // it half-made.
    sigprocmask(SIG_SETMASK, &held, nullptr);
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    // Nothing else of the parent's stays open in the worker: another port's
    // line held open here would never hang up.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    *why = std::strerror(errno);
    return false;
  }
  handles_->pid = pid;
  handles_->out = out[0];
  handles_->err = err[0];
  return true;
}

bool WorkerProcess::Running() const { return handles_->pid > 0; }

bool WorkerProcess::Open(WorkerStream stream) const { return handles_->Fd(stream) >= 0; }

long WorkerProcess::Read(WorkerStream stream, char* buffer, size_t size) {
  int& fd = handles_->Fd(stream);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, buffer, size);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
  if (n <= 0) {
    close(fd);
    fd = -1;
    return 0;
  }
  return n;
}

void WorkerProcess::Stop() { kill(handles_->pid, SIGINT); }

void WorkerProcess::Kill() { kill(handles_->pid, SIGKILL); }

ProcessEnd WorkerProcess::Wait() {
  int status = 0;
  while (waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  handles_->pid = -1;
  if (WIFSIGNALED(status)) return ProcessEnd::Signalled(WTERMSIG(status));
  return ProcessEnd::Exited(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// ---- the stop signals, turned into a byte on a pipe the wait polls ----

namespace {

int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
  errno = saved;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// True when a signal came since the last call.
bool TakeStop() {
  unsigned char bytes[16];
  bool any = false;
  while (read(stopPipe[0], bytes, sizeof bytes) > 0) any = true;
  return any;
}

}  // namespace

struct StopSignals::Saved {
  struct sigaction previous[std::size(kStopSignals)] {};
};

StopSignals::StopSignals() : saved_(std::make_unique<Saved>()) {
  // Without the pipe a caught signal would reach nobody: they keep their
  // own effect then.
  const bool piped = pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0;
  if (!piped) stopPipe[0] = stopPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], nullptr, &saved_->previous[i]);
    if (piped && saved_->previous[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &saved_->previous[i], nullptr);
  for (int& fd : stopPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

intptr_t StopSignals::WaitHandle() const { return stopPipe[0]; }

bool StopSignals::Take() const { return TakeStop(); }

WorkerWakeup WaitForWorkers(const StopSignals&, const std::vector<WorkerProcess*>& workers, int timeoutMs) {
  std::vector<pollfd> fds{{.fd = stopPipe[0], .events = POLLIN, .revents = 0}};
  std::vector<std::pair<size_t, WorkerStream>> owners{{0, WorkerStream::Out}};
  for (size_t i = 0; i < workers.size(); ++i) {
    for (const WorkerStream stream : {WorkerStream::Out, WorkerStream::Err}) {
      const int fd = workers[i]->handles_->Fd(stream);
      if (fd < 0) continue;
      fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
      owners.push_back({i, stream});
    }
  }
  WorkerWakeup wakeup;
  if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
    if (errno != EINTR) wakeup.failure = std::strerror(errno);
    return wakeup;
  }
  wakeup.stop = fds[0].revents & POLLIN && TakeStop();
  for (size_t k = 1; k < fds.size(); ++k)
    if (fds[k].revents) wakeup.ready.push_back(owners[k]);
  return wakeup;
}

// ---- broken pipes ----

struct BrokenPipesIgnored::Saved {
  struct sigaction previous {};
};

BrokenPipesIgnored::BrokenPipesIgnored() : saved_(std::make_unique<Saved>()) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved_->previous);
}

BrokenPipesIgnored::~BrokenPipesIgnored() { sigaction(SIGPIPE, &saved_->previous, nullptr); }

}  // namespace kestovane
