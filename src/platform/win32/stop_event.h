// One stop, however it comes: the console's control events (Ctrl-C,
// Ctrl-Break, the console window closed) and, in a worker of several ports,
// its parent's stop. Both the parent's StopSignals (platform/process.h) and
// a console run's stop requests (platform/stop_requests.h) are this one
// event and flag: a process uses one of them at a time.
#pragma once

#include <windows.h>

#include <string>

namespace kestovane::win32 {

// Set while a stop waits to be taken (manual reset): a wait on the line or
// on the workers can watch it beside its own handles. Taking the stop clears it.
HANDLE StopEvent();

// Notes a stop: the flag and the event.
void NoteStop();
// True once for the stops noted since the last call; clears the event.
bool TakeStop();
// Forgets a stop noted before.
void ClearStop();

// The console's control events note a stop while watched; a watch is
// counted, so each Watch wants its Unwatch.
void WatchConsoleControl();
void UnwatchConsoleControl();

// The name of the event a parent sets to stop its worker `processId`: the
// worker finds it by its own id, so nothing needs to be passed to it.
std::string WorkerStopEventName(unsigned long processId);

}  // namespace kestovane::win32
