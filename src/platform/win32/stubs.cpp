// Placeholders while the Windows side is being written: each is replaced by
// its own file.
#include <stdexcept>

#include "platform/process.h"
#include "platform/stop_requests.h"
#include "platform/terminal.h"

namespace kestovane {

// process
std::string SignalName(int signal) { return "signal " + std::to_string(signal); }
std::string ThisProgram() { return ""; }
struct StopSignals::Saved {};
StopSignals::StopSignals() = default;
StopSignals::~StopSignals() = default;
intptr_t StopSignals::WaitHandle() const { return -1; }
bool StopSignals::Take() const { return false; }
struct WorkerProcess::Handles {};
WorkerProcess::WorkerProcess() = default;
WorkerProcess::~WorkerProcess() = default;
WorkerProcess::WorkerProcess(WorkerProcess&&) noexcept = default;
WorkerProcess& WorkerProcess::operator=(WorkerProcess&&) noexcept = default;
bool WorkerProcess::Start(const std::string&, const std::string&, const std::vector<std::string>&, std::string* why) {
  if (why) *why = "not yet on Windows";
  return false;
}
bool WorkerProcess::Running() const { return false; }
bool WorkerProcess::Open(WorkerStream) const { return false; }
long WorkerProcess::Read(WorkerStream, char*, size_t) { return 0; }
void WorkerProcess::Stop() {}
void WorkerProcess::Kill() {}
ProcessEnd WorkerProcess::Wait() { return ProcessEnd::Exited(1); }
WorkerWakeup WaitForWorkers(const StopSignals&, const std::vector<WorkerProcess*>&, int) { return {}; }
struct BrokenPipesIgnored::Saved {};
BrokenPipesIgnored::BrokenPipesIgnored() = default;
BrokenPipesIgnored::~BrokenPipesIgnored() = default;
unsigned CatchStopRequests() { return 0; }
void ReleaseStopRequests(unsigned) {}
bool TakeStopRequest() { return false; }
void AdmitHeldStopRequests() {}

// files, folders, terminal
bool RedrawsInPlace(std::FILE*) { return false; }
TerminalSize TerminalSizeOf(std::FILE*) { return {}; }
void SurviveClosedOutput() {}

}  // namespace kestovane
