#include "platform/process.h"

#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/win32/process_win32.h"
#include "platform/win32/stop_event.h"
#include "platform/win32/system_text.h"

namespace kestovane {

namespace {

std::string LastError() { return SystemErrorText(GetLastError()); }

}  // namespace

namespace win32 {

std::string QuotedCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string& word = words[k];
    if (k == 0) {
      // The program's name: a path, which holds no quote.
      line += word.find_first_of(" \t") == std::string::npos && !word.empty() ? word : '"' + word + '"';
      continue;
    }
    line += ' ';
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += word;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (const char c : word) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are plain unless a quote follows them: then each is doubled,
      // and the quote escaped.
      line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      line += c;
      backslashes = 0;
    }
    // Before the closing quote they are doubled too.
    line.append(2 * backslashes, '\\');
    line += '"';
  }
  return line;
}

ProcessEnd ProcessEndOfExitCode(unsigned long code) {
  constexpr int kInt = 2, kIll = 4, kTrap = 5, kAbrt = 6, kFpe = 8, kKill = 9, kSegv = 11;
  switch (code) {
    case kKilledExitCode:
      return ProcessEnd::Signalled(kKill);
    case 0xC0000005ul:  // access violation
    case 0xC0000006ul:  // in-page error
    case 0xC00000FDul:  // stack overflow
    case 0xC000008Cul:  // array bounds exceeded
    case 0x80000002ul:  // datatype misalignment
      return ProcessEnd::Signalled(kSegv);
    case 0xC000001Dul:  // illegal instruction
    case 0xC0000096ul:  // privileged instruction
      return ProcessEnd::Signalled(kIll);
    case 0x80000003ul:  // breakpoint
    case 0x80000004ul:  // single step
      return ProcessEnd::Signalled(kTrap);
    case 0xC000013Aul:  // Ctrl-C, unhandled
      return ProcessEnd::Signalled(kInt);
    default:
      break;
  }
  // The floating point faults, integer division by zero and overflow.
  if ((code >= 0xC000008Dul && code <= 0xC0000095ul) || code == 0xC00002B4ul || code == 0xC00002B5ul)
    return ProcessEnd::Signalled(kFpe);
  // A fast fail (0xC0000409) and the rest of the exception statuses.
  if (code >= 0xC0000000ul) return ProcessEnd::Signalled(kAbrt);
  return ProcessEnd::Exited(static_cast<int>(code));
}

}  // namespace win32

std::string SignalName(int signal) {
  switch (signal) {
    case 2: return "INT";
    case 4: return "ILL";
    case 5: return "TRAP";
    case 6: return "ABRT";
    case 8: return "FPE";
    case 9: return "KILL";
    case 11: return "SEGV";
    case 15: return "TERM";
    default: return "?";
  }
}

std::string ThisProgram() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

// ---- the workers ----
//
// An anonymous pipe cannot be waited on, so each stream has a reader thread
// of its own that blocks in ReadFile, keeps what comes, and sets one event
// that all streams share: the parent waits on that event and the stop event
// together, however many workers there are (a wait on a handle per stream
// would end at 64 handles, 31 ports). The bytes wait in memory until the
// parent takes them: a worker writes a few lines a second.

namespace {

// Set by any stream's reader when bytes or the stream's end arrive.
HANDLE OutputEvent() {
  static const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event;
}

// All workers sit in one job that ends them all when its handle closes: the
// handle is ours alone, held until this process ends, however it ends. A
// worker that crashes ends at once, as on Linux, instead of waiting on the
// system's crash dialog with its port and pipes held.
HANDLE WorkersJob(std::string* why) {
  static std::string failure;
  static const HANDLE job = [] {
    HANDLE j = CreateJobObjectA(nullptr, nullptr);
    if (!j) {
      failure = LastError();
      return j;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      failure = LastError();
      CloseHandle(j);
      j = nullptr;
    }
    return j;
  }();
  if (!job) *why = "cannot make the workers' job: " + failure;
  return job;
}

// What one of a worker's streams has brought, shared by its reader thread
// and the parent.
struct StreamState {
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;
  bool ended = false;
  // The worker's C runtime writes its text streams with CR LF line ends:
  // each CR LF becomes the LF the worker wrote. A CR that ends one read
  // waits here for the next.
  bool crPending = false;

  void Take(const char* data, size_t count) {
    std::lock_guard lock(mutex);
    for (size_t k = 0; k < count; ++k) {
      if (crPending) {
        crPending = false;
        if (data[k] != '\n') bytes += '\r';
      }
      if (data[k] == '\r') crPending = true;
      else bytes += data[k];
    }
  }
  void End() {
    std::lock_guard lock(mutex);
    if (crPending) bytes += '\r';
    crPending = false;
    ended = true;
  }
};

void ReadStream(HANDLE pipe, std::shared_ptr<StreamState> state) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    state->Take(buffer, n);
    state->changed.notify_all();
    SetEvent(OutputEvent());
  }
  // The worker and its copies of the pipe are gone (or the pipe failed):
  // the stream's end.
  CloseHandle(pipe);
  state->End();
  state->changed.notify_all();
  SetEvent(OutputEvent());
}

void CloseIf(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

}  // namespace

struct WorkerProcess::Handles {
  HANDLE process = nullptr;
  HANDLE stop = nullptr;  // the worker's stop event, set by Stop
  // The parent's side of each stream; closed once Read has said its end.
  std::shared_ptr<StreamState> streams[2];

  std::shared_ptr<StreamState>& Of(WorkerStream stream) { return streams[stream == WorkerStream::Err ? 1 : 0]; }
  bool Ready(WorkerStream stream) {
    const std::shared_ptr<StreamState>& s = Of(stream);
    if (!s) return false;
    std::lock_guard lock(s->mutex);
    return !s->bytes.empty() || s->ended;
  }
  void Close() {
    CloseIf(process);
    CloseIf(stop);
    // A reader still running keeps its state and ends with the worker.
    for (auto& s : streams) s.reset();
  }
};

WorkerProcess::WorkerProcess() : handles_(std::make_unique<Handles>()) {}
WorkerProcess::~WorkerProcess() {
  if (handles_) handles_->Close();
}
WorkerProcess::WorkerProcess(WorkerProcess&&) noexcept = default;
WorkerProcess& WorkerProcess::operator=(WorkerProcess&&) noexcept = default;

// The worker starts suspended: it is in the job, and its stop event is there
// for it to find, before it runs a single instruction. It has no console
// (DETACHED_PROCESS), so a console's Ctrl-C reaches only the parent, which
// passes the stop on, and none can end a worker that has not yet caught it.
bool WorkerProcess::Start(const std::string& program, const std::string& name, const std::vector<std::string>& args,
                          std::string* why) {
  const HANDLE job = WorkersJob(why);
  if (!job) return false;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  const auto fail = [&](const std::string& reason) {
    for (HANDLE* h : {&outRead, &outWrite, &errRead, &errWrite, &input}) CloseIf(*h);
    *why = reason;
    return false;
  };
  if (input == INVALID_HANDLE_VALUE) return fail(LastError());
  if (!CreatePipe(&outRead, &outWrite, &inherited, 0) || !CreatePipe(&errRead, &errWrite, &inherited, 0))
    return fail(LastError());
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  // It inherits its three standard handles and nothing else: another port's
  // line held open in it would never hang up.
  HANDLE inheritedOnly[] = {input, outWrite, errWrite};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listBytes(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return fail(LastError());
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritedOnly, sizeof inheritedOnly,
                                 nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list);
    return fail(LastError());
  }
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = outWrite;
  startup.StartupInfo.hStdError = errWrite;
  startup.lpAttributeList = list;

  std::vector<std::string> words{name.empty() ? program : name};
  words.insert(words.end(), args.begin(), args.end());
  std::string line = win32::QuotedCommandLine(words);
  PROCESS_INFORMATION started{};
  const BOOL made = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                   nullptr, &startup.StartupInfo, &started);
  const std::string madeWhy = made ? "" : LastError();
  DeleteProcThreadAttributeList(list);
  // The worker's ends are its own now.
  CloseIf(outWrite);
  CloseIf(errWrite);
  CloseIf(input);
  if (!made) return fail(madeWhy);

  std::string reason;
  if (!AssignProcessToJobObject(job, started.hProcess)) reason = "cannot put the worker in the workers' job: " + LastError();
  HANDLE stop = nullptr;
  if (reason.empty()) {
    stop = CreateEventA(nullptr, FALSE, FALSE, win32::WorkerStopEventName(started.dwProcessId).c_str());
    if (!stop) reason = "cannot make the worker's stop event: " + LastError();
    // Left over by an earlier process of the same id whose handle some
    // program still holds: not a stop for this one.
    else ResetEvent(stop);
  }
  if (reason.empty() && ResumeThread(started.hThread) == static_cast<DWORD>(-1)) reason = LastError();
  CloseHandle(started.hThread);
  if (!reason.empty()) {
    TerminateProcess(started.hProcess, win32::kKilledExitCode);
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hProcess);
    CloseIf(stop);
    return fail(reason);
  }

  handles_->Close();
  handles_->process = started.hProcess;
  handles_->stop = stop;
  for (const auto& [stream, pipe] : {std::pair{WorkerStream::Out, outRead}, std::pair{WorkerStream::Err, errRead}}) {
    auto state = std::make_shared<StreamState>();
    handles_->Of(stream) = state;
    std::thread(ReadStream, pipe, state).detach();
  }
  return true;
}

bool WorkerProcess::Running() const { return handles_->process != nullptr; }

bool WorkerProcess::Open(WorkerStream stream) const { return handles_->Of(stream) != nullptr; }

long WorkerProcess::Read(WorkerStream stream, char* buffer, size_t size) {
  std::shared_ptr<StreamState>& s = handles_->Of(stream);
  if (!s) return 0;
  std::unique_lock lock(s->mutex);
  s->changed.wait(lock, [&] { return !s->bytes.empty() || s->ended; });
  if (s->bytes.empty()) {
    lock.unlock();
    s.reset();
    return 0;
  }
  const size_t n = std::min(size, s->bytes.size());
  std::memcpy(buffer, s->bytes.data(), n);
  s->bytes.erase(0, n);
  return static_cast<long>(n);
}

void WorkerProcess::Stop() {
  if (handles_->stop) SetEvent(handles_->stop);
}

void WorkerProcess::Kill() {
  if (handles_->process) TerminateProcess(handles_->process, win32::kKilledExitCode);
}

ProcessEnd WorkerProcess::Wait() {
  DWORD code = 1;
  if (handles_->process) {
    WaitForSingleObject(handles_->process, INFINITE);
    GetExitCodeProcess(handles_->process, &code);
  }
  CloseIf(handles_->process);
  CloseIf(handles_->stop);
  return win32::ProcessEndOfExitCode(code);
}

WorkerWakeup WaitForWorkers(const StopSignals&, const std::vector<WorkerProcess*>& workers, int timeoutMs) {
  WorkerWakeup wakeup;
  const auto look = [&] {
    for (size_t i = 0; i < workers.size(); ++i)
      for (const WorkerStream stream : {WorkerStream::Out, WorkerStream::Err})
        if (workers[i]->handles_->Ready(stream)) wakeup.ready.push_back({i, stream});
  };
  // Bytes left from the last look are there at once, as a poll would find them.
  look();
  if (wakeup.ready.empty()) {
    const HANDLE watched[] = {win32::StopEvent(), OutputEvent()};
    const DWORD got = WaitForMultipleObjects(2, watched, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (got == WAIT_FAILED) {
      wakeup.failure = LastError();
      return wakeup;
    }
    look();
  }
  wakeup.stop = win32::TakeStop();
  return wakeup;
}

// ---- the stop signals: the console's control events ----

struct StopSignals::Saved {};

StopSignals::StopSignals() : saved_(std::make_unique<Saved>()) {
  win32::ClearStop();
  win32::WatchConsoleControl();
}

StopSignals::~StopSignals() { win32::UnwatchConsoleControl(); }

intptr_t StopSignals::WaitHandle() const { return reinterpret_cast<intptr_t>(win32::StopEvent()); }

bool StopSignals::Take() const { return win32::TakeStop(); }

// ---- broken pipes ----
//
// Windows has no signal for a reader gone away: a write to its pipe just
// fails (ERROR_NO_DATA), and the program goes on. Nothing to do.

struct BrokenPipesIgnored::Saved {};
BrokenPipesIgnored::BrokenPipesIgnored() = default;
BrokenPipesIgnored::~BrokenPipesIgnored() = default;

}  // namespace kestovane
