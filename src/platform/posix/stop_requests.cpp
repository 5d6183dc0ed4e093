/*
 * Turns Ctrl-C, SIGTERM and SIGHUP into a flag rather than an end of the process.
 * CatchStopRequests installs a handler that only sets the flag and returns a mask with bit i set
 * for each kStopSignals[i] it took over. ReleaseStopRequests restores the default only for those
 * bits. TakeStopRequest reads and clears the flag in one step.
 */
#include "platform/stop_requests.h"

#include <signal.h>

#include <atomic>
#include <iterator>

namespace kestovane {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> requested{false};

extern "C" void NoteStopRequest(int) { requested.store(true); }

}  // namespace

unsigned CatchStopRequests() {
  requested.store(false);
  struct sigaction action {};
  action.sa_handler = NoteStopRequest;
  sigemptyset(&action.sa_mask);
  unsigned caught = 0;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    struct sigaction previous {};
    sigaction(kStopSignals[i], nullptr, &previous);
    // A signal already ignored, as under nohup, keeps SIG_IGN and gets no bit: with SIGHUP ignored
    // the mask is 3, not 7.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(kStopSignals[i], &action, nullptr);
    caught |= 1u << i;
  }
  return caught;
}

void ReleaseStopRequests(unsigned caught) {
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    if (caught & (1u << i)) signal(kStopSignals[i], SIG_DFL);
}

bool TakeStopRequest() { return requested.exchange(false); }

void AdmitHeldStopRequests() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int s : kStopSignals) sigaddset(&stops, s);
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace kestovane
