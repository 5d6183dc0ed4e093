#include "platform/stop_requests.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/stop_event.h"

namespace kestovane {

namespace win32 {

namespace {

std::atomic<bool> noted{false};

// The control events come on a thread of their own, made for the call.
BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      NoteStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning ends the process at once, with the port open and the
      // setting unwritten: this thread waits instead, while the run ends as
      // on Ctrl-C and the program exits (ending it), or until the system
      // gives up on us (five seconds for a closed window).
      NoteStop();
      Sleep(INFINITE);
      return TRUE;
    default:
      // A logoff is no stop: it may be another user's (a station running
      // us as a service gets them all).
      return FALSE;
  }
}

}  // namespace

HANDLE StopEvent() {
  static const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void NoteStop() {
  noted.store(true);
  SetEvent(StopEvent());
}

bool TakeStop() {
  // The event first: a stop noted in between leaves the flag set, and at
  // worst one wait that finds nothing.
  ResetEvent(StopEvent());
  return noted.exchange(false);
}

void ClearStop() { TakeStop(); }

// A Ctrl-C that whoever started us ignores (a new process group, or a
// starter that turned it off) reaches no handler: it stays ignored.
void WatchConsoleControl() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
void UnwatchConsoleControl() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

std::string WorkerStopEventName(unsigned long processId) {
  return "Local\\kestovane.stop." + std::to_string(processId);
}

}  // namespace win32

namespace {

enum : unsigned { kConsoleControl = 1, kParentStop = 2 };

// A worker's stop from its parent: an auto-reset event named after the
// worker, watched from the system's thread pool.
HANDLE parentStop = nullptr;
HANDLE parentStopWait = nullptr;

void CALLBACK OnParentStop(void*, BOOLEAN) { win32::NoteStop(); }

}  // namespace

unsigned CatchStopRequests() {
  win32::ClearStop();
  unsigned caught = 0;
  win32::WatchConsoleControl();
  caught |= kConsoleControl;
  if (!parentStop) {
    const std::string name = win32::WorkerStopEventName(GetCurrentProcessId());
    parentStop = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (parentStop &&
        !RegisterWaitForSingleObject(&parentStopWait, parentStop, OnParentStop, nullptr, INFINITE, WT_EXECUTEDEFAULT)) {
      CloseHandle(parentStop);
      parentStop = nullptr;
    }
    if (parentStop) caught |= kParentStop;
  }
  return caught;
}

void ReleaseStopRequests(unsigned caught) {
  if (caught & kConsoleControl) win32::UnwatchConsoleControl();
  if (caught & kParentStop && parentStop) {
    UnregisterWaitEx(parentStopWait, INVALID_HANDLE_VALUE);
    CloseHandle(parentStop);
    parentStop = parentStopWait = nullptr;
  }
}

bool TakeStopRequest() { return win32::TakeStop(); }

// Nothing is held here: the parent's stop is an event that stays set until
// the worker watches it, and a worker has no console whose Ctrl-C could end
// it half-made (platform/win32/process.cpp).
void AdmitHeldStopRequests() {}

}  // namespace kestovane
