// Ctrl-C, a terminal closed under a console run and a service manager's stop
// all ask the run to stop (SIGINT, SIGHUP and SIGTERM here, the console's
// control events elsewhere). They are noted when they come and taken on the
// GUI thread, which presses the window's stop button: the port is closed
// and the setting written as after a click, never cut off half-way.
#pragma once

namespace kestovane {

// From now on the requests are noted instead of ending the program; one
// that whoever started us ignores (nohup) stays ignored. Returns the kinds
// caught, for ReleaseStopRequests. Clears a request noted before.
unsigned CatchStopRequests();
// The kinds CatchStopRequests returned end the program again.
void ReleaseStopRequests(unsigned caught);

// True once for the requests noted since the last call.
bool TakeStopRequest();

// A parent of several ports starts its workers with the requests held back,
// so that none is lost before the worker catches them; this lets them in.
void AdmitHeldStopRequests();

}  // namespace kestovane
